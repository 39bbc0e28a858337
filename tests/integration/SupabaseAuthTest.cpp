/*
 * Drives real clients through sign-in, restore, refresh and sign-out, and checks each step from
 * several sides: the events emitted, the current user, the stored refresh token and what the
 * server answers. Tests get their client from makeClient, which turns automatic refresh off so
 * that the event and save counts are exact. Expiry is simulated by moving an injected clock,
 * server trouble by a proxy in front of the backend. Spies are created just before the step under
 * test, so earlier events do not count.
 */
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/RecordingSessionStore.h"
#include "testlib/TaskWait.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using supabase::AuthEvent;
using supabase::Client;
using supabase::ClientOptions;
using supabase::Json;

// Lets QVariant hold the event, which QSignalSpy needs to record it and events() to read it back.
Q_DECLARE_METATYPE(supabase::AuthEvent)

namespace {

const QString password = QStringLiteral("Passw0rd!");

QList<AuthEvent> events(const QSignalSpy &spy)
{
    // Each spy entry is the argument list of one emission, and the event is its first argument.
    // The order of emission is kept, so comparing whole lists checks both number and order.
    QList<AuthEvent> list;
    for (const auto &arguments : spy)
        list.append(arguments.at(0).value<AuthEvent>());
    return list;
}

} // namespace

// Sign-in, the code flow, restore, refresh and sign-out of the backend client against the
// shared local stand-in.
class SupabaseAuthTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();

    // Tests pass only what they vary: a store to share a session between clients, a clock to
    // simulate expiry, or a URL to go through the proxy. An empty URL means the backend itself.
    std::unique_ptr<Client> makeClient(std::shared_ptr<supabase::SessionStore> store = {},
                                       std::function<QDateTime()> clock = {}, QUrl url = {})
    {
        ClientOptions options;
        // Far beyond the tests' own patience: a wait that ran into it would show as a hang.
        options.requestTimeout = std::chrono::minutes(5);
        options.sessionStore = std::move(store);
        options.clock = std::move(clock);
        options.autoRefreshToken = false; // refreshes here happen only where a test makes them
        // Clients made by this object share one lock path, as successive runs of a program would.
        options.refreshLockPath = m_lockDir.filePath(QStringLiteral("refresh.lock"));
        return std::make_unique<Client>(url.isEmpty() ? m_backend.url() : url, m_backend.anonKey(),
                                        std::move(options));
    }

    // A user with an organisation, so that a read as that user shows whether it ran as them.
    QString createMember(const QString &email)
    {
        // The user is created with the shared password, so tests can sign in with just the
        // address.
        const QString userId = m_backend.createUser(email, password);
        const QString orgId = m_backend.createOrg(QStringLiteral("Org of ") + email);
        m_backend.addMember(orgId, userId, QStringLiteral("owner"));
        return userId;
    }

    static Json membershipsOf(Client &client, const QString &userId)
    {
        // The member created above gets one row here. That makes the row count a check of
        // identity: a request that ran anonymously would not return it.
        return waitForTask(client.from(QStringLiteral("biz_memberships"))
                               .select(QStringLiteral("user_id,role"))
                               .eq(QStringLiteral("user_id"), userId)
                               .execute());
    }

    QTemporaryDir m_lockDir;

private Q_SLOTS:
    // Registers the type before the first spy on stateChanged is made.
    void initTestCase() { qRegisterMetaType<AuthEvent>(); }

    void passwordSignIn()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("password"));
        const QString userId = createMember(email);
        auto client = makeClient();
        // Created before the refused attempt, so the later count of zero shows that a failed
        // sign-in emits nothing.
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        // The backend's own message for a wrong password, passed on unchanged.
        const auto refused = m_backend.request(
            "POST", QStringLiteral("/auth/v1/token?grant_type=password"),
            QByteArray::fromStdString(Json{{"email", supabase::toStd(email)}, {"password", "wrong"}}.dump()),
            {}, {{"X-Supabase-Api-Version", "2024-01-01"}});
        // A missing field gives an empty string, which the comparison below turns into a failure.
        const QString backendMessage = supabase::fromStd(refused.json().value("message", ""));
        QCOMPARE(backendMessage, QStringLiteral("Invalid login credentials"));
        try {
            // The client has to report the same text the backend gave to the direct request above,
            // together with its code and status.
            waitForTask(client->auth().signInWithPassword(email, QStringLiteral("wrong")));
            QFAIL("a wrong password signed in");
        } catch (const supabase::AuthError &error) {
            QCOMPARE(error.message(), backendMessage);
            QCOMPARE(error.code(), QStringLiteral("invalid_credentials"));
            QCOMPARE(error.status(), 400);
        }
        QVERIFY(!client->auth().currentUser());
        QCOMPARE(spy.count(), 0);

        waitForTask(client->auth().signInWithPassword(email, password));
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::SignedIn});
        const auto user = client->auth().currentUser();
        QVERIFY(user);
        QCOMPARE(user->id, userId);
        QCOMPARE(user->email, email);
        QCOMPARE(membershipsOf(*client, userId).size(), 1u);
    }

    void unreachableServerAtSignIn()
    {
        // A port nothing listens on: a transport error, not an auth message, and no hang.
        QTcpServer probe;
        // The system picks a free port; closing the probe afterwards leaves a port number with no
        // listener behind it.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // Built by hand, so this client keeps the default request timeout instead of the five
        // minutes makeClient sets.
        ClientOptions options;
        options.refreshLockPath = m_lockDir.filePath(QStringLiteral("refresh.lock"));
        Client client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), m_backend.anonKey(), options);
        try {
            waitForTask(client.auth().signInWithPassword(QStringLiteral("a@kestrin.test"), password));
            QFAIL("signed in without a server");
        } catch (const supabase::AuthError &) {
            // Handlers are tried in order, so the auth error has to be caught ahead of the general
            // one to be told apart.
            QFAIL("a transport failure came as an auth error");
        } catch (const supabase::Error &error) {
            // Status 0 stands for no HTTP answer at all.
            QCOMPARE(error.status(), 0);
            QVERIFY2(error.text().contains(QStringLiteral("Could not reach the server")),
                     qPrintable(error.text()));
        }
        QVERIFY(!client.auth().currentUser());
    }

    void codeFlow()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("code"));
        const QString userId = createMember(email);
        auto client = makeClient();
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        waitForTask(client->auth().signInWithOtp(email));
        // Asking for a code signs nobody in; that happens only when the code is verified.
        QVERIFY(!client->auth().currentUser());
        const QString code = m_backend.lastCode(email);
        QVERIFY2(!code.isEmpty(), "the mailbox holds no code");

        // Picks a code that is certain to differ from the real one: 000000 normally, 111111 when
        // the real code happens to be 000000.
        const QString wrong
            = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        QVERIFY_THROWS_EXCEPTION(supabase::AuthError, waitForTask(client->auth().verifyOtp(email, wrong)));
        QCOMPARE(spy.count(), 0);

        // The same code still works after the wrong attempt, so one mistake does not use it up.
        waitForTask(client->auth().verifyOtp(email, code));
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::SignedIn});
        QCOMPARE(client->auth().currentUser()->id, userId);

        // An unknown address without sign-up: the backend's refusal.
        try {
            // The second argument turns sign-up off, so the unknown address is refused instead of
            // getting an account.
            waitForTask(
                client->auth().signInWithOtp(LocalBackend::uniqueEmail(QStringLiteral("nobody")), false));
            QFAIL("a code was sent to an unknown address without sign-up");
        } catch (const supabase::AuthError &error) {
            QCOMPARE(error.code(), QStringLiteral("otp_disabled"));
        }
    }

    void restoreAfterRestart()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("restore"));
        const QString userId = createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        {
            // The first client is destroyed at the end of this block. The store is all that passes
            // to the second one, as at a restart.
            auto first = makeClient(store);
            waitForTask(first->auth().signInWithPassword(email, password));
        }
        QVERIFY(store->token());

        auto second = makeClient(store);
        QSignalSpy spy(&second->auth(), &supabase::Auth::stateChanged);
        // Constructing a client on a filled store signs nobody in; the restore happens in
        // initialize().
        QVERIFY(!second->auth().currentUser());
        waitForTask(second->auth().initialize());
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::SignedIn});
        QCOMPARE(second->auth().currentUser()->id, userId);
        QCOMPARE(second->auth().currentUser()->email, email);
        // The restore spent the stored token and stored its successor.
        QCOMPARE(store->saved().size(), 2);
        // The two saves are the sign-in's token and the one the restore received in exchange;
        // equal values would mean the spent token was kept.
        QVERIFY(store->saved().at(0) != store->saved().at(1));
        QCOMPARE(membershipsOf(*second, userId).size(), 1u);

        // Nothing stored: nobody signed in, no event.
        auto empty = makeClient(std::make_shared<RecordingSessionStore>());
        QSignalSpy emptySpy(&empty->auth(), &supabase::Auth::stateChanged);
        waitForTask(empty->auth().initialize());
        QVERIFY(!empty->auth().currentUser());
        QCOMPARE(emptySpy.count(), 0);
    }

    // Ten requests on an expired session: one refresh, shared by all, and every request runs
    // as the user.
    void concurrentRequestsShareOneRefresh()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("ten"));
        const QString userId = createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        // Shared with the clock's lambda, so changing the value later moves the time of a client
        // that already exists. At 0 the clock shows real time, which the sign-in needs.
        auto offset = std::make_shared<qint64>(0);
        auto client
            = makeClient(store, [offset] { return QDateTime::currentDateTimeUtc().addSecs(*offset); });
        waitForTask(client->auth().signInWithPassword(email, password));
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        *offset = 2 * 3600; // the access token has expired as far as the client can tell
        // All ten tasks are created before the first is waited for. QCoro tasks start running at
        // once, so the requests overlap; waiting inside the first loop would run them one after
        // another and prove nothing about sharing.
        std::vector<QCoro::Task<Json>> requests;
        for (int i = 0; i < 10; ++i)
            requests.push_back(client->from(QStringLiteral("biz_memberships"))
                                   .select(QStringLiteral("user_id"))
                                   .eq(QStringLiteral("user_id"), userId)
                                   .execute());
        for (auto &request : requests) {
            // A task can be moved but not copied, hence the move out of the vector.
            const Json rows = waitForTask(std::move(request));
            QCOMPARE(rows.size(), 1u);
            QCOMPARE(supabase::fromStd(rows.at(0).value("user_id", "")), userId);
        }
        // Ten separate refreshes would show here as ten events, and as eleven saves below instead
        // of two.
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::TokenRefreshed});
        QCOMPARE(store->saved().size(), 2); // the sign-in and one refresh
    }

    // The server ended the session (a sign-out elsewhere): the refresh is refused and the
    // client signs out cleanly, once.
    void refusedRefreshSignsOut()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("refused"));
        const QString userId = createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        auto offset = std::make_shared<qint64>(0);
        auto client
            = makeClient(store, [offset] { return QDateTime::currentDateTimeUtc().addSecs(*offset); });
        waitForTask(client->auth().signInWithPassword(email, password));
        // Taken from the client so that the test can end the session directly at the server,
        // without the client noticing.
        const QString accessToken = waitForTask(client->auth().bearerToken());
        const auto logout
            = m_backend.request("POST", QStringLiteral("/auth/v1/logout?scope=global"), {}, accessToken);
        QCOMPARE(logout.status, 204);

        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);
        // A refused refresh is reported as false, not thrown. The checks below show what sets it
        // apart from a gateway failure: the event, the missing user and the emptied store.
        QCOMPARE(waitForTask(client->auth().refreshAfterUnauthorized()), false);
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::SignedOut});
        QVERIFY(!client->auth().currentUser());
        QVERIFY(!store->token());
        // With the session gone, requests fall back to the anonymous key.
        QCOMPARE(waitForTask(client->auth().bearerToken()), m_backend.anonKey());

        // The same, found by a request: it fails as the session's end rather than reading
        // as an anonymous, empty result.
        auto second = makeClient(std::make_shared<RecordingSessionStore>(),
                                 [offset] { return QDateTime::currentDateTimeUtc().addSecs(*offset); });
        // The offset is still 0 here. Both clients read the same value, so it may move only after
        // this sign-in and the logout below.
        waitForTask(second->auth().signInWithPassword(email, password));
        const QString secondToken = waitForTask(second->auth().bearerToken());
        QCOMPARE(
            m_backend.request("POST", QStringLiteral("/auth/v1/logout?scope=global"), {}, secondToken).status,
            204);
        *offset = 2 * 3600;
        QSignalSpy secondSpy(&second->auth(), &supabase::Auth::stateChanged);
        try {
            // The moved clock makes the access token look expired, so the request first tries to
            // refresh, is refused, and has to fail with 401.
            membershipsOf(*second, userId);
            QFAIL("a request after a refused refresh succeeded");
        } catch (const supabase::Error &error) {
            QCOMPARE(error.status(), 401);
        }
        QCOMPARE(events(secondSpy), QList<AuthEvent>{AuthEvent::SignedOut});
    }

    // A gateway that is down or overloaded says nothing about the token: the session stays.
    void gatewayErrorsKeepTheSession_data()
    {
        // The test function below runs once for each row, with a new user and a new proxy each
        // time.
        QTest::addColumn<int>("status");
        QTest::newRow("502") << 502;
        QTest::newRow("503") << 503;
        QTest::newRow("504") << 504;
    }

    void gatewayErrorsKeepTheSession()
    {
        QFETCH(int, status);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("gateway"));
        const QString userId = createMember(email);
        GatewayProxy gateway(m_backend.url());
        auto store = std::make_shared<RecordingSessionStore>();
        // Only this client goes through the proxy; the fixture's own calls still reach the backend
        // directly.
        auto client = makeClient(store, {}, gateway.url());
        waitForTask(client->auth().signInWithPassword(email, password));
        // A copy from before the failure, to compare with the store afterwards.
        const QString stored = *store->token();
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        gateway.setFailure(status);
        // False, as for a refused refresh, but here without an event and with the user and the
        // stored token unchanged.
        QCOMPARE(waitForTask(client->auth().refreshAfterUnauthorized()), false);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(client->auth().currentUser()->id, userId);
        QCOMPARE(*store->token(), stored);
        // A request meanwhile fails with the gateway's status, not as a sign-out.
        try {
            membershipsOf(*client, userId);
            QFAIL("a request passed a failing gateway");
        } catch (const supabase::Error &error) {
            QCOMPARE(error.status(), status);
            // For the 503 row, for example, the text is "HTTP 503".
            QCOMPARE(error.text(), QStringLiteral("HTTP %1").arg(status));
        }

        // Zero lets requests through again. The refresh that follows succeeds only because the
        // token was kept during the failure.
        gateway.setFailure(0);
        QVERIFY(waitForTask(client->auth().refreshAfterUnauthorized()));
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::TokenRefreshed});
        QCOMPARE(membershipsOf(*client, userId).size(), 1u);
    }

    // A server that takes the connection and never answers: the restore at start-up gives up
    // in its shorter time, nobody is signed in, and the stored session is kept for later.
    void silentServerAtStartUp()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("silent"));
        createMember(email);
        GatewayProxy gateway(m_backend.url());
        auto store = std::make_shared<RecordingSessionStore>();
        // This sign-in goes straight to the backend, only to fill the store. The temporary client
        // lives until the end of the statement, so it outlasts the wait.
        waitForTask(makeClient(store)->auth().signInWithPassword(email, password));
        const QString stored = *store->token();

        // Switched before the client is made, so its first request already meets the silence.
        gateway.setSilent();
        auto client = makeClient(store, {}, gateway.url());
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);
        // The limit of 60 seconds is far below the five-minute request timeout from makeClient, so
        // the restore has to end by a shorter limit of its own.
        waitForTask(client->auth().initialize(), std::chrono::seconds(60));
        QVERIFY(!client->auth().currentUser());
        QCOMPARE(spy.count(), 0);
        // No answer is no refusal, so the token must still be there for a later start.
        QCOMPARE(*store->token(), stored);
    }

    void signOutEndsTheServerSession()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("signout"));
        createMember(email);
        auto store = std::make_shared<RecordingSessionStore>();
        auto client = makeClient(store);
        waitForTask(client->auth().signInWithPassword(email, password));
        // Copied now because signing out empties the store, and the token is needed below to ask
        // the server.
        const QString refreshToken = *store->token();
        QSignalSpy spy(&client->auth(), &supabase::Auth::stateChanged);

        waitForTask(client->auth().signOut());
        QCOMPARE(events(spy), QList<AuthEvent>{AuthEvent::SignedOut});
        QVERIFY(!client->auth().currentUser());
        QVERIFY(!store->token());
        // The server no longer accepts the session's refresh token.
        const auto refresh = m_backend.request(
            "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
            QByteArray::fromStdString(Json{{"refresh_token", supabase::toStd(refreshToken)}}.dump()));
        // Clearing the local store alone would leave the token usable; the refusal shows that the
        // session ended on the server too.
        QCOMPARE(refresh.status, 400);

        // Signing out again changes nothing and says nothing.
        waitForTask(client->auth().signOut());
        // Still the one event from the first sign-out.
        QCOMPARE(spy.count(), 1);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The class is declared in a
// source file, so its moc output is included after it.
QTEST_GUILESS_MAIN(SupabaseAuthTest)
#include "SupabaseAuthTest.moc"
