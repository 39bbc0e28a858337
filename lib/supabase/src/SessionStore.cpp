#include "supabase/SessionStore.h"

#include "Logging.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace supabase {

QCoro::Task<std::optional<QString>> MemorySessionStore::load()
{
    // A copy: QCoro's co_return moves from a named member.
    co_return std::optional<QString>(m_token);
}

QCoro::Task<void> MemorySessionStore::save(QString refreshToken)
{
    m_token = std::move(refreshToken);
    co_return;
}

QCoro::Task<void> MemorySessionStore::clear()
{
    m_token.reset();
    co_return;
}

namespace {

using namespace std::chrono_literals;

// A credential store that does not answer in this time counts as absent. Long enough for a
// person to unlock a locked keyring at its prompt; a missing store fails at once.
constexpr auto keychainPatience = 30s;

struct JobResult
{
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QString text;
};

// Runs a job and collects its result while it still exists (jobs delete themselves after
// finishing). A job that times out is left to finish and delete itself.
QCoro::Task<JobResult> runJob(QKeychain::Job *job)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a plain file
    JobResult result;
    QObject::connect(job, &QKeychain::Job::finished, job, [&result](QKeychain::Job *finished) {
        result.error = finished->error();
        result.errorText = finished->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            result.text = read->textData();
    });
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, keychainPatience);
    if (!finished) {
        result.error = QKeychain::NoBackendAvailable;
        result.errorText = QStringLiteral("no answer within %1 s").arg(keychainPatience.count());
        // The lambda above refers to this frame: cut it off before the frame goes.
        QObject::disconnect(job, &QKeychain::Job::finished, job, nullptr);
    }
    co_return result;
}

// The OS credential store through QtKeychain; memory for the rest of the run once it fails.
class KeychainSessionStore final : public SessionStore
{
public:
    KeychainSessionStore(QString service, QString key)
        : m_service(std::move(service))
        , m_key(std::move(key))
    {
    }

    QCoro::Task<std::optional<QString>> load() override
    {
        if (m_fallback)
            co_return co_await m_memory.load();
        auto *job = new QKeychain::ReadPasswordJob(m_service);
        job->setKey(m_key);
        const JobResult result = co_await runJob(job);
        if (result.error == QKeychain::NoError)
            co_return result.text.isEmpty() ? std::nullopt : std::optional<QString>(result.text);
        if (result.error == QKeychain::EntryNotFound)
            co_return std::nullopt;
        fallBack(result);
        co_return co_await m_memory.load();
    }

    QCoro::Task<void> save(QString refreshToken) override
    {
        if (!m_fallback) {
            auto *job = new QKeychain::WritePasswordJob(m_service);
            job->setKey(m_key);
            job->setTextData(refreshToken);
            const JobResult result = co_await runJob(job);
            if (result.error == QKeychain::NoError)
                co_return;
            fallBack(result);
        }
        co_await m_memory.save(std::move(refreshToken));
    }

    QCoro::Task<void> clear() override
    {
        co_await m_memory.clear();
        if (m_fallback)
            co_return;
        auto *job = new QKeychain::DeletePasswordJob(m_service);
        job->setKey(m_key);
        const JobResult result = co_await runJob(job);
        if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound)
            fallBack(result);
    }

private:
    void fallBack(const JobResult &result)
    {
        if (m_fallback)
            return;
        m_fallback = true;
        qCDebug(lcSupabase).noquote() << QStringLiteral("session store: no credential store answered (%1); "
                                                        "the session lasts for this run only")
                                             .arg(result.errorText);
    }

    QString m_service;
    QString m_key;
    bool m_fallback = false;
    MemorySessionStore m_memory;
};

} // namespace

std::unique_ptr<SessionStore> makeKeychainSessionStore(const QString &service, const QString &key)
{
    return std::make_unique<KeychainSessionStore>(service, key);
}

} // namespace supabase
