#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"

#include <supabase/Client.h>
#include <supabase/SessionStore.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using supabase::Client;
using supabase::ClientOptions;

namespace {

const QString password = QStringLiteral("Passw0rd!");

// Asks the Secret Service through another client (libsecret's secret-tool): when it cannot
// store and read back an item, there is no credential store to test against.
QString secretServiceProblem()
{
    const QString attribute
        = QStringLiteral("kestrin-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcess store;
    store.start(QStringLiteral("secret-tool"),
                {QStringLiteral("store"), QStringLiteral("--label=Kestrin probe"), QStringLiteral("probe"),
                 attribute});
    if (!store.waitForStarted(5000))
        return QStringLiteral("secret-tool is not installed");
    store.write("probe");
    store.closeWriteChannel();
    if (!store.waitForFinished(10000) || store.exitCode() != 0)
        return QStringLiteral("secret-tool store failed: ")
            + QString::fromUtf8(store.readAllStandardError()).trimmed();
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("probe"), attribute});
    if (!lookup.waitForFinished(10000) || lookup.readAllStandardOutput() != "probe")
        return QStringLiteral("secret-tool lookup failed: ")
            + QString::fromUtf8(lookup.readAllStandardError()).trimmed();
    QProcess::execute(QStringLiteral("secret-tool"),
                      {QStringLiteral("clear"), QStringLiteral("probe"), attribute});
    return {};
}

} // namespace

// The session kept in the OS credential store (a real Secret Service, which scripts/test
// starts in a private D-Bus session) survives a restart of the program.
class SessionKeyringTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    QTemporaryDir m_lockDir;
    // Each run its own item, so runs never see each other's sessions.
    const QString m_service
        = QStringLiteral("Kestrin test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString m_key = QStringLiteral("sb-127-auth-token");

    std::unique_ptr<Client> makeClient()
    {
        ClientOptions options;
        options.sessionStore = supabase::makeKeychainSessionStore(m_service, m_key);
        options.refreshLockPath = m_lockDir.filePath(QStringLiteral("refresh.lock"));
        return std::make_unique<Client>(m_backend.url(), m_backend.anonKey(), std::move(options));
    }

    std::optional<QString> storedToken()
    {
        // A store object of its own: what it reads can only have come from the credential store.
        return waitForTask(supabase::makeKeychainSessionStore(m_service, m_key)->load());
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString problem = secretServiceProblem();
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no Secret Service answers (%1); run through scripts/test, "
                                            "which starts one with scripts/with-keyring")
                                 .arg(problem)));
    }

    void sessionSurvivesRestart()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("keyring"));
        const QString userId = m_backend.createUser(email, password);
        {
            auto first = makeClient();
            waitForTask(first->auth().signInWithPassword(email, password));
        }
        const std::optional<QString> afterSignIn = storedToken();
        QVERIFY2(afterSignIn && !afterSignIn->isEmpty(), "the credential store holds no session");

        auto restarted = makeClient();
        waitForTask(restarted->auth().initialize());
        QVERIFY(restarted->auth().currentUser());
        QCOMPARE(restarted->auth().currentUser()->id, userId);
        // The restore spent the stored token and stored its successor.
        const std::optional<QString> afterRestore = storedToken();
        QVERIFY(afterRestore);
        QVERIFY(*afterRestore != *afterSignIn);

        waitForTask(restarted->auth().signOut());
        QVERIFY(!storedToken());
        auto afterSignOut = makeClient();
        waitForTask(afterSignOut->auth().initialize());
        QVERIFY(!afterSignOut->auth().currentUser());
    }
};

QTEST_GUILESS_MAIN(SessionKeyringTest)
#include "SessionKeyringTest.moc"
