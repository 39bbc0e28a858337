/*
 * Drives the sign-in screen with simulated typing and clicks against a local backend, then checks
 * both what the screen shows and what the auth service reports. Each test calls open(), which lets
 * the auth service finish init() before the screen is built and shown. The screen's calls run
 * asynchronously, so tests read the busy state right after a click or Enter and then let a QTRY_
 * macro run the event loop until the call has ended. The backend object is shared by the tests,
 * and those that need an account create one under an address from uniqueEmail().
 */
#include "gui/screens/SignInScreen.h"
#include "core/services/AuthService.h"
#include "gui/startup/KestrinApp.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTest>

namespace {

// An address on loopback where nothing listens: connections are refused at once.
QString unreachableUrl()
{
    QTcpServer probe;
    // Listening without naming a port makes the system choose a free one. Once closed again, that
    // port has no listener.
    if (!probe.listen(QHostAddress::LocalHost))
        return QStringLiteral("http://127.0.0.1:9");
    // Read before close(), because serverPort() returns 0 once the server has stopped listening.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Found by object name, since the text differs from test to test. findChild() also returns hidden
// children, which the "not visible" checks depend on.
QLabel *errorLine(const QWidget *screen)
{
    return screen->findChild<QLabel *>(QStringLiteral("errorText"));
}

} // namespace

class SignInScreenTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;

    // The raw pointers refer to widgets found inside screen, so they must not be used once screen
    // is reset. Returning a Screen by value is fine, as only the owning pointer moves and the
    // widgets stay where they are.
    struct Screen
    {
        // Declared before screen: members are destroyed in reverse order, so the screen goes
        // before the context it was built on.
        std::unique_ptr<TestContext> test;
        std::unique_ptr<SignInScreen> screen;
        QLineEdit *email = nullptr;
        QLineEdit *password = nullptr;
        QAbstractButton *signIn = nullptr;
        QAbstractButton *requestCode = nullptr;

        // Tests call isVisible() on this field and on the button below right after open(), so both
        // have to exist, hidden, before a code is requested.
        QLineEdit *code() const { return find::field(screen.get(), QStringLiteral("One-time code")); }
        QAbstractButton *verify() const { return find::button(screen.get(), QStringLiteral("Verify code")); }
    };

    Screen open(std::unique_ptr<TestContext> test)
    {
        Screen s;
        s.test = std::move(test);
        // Runs init() to its end first, so the screen never meets a half-started auth service.
        waitForTask(s.test->context->auth->init());
        s.screen = std::make_unique<SignInScreen>(**s.test);
        s.screen->resize(900, 600);
        // isVisible() is false for any child of a window that is not shown, so without this the
        // "not visible" checks would pass for no reason.
        s.screen->show();
        s.email = find::field(s.screen.get(), QStringLiteral("Email"));
        s.password = find::field(s.screen.get(), QStringLiteral("Password"));
        s.signIn = find::button(s.screen.get(), QStringLiteral("Sign in"));
        s.requestCode = find::button(s.screen.get(), QStringLiteral("Email me a code"));
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        KestrinApp::applySettings(*qApp);
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
    }

    void startsWithoutCodeFieldOrError()
    {
        Screen s = open(TestContext::forBackend(*m_backend));
        // A failed QVERIFY leaves the test, so the lines below never dereference a null lookup.
        QVERIFY(s.email && s.password && s.signIn && s.requestCode);
        QCOMPARE(s.password->echoMode(), QLineEdit::Password);
        QVERIFY(!s.code()->isVisible());
        QVERIFY(!s.verify()->isVisible());
        QVERIFY(!errorLine(s.screen.get())->isVisible());
    }

    // While a sign-in runs the three buttons are disabled and the fields stay editable; the
    // backend's own message for a wrong password comes back unchanged.
    void wrongPasswordWhileBusyAndAfter()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("wrong"));
        m_backend->createUser(email);
        Screen s = open(TestContext::forBackend(*m_backend));
        // The same wrong sign-in is first made directly on the service. Its message is the
        // reference for the screen's text, so the test needs no fixed wording.
        const auto expected
            = waitForTask(s.test->context->auth->signInWithPassword(email, QStringLiteral("not-it")));
        QVERIFY(expected.isFailed() && !expected.message().isEmpty());

        QTest::keyClicks(s.email, email);
        QTest::keyClicks(s.password, QStringLiteral("not-it"));
        QTest::mouseClick(s.signIn, Qt::LeftButton);
        // Read straight after the click with no wait in between: the screen has to turn busy as
        // part of handling the click.
        QVERIFY(s.screen->isBusy());
        QVERIFY(!s.signIn->isEnabled());
        QVERIFY(!s.requestCode->isEnabled());
        QVERIFY(!s.verify()->isEnabled());
        QVERIFY(s.email->isEnabled() && s.password->isEnabled());

        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(s.signIn->isEnabled() && s.requestCode->isEnabled());
        QLabel *error = errorLine(s.screen.get());
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), expected.message());
        QVERIFY(!s.test->context->auth->isSignedIn());

        // The error stays until the next action starts, which clears it at once.
        QTest::keyClicks(s.password, QStringLiteral("x"));
        QVERIFY(error->isVisible());
        // Enter in the password field must start a sign-in just as the button does. The added
        // character leaves the password wrong, so this attempt ends in an error too.
        QTest::keyClick(s.password, Qt::Key_Return);
        QVERIFY(s.screen->isBusy());
        QVERIFY(!error->isVisible());
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(error->isVisible());
    }

    void passwordSignInByEnter()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("enter"));
        m_backend->createUser(email);
        Screen s = open(TestContext::forBackend(*m_backend));
        // The address is typed with a space on each side, but the service must report it without
        // them.
        QTest::keyClicks(s.email, QStringLiteral(" ") + email + QStringLiteral(" "));
        QTest::keyClicks(s.password, QStringLiteral("Passw0rd!"));
        QTest::keyClick(s.password, Qt::Key_Return);
        QTRY_VERIFY(s.test->context->auth->isSignedIn());
        QCOMPARE(s.test->context->auth->email(), std::optional<QString>(email));
    }

    // Requesting a code shows the code field; requesting again keeps it; the code from the
    // mailbox signs the user in.
    void codeFlow()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("code"));
        m_backend->createUser(email);
        Screen s = open(TestContext::forBackend(*m_backend));
        QTest::keyClicks(s.email, email);
        QTest::mouseClick(s.requestCode, Qt::LeftButton);
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY2(!errorLine(s.screen.get())->isVisible(), qPrintable(errorLine(s.screen.get())->text()));
        QVERIFY(s.screen->codeSent());
        QVERIFY(s.code()->isVisible());
        QVERIFY(s.verify()->isVisible());

        // The backend refuses a second code for the same address within a second.
        QTest::qWait(1200);
        QTest::mouseClick(s.requestCode, Qt::LeftButton);
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(s.code()->isVisible());
        QVERIFY2(!errorLine(s.screen.get())->isVisible(), qPrintable(errorLine(s.screen.get())->text()));

        // Fetched only after both requests have ended, and typed with surrounding spaces, which
        // must not stop the code from being accepted.
        QTest::keyClicks(s.code(), QStringLiteral(" ") + m_backend->lastCode(email) + QStringLiteral(" "));
        QTest::mouseClick(s.verify(), Qt::LeftButton);
        QTRY_VERIFY(s.test->context->auth->isSignedIn());
        QCOMPARE(s.test->context->auth->email(), std::optional<QString>(email));
    }

    // A failed request leaves the code field hidden; the error's text is shown, not hung on.
    void failedCodeRequestKeepsCodeFieldHidden_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected"); // empty: any non-empty text
        QTest::newRow("not configured") << QString() << QStringLiteral("Supabase not configured");
        QTest::newRow("backend unreachable") << unreachableUrl() << QString();
    }
    void failedCodeRequestKeepsCodeFieldHidden()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // An empty URL goes with an empty key, so the first row has no configuration at all. The
        // second pairs the backend's key with an address that refuses connections.
        Screen s = open(TestContext::withConfig(
            KestrinSupabaseConfig::make(url, url.isEmpty() ? QString() : m_backend->anonKey(), QString())));
        QTest::keyClicks(s.email, QStringLiteral("someone@kestrin.test"));
        QTest::mouseClick(s.requestCode, Qt::LeftButton);
        // Allows 15 s instead of the macro's default 5 s, as a failed connection may take longer
        // to be reported.
        QTRY_VERIFY_WITH_TIMEOUT(!s.screen->isBusy(), 15000);
        QLabel *error = errorLine(s.screen.get());
        QVERIFY(error->isVisible());
        if (expected.isEmpty())
            QVERIFY(!error->text().isEmpty());
        else
            QCOMPARE(error->text(), expected);
        QVERIFY(!s.screen->codeSent());
        QVERIFY(!s.code()->isVisible());
        QVERIFY(s.requestCode->isEnabled());
    }

    // The screen goes away while its call runs: the result is dropped.
    void resultAfterTheScreenIsGoneIsDropped()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("gone"));
        m_backend->createUser(email);
        Screen s = open(TestContext::forBackend(*m_backend));
        QTest::keyClicks(s.email, email);
        QTest::keyClicks(s.password, QStringLiteral("Passw0rd!"));
        QTest::mouseClick(s.signIn, Qt::LeftButton);
        QVERIFY(s.screen->isBusy());
        // Only the screen is destroyed. The context stays alive in s.test, so the service can
        // still complete the sign-in, which the next line waits for.
        s.screen.reset();
        QTRY_VERIFY(s.test->context->auth->isSignedIn());
        // Keeps the event loop turning a little longer, so that anything still queued for the
        // deleted screen would run, and crash, inside this test.
        QTest::qWait(100);
    }
};

QTEST_MAIN(SignInScreenTest)
#include "SignInScreenTest.moc"
