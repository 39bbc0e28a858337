#include "RefreshLock.h"

#include "Logging.h"

#include <supabase/Error.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>

#include <coroutine>

namespace supabase::detail {

namespace {

// Resumes its coroutine when the timer times out or when it is destroyed (the lock closed),
// whichever comes first; says whether it timed out.
class TimeoutOrGone
{
public:
    explicit TimeoutOrGone(QTimer *timer)
        : m_timer(timer)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_timeout = QObject::connect(m_timer, &QTimer::timeout, m_timer,
                                     [this, waiting] { resume(waiting, false); });
        m_gone = QObject::connect(m_timer, &QObject::destroyed, [this, waiting] { resume(waiting, true); });
    }
    bool await_resume() const noexcept { return !m_wasGone; }

private:
    void resume(std::coroutine_handle<> waiting, bool gone)
    {
        QObject::disconnect(m_timeout);
        QObject::disconnect(m_gone);
        m_wasGone = gone;
        waiting.resume();
    }

    QTimer *m_timer;
    QMetaObject::Connection m_timeout;
    QMetaObject::Connection m_gone;
    bool m_wasGone = false;
};

Error closedError()
{
    return Error(0, QStringLiteral("cancelled"),
                 QStringLiteral("The request was cancelled: the client closed"));
}

// False when the lock was closed meanwhile.
QCoro::Task<bool> pause(QObject *waits, std::chrono::milliseconds duration)
{
    auto *timer = new QTimer(waits);
    timer->setSingleShot(true);
    timer->start(duration);
    TimeoutOrGone wait(timer);
    const bool timedOut = co_await wait;
    if (timedOut)
        timer->deleteLater();
    co_return timedOut;
}

QCoro::Task<std::unique_ptr<QLockFile>> acquireLock(QObject *waits, QString path,
                                                    std::chrono::milliseconds staleAfter)
{
    using namespace std::chrono_literals;
    auto file = std::make_unique<QLockFile>(path);
    file->setStaleLockTime(staleAfter);
    // A live holder is stale after `staleAfter`, and tryLock then takes the lock over.
    const QDeadlineTimer deadline(staleAfter + 5s);
    for (;;) {
        if (file->tryLock(0))
            co_return file;
        if (file->error() != QLockFile::LockFailedError) {
            qCDebug(lcSupabase) << "refresh lock: cannot write" << path << "- going on without it";
            co_return std::unique_ptr<QLockFile>();
        }
        if (deadline.hasExpired()) {
            qCDebug(lcSupabase) << "refresh lock: still held after" << staleAfter.count() << "ms - going on";
            co_return std::unique_ptr<QLockFile>();
        }
        if (!co_await pause(waits, 25ms))
            throw closedError();
    }
}

} // namespace

RefreshLock::RefreshLock(QString path, std::chrono::milliseconds staleAfter)
    : m_path(std::move(path))
    , m_staleAfter(staleAfter)
    , m_waits(std::make_unique<QObject>())
{
}

RefreshLock::~RefreshLock()
{
    close();
}

void RefreshLock::close()
{
    if (!m_waits)
        return;
    // Taken first: a wait that resumes here finds the lock closed and starts no other.
    const std::unique_ptr<QObject> waits = std::move(m_waits);
    const QList<QTimer *> timers = waits->findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    for (QTimer *timer : timers)
        delete timer;
}

QString RefreshLock::defaultPath(const QUrl &projectUrl)
{
    // The home folder keeps users of one machine apart when the temporary folder is shared.
    const QByteArray key
        = projectUrl.adjusted(QUrl::StripTrailingSlash).toEncoded() + '\n' + QDir::homePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
    return QDir::temp().filePath(QStringLiteral("kestrin-session-%1.lock").arg(QString::fromLatin1(hash)));
}

QCoro::Task<std::unique_ptr<QLockFile>> RefreshLock::acquire()
{
    if (!m_waits)
        throw closedError();
    return acquireLock(m_waits.get(), m_path, m_staleAfter);
}

} // namespace supabase::detail
