#include "testlib/LocalBackend.h"
#include "testlib/RecordingSessionStore.h"
#include "testlib/TaskWait.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using supabase::AuthEvent;
using supabase::Client;
using supabase::ClientOptions;
using supabase::Json;

Q_DECLARE_METATYPE(supabase::AuthEvent)

namespace {

const QString password = QStringLiteral("Passw0rd!");

QList<AuthEvent> events(const QSignalSpy &spy)
{
    QList<AuthEvent> list;
    for (const auto &arguments : spy)
        list.append(arguments.at(0).value<AuthEvent>());
    return list;
}

} // namespace

// Expiry, refresh and outages, on a private stand-in whose access tokens live three seconds
// without leeway, whose spent refresh tokens are refused at once, and whose server can be
// stopped.
class SupabaseSessionTest : public QObject
{
    Q_OBJECT

private:
    static constexpr int tokenLifetimeSeconds = 3;
    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_lockDir;

    struct Options
    {
        std::shared_ptr<supabase::SessionStore> store;
        bool autoRefresh = false;
        std::function<QDateTime()> clock;
    };

    std::unique_ptr<Client> makeClient(Options options)
    {
        ClientOptions clientOptions;
        // Far beyond the tests' own patience: a wait that ran into it would show as a hang.
        clientOptions.requestTimeout = std::chrono::minutes(5);
        clientOptions.sessionStore = std::move(options.store);
        clientOptions.autoRefreshToken = options.autoRefresh;
        clientOptions.clock = std::move(options.clock);
        clientOptions.refreshLockPath = m_lockDir.filePath(QStringLiteral("refresh.lock"));
        return std::make_unique<Client>(m_backend->url(), m_backend->anonKey(), std::move(clientOptions));
    }

    QString createMember(const QString &email)
    {
        const QString userId = m_backend->createUser(email, password);
        const QString orgId = m_backend->createOrg(QStringLiteral("Org of ") + email);
        m_backend->addMember(orgId, userId, QStringLiteral("owner"));
        return userId;
    }

    static Json membershipsOf(Client &client, const QString &userId)
    {
        return waitForTask(client.from(QStringLiteral("biz_memberships"))
                               .select()
                               .eq(QStringLiteral("user_id"), userId)
                               .execute());
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<AuthEvent>();
        LocalBackend::Options options;
        options.jwtExpirySeconds = tokenLifetimeSeconds;
        options.refreshReuseSeconds = 0;
        options.clockSkewSeconds = 0; // an expired token is refused at once, by REST too
        m_backend = LocalBackend::startPrivate(options);
    }

    void cleanup()
    {
        // A test that stopped the server must not leave it stopped for the next one.
        if (m_backend->request("GET", QStringLiteral("/rest/v1/")).status == 0)
            m_backend->startServer();
    }

    void expiredTokenIsRefreshedUnnoticed()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("expired"));
        const QString userId = createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        auto client = makeClient({store});
        waitForTask(client->auth().signInWithPassword(email, password));
        const QString before = waitForTask(client->auth().bearerToken());
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        QTest::qWait((tokenLifetimeSeconds + 1) * 1000);
        QCOMPARE(membershipsOf(*client, userId).size(), 1u);
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::TokenRefreshed});
        QVERIFY(waitForTask(client->auth().bearerToken()) != before);
        QCOMPARE(store->saved().size(), 2);
    }

    // The client's clock says the token is fresh, the server says it has expired: the 401 is
    // answered with one refresh and the request is sent again.
    void unauthorizedIsRefreshedOnce()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("unauthorized"));
        createMember(email);
        auto offset = std::make_shared<qint64>(0);
        auto client = makeClient({std::make_shared<RecordingSessionStore>(), false,
                                  [offset] { return QDateTime::currentDateTimeUtc().addSecs(*offset); }});
        waitForTask(client->auth().signInWithPassword(email, password));
        *offset = -3600;
        QTest::qWait((tokenLifetimeSeconds + 1) * 1000);
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        // The function's gateway checks expiry strictly; with a fresh token the function runs
        // and refuses the empty body.
        try {
            waitForTask(client->invoke(QStringLiteral("biz-terminate-member"), Json::object()));
            QFAIL("the function accepted an empty body");
        } catch (const supabase::Error &error) {
            QCOMPARE(error.status(), 400);
            QCOMPARE(error.message(), QStringLiteral("org_id and user_id are required"));
            QCOMPARE(error.details(), QStringLiteral(R"({"error":"org_id and user_id are required"})"));
        }
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::TokenRefreshed});
    }

    void backgroundRefreshAheadOfExpiry()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("background"));
        createMember(email);
        auto client = makeClient({std::make_shared<RecordingSessionStore>(), true});
        waitForTask(client->auth().signInWithPassword(email, password));
        const QString first = waitForTask(client->auth().bearerToken());
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        // Nothing asks for a token: the client renews it before it runs out.
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 2, 4 * tokenLifetimeSeconds * 1000);
        for (const AuthEvent event : events(spy))
            QCOMPARE(event, AuthEvent::TokenRefreshed);
        QVERIFY(client->auth().currentUser());
        QVERIFY(waitForTask(client->auth().bearerToken()) != first);
    }

    void unreachableServerKeepsTheSession()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("offline"));
        const QString userId = createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        auto client = makeClient({store});
        waitForTask(client->auth().signInWithPassword(email, password));
        const QString stored = *store->token();
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        m_backend->stopServer();
        QCOMPARE(waitForTask(client->auth().refreshAfterUnauthorized()), false);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(client->auth().currentUser()->id, userId);
        QCOMPARE(*store->token(), stored);

        // A restart while the server is away keeps the stored session for later, too.
        auto restarted = makeClient({store});
        QSignalSpy restartSpy(&restarted->auth(), &supabase::Auth::stateChanged);
        waitForTask(restarted->auth().initialize());
        QVERIFY(!restarted->auth().currentUser());
        QCOMPARE(restartSpy.count(), 0);
        QCOMPARE(*store->token(), stored);

        m_backend->startServer();
        QVERIFY(waitForTask(client->auth().refreshAfterUnauthorized()));
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::TokenRefreshed});
        QCOMPARE(membershipsOf(*client, userId).size(), 1u);

        auto later = makeClient({store});
        waitForTask(later->auth().initialize());
        QCOMPARE(later->auth().currentUser()->id, userId);
    }

    void signOutWhileTheServerIsStopped()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("stopped"));
        createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        auto client = makeClient({store});
        waitForTask(client->auth().signInWithPassword(email, password));
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        m_backend->stopServer();
        waitForTask(client->auth().signOut(), std::chrono::seconds(60));
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::SignedOut});
        QVERIFY(!client->auth().currentUser());
        QVERIFY(!store->token());
        QCOMPARE(waitForTask(client->auth().bearerToken()), m_backend->anonKey());
    }

    // After the machine slept the access token has expired and logout refuses it: the session
    // must still end on the server, whether this machine's clock knows it expired or not.
    void signOutAfterTheTokenExpired_data()
    {
        QTest::addColumn<qint64>("clockOffsetSeconds");
        QTest::newRow("clock sees the expiry") << qint64(0);
        QTest::newRow("clock says fresh") << qint64(-3600);
    }

    void signOutAfterTheTokenExpired()
    {
        QFETCH(qint64, clockOffsetSeconds);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("slept"));
        const QString userId = createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        auto offset = std::make_shared<qint64>(0);
        auto client = makeClient(
            {store, false, [offset] { return QDateTime::currentDateTimeUtc().addSecs(*offset); }});
        waitForTask(client->auth().signInWithPassword(email, password));
        const QString refreshToken = store->token().value_or(QString());
        QVERIFY(!refreshToken.isEmpty());
        *offset = clockOffsetSeconds;
        QTest::qWait((tokenLifetimeSeconds + 1) * 1000);

        waitForTask(client->auth().signOut());
        QVERIFY(!client->auth().currentUser());
        QVERIFY(!store->token());
        QCOMPARE(m_backend->sql(
                     QStringLiteral("select count(*) from auth.sessions where user_id = '%1'").arg(userId)),
                 QStringLiteral("0"));
        const Json body{{"refresh_token", refreshToken.toStdString()}};
        const auto refused
            = m_backend->request("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                                 QByteArray::fromStdString(body.dump()));
        QCOMPARE(refused.status, 400);
    }

    // Two running copies share the stored token and the lock. Spent refresh tokens are
    // refused at once here, so a copy that refreshed with a token the other had already
    // spent would end the session for both.
    void twoClientsDoNotSignEachOtherOut()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("twins"));
        const QString userId = createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        auto first = makeClient({store});
        auto second = makeClient({store});
        QSignalSpy firstSpy(&first->auth(), &supabase::Auth::stateChanged);
        QSignalSpy secondSpy(&second->auth(), &supabase::Auth::stateChanged);

        waitForTask(first->auth().signInWithPassword(email, password));
        waitForTask(second->auth().initialize()); // spends the token the first one holds
        QVERIFY(second->auth().currentUser());

        QVERIFY(waitForTask(first->auth().refreshAfterUnauthorized()));
        auto firstRefresh = first->auth().refreshAfterUnauthorized();
        auto secondRefresh = second->auth().refreshAfterUnauthorized();
        QVERIFY(waitForTask(std::move(firstRefresh)));
        QVERIFY(waitForTask(std::move(secondRefresh)));

        QCOMPARE(
            events(firstSpy),
            (QList<AuthEvent>{AuthEvent::SignedIn, AuthEvent::TokenRefreshed, AuthEvent::TokenRefreshed}));
        QCOMPARE(events(secondSpy), (QList<AuthEvent>{AuthEvent::SignedIn, AuthEvent::TokenRefreshed}));
        QCOMPARE(membershipsOf(*first, userId).size(), 1u);
        QCOMPARE(membershipsOf(*second, userId).size(), 1u);

        // What is stored is still alive for a third start.
        auto third = makeClient({store});
        waitForTask(third->auth().initialize());
        QCOMPARE(third->auth().currentUser()->id, userId);
    }
};

QTEST_GUILESS_MAIN(SupabaseSessionTest)
#include "SupabaseSessionTest.moc"
