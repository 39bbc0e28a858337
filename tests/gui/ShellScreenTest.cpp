/*
 * Builds users and organisations in a local backend, signs a user in and checks what ShellScreen
 * then shows and how it answers clicks and keys. initTestCase opens one backend that the tests
 * share, so each test works with its own fresh user. A test signs in first, then builds the shell
 * (or a RootGate around it) from that context, and finally reads child widgets and services. Tests
 * about focus also need the window to be active. Checks on work that ends in the event loop poll
 * or wait; the others expect the result at once.
 */
#include "gui/screens/ShellScreen.h"
#include "core/services/AuthService.h"
#include "core/services/OrgService.h"
#include "gui/screens/EmployeeSeatScreen.h"
#include "gui/startup/KestrinApp.h"
#include "gui/startup/RootGate.h"
#include "gui/widgets/BottomPanel.h"
#include "gui/widgets/NavigationRail.h"
#include "gui/widgets/TileList.h"
#include "testlib/LocalBackend.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

// The console for administrators, the seat page for everybody else.
class ShellScreenTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;

    // A fresh user with memberships (organisation name → role), signed in.
    std::unique_ptr<TestContext> signedInWith(const QString &prefix,
                                              const QList<std::pair<QString, QString>> &memberships,
                                              QString *email = nullptr, QStringList *orgIds = nullptr)
    {
        const QString address = LocalBackend::uniqueEmail(prefix);
        const QString userId = m_backend->createUser(address);
        for (const auto &[name, role] : memberships) {
            const QString orgId = m_backend->createOrg(name);
            m_backend->addMember(orgId, userId, role);
            // Ids are appended in the order of the memberships, so orgIds[i] belongs to
            // memberships[i]; the test that switches organisations picks roles by that index.
            if (orgIds)
                orgIds->append(orgId);
        }
        auto test = TestContext::forBackend(*m_backend);
        // A failed sign-in gives null and leaves email unwritten, so callers verify the pointer
        // before they dereference it.
        if (!test->signIn(address))
            return nullptr;
        if (email)
            *email = address;
        return test;
    }

    // Finds the box by object name even while it is hidden, which lets tests assert that it is not
    // visible. Renaming the object in the shell makes this return null.
    static QComboBox *switcher(const ShellScreen &shell)
    {
        return shell.findChild<QComboBox *>(QStringLiteral("orgSwitcher"));
    }

    // QApplication::focusWidget() is null while no window of the application is active, so tests
    // that read the focus or send keys to it start here and stop if activation times out.
    static bool showActive(QWidget &widget)
    {
        widget.resize(1200, 800);
        widget.show();
        widget.activateWindow();
        return QTest::qWaitForWindowActive(&widget);
    }

    // Imitates a user's pick. setCurrentIndex changes the selection but does not emit activated,
    // which Qt reserves for user interaction, so the signal is emitted by hand. The entries carry
    // the organisation id as item data; an id that is not listed fails the test and leaves the box
    // as it was.
    static void choose(QComboBox *box, const QString &orgId)
    {
        const int index = box->findData(orgId);
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QTEST_MAIN has created the application by now, and this runs before the first test, so
        // every widget built later sees these settings.
        KestrinApp::applySettings(*qApp);
        m_backend = std::make_unique<LocalBackend>(LocalBackend::shared());
    }

    // Qt Test calls the slot ending in _data first, then runs the test of the same name once per
    // row. Each row includes an owner or admin role, because the test expects the console and not
    // the seat page.
    void switcherOnlyWithMoreThanOneMembership_data()
    {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<bool>("shown");
        QTest::newRow("one membership") << QStringList{QStringLiteral("owner")} << false;
        QTest::newRow("two memberships")
            << QStringList{QStringLiteral("owner"), QStringLiteral("employee")} << true;
        QTest::newRow("three memberships")
            << QStringList{QStringLiteral("admin"), QStringLiteral("owner"), QStringLiteral("admin")} << true;
    }
    void switcherOnlyWithMoreThanOneMembership()
    {
        QFETCH(QStringList, roles);
        QFETCH(bool, shown);
        QList<std::pair<QString, QString>> memberships;
        // Names count from 1: the row with two memberships gives "Org 1" as owner and "Org 2" as
        // employee.
        for (int i = 0; i < roles.size(); ++i)
            memberships.append({QStringLiteral("Org %1").arg(i + 1), roles[i]});
        QString email;
        auto test = signedInWith(QStringLiteral("switcher"), memberships, &email);
        QVERIFY(test);
        // The shell is declared after the context it is built from, so it is destroyed first when
        // the test ends.
        ShellScreen shell(**test);
        shell.resize(1200, 800);
        // isVisible() is false for every child of a window that has not been shown, so without
        // this call the rows expecting a switcher would fail.
        shell.show();
        QVERIFY(!shell.showsSeatPage());
        QCOMPARE(switcher(shell)->isVisible(), shown);
        if (shown) {
            // One entry per membership, in list order, "name (role)".
            const QList<OrgMembership> orgs = test->context->org->orgs();
            QCOMPARE(switcher(shell)->count(), orgs.size());
            // The expected texts come from orgs() and not from the row, so the order in which the
            // backend returns memberships does not matter.
            for (int i = 0; i < orgs.size(); ++i)
                QCOMPARE(switcher(shell)->itemText(i),
                         orgs[i].name + QStringLiteral(" (") + orgs[i].role + u')');
            QCOMPARE(switcher(shell)->currentData().toString(), test->context->org->activeOrgId().value());
        }
        auto *signedInAs = shell.findChild<QLabel *>(QStringLiteral("signedInAs"));
        QCOMPARE(signedInAs->text(), email + QStringLiteral(" · ") + test->context->org->activeOrg()->name);
        QVERIFY(find::button(&shell, QStringLiteral("Sign out")));
    }

    void railShowsTheNineTabs()
    {
        auto test
            = signedInWith(QStringLiteral("rail"), {{QStringLiteral("Rail Org"), QStringLiteral("owner")}});
        QVERIFY(test);
        ShellScreen shell(**test);
        shell.resize(900, 600);
        shell.show();
        auto *rail = shell.findChild<NavigationRail *>();
        QVERIFY(rail);
        // The order matters as much as the words: other tests cast KestrinTab values to rail
        // indexes and back, so a label moved here has to match the enum.
        const QStringList labels
            = {QStringLiteral("Kiosk"), QStringLiteral("Roster"),   QStringLiteral("Policy"),
               QStringLiteral("Cards"), QStringLiteral("Segments"), QStringLiteral("Scoreboard"),
               QStringLiteral("Audit"), QStringLiteral("Billing"),  QStringLiteral("Wipe")};
        // Comparing the counts first ends the test on a mismatch, before the loop asks for a
        // destination that does not exist.
        QCOMPARE(rail->count(), labels.size());
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(rail->destination(i)->text(), labels[i]);
        QCOMPARE(shell.selectedTab(), KestrinTab::kiosk);
        QCOMPARE(rail->currentIndex(), 0);

        // Index 6 is the seventh label, Audit.
        QTest::mouseClick(rail->destination(6), Qt::LeftButton);
        QCOMPARE(shell.selectedTab(), KestrinTab::audit);
        QCOMPARE(rail->currentIndex(), 6);
        QVERIFY(shell.tabScreen());
        QVERIFY(shell.tabScreen()->isVisible());
    }

    // Switching organisations keeps the tab but gives it a fresh screen for the new organisation,
    // which then stays while the organisation does; an organisation where the user is an
    // employee turns the shell into the seat page.
    void switchingOrganisationsKeepsTheTab()
    {
        QStringList orgIds;
        auto test = signedInWith(QStringLiteral("switch"),
                                 {{QStringLiteral("North"), QStringLiteral("owner")},
                                  {QStringLiteral("South"), QStringLiteral("admin")},
                                  {QStringLiteral("West"), QStringLiteral("employee")}},
                                 nullptr, &orgIds);
        QVERIFY(test);
        ShellScreen shell(**test);
        shell.show();
        auto *rail = shell.findChild<NavigationRail *>();
        QTest::mouseClick(rail->destination(static_cast<int>(KestrinTab::segments)), Qt::LeftButton);
        // QPointer turns null when the widget is destroyed. That tells a replaced screen from a
        // kept one, where a plain pointer could match a new widget at the same address.
        QPointer<QWidget> screen = shell.tabScreen();
        QVERIFY(screen);

        // Either North or South may be active after sign-in. Taking the other one guarantees a
        // real switch that stays with an owner or admin role.
        const QString other = test->context->org->activeOrgId() == orgIds[0] ? orgIds[1] : orgIds[0];
        choose(switcher(shell), other);
        QCOMPARE(test->context->org->activeOrgId(), std::optional<QString>(other));
        // Checked without waiting, so the old screen must be gone when choose returns; a deletion
        // left to the event loop would fail here.
        QVERIFY(!screen);
        screen = shell.tabScreen();
        QVERIFY(screen);
        // A fixed wait, since the point is that nothing changes: a late notification gets time to
        // arrive, and a screen rebuilt because of it would fail the comparisons below.
        QTest::qWait(200); // the roster reload notifies again
        QCOMPARE(shell.selectedTab(), KestrinTab::segments);
        QCOMPARE(rail->currentIndex(), static_cast<int>(KestrinTab::segments));
        QCOMPARE(shell.tabScreen(), screen.data());
        QVERIFY(!shell.showsSeatPage());

        choose(switcher(shell), orgIds[2]);
        QVERIFY(shell.showsSeatPage());
        // By now this follows the second screen, so leaving the console must destroy the tab's
        // screen as well.
        QVERIFY(!screen);
        const QString seat = shell.findChild<EmployeeSeatScreen *>()->seatText();
        QVERIFY2(seat.contains(QStringLiteral("Organization: West\nRole: employee")), qPrintable(seat));
    }

    // An empty orgName stands for a user without any membership, for whom the page shows a dash in
    // place of both organisation and role.
    void seatPage_data()
    {
        QTest::addColumn<QString>("orgName");
        QTest::addColumn<QString>("role");
        QTest::newRow("employee") << QStringLiteral("Seat Org") << QStringLiteral("employee");
        QTest::newRow("no membership") << QString() << QString();
    }
    void seatPage()
    {
        QFETCH(QString, orgName);
        QFETCH(QString, role);
        QList<std::pair<QString, QString>> memberships;
        if (!orgName.isEmpty())
            memberships.append({orgName, role});
        QString email;
        auto test = signedInWith(QStringLiteral("seat"), memberships, &email);
        QVERIFY(test);
        ShellScreen shell(**test);
        shell.resize(900, 600);
        shell.show();
        QVERIFY(shell.showsSeatPage());
        QVERIFY(!switcher(shell)->isVisible());
        QVERIFY(!shell.findChild<NavigationRail *>()->isVisible());
        auto *seat = shell.findChild<EmployeeSeatScreen *>();
        const QString dash = QStringLiteral("—");
        QCOMPARE(
            seat->findChild<QLabel *>(QStringLiteral("seatText"))->text(),
            QStringLiteral("Signed in as ") + email + QStringLiteral("\nOrganization: ")
                + (orgName.isEmpty() ? dash : orgName) + QStringLiteral("\nRole: ")
                + (role.isEmpty() ? dash : role)
                + QStringLiteral("\n\nOrg admin tools (kiosk, roster, CRM, wipe) require owner or admin."));
        // Searched within the seat page, so a button with the same text elsewhere in the shell
        // cannot satisfy the check.
        QAbstractButton *signOut = find::button(seat, QStringLiteral("Sign out"));
        QVERIFY(signOut && signOut->isVisible());
        QTest::mouseClick(signOut, Qt::LeftButton);
        QTRY_VERIFY(!test->context->auth->isSignedIn());
    }

    // Ctrl+1 … Ctrl+9 open the tabs in rail order, from wherever the focus is in the console;
    // the focus lands on the rail's destination, one Tab away from the tab's screen.
    void ctrlDigitOpensTheTab_data()
    {
        // Rows come from the application's own tab table. The digit is the enum value plus one:
        // kiosk is 0 and gets Ctrl+1, segments is 4 and gets Ctrl+5.
        QTest::addColumn<int>("digit");
        for (const TabInfo &info : kestrinTabs())
            QTest::newRow(qPrintable(info.label)) << static_cast<int>(info.tab) + 1;
    }
    void ctrlDigitOpensTheTab()
    {
        QFETCH(int, digit);
        auto test = TestContext::forNewMember(*m_backend);
        QVERIFY(test->signIn());
        ShellScreen shell(**test);
        QVERIFY(showActive(shell));
        // Start from the Roster tab with the focus in its screen.
        shell.selectTab(KestrinTab::roster);
        // A text field is the demanding starting point, since it takes key presses itself. For
        // digit 2 the Roster tab is already selected, so that row shows the focus moving without a
        // tab change.
        find::field(shell.tabScreen(), QStringLiteral("Invite email"))->setFocus();

        // Qt's digit keys have consecutive codes, so Key_0 plus 5 is Key_5.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(Qt::Key_0 + digit),
                        Qt::ControlModifier);
        const auto tab = static_cast<KestrinTab>(digit - 1);
        QCOMPARE(shell.selectedTab(), tab);
        auto *rail = shell.findChild<NavigationRail *>();
        QCOMPARE(rail->currentIndex(), digit - 1);
        QCOMPARE(QApplication::focusWidget(), rail->destination(digit - 1));
        const QList<QWidget *> inScreen = shell.tabScreen()->findChildren<QWidget *>();
        // Looks for a visible, enabled widget that accepts Tab. A screen may have none at this
        // moment, and then the place where Tab lands is left unchecked.
        const bool screenHasControls = std::any_of(inScreen.begin(), inScreen.end(), [&](QWidget *widget) {
            return widget->isVisibleTo(&shell) && widget->isEnabled()
                && (widget->focusPolicy() & Qt::TabFocus);
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (screenHasControls)
            QVERIFY(shell.tabScreen()->isAncestorOf(QApplication::focusWidget()));
    }

    // On the rail the arrow keys, Home and End open the neighbouring, first and last tabs.
    void railKeys_data()
    {
        // With nine destinations the indexes run from 0 to 8, so Up from 0 lands on 8 and Down
        // from 8 lands on 0.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("down") << 0 << int(Qt::Key_Down) << 1;
        QTest::newRow("up") << 4 << int(Qt::Key_Up) << 3;
        QTest::newRow("up from the first wraps") << 0 << int(Qt::Key_Up) << 8;
        QTest::newRow("down from the last wraps") << 8 << int(Qt::Key_Down) << 0;
        QTest::newRow("end") << 2 << int(Qt::Key_End) << 8;
        QTest::newRow("home") << 6 << int(Qt::Key_Home) << 0;
    }
    void railKeys()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, to);
        auto test = TestContext::forNewMember(*m_backend);
        QVERIFY(test->signIn());
        ShellScreen shell(**test);
        QVERIFY(showActive(shell));
        shell.selectTab(static_cast<KestrinTab>(from));
        auto *rail = shell.findChild<NavigationRail *>();
        // Selecting a tab from code is not relied on to move the focus, so the starting
        // destination receives it explicitly.
        rail->destination(from)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rail->destination(from), static_cast<Qt::Key>(key));
        QCOMPARE(shell.selectedTab(), static_cast<KestrinTab>(to));
        QCOMPARE(QApplication::focusWidget(), rail->destination(to));
        // Only the selected destination is a stop for Tab.
        for (int index = 0; index < rail->count(); ++index)
            QCOMPARE(bool(rail->destination(index)->focusPolicy() & Qt::TabFocus), index == to);
    }

    // F5 loads the shown tab's data again: a kiosk claimed meanwhile appears in the fleet.
    void f5ReloadsTheTab()
    {
        auto test = TestContext::forNewMember(*m_backend);
        QVERIFY(test->signIn());
        ShellScreen shell(**test);
        QVERIFY(showActive(shell));
        QWidget *kiosk = shell.tabScreen();
        // An empty fleet looks the same before and after loading, so there is nothing to poll for.
        // If the first load were still running, it could pick up the new kiosk and the test would
        // prove nothing about F5.
        QTest::qWait(500); // the first load
        const auto fleet = [kiosk] {
            return kiosk->findChild<TileList *>(QStringLiteral("fleetList"))->tiles()->rowCount();
        };
        QCOMPARE(fleet(), 0);
        // Written straight to the backend, so the shell has not been told of it. The row carries
        // the signed-in member's organisation, and uniqueEmail merely supplies a claim code that
        // does not clash in the shared backend.
        m_backend->insert(
            QStringLiteral("biz_kiosks"),
            supabase::Json{{"claim_code", LocalBackend::uniqueEmail(QStringLiteral("f5")).toStdString()},
                           {"org_id", test->orgId.toStdString()},
                           {"label", "Lobby"},
                           {"status", "claimed"}});
        QTest::keyClick(&shell, Qt::Key_F5);
        QTRY_COMPARE(fleet(), 1);
        // The reload must refresh the data inside the existing screen, not build a new one.
        QCOMPARE(shell.tabScreen(), kiosk);
    }

    // While a bottom panel is open it has the keyboard: the shell's keys wait.
    void panelHoldsTheShellKeys()
    {
        auto test = TestContext::forNewMember(*m_backend);
        QVERIFY(test->signIn());
        ShellScreen shell(**test);
        QVERIFY(showActive(shell));
        auto *panel = new BottomPanel(shell.tabScreen());
        // The button gives the panel a control that can hold the focus.
        panel->content()->addWidget(new QPushButton(QStringLiteral("Close")));
        panel->open();
        // Ctrl+2 would normally open Roster, so staying on kiosk shows that the key was held back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(shell.selectedTab(), KestrinTab::kiosk);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Waits until the panel no longer exists as a child, not merely until it is hidden.
        QTRY_VERIFY(!shell.findChild<BottomPanel *>());
        // The same key works again once the panel is gone. Without this step, the earlier check
        // would also pass if the shortcut never worked.
        QTest::keyClick(&shell, Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(shell.selectedTab(), KestrinTab::roster);
    }

    // The selected tab lives as long as the shell: after sign-out and a new sign-in it is
    // the kiosk tab again.
    void newSignInStartsOnKiosk()
    {
        QString email;
        auto test = signedInWith(QStringLiteral("again"),
                                 {{QStringLiteral("Again Org"), QStringLiteral("owner")}}, &email);
        QVERIFY(test);
        RootGate root(**test);
        root.show();
        auto *shell = qobject_cast<ShellScreen *>(root.currentScreen());
        QVERIFY(shell);
        // Any tab but kiosk would do; the last comparison could not notice a carried-over
        // selection if the first shell had stayed on kiosk.
        shell->selectTab(KestrinTab::billing);
        // The gate leaves this shell after the click, so the pointer is not used again and the new
        // shell is fetched from currentScreen().
        QTest::mouseClick(find::button(shell, QStringLiteral("Sign out")), Qt::LeftButton);
        QTRY_COMPARE(root.outcome(), RootGate::Outcome::SignIn);
        QVERIFY(test->signIn(email));
        // Compared without polling: the gate has to be showing the shell by the time signIn
        // returns.
        QCOMPARE(root.outcome(), RootGate::Outcome::Shell);
        auto *fresh = qobject_cast<ShellScreen *>(root.currentScreen());
        QVERIFY(fresh);
        QCOMPARE(fresh->selectedTab(), KestrinTab::kiosk);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include below is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(ShellScreenTest)
#include "ShellScreenTest.moc"
