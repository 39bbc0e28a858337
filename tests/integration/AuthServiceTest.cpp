/*
 * Exercises sign-in by password and by e-mailed code, refusals, sign-out and loss of the network
 * through AuthService, with OrgService joining in for the last test. Each test makes a user
 * directly on a local backend, wraps a fresh client in a service, and finishes init() before
 * anything else. Coroutine results are collected with waitForTask(), then the returned Result, the
 * user state and the changed() signal are compared. The tests share one backend and stay apart
 * through unique e-mail addresses; the test that stops its server starts a private one.
 */
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"

#include <supabase/Client.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

// The services receive this client as a raw pointer, so a test declares it before them: locals are
// destroyed in reverse order and the client goes last. The timeout bounds a request that gets no
// answer to ten seconds.
std::unique_ptr<supabase::Client> clientFor(const QUrl &url, const QString &anonKey)
{
    supabase::ClientOptions options;
    options.requestTimeout = std::chrono::seconds(10);
    return std::make_unique<supabase::Client>(url, anonKey, std::move(options));
}

// An address on loopback where nothing listens: connections are refused at once.
QUrl unreachableUrl()
{
    // Listening without a port number lets the system pick a free one; closing the probe then
    // leaves a port that was just shown to be unused.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return QUrl(QStringLiteral("http://127.0.0.1:9"));
    // The port has to be read before close(), since a server that is not listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// The message unreachableBackend() must not get: a client does exist there, so the failure has to
// be the connection's.
const QString notConfigured = QStringLiteral("Supabase not configured");

} // namespace

class AuthServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test, and the tests use m_backend without checking
    // it.
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    void passwordSignInWithTrimmedEmail()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("password"));
        // No password is given here, so the one typed at sign-in below has to equal createUser()'s
        // default.
        const QString userId = m_backend->createUser(email);
        auto client = clientFor(m_backend->url(), m_backend->anonKey());
        AuthService auth(client.get());
        waitForTask(auth.init());
        QVERIFY(auth.ready());
        QVERIFY(!auth.isSignedIn());

        // Attached after init(), so notifications from start-up are not counted as the sign-in's.
        // The checks ask for at least one signal, which leaves the service free to send several.
        QSignalSpy changed(&auth, &AuthService::changed);
        const auto result = waitForTask(auth.signInWithPassword(
            QStringLiteral("  ") + email + QStringLiteral("\t"), QStringLiteral("Passw0rd!")));
        QCOMPARE(result, Result<>::done());
        QVERIFY(changed.count() >= 1);
        QVERIFY(auth.isSignedIn());
        QCOMPARE(auth.userId(), std::optional<QString>(userId));
        QCOMPARE(auth.email(), std::optional<QString>(email));

        // Emptied so that the sign-out has to send a signal of its own.
        changed.clear();
        waitForTask(auth.signOut());
        QVERIFY(changed.count() >= 1);
        QVERIFY(!auth.user());
        QVERIFY(!auth.userId());
        QVERIFY(!auth.email());
    }

    // The password is sent as typed: surrounding spaces are part of it.
    void passwordKeepsItsSpaces()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("spaces"));
        const QString password = QStringLiteral("  secret with spaces  ");
        m_backend->createUser(email, password);
        auto client = clientFor(m_backend->url(), m_backend->anonKey());
        AuthService auth(client.get());
        waitForTask(auth.init());

        // trimmed() drops the two spaces at each end and keeps the inner ones. This attempt shows
        // that the backend tells the two passwords apart; the next one would fail if the service
        // trimmed what it sends.
        QCOMPARE(waitForTask(auth.signInWithPassword(email, password.trimmed())),
                 Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Invalid login credentials")));
        QVERIFY(!auth.isSignedIn());
        QCOMPARE(waitForTask(auth.signInWithPassword(email, password)), Result<>::done());
        QVERIFY(auth.isSignedIn());
    }

    // Both rows expect the same answer, so the message does not reveal whether an address has an
    // account.
    void wrongPasswordShowsTheBackendsMessage_data()
    {
        QTest::addColumn<bool>("knownUser");
        QTest::newRow("wrong password") << true;
        QTest::newRow("unknown e-mail") << false;
    }

    void wrongPasswordShowsTheBackendsMessage()
    {
        QFETCH(bool, knownUser);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("wrong"));
        if (knownUser)
            m_backend->createUser(email);
        auto client = clientFor(m_backend->url(), m_backend->anonKey());
        AuthService auth(client.get());
        waitForTask(auth.init());
        QSignalSpy changed(&auth, &AuthService::changed);

        const auto result = waitForTask(auth.signInWithPassword(email, QStringLiteral("not the password")));
        QCOMPARE(result,
                 Result<>::failed(FailureKind::InvalidInput, QStringLiteral("Invalid login credentials")));
        QVERIFY(!auth.isSignedIn());
        // A refused sign-in leaves the state as it was, so no signal at all may come, unlike the
        // "at least one" of a success.
        QCOMPARE(changed.count(), 0);
    }

    void codeSignInWithTrimmedInputs()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("code"));
        const QString userId = m_backend->createUser(email);
        auto client = clientFor(m_backend->url(), m_backend->anonKey());
        AuthService auth(client.get());
        waitForTask(auth.init());
        QSignalSpy changed(&auth, &AuthService::changed);

        QCOMPARE(waitForTask(auth.signInWithOtp(QStringLiteral(" ") + email + QStringLiteral(" "))),
                 Result<>::done());
        QVERIFY(!auth.isSignedIn());
        // The code is looked up under the bare address, although the request was made with spaces
        // around it. Asking for a code signs nobody in; only verifyOtp() does.
        const QString code = m_backend->lastCode(email);
        QVERIFY(!code.isEmpty());

        QCOMPARE(waitForTask(auth.verifyOtp(email + QStringLiteral("  "),
                                            QStringLiteral(" ") + code + QStringLiteral("\n"))),
                 Result<>::done());
        QVERIFY(changed.count() >= 1);
        QCOMPARE(auth.userId(), std::optional<QString>(userId));
    }

    void wrongCodeIsRefused()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("badcode"));
        m_backend->createUser(email);
        auto client = clientFor(m_backend->url(), m_backend->anonKey());
        AuthService auth(client.get());
        waitForTask(auth.init());
        QCOMPARE(waitForTask(auth.signInWithOtp(email)), Result<>::done());
        const QString code = m_backend->lastCode(email);
        // Guarantees a code that differs from the real one: 482913 is answered with 000000, and a
        // real 000000 with 111111.
        const QString wrong
            = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

        const auto result = waitForTask(auth.verifyOtp(email, wrong));
        QVERIFY(result.isFailed());
        QVERIFY(!result.message().isEmpty());
        QVERIFY(!auth.isSignedIn());
    }

    // Nothing answers: every operation comes back with the transport error's text — not an
    // authentication message and not "not configured" — and start-up still becomes ready.
    void unreachableBackend()
    {
        // The key is the real one and only the address is dead, so nothing but the connection can
        // fail.
        auto client = clientFor(unreachableUrl(), m_backend->anonKey());
        AuthService auth(client.get());
        waitForTask(auth.init());
        QVERIFY(auth.ready());
        QVERIFY(!auth.isSignedIn());

        const auto password
            = waitForTask(auth.signInWithPassword(QStringLiteral("a@kestrin.test"), QStringLiteral("x")));
        const auto code = waitForTask(auth.signInWithOtp(QStringLiteral("a@kestrin.test")));
        // The transport's wording depends on the system, so the texts are checked for what they
        // must not be.
        for (const auto &result : {password, code}) {
            QVERIFY(result.isFailed());
            QVERIFY(!result.message().isEmpty());
            QVERIFY(result.message() != QStringLiteral("Invalid login credentials"));
            QVERIFY(result.message() != notConfigured);
        }
        QVERIFY(!auth.isSignedIn());
    }

    // The stand-in stops under a signed-in user: the organisation refresh keeps what it had
    // and says why on the debug console; the changes report the error; sign-out still signs
    // the user out locally.
    void backendStopsWhileSignedIn()
    {
        // Stopping the shared backend would take it away from the other tests.
        auto backend = LocalBackend::startPrivate();
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("offline"));
        const QString userId = backend->createUser(email);
        const QString orgId = backend->createOrg(QStringLiteral("Offline Org"));
        backend->addMember(orgId, userId, QStringLiteral("owner"));

        auto client = clientFor(backend->url(), backend->anonKey());
        AuthService auth(client.get());
        OrgService org(client.get(), &auth, QStringLiteral("https://portal.kestrin.test"));
        waitForTask(auth.init());
        QCOMPARE(waitForTask(auth.signInWithPassword(email, QStringLiteral("Passw0rd!"))), Result<>::done());
        waitForTask(org.refresh());
        // The state has to be loaded while the server runs; otherwise the later checks could not
        // tell kept data from data that never arrived.
        QCOMPARE(org.activeOrgId(), std::optional<QString>(orgId));
        QCOMPARE(org.roster().size(), 1);

        backend->stopServer();

        QSignalSpy changed(&org, &OrgService::changed);
        // Has to be announced before the refresh that prints it. Qt Test also fails the test if
        // the message never comes, and the closing ".+" demands a reason after the prefix.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[OrgService\\] refresh: .+")));
        waitForTask(org.refresh());
        // A failed refresh still notifies, exactly once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(org.orgs().size(), 1);
        QCOMPARE(org.activeOrgId(), std::optional<QString>(orgId));
        QCOMPARE(org.roster().size(), 1);

        waitForTask(org.refreshRoster());
        QCOMPARE(org.roster().size(), 1);

        const Result<QString> invite
            = waitForTask(org.createInvite(QStringLiteral("new@kestrin.test"), QStringLiteral("employee")));
        QVERIFY(invite.isFailed());
        // The prefix is 15 characters long, so a size above 15 means that a reason follows it.
        QVERIFY2(invite.message().startsWith(QStringLiteral("Invite failed: "))
                     && invite.message().size() > 15,
                 qPrintable(invite.message()));
        const auto roleChange = waitForTask(org.updateMemberRole(userId, QStringLiteral("admin")));
        QVERIFY(roleChange.isFailed());
        QVERIFY(!roleChange.message().isEmpty());

        waitForTask(auth.signOut());
        QVERIFY(!auth.user());
        QVERIFY(!auth.userId());
        QVERIFY(!auth.email());
    }

private:
    std::unique_ptr<LocalBackend> m_backend;
};

// No window is needed, but the network code needs the event loop of the core application this
// macro creates. The moc file is included below because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(AuthServiceTest)
#include "AuthServiceTest.moc"
