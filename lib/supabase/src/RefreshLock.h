#pragma once

#include <QCoro/QCoroTask>
#include <QLockFile>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace supabase::detail {

// The lock that running copies of the program share around a refresh of the session.
class RefreshLock
{
public:
    RefreshLock(QString path, std::chrono::milliseconds staleAfter);
    ~RefreshLock();
    RefreshLock(const RefreshLock &) = delete;
    RefreshLock &operator=(const RefreshLock &) = delete;

    // In the temporary folder, keyed by the project URL (and the user's home folder).
    static QString defaultPath(const QUrl &projectUrl);

    // Waits without blocking the event loop until the lock is taken; released when the
    // returned object is destroyed. Null when no lock file can be written (the caller goes on
    // without it) or when the holder did not let go within its stale time. Throws the
    // client's "cancelled" error once the lock is closed.
    QCoro::Task<std::unique_ptr<QLockFile>> acquire();

    // Ends every wait for the lock at once, as closing the client ends its requests: each
    // acquire() in progress resumes here and throws, and so does every later one.
    void close();

private:
    QString m_path;
    std::chrono::milliseconds m_staleAfter;
    // The timers of the waits in progress: closing destroys them, which resumes their waits.
    std::unique_ptr<QObject> m_waits;
};

} // namespace supabase::detail
