/*
 * Runs one scripted session against the local backend with stderr redirected into a temporary file
 * and Qt's messages collected in a list, then searches both texts for the secrets the session
 * used. Refresh tokens are gathered by a store that wraps the real one, access tokens by asking
 * the client before and after a refresh. The searches start only once stderr and the earlier
 * handler are back, so a failed check is still reported. Marker lines are checked before the
 * secrets, because an empty capture would otherwise pass.
 */
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"

#include <supabase/Client.h>
#include <supabase/Error.h>

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <io.h>
// The Windows C runtime declares these calls with a leading underscore; the mapping lets the test
// body use the POSIX names on both platforms.
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

using supabase::Client;
using supabase::ClientOptions;

namespace {

Q_LOGGING_CATEGORY(lcTest, "kestrin.test")

std::mutex messagesMutex;
// Filled under messagesMutex while the handler is installed. The test reads it without the lock,
// after it has put the earlier handler back.
QStringList messages;

// Records every message and writes it to stderr, as Qt's default handler does in the program.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // Qt calls the handler on whichever thread logs, so the append needs the lock. The inner
        // block releases it before the write to stderr.
        const std::lock_guard lock(messagesMutex);
        messages.append(message);
    }
    // The formatted line can carry more than the bare message kept in the list, such as the
    // category, so the test searches both texts.
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Remembers the tokens it is given, and keeps them where the program keeps them.
class TokenRecordingStore : public supabase::SessionStore
{
public:
    explicit TokenRecordingStore(std::unique_ptr<supabase::SessionStore> inner)
        : m_inner(std::move(inner))
    {
    }
    QCoro::Task<std::optional<QString>> load() override { co_return co_await m_inner->load(); }
    // The token is taken by value, so the coroutine owns it across the suspension in the inner
    // save.
    QCoro::Task<void> save(QString refreshToken) override
    {
        // Has to come before the move below, which leaves refreshToken unspecified. It also keeps
        // the token on record if the inner save throws.
        tokens.append(refreshToken);
        co_await m_inner->save(std::move(refreshToken));
    }
    QCoro::Task<void> clear() override { co_await m_inner->clear(); }

    // In order of saving: the first entry is the sign-in's token, later ones come from refreshes.
    // The test relies on that order when it replays the spent token.
    QStringList tokens;

private:
    std::unique_ptr<supabase::SessionStore> m_inner;
};

} // namespace

// With every logging category switched on, a whole session (sign-in, requests, refresh,
// sign-out, and failures on the way) prints no token and no password: not through Qt's
// message handler and not on stderr.
class SecretsLoggingTest : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain before it creates the application object, early enough for Qt's
    // logging setup to read the variable.
    static void initMain() { qputenv("QT_LOGGING_RULES", "*.debug=true"); }

private Q_SLOTS:
    void noSecretInAnyOutput()
    {
        LocalBackend backend = LocalBackend::shared();
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("secrets"));
        const QString password
            = QStringLiteral("S3cret-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString wrongPassword
            = QStringLiteral("Wr0ng-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString userId = backend.createUser(email, password);
        const QString orgId = backend.createOrg(QStringLiteral("Secrets org"));
        backend.addMember(orgId, userId, QStringLiteral("owner"));

        // stderr into a file for the length of the session.
        QTemporaryFile capture;
        QVERIFY(capture.open());
        // Text still buffered from before would otherwise be written into the capture file.
        std::fflush(stderr);
        // A second descriptor for the real stderr, needed to undo the redirection later.
        const int savedStderr = dup(fileno(stderr));
        QVERIFY(savedStderr >= 0);
        // Redirects the descriptor itself, so text written to stderr without going through Qt is
        // captured too.
        QVERIFY(dup2(static_cast<int>(capture.handle()), fileno(stderr)) >= 0);
        const QtMessageHandler testHandler = qInstallMessageHandler(recordMessage);

        QStringList accessTokens;
        auto store = std::make_shared<TokenRecordingStore>(supabase::makeKeychainSessionStore(
            QStringLiteral("Kestrin secrets test"), QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QTemporaryDir lockDir;
        // Carries the outcome out of the block, so that it is checked after stderr has been
        // restored.
        bool flowCompleted = false;
        {
            // The client lives in this inner block, so whatever it logs while being destroyed is
            // still captured.
            ClientOptions options;
            options.sessionStore = store;
            options.refreshLockPath = lockDir.filePath(QStringLiteral("refresh.lock"));
            Client client(backend.url(), backend.anonKey(), options);
            // The marker that later proves both the handler and the redirection were working.
            qCDebug(lcTest) << "capture check";
            try {
                // Only the expected refusal is swallowed here; another kind of exception reaches
                // the outer handler and fails the test.
                try {
                    waitForTask(client.auth().signInWithPassword(email, wrongPassword));
                } catch (const supabase::AuthError &) {
                }
                waitForTask(client.auth().signInWithPassword(email, password));
                accessTokens.append(waitForTask(client.auth().bearerToken()));
                waitForTask(client.from(QStringLiteral("biz_memberships"))
                                .select()
                                .eq(QStringLiteral("user_id"), userId)
                                .execute());
                waitForTask(client.auth().refreshAfterUnauthorized());
                // Asked again because the refresh replaced the access token: one token from before
                // it and one from after, hence the count of two checked below.
                accessTokens.append(waitForTask(client.auth().bearerToken()));
                waitForTask(
                    client.rpc(QStringLiteral("biz_org_roster"), {{"p_org", supabase::toStd(orgId)}}));
                // The call is made for what it logs. It may succeed or fail with supabase::Error,
                // and the flow goes on either way.
                try {
                    waitForTask(
                        client.invoke(QStringLiteral("biz-terminate-member"), supabase::Json::object()));
                } catch (const supabase::Error &) {
                }
                waitForTask(client.auth().signOut());
                // The spent refresh token, once more: a refused refresh, logged as such.
                const auto restored
                    = std::make_shared<TokenRecordingStore>(std::make_unique<supabase::MemorySessionStore>());
                // The first recorded token is the sign-in's, which the refresh above has already
                // used up.
                waitForTask(restored->save(store->tokens.first()));
                ClientOptions restoreOptions;
                restoreOptions.sessionStore = restored;
                restoreOptions.refreshLockPath = options.refreshLockPath;
                Client restart(backend.url(), backend.anonKey(), restoreOptions);
                waitForTask(restart.auth().initialize());
                flowCompleted = !restart.auth().currentUser().has_value();
            } catch (const std::exception &error) {
                // QFAIL returns from the function, so the handler and stderr have to be restored
                // before it, or the failure report would land in the capture file.
                qInstallMessageHandler(testHandler);
                dup2(savedStderr, fileno(stderr));
                QFAIL(error.what());
            }
        }

        // Pushes the last buffered text into the capture file while stderr still points there.
        std::fflush(stderr);
        qInstallMessageHandler(testHandler);
        dup2(savedStderr, fileno(stderr));
        close(savedStderr);
        QVERIFY(flowCompleted);

        capture.seek(0);
        const QString stderrText = QString::fromUtf8(capture.readAll());
        const QString handled = messages.join(QLatin1Char('\n'));
        QVERIFY2(handled.contains(QStringLiteral("capture check")), "the message handler saw nothing");
        QVERIFY2(stderrText.contains(QStringLiteral("capture check")), "stderr was not captured");
        QVERIFY2(handled.contains(QStringLiteral("refused")), "the refused refresh left no debug line");

        QStringList secrets = store->tokens;
        QVERIFY(secrets.size() >= 2); // sign-in and refresh
        QCOMPARE(accessTokens.size(), 2);
        for (const QString &token : std::as_const(accessTokens)) {
            // The header segment is shared with every key; the claims and the signature are not.
            const QStringList segments = token.split(QLatin1Char('.'));
            // A token of the form a.b.c adds b and c to the secrets, so a part logged on its own
            // is found as well.
            QCOMPARE(segments.size(), 3);
            secrets << segments.at(1) << segments.at(2);
        }
        secrets << password << wrongPassword;
        for (const QString &secret : std::as_const(secrets)) {
            // Every string contains the empty string, so an empty entry would fail the searches
            // below with a misleading message.
            QVERIFY(!secret.isEmpty());
            QVERIFY2(!handled.contains(secret), "a secret went through the message handler");
            QVERIFY2(!stderrText.contains(secret), "a secret reached stderr");
        }
    }
};

QTEST_GUILESS_MAIN(SecretsLoggingTest)
#include "SecretsLoggingTest.moc"
