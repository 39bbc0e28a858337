#include "RefreshLock.h"

#include "Logging.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>

namespace supabase::detail {

namespace {

QCoro::Task<void> pause(QObject *context, std::chrono::milliseconds duration)
{
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->start(duration);
    co_await timer;
    timer->deleteLater();
}

QCoro::Task<std::unique_ptr<QLockFile>> acquireLock(QObject *context, QString path,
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
        co_await pause(context, 25ms);
    }
}

} // namespace

RefreshLock::RefreshLock(QString path, std::chrono::milliseconds staleAfter)
    : m_path(std::move(path))
    , m_staleAfter(staleAfter)
{
}

QString RefreshLock::defaultPath(const QUrl &projectUrl)
{
    // The home folder keeps users of one machine apart when the temporary folder is shared.
    const QByteArray key
        = projectUrl.adjusted(QUrl::StripTrailingSlash).toEncoded() + '\n' + QDir::homePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
    return QDir::temp().filePath(QStringLiteral("kestrin-session-%1.lock").arg(QString::fromLatin1(hash)));
}

QCoro::Task<std::unique_ptr<QLockFile>> RefreshLock::acquire(QObject *context) const
{
    return acquireLock(context, m_path, m_staleAfter);
}

} // namespace supabase::detail
