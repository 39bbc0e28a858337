#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct PickedFile
{
    QString baseName; // file name without folders
    QByteArray bytes; // whole content
};

// File and folder pickers. Every method yields nothing when the user cancels.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title) = 0;
    // `extensions` without dots ("jsonl", "csv"); one or several files.
    virtual QCoro::Task<std::optional<QList<PickedFile>>> openFiles(QStringList extensions, bool multiple)
        = 0;
    // Asks before replacing an existing file; yields the chosen path.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                         QString extension)
        = 0;
};
