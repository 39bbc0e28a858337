#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

class FileDialogs;

// A file export as the user sees it: a suggested name that carries the time, the save dialog,
// and the bytes written to the chosen file in one step.
namespace exportfile {

// The chosen file could not be written; its text names the file and the reason.
class WriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "<prefix><milliseconds since the Unix epoch>.<extension>", e.g. share_audit_1767225600000.csv
QString suggestedName(const QString &prefix, const QString &extension);

// Writes `bytes` to `path` in one step, replacing its content; throws WriteError, and an
// existing file then stays as it was.
void write(const QString &path, const QByteArray &bytes);

// Shows the save dialog (which asks before replacing a file) and writes `bytes` to the chosen
// file, replacing its content. Yields the path written, or nothing when the user cancelled or
// there is no dialog. A file that cannot be written throws WriteError; an existing file then stays as it was.
QCoro::Task<std::optional<QString>> save(FileDialogs *dialogs, QString title, QString suggestedName,
                                         QString extension, QByteArray bytes);

// As save(), but the bytes are made only once a file was chosen, by `build` on a worker thread
// (packing a workbook takes a while): `build` must touch nothing the UI thread uses and may
// throw, which is passed on and leaves nothing written.
QCoro::Task<std::optional<QString>> saveBuiltOnWorkerThread(FileDialogs *dialogs, QString title,
                                                            QString suggestedName, QString extension,
                                                            std::function<QByteArray()> build);

} // namespace exportfile
