#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// A private instance with its own settings, and stopping and restarting its HTTP server while
// the database keeps its data (what offline tests rely on).
class HarnessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void privateInstanceStopsAndRestarts()
    {
        LocalBackend::Options options;
        options.seed = true;
        options.jwtExpirySeconds = 5;
        auto backend = LocalBackend::startPrivate(options);
        QVERIFY(backend->url() != LocalBackend::shared().url());

        const Json session
            = backend->signIn(QStringLiteral("owner@kestrin.demo"), QStringLiteral("kestrin-demo"));
        QCOMPARE(session.at("expires_in").get<int>(), 5);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("harness"));
        backend->createUser(email);

        const QUrl url = backend->url();
        backend->stopServer();
        QCOMPARE(backend->request("GET", QStringLiteral("/auth/v1/health")).status, 0);
        backend->startServer();
        QCOMPARE(backend->url(), url);
        QCOMPARE(text(backend->signIn(email).at("user"), "email"), email);
        QCOMPARE(backend->sql(QStringLiteral("select count(*) from public.biz_organizations")),
                 QStringLiteral("2"));
    }
};

QTEST_GUILESS_MAIN(HarnessTest)
#include "HarnessTest.moc"
