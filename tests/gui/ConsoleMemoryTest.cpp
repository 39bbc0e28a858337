/*
 * Checks that what one run of the console saves is picked up by the next. An earlier run is
 * simulated by a Run object in an inner scope: its destruction closes the window, and a second Run
 * is then built on the same session store and settings file. Between the two, a test may alter the
 * database, so that the remembered organisation no longer fits. Two tests need no Run: one feeds
 * fixed rectangles to the visibility rule, the other applies a placement written straight into the
 * settings.
 */
#include "core/config/ConsoleSettings.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/platform/QtWindowControl.h"
#include "gui/screens/ShellScreen.h"
#include "gui/startup/KestrinApp.h"
#include "gui/startup/RootGate.h"
#include "gui/startup/StartUp.h"
#include "gui/startup/WindowMemory.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <supabase/SessionStore.h>

#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One run of the program as start-up makes it: a fresh context (the session from `store`), its
// settings in `settingsFile`, the window placed by what the settings remember.
struct Run
{
    // Returns only once the start-up task has been waited for. The root is assigned inside the
    // first callback, so shell() is usable only after this constructor.
    Run(LocalBackend &backend, std::shared_ptr<supabase::SessionStore> store, const QString &settingsFile)
        : test(TestContext::forBackend(backend, std::move(store)))
        , control(&window)
    {
        // Must come before the next line, which hands out a reference to this object; replacing
        // the settings later would destroy what WindowMemory was given.
        test->context->settings = std::make_unique<ConsoleSettings>(settingsFile);
        auto *memory = new WindowMemory(&window, *test->context->settings);
        waitForTask(startUp(
            control, **test, [this] { return root = KestrinApp::run(window, **test); },
            [memory] { memory->restore(); }));
    }
    // The destructor's body runs before any member is destroyed, so the window closes while the
    // context and its settings still exist.
    ~Run() { window.close(); }

    // Null when the current screen is of another type, so the tests verify the result before using
    // it.
    ShellScreen *shell() const { return qobject_cast<ShellScreen *>(root->currentScreen()); }

    // Declaration order matters: members die in reverse, so the window goes before the context
    // whose settings WindowMemory refers to, and control is built after the window it points to.
    std::unique_ptr<TestContext> test;
    QMainWindow window;
    QtWindowControl control;
    RootGate *root = nullptr;
};

} // namespace

// The console opens where the previous run left it: window, tab and organisation.
class ConsoleMemoryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;

    // A stored session of a fresh user who owns "North" and administers "South".
    std::shared_ptr<supabase::SessionStore> signedInAdmin(QString *userId, QStringList *orgIds)
    {
        // A unique address gives each call its own user, so memberships from other tests don't mix
        // in.
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("memory"));
        *userId = m_backend->createUser(email);
        for (const auto &[name, role] : {std::pair(QStringLiteral("North"), QStringLiteral("owner")),
                                         std::pair(QStringLiteral("South"), QStringLiteral("admin"))}) {
            // Ids are appended in loop order, so orgIds[0] is North and orgIds[1] is South.
            orgIds->append(m_backend->createOrg(name));
            m_backend->addMember(orgIds->constLast(), *userId, role);
        }
        auto store = std::make_shared<supabase::MemorySessionStore>();
        auto earlier = TestContext::forBackend(*m_backend, store);
        // QVERIFY can't be used in a function that returns a value, so a failed sign-in is
        // reported as null and the callers verify the store.
        if (!earlier->signIn(email))
            return nullptr;
        return store;
    }

private Q_SLOTS:
    void initTestCase()
    {
        KestrinApp::applySettings(*qApp);
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
    }

    void visibleOnScreens_data()
    {
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("visible");
        // Two screens side by side, the right one shorter: (0,0 1920×1040) and (1920,0 1280×984).
        QTest::newRow("on the first screen") << QRect(100, 80, 1200, 800) << true;
        QTest::newRow("on the second screen") << QRect(2000, 100, 1000, 700) << true;
        QTest::newRow("across both") << QRect(1500, 100, 1000, 700) << true;
        // Spans x -1100 to 100 and y -700 to 100, which leaves a 100×100 corner on the first
        // screen.
        QTest::newRow("mostly off, a graspable corner on") << QRect(-1100, -700, 1200, 800) << true;
        QTest::newRow("right of every screen") << QRect(3300, 100, 1000, 700) << false;
        QTest::newRow("above every screen") << QRect(100, -900, 1200, 800) << false;
        // The top edge at 1000 is above the first screen's bottom (1040), but x starts at 2000,
        // past that screen's right edge, and the second screen ends at 984.
        QTest::newRow("below the shorter screen only") << QRect(2000, 1000, 1000, 700) << false;
        // Only 20 pixels of width remain (-1180 + 1200), so overlapping a screen is not enough to
        // count as visible.
        QTest::newRow("a sliver at the edge") << QRect(-1180, 100, 1200, 800) << false;
    }
    void visibleOnScreens()
    {
        QFETCH(QRect, geometry);
        QFETCH(bool, visible);
        const QList<QRect> screens{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 984)};
        QCOMPARE(WindowMemory::isVisibleOn(geometry, screens), visible);
    }

    void windowAcrossRuns_data()
    {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("normal") << false;
        QTest::newRow("maximised") << true;
    }
    void windowAcrossRuns()
    {
        QFETCH(bool, maximized);
        QString userId;
        QStringList orgIds;
        const auto store = signedInAdmin(&userId, &orgIds);
        QVERIFY(store);
        // A new folder for each row means the first run finds no settings file. It is declared
        // before the second Run, so it is removed only after that run has closed.
        QTemporaryDir folder;
        const QString settingsFile = folder.filePath(QStringLiteral("Kestrin.ini"));
        const QRect moved(40, 30, 950, 640);
        {
            Run first(*m_backend, store, settingsFile);
            // The first start is the specified one.
            QCOMPARE(first.window.size(), QSize(1200, 800));
            QVERIFY(!first.window.isMaximized());
            // Set before maximising, so that this becomes the normal geometry that is compared at
            // the end.
            first.window.setGeometry(moved);
            if (maximized)
                first.window.showMaximized();
            // The window system may apply the state change later, hence the retrying comparison.
            QTRY_COMPARE(first.window.isMaximized(), maximized);
        }
        Run second(*m_backend, store, settingsFile);
        QCOMPARE(second.window.isMaximized(), maximized);
        // For a maximised window this is the geometry it would return to, so one check serves both
        // rows.
        QCOMPARE(second.window.normalGeometry(), moved);
    }

    // A place that no screen shows (a screen unplugged since) gives the first start's placement.
    void offScreenPlacementFallsBack()
    {
        QTemporaryDir folder;
        ConsoleSettings settings(folder.filePath(QStringLiteral("Kestrin.ini")));
        // Stored as maximised too, to show that the fallback drops this flag along with the
        // rectangle.
        settings.rememberWindowPlacement({QRect(5000, 4000, 1000, 700), true});
        QMainWindow window;
        QtWindowControl control(&window);
        auto *memory = new WindowMemory(&window, settings);
        prepareWindow(control, [memory] { memory->restore(); });
        QCOMPARE(window.size(), QSize(1200, 800));
        QVERIFY(!window.isMaximized());
        QVERIFY(WindowMemory::isVisibleOn(window.geometry(), {window.screen()->availableGeometry()}));
    }

    void tabAndOrganisationAcrossRuns_data()
    {
        // An empty value leaves the membership alone, "disabled" changes its status, and any other
        // value is written as its role.
        QTest::addColumn<QString>("meanwhile"); // what became of the membership shown last
        QTest::addColumn<bool>("restored"); // else the first membership is active, as specified
        QTest::newRow("still administers it") << QString() << true;
        QTest::newRow("membership ended") << QStringLiteral("disabled") << false;
        QTest::newRow("now an employee there") << QStringLiteral("employee") << false;
    }
    void tabAndOrganisationAcrossRuns()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, restored);
        QString userId;
        QStringList orgIds;
        const auto store = signedInAdmin(&userId, &orgIds);
        QVERIFY(store);
        QTemporaryDir folder;
        const QString settingsFile = folder.filePath(QStringLiteral("Kestrin.ini"));
        QString firstOrg;
        QString otherOrg;
        {
            Run first(*m_backend, store, settingsFile);
            ShellScreen *shell = first.shell();
            QVERIFY(shell);
            QCOMPARE(shell->selectedTab(), KestrinTab::kiosk);
            firstOrg = first.test->context->org->activeOrgId().value_or(QString());
            QVERIFY(orgIds.contains(firstOrg));
            // Which organisation opens first is not assumed; the test takes the other one,
            // whichever that is.
            otherOrg = firstOrg == orgIds[0] ? orgIds[1] : orgIds[0];
            shell->selectTab(KestrinTab::roster);
            first.test->context->org->setActiveOrg(otherOrg);
            QVERIFY(!shell->showsSeatPage());
        }
        // Runs after the first run has closed and before the second starts, so the second meets
        // the change at start-up.
        if (meanwhile == QLatin1String("disabled"))
            m_backend->sql(QStringLiteral("update public.biz_memberships set status = 'disabled' "
                                          "where org_id = '%1' and user_id = '%2'")
                               .arg(otherOrg, userId));
        else if (!meanwhile.isEmpty())
            m_backend->sql(QStringLiteral("update public.biz_memberships set role = '%1' "
                                          "where org_id = '%2' and user_id = '%3'")
                               .arg(meanwhile, otherOrg, userId));

        Run second(*m_backend, store, settingsFile);
        ShellScreen *shell = second.shell();
        QVERIFY(shell);
        QCOMPARE(second.test->context->org->activeOrgId(),
                 std::optional<QString>(restored ? otherOrg : firstOrg));
        // The tab is expected back in all three rows, even where the organisation is not restored.
        QCOMPARE(shell->selectedTab(), KestrinTab::roster);
        QVERIFY(!shell->showsSeatPage());

        // Within the run a new sign-in opens as specified: on the first tab.
        const QString email = second.test->context->auth->email().value_or(QString());
        waitForTask(second.test->context->auth->signOut());
        QTRY_COMPARE(second.root->outcome(), RootGate::Outcome::SignIn);
        // Same context and settings as before the sign-out, so the roster tab restored above must
        // not be applied again.
        QVERIFY(second.test->signIn(email));
        QVERIFY(second.shell());
        QCOMPARE(second.shell()->selectedTab(), KestrinTab::kiosk);
    }
};

QTEST_MAIN(ConsoleMemoryTest)
#include "ConsoleMemoryTest.moc"
