#include "core/services/AuthService.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QElapsedTimer>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>

using namespace std::chrono_literals;

// A request that the server never answers must still end when its client goes: otherwise the
// coroutines awaiting it are never resumed (a caller that waits for ever, frames that leak).
class ClosingWithRequestsInFlightTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;

    std::unique_ptr<supabase::Client> clientFor(const QUrl &url) const
    {
        supabase::ClientOptions options;
        options.requestTimeout = 5min; // beyond the test's patience: only closing can end the wait
        options.autoRefreshToken = false;
        return std::make_unique<supabase::Client>(url, m_backend->anonKey(), std::move(options));
    }

    static QString errorCodeOf(QCoro::Task<supabase::Json> task)
    {
        try {
            waitForTask(std::move(task), 20s);
        } catch (const supabase::Error &error) {
            return error.code();
        } catch (const std::exception &other) { // among them the waiter's own time-out
            return QString::fromUtf8(other.what());
        }
        return QStringLiteral("(no error)");
    }

private slots:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    void destroyingTheClientEndsItsRequests()
    {
        GatewayProxy gateway(m_backend->url());
        gateway.setSilent();
        auto client = clientFor(gateway.url());
        QTimer::singleShot(300ms, [&client] { client.reset(); });
        QCOMPARE(errorCodeOf(client->rpc(QStringLiteral("org_seat_summary"))), QStringLiteral("cancelled"));
        QVERIFY(!client);
    }

    void aClosedClientSendsNothing()
    {
        GatewayProxy gateway(m_backend->url());
        gateway.setSilent();
        auto client = clientFor(gateway.url());
        QTimer::singleShot(300ms, client.get(), &supabase::Client::close);
        QCOMPARE(errorCodeOf(client->rpc(QStringLiteral("org_seat_summary"))), QStringLiteral("cancelled"));

        // The gateway forwards again, yet a closed client answers at once without sending.
        gateway.setFailure(0);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(errorCodeOf(client->rpc(QStringLiteral("org_seat_summary"))), QStringLiteral("cancelled"));
        QVERIFY2(elapsed.elapsed() < 1000, "a closed client waited on the network");
    }

    // Another copy of the program holds the refresh lock for good: only closing ends the wait.
    void destroyingTheClientEndsAWaitForTheRefreshLock()
    {
        QTemporaryDir folder;
        const QString lockPath = folder.filePath(QStringLiteral("refresh.lock"));
        QLockFile held(lockPath);
        QVERIFY(held.tryLock(0));
        supabase::ClientOptions options;
        options.requestTimeout = 5min; // the lock counts as stale only after twice this
        options.autoRefreshToken = false;
        options.refreshLockPath = lockPath;
        auto client
            = std::make_unique<supabase::Client>(m_backend->url(), m_backend->anonKey(), std::move(options));
        QTimer::singleShot(300ms, [&client] { client.reset(); });
        QString code = QStringLiteral("(no error)");
        try {
            waitForTask(client->auth().signOut(), 20s);
        } catch (const supabase::Error &error) {
            code = error.code();
        } catch (const std::exception &other) { // the waiter's own time-out
            code = QString::fromUtf8(other.what());
        }
        QCOMPARE(code, QStringLiteral("cancelled"));
        QVERIFY(!client);
    }

    // As a screen's test ends: the context goes while one of its services awaits a request.
    void destroyingTheContextEndsItsServicesRequests()
    {
        GatewayProxy gateway(m_backend->url());
        gateway.setSilent();
        auto test = TestContext::withConfig(KestrinSupabaseConfig::make(
            gateway.url().toString(), m_backend->anonKey(), TestContext::portalUrl));
        AuthService *auth = test->context->auth.get();
        waitForTask(auth->init());
        QTimer::singleShot(300ms, [&test] { test.reset(); });
        const Result<> result = waitForTask(
            auth->signInWithPassword(QStringLiteral("someone@example.com"), TestContext::password), 20s);
        QVERIFY(!test);
        QVERIFY(result.isFailed());
    }
};

QTEST_MAIN(ClosingWithRequestsInFlightTest)
#include "ClosingWithRequestsInFlightTest.moc"
