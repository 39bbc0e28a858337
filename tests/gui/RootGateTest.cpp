#include "screens/RootGate.h"
#include "platform/WindowControl.h"
#include "platform/qt/QtWindowControl.h"
#include "screens/KestrinApp.h"
#include "screens/ShellScreen.h"
#include "screens/SignInScreen.h"
#include "services/AuthService.h"
#include "services/OrgService.h"
#include "startup/StartUp.h"
#include "support/LocalBackend.h"
#include "support/TaskWait.h"
#include "support/TestContext.h"
#include "widgets/BusyIndicator.h"

#include <supabase/SessionStore.h>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

namespace {

// A window whose every operation fails, as when the window manager does not answer.
class BrokenWindowControl : public WindowControl
{
public:
    void initialize() override { throw std::runtime_error("no window manager"); }
    void waitUntilReadyToShow() override { }
    bool isFullScreen() const override { return false; }
    void leaveFullScreen() override { }
    bool isMaximized() const override { return false; }
    void unmaximize() override { }
    bool isMinimized() const override { return false; }
    void restore() override { }
    void setSize(QSize) override { }
    void setMinimumSize(QSize) override { }
    void setTitle(const QString &) override { }
    void show() override { }
    void focus() override { }
};

} // namespace

// What fills the window: progress, the configuration message, sign-in or the shell.
class RootGateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;

private Q_SLOTS:
    void initTestCase()
    {
        KestrinApp::applySettings(*qApp);
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
    }

    void missingSettingsShowTheConfigurationMessage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        const QString url = m_backend->url().toString();
        const QString key = m_backend->anonKey();
        QTest::newRow("both empty") << QString() << QString();
        QTest::newRow("both white space") << QStringLiteral("  \t ") << QStringLiteral("\n  ");
        QTest::newRow("only the URL") << url << QString();
        QTest::newRow("only the key") << QString() << key;
        QTest::newRow("key of white space") << url << QStringLiteral("   ");
    }
    void missingSettingsShowTheConfigurationMessage()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        auto test = TestContext::withConfig(KestrinSupabaseConfig::make(url, key, QString()));
        QVERIFY(!test->context->client); // the backend is never contacted
        RootGate root(**test);
        root.show();
        QCOMPARE(root.outcome(), RootGate::Outcome::Progress);
        QVERIFY(root.findChild<BusyIndicator *>());

        waitForTask(test->context->auth->init());
        QCOMPARE(root.outcome(), RootGate::Outcome::ConfigurationMessage);
        auto *message = qobject_cast<QLabel *>(root.currentScreen());
        QVERIFY(message);
        QCOMPARE(message->text(),
                 QStringLiteral("Kestrin needs SUPABASE_URL and SUPABASE_ANON_KEY.\n"
                                "Rebuild with scripts/build_from_c (reads lorvix supabase.properties)."));
        QCOMPARE(message->font().family(), QStringLiteral("Inter"));
        QCOMPARE(message->font().pixelSize(), 16);
        QVERIFY(root.findChildren<QAbstractButton *>().isEmpty());

        // Sign-in attempts and further notifications never bring the sign-in screen.
        Q_EMIT test->context->auth->changed();
        QCoreApplication::processEvents();
        QCOMPARE(root.outcome(), RootGate::Outcome::ConfigurationMessage);
        QVERIFY(!root.findChild<SignInScreen *>());
    }

    void signInAndOutMoveBetweenSignInAndShell()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("gate"));
        const QString userId = m_backend->createUser(email);
        const QString orgId = m_backend->createOrg(QStringLiteral("Gate Org"));
        m_backend->addMember(orgId, userId, QStringLiteral("owner"));

        auto test = TestContext::forBackend(*m_backend);
        AppContext &context = **test;
        RootGate root(context);
        root.show();
        QCOMPARE(root.outcome(), RootGate::Outcome::Progress);
        waitForTask(context.auth->init());
        QCOMPARE(root.outcome(), RootGate::Outcome::SignIn);

        // A notification that changes nothing keeps the screen and what was typed.
        auto *signIn = qobject_cast<SignInScreen *>(root.currentScreen());
        QVERIFY(signIn);
        auto *emailField = root.findChild<QLineEdit *>();
        QVERIFY(emailField);
        emailField->setText(QStringLiteral("typed"));
        Q_EMIT context.auth->changed();
        QCOMPARE(root.currentScreen(), signIn);
        QCOMPARE(emailField->text(), QStringLiteral("typed"));

        // Signing in: the gate starts the organisation refresh, the shell follows it.
        QCOMPARE(waitForTask(context.auth->signInWithPassword(email, QStringLiteral("Passw0rd!"))),
                 ActionResult::done());
        QCOMPARE(root.outcome(), RootGate::Outcome::Shell);
        auto *shell = qobject_cast<ShellScreen *>(root.currentScreen());
        QVERIFY(shell);
        QTRY_COMPARE(context.org->activeOrgId(), std::optional<QString>(orgId));
        QTRY_VERIFY(!shell->showsSeatPage());

        // A token refresh or other event while signed in reloads the organisations again.
        QSignalSpy orgChanged(context.org.get(), &OrgService::changed);
        Q_EMIT context.auth->changed();
        QTRY_VERIFY(orgChanged.count() >= 1);
        QCOMPARE(root.currentScreen(), shell);

        // Signing out shows the sign-in screen and leaves the organisation data alone.
        // Refreshes still running from the sign-in finish before the sign-out.
        bool settled = false;
        for (int round = 0; round < 20 && !settled; ++round) {
            const qsizetype seen = orgChanged.count();
            QTest::qWait(500);
            settled = seen == orgChanged.count();
        }
        QVERIFY2(settled, "the organisation data keeps reloading while nothing changes");
        orgChanged.clear();
        waitForTask(context.auth->signOut());
        QCOMPARE(root.outcome(), RootGate::Outcome::SignIn);
        QTest::qWait(500);
        QCOMPARE(orgChanged.count(), 0);
        QCOMPARE(context.org->activeOrgId(), std::optional<QString>(orgId));
    }

    // A returning user: start-up restores the session and loads the memberships before the
    // gate is built, so its first screen is the console.
    void storedSessionOpensOnTheShell()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("restart"));
        const QString userId = m_backend->createUser(email);
        const QString orgId = m_backend->createOrg(QStringLiteral("Restart Org"));
        m_backend->addMember(orgId, userId, QStringLiteral("admin"));
        auto store = std::make_shared<supabase::MemorySessionStore>();
        {
            auto earlier = TestContext::forBackend(*m_backend, store);
            QVERIFY(earlier->signIn(email));
        }

        auto test = TestContext::forBackend(*m_backend, store);
        QMainWindow window;
        QtWindowControl windowControl(&window);
        RootGate *root = nullptr;
        QList<OrgMembership> orgsAtFirstBuild;
        waitForTask(startUp(windowControl, **test, [&] {
            orgsAtFirstBuild = test->context->org->orgs();
            root = KestrinApp::run(window, **test);
        }));
        QVERIFY(root);
        QCOMPARE(orgsAtFirstBuild.size(), 1);
        QCOMPARE(root->outcome(), RootGate::Outcome::Shell);
        auto *shell = qobject_cast<ShellScreen *>(root->currentScreen());
        QVERIFY(shell);
        QVERIFY(!shell->showsSeatPage());
    }

    void windowPreparation_data()
    {
        QTest::addColumn<Qt::WindowStates>("state");
        QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState);
        QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen);
        QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
        QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized);
    }
    void windowPreparation()
    {
        QFETCH(Qt::WindowStates, state);
        QMainWindow window;
        window.setWindowState(state);
        QtWindowControl control(&window);
        prepareWindow(control);
        QCOMPARE(window.windowState(), Qt::WindowStates(Qt::WindowNoState));
        QCOMPARE(window.size(), QSize(1200, 800));
        QCOMPARE(window.minimumSize(), QSize(900, 600));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrin"));
        QVERIFY(window.isVisible());
        // The window cannot be made smaller than the minimum.
        window.resize(400, 300);
        QCOMPARE(window.size(), QSize(900, 600));
    }

    // A window that cannot be prepared does not stop start-up.
    void failedWindowPreparationIsIgnored()
    {
        auto test = TestContext::withConfig(KestrinSupabaseConfig::make({}, {}, {}));
        BrokenWindowControl broken;
        bool ran = false;
        waitForTask(startUp(broken, **test, [&] { ran = true; }));
        QVERIFY(ran);
        QVERIFY(test->context->auth->ready());
    }
};

QTEST_MAIN(RootGateTest)
#include "RootGateTest.moc"
