#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

struct PickedFile
{
    QString baseName; // file name without folders
    QByteArray bytes; // whole content
};

// A picked file that could not be read. Its text names the file and the system's reason; it
// is shown as it is (a file problem, not a refusal of the program's).
class UnreadableFileError : public std::runtime_error
{
public:
    UnreadableFileError(const QString &fileName, const QString &reason);
};

// File and folder pickers. Every method yields nothing when the user cancels.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title) = 0;
    // `extensions` without dots ("jsonl", "csv"); one or several files. A chosen file that
    // cannot be read throws UnreadableFileError.
    virtual QCoro::Task<std::optional<QList<PickedFile>>> openFiles(QStringList extensions, bool multiple)
        = 0;
    // Asks before replacing an existing file; yields the chosen path.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                         QString extension)
        = 0;
};
