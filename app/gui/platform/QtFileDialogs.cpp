/*
 * Lets the user pick a folder, files to read or a place to save, without blocking the event loop.
 * Each public method configures its own QFileDialog and passes it to ask, which opens it, waits
 * and disposes of it. An empty optional means no choice was made; openFiles also reads the chosen
 * files into memory.
 */
#include "gui/platform/QtFileDialogs.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>

namespace {

// Opens the dialog without blocking and resumes when the user has answered. Yields the
// chosen paths, or nothing when the dialog was cancelled or closed.
QCoro::Task<std::optional<QStringList>> ask(QFileDialog *dialog)
{
    QPointer<QFileDialog> guard(dialog);
    // The dialog must outlive its closing, because the selection is read from it afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const auto result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!guard)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    // Callers rely on this check: a list that is returned has at least one path, so first() is
    // valid.
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files;
}

// For "csv" and "xlsx" this gives "CSV, XLSX files (*.csv *.xlsx)". Extensions are passed without
// a dot.
QString nameFilter(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return extensions.join(QStringLiteral(", ")).toUpper() + QStringLiteral(" files (") + patterns.join(u' ')
        + u')';
}

} // namespace

QtFileDialogs::QtFileDialogs(QWidget *window)
    : m_window(window)
{
}

QWidget *QtFileDialogs::parentWindow() const
{
    return m_window ? m_window.data() : QApplication::activeWindow();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseFolder(QString title)
{
    auto *dialog = new QFileDialog(parentWindow(), title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const auto chosen = co_await ask(dialog);
    if (!chosen)
        co_return std::nullopt;
    co_return chosen->first();
}

QCoro::Task<std::optional<QList<PickedFile>>> QtFileDialogs::openFiles(QStringList extensions, bool multiple)
{
    auto *dialog = new QFileDialog(parentWindow());
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!extensions.isEmpty())
        dialog->setNameFilter(nameFilter(extensions));
    const auto chosen = co_await ask(dialog);
    if (!chosen)
        co_return std::nullopt;
    QList<PickedFile> files;
    for (const QString &path : *chosen) {
        // One file that cannot be opened ends the whole call with an exception, and the files read
        // before it are dropped.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw UnreadableFileError(QFileInfo(path).fileName(), file.errorString());
        files.append({QFileInfo(path).fileName(), file.readAll()});
    }
    co_return files;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString title, QString suggestedName,
                                                            QString extension)
{
    auto *dialog = new QFileDialog(parentWindow(), title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->setNameFilter(nameFilter({extension}));
    // Completes a name typed without an extension: "report" becomes "report.csv" when the
    // extension is "csv".
    dialog->setDefaultSuffix(extension);
    dialog->selectFile(suggestedName);
    const auto chosen = co_await ask(dialog);
    if (!chosen)
        co_return std::nullopt;
    co_return chosen->first();
}
