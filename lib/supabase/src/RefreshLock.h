#pragma once

#include <QCoro/QCoroTask>
#include <QLockFile>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QObject;

namespace supabase::detail {

// The lock that running copies of the program share around a refresh of the session.
class RefreshLock
{
public:
    RefreshLock(QString path, std::chrono::milliseconds staleAfter);

    // In the temporary folder, keyed by the project URL (and the user's home folder).
    static QString defaultPath(const QUrl &projectUrl);

    // Waits without blocking the event loop until the lock is taken; released when the
    // returned object is destroyed. Null when no lock file can be written (the caller goes on
    // without it) or when the holder did not let go within its stale time. Never resumes when
    // `context` is destroyed while waiting.
    QCoro::Task<std::unique_ptr<QLockFile>> acquire(QObject *context) const;

private:
    QString m_path;
    std::chrono::milliseconds m_staleAfter;
};

} // namespace supabase::detail
