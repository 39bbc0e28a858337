/*
 * Takes an export from a suggested name through the save dialog to the file on disk. Both save
 * functions ask for the path first and end in write(); they differ in whether the bytes exist
 * beforehand or are built after the choice.
 */
#include "core/platform/ExportFile.h"

#include "core/formats/Timestamps.h"
#include "core/platform/FileDialogs.h"
#include "core/support/WorkerThread.h"

#include <QSaveFile>

namespace exportfile {

QString suggestedName(const QString &prefix, const QString &extension)
{
    return prefix + QString::number(timestamps::msSinceEpoch(timestamps::Clock::now())) + u'.' + extension;
}

void write(const QString &path, const QByteArray &bytes)
{
    // QSaveFile collects the bytes in a temporary file and moves it over the target in commit().
    // Leaving before that, as the throw does, drops the temporary file and keeps the old content.
    // A short write counts as a failure.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw WriteError(
            QStringLiteral("Could not write %1: %2").arg(path, file.errorString()).toStdString());
}

QCoro::Task<std::optional<QString>> save(FileDialogs *dialogs, QString title, QString suggestedName,
                                         QString extension, QByteArray bytes)
{
    if (!dialogs)
        co_return std::nullopt;
    const std::optional<QString> path = co_await dialogs->saveFile(title, suggestedName, extension);
    if (!path)
        co_return std::nullopt;
    write(*path, bytes);
    co_return path;
}

QCoro::Task<std::optional<QString>> saveBuiltOnWorkerThread(FileDialogs *dialogs, QString title,
                                                            QString suggestedName, QString extension,
                                                            std::function<QByteArray()> build)
{
    if (!dialogs)
        co_return std::nullopt;
    const std::optional<QString> path = co_await dialogs->saveFile(title, suggestedName, extension);
    if (!path)
        co_return std::nullopt;
    const QByteArray bytes = co_await onWorkerThread(std::move(build));
    write(*path, bytes);
    co_return path;
}

} // namespace exportfile
