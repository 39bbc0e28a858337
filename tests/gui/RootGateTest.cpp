/*
 * Checks which page RootGate shows as authentication and organisation data change, and how
 * start-up readies the window and brings the gate into it. Some tests build the gate directly and
 * drive AuthService by hand; others let startUp call KestrinApp::run, which places the gate in a
 * QMainWindow. After each step they compare outcome() and currentScreen(). Small helper classes
 * make window preparation throw, hold back the credential store and count paints, so that the
 * order of events during start-up can be observed.
 */
#include "gui/startup/RootGate.h"
#include "core/platform/WindowControl.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/platform/QtWindowControl.h"
#include "gui/screens/ShellScreen.h"
#include "gui/screens/SignInScreen.h"
#include "gui/startup/KestrinApp.h"
#include "gui/startup/StartUp.h"
#include "gui/widgets/BusyIndicator.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/TimerWait.h"

#include <supabase/SessionStore.h>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// A window whose every operation fails, as when the window manager does not answer.
class BrokenWindowControl : public WindowControl
{
public:
    // This throw is the failure the test needs. The other overrides do nothing and report an
    // ordinary window, because the interface requires them.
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

// A credential store that answers only once told to, with what the store behind it holds.
class HeldSessionStore : public supabase::SessionStore
{
public:
    explicit HeldSessionStore(std::shared_ptr<supabase::SessionStore> inner)
        : m_inner(std::move(inner))
    {
        // The timer is started only by answer() and fires once, which resumes a load() that is
        // waiting for it.
        m_answer.setSingleShot(true);
    }

    // Called inside load() before it waits, so it sees the state at the very moment of the
    // request. It may be left unset.
    std::function<void()> onAsked;
    bool asked() const { return m_asked; }
    // This and every later request is answered.
    void answer()
    {
        // Both steps are needed: the timer wakes a request already waiting, and the flag lets
        // later ones through, which would otherwise wait for a timer that has already fired. With
        // an interval of 0 it fires from the event loop and not inside this call.
        m_answered = true;
        m_answer.start(0);
    }

    QCoro::Task<std::optional<QString>> load() override
    {
        m_asked = true;
        if (onAsked)
            onAsked();
        if (!m_answered)
            co_await NextTimeout(m_answer);
        co_return co_await m_inner->load();
    }
    // Only load() is held back; saving and clearing pass straight to the inner store.
    QCoro::Task<void> save(QString refreshToken) override { co_await m_inner->save(std::move(refreshToken)); }
    QCoro::Task<void> clear() override { co_await m_inner->clear(); }

private:
    std::shared_ptr<supabase::SessionStore> m_inner;
    QTimer m_answer;
    bool m_asked = false;
    bool m_answered = false;
};

// Counts the paint events of one widget.
class PaintCount : public QObject
{
public:
    // The widget becomes the parent. A counter on the stack must therefore be declared after its
    // widget, so that it is destroyed first and the widget does not delete it again.
    explicit PaintCount(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_count;
        // QObject's filter returns false, so the event goes on to the widget and it still paints.
        return QObject::eventFilter(watched, event);
    }

private:
    int m_count = 0;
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
        // Blanks, tabs and line breaks count as missing and must lead to the same page as empty
        // texts.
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
        // The first star dereferences the smart pointer, the second asks the TestContext for its
        // AppContext.
        RootGate root(**test);
        root.show();
        // Even with settings missing from the start, the gate shows progress until authentication
        // has been initialised; the message comes only after init().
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
        // The message is a dead end by design of this page: without any button there is no way on
        // to sign-in.
        QVERIFY(root.findChildren<QAbstractButton *>().isEmpty());

        // Sign-in attempts and further notifications never bring the sign-in screen.
        Q_EMIT test->context->auth->changed();
        // Lets queued reactions to the signal run first, so that the outcome below is the settled
        // one.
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
        // The same pointer means that the screen was kept. A rebuilt one would look alike but lose
        // the typed text, which the next line checks.
        QCOMPARE(root.currentScreen(), signIn);
        QCOMPARE(emailField->text(), QStringLiteral("typed"));

        // Signing in: the gate starts the organisation refresh, the shell follows it.
        QCOMPARE(waitForTask(context.auth->signInWithPassword(email, QStringLiteral("Passw0rd!"))),
                 Result<>::done());
        // The shell is there as soon as signing in finishes, before the organisations have loaded.
        // The active organisation and the end of the seat page are therefore waited for below.
        QCOMPARE(root.outcome(), RootGate::Outcome::Shell);
        auto *shell = qobject_cast<ShellScreen *>(root.currentScreen());
        QVERIFY(shell);
        QTRY_COMPARE(context.org->activeOrgId(), std::optional<QString>(orgId));
        QTRY_VERIFY(!shell->showsSeatPage());

        // A token refresh or other event while signed in reloads the organisations again.
        QSignalSpy orgChanged(context.org.get(), &OrgService::changed);
        Q_EMIT context.auth->changed();
        // At least one signal is enough, since refreshes from the sign-in may still be running and
        // add their own.
        QTRY_VERIFY(orgChanged.count() >= 1);
        QCOMPARE(root.currentScreen(), shell);

        // Signing out shows the sign-in screen and leaves the organisation data alone.
        // Refreshes still running from the sign-in finish before the sign-out.
        bool settled = false;
        // Settled means that 500 ms passed without a signal. With 3 signals before the pause and 5
        // after it, another round follows; 5 and 5 end the loop. After 20 rounds, about ten
        // seconds, the check below fails.
        for (int round = 0; round < 20 && !settled; ++round) {
            const qsizetype seen = orgChanged.count();
            QTest::qWait(500);
            settled = seen == orgChanged.count();
        }
        QVERIFY2(settled, "the organisation data keeps reloading while nothing changes");
        // Cleared after the data has settled, so the zero expected below counts only what signing
        // out causes.
        orgChanged.clear();
        waitForTask(context.auth->signOut());
        QCOMPARE(root.outcome(), RootGate::Outcome::SignIn);
        // The absence of a reload cannot be waited for, so an unwanted one gets half a second to
        // show itself.
        QTest::qWait(500);
        QCOMPARE(orgChanged.count(), 0);
        QCOMPARE(context.org->activeOrgId(), std::optional<QString>(orgId));
    }

    // A returning user's first screen after the progress page is the console with the
    // memberships loaded; a refused or missing session opens sign-in. The gate is in the window
    // from the start and holds its progress page, through authentication's notifications, until
    // start-up has finished.
    void firstScreenAfterStartUp_data()
    {
        QTest::addColumn<QString>("storedToken"); // "valid": a session of an earlier run
        QTest::addColumn<RootGate::Outcome>("expected");
        QTest::newRow("stored session opens on the shell")
            << QStringLiteral("valid") << RootGate::Outcome::Shell;
        QTest::newRow("refused session opens sign-in")
            << QStringLiteral("not-a-refresh-token") << RootGate::Outcome::SignIn;
        QTest::newRow("no session opens sign-in") << QString() << RootGate::Outcome::SignIn;
    }
    void firstScreenAfterStartUp()
    {
        QFETCH(QString, storedToken);
        QFETCH(RootGate::Outcome, expected);
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("restart"));
        const QString userId = m_backend->createUser(email);
        const QString orgId = m_backend->createOrg(QStringLiteral("Restart Org"));
        m_backend->addMember(orgId, userId, QStringLiteral("admin"));
        // Held in memory and shared by two contexts, the store plays the part of the credentials
        // that survive from one run to the next.
        auto store = std::make_shared<supabase::MemorySessionStore>();
        if (storedToken == QStringLiteral("valid")) {
            // This context ends with the block, like a program that was closed. The store lives on
            // with the session that signing in saved.
            auto earlier = TestContext::forBackend(*m_backend, store);
            QVERIFY(earlier->signIn(email));
        } else if (!storedToken.isEmpty()) {
            waitForTask(store->save(storedToken));
        }

        auto test = TestContext::forBackend(*m_backend, store);
        AppContext &context = **test;
        QMainWindow window;
        QtWindowControl windowControl(&window);
        RootGate *root = nullptr;
        QList<RootGate::Outcome> atAuthEvents;
        QList<RootGate::Outcome> shown;
        QList<qsizetype> orgsWhenShown;
        // The callback and its connections refer to local variables, so these have to stay alive
        // until the task has been waited for.
        auto startup = startUp(windowControl, context, [&] {
            root = KestrinApp::run(window, context);
            // Connected after the gate was built, so the list holds only later page changes and
            // not the progress page.
            connect(qobject_cast<QStackedLayout *>(root->layout()), &QStackedLayout::currentChanged, root,
                    [&] {
                        shown.append(root->outcome());
                        // Counted at the moment of the switch: a shell that appeared first and
                        // filled up later would record 0 and fail.
                        orgsWhenShown.append(context.org->orgs().size());
                    });
            connect(context.auth.get(), &AuthService::changed, root,
                    [&] { atAuthEvents.append(root->outcome()); });
            return root;
        });
        // Nothing has been waited for yet. startUp must have run the callback before it first
        // suspends, or the window would have no gate to show.
        QVERIFY(root);
        QCOMPARE(root->outcome(), RootGate::Outcome::Progress);
        waitForTask(std::move(startup));

        // Without this check the next comparison would also pass when no notification came, as two
        // empty lists are equal.
        QVERIFY(!atAuthEvents.isEmpty());
        QCOMPARE(atAuthEvents, QList<RootGate::Outcome>(atAuthEvents.size(), RootGate::Outcome::Progress));
        // Exactly one page change is allowed. Passing through sign-in on the way to the shell
        // would add a second entry.
        QCOMPARE(shown, QList<RootGate::Outcome>{expected});
        if (expected == RootGate::Outcome::Shell) {
            QCOMPARE(orgsWhenShown, QList<qsizetype>{1});
            auto *shell = qobject_cast<ShellScreen *>(root->currentScreen());
            QVERIFY(shell);
            QVERIFY(!shell->showsSeatPage());
        }
    }

    // The window shows the progress page before the session is restored: the credential store
    // is asked only after the first frame, and the gate waits for its answer.
    void windowShowsProgressWhileTheSessionIsRestored()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("held"));
        const QString userId = m_backend->createUser(email);
        const QString orgId = m_backend->createOrg(QStringLiteral("Held Org"));
        m_backend->addMember(orgId, userId, QStringLiteral("owner"));
        auto stored = std::make_shared<supabase::MemorySessionStore>();
        {
            auto earlier = TestContext::forBackend(*m_backend, stored);
            QVERIFY(earlier->signIn(email));
        }
        auto held = std::make_shared<HeldSessionStore>(stored);
        auto test = TestContext::forBackend(*m_backend, held);

        QMainWindow window;
        PaintCount painted(&window);
        // Stays at -1 if the store is never asked, so the check for more than zero paints fails in
        // that case too.
        int paintsWhenAsked = -1;
        held->onAsked = [&] { paintsWhenAsked = painted.count(); };
        QtWindowControl windowControl(&window);
        RootGate *root = nullptr;
        auto startup = startUp(windowControl, **test, [&] { return root = KestrinApp::run(window, **test); });
        QVERIFY(root);
        QVERIFY(window.isVisible());
        QCOMPARE(window.centralWidget(), root);
        QCOMPARE(root->outcome(), RootGate::Outcome::Progress);

        QTRY_VERIFY(held->asked());
        QVERIFY(paintsWhenAsked > 0);
        // Gives a gate that does not wait for the store time to move on, so that the progress page
        // seen next is a result of waiting.
        QTest::qWait(200);
        QCOMPARE(root->outcome(), RootGate::Outcome::Progress);
        QVERIFY(root->findChild<BusyIndicator *>()->isVisible());

        // Must come before the wait: start-up is suspended inside load(), and without the answer
        // its task would never finish.
        held->answer();
        waitForTask(std::move(startup));
        QCOMPARE(root->outcome(), RootGate::Outcome::Shell);
        QVERIFY(!qobject_cast<ShellScreen *>(root->currentScreen())->showsSeatPage());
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
        // Set before the window is shown, so preparation finds it in this state and has to undo
        // it; each row must end in the same plain window.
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
        // With empty settings no backend is needed, so only the window's failure is under test.
        auto test = TestContext::withConfig(KestrinSupabaseConfig::make({}, {}, {}));
        BrokenWindowControl broken;
        bool ran = false;
        waitForTask(startUp(broken, **test, [&] {
            ran = true;
            // Start-up also has to cope with a callback that builds no gate.
            return nullptr;
        }));
        QVERIFY(ran);
        // Shows that start-up went past the callback as well and completed authentication's
        // initialisation.
        QVERIFY(test->context->auth->ready());
    }
};

QTEST_MAIN(RootGateTest)
#include "RootGateTest.moc"
