/*
 * Drives the roster and billing screens as a user would, through buttons, typed text and row
 * menus, and compares what they show with the clipboard, the audit log and the rows on the
 * backend. The helpers at the top find widgets by object name or caption and read list rows by
 * key. The tests share one backend, so those that need data make a new member and organisation
 * first and count within that organisation. Setup rows go straight to the backend before the
 * sign-in or the step that should notice them. Requests run asynchronously, so a test waits with a
 * QTRY macro for one visible result before it checks the rest or takes the next step.
 */
#include "core/config/ConsoleSettings.h"
#include "core/formats/JsonText.h"
#include "core/formats/Timestamps.h"
#include "core/services/AppContext.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "gui/screens/BillingScreen.h"
#include "gui/screens/RosterScreen.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TransientMessageBar.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <memory>

using supabase::Json;

namespace {

// The list is found by its object name, which has to stay the same in the screen: the helpers
// below use the pointer without a null check.
TileList *memberList(const QWidget &screen)
{
    return screen.findChild<TileList *>(QStringLiteral("memberList"));
}

TileList *inviteList(const QWidget &screen)
{
    return screen.findChild<TileList *>(QStringLiteral("inviteList"));
}

// Returns a copy of the row, so a test can keep it across a reload that replaces the rows of the
// model.
std::optional<TileRow> memberRow(const QWidget &screen, const QString &userId)
{
    const TileListModel *tiles = memberList(screen)->tiles();
    const int index = tiles->indexOfKey(userId);
    // An unknown id gives an empty optional, which lets a test wait for a member to appear, or
    // check that no page read so far holds it.
    if (index < 0)
        return std::nullopt;
    return tiles->row(index);
}

// A reload replaces the rows: a missing row reads as no subtitle, so a wait on it keeps
// waiting.
QString subtitleOf(const std::optional<TileRow> &row)
{
    return row ? row->subtitle : QString();
}

// A copy of the rows loaded so far, in list order. The tests check the size before they call
// first() or last(), since both need a list that is not empty.
QList<TileRow> inviteRows(const QWidget &screen)
{
    return inviteList(screen)->tiles()->rows();
}

// Members' menus are opened by key and invitations' menus by the glyph, so the two ways are both
// exercised.
enum class MenuBy { Key, Glyph };

// Opens the menu of the row with `key` as the user does, with the context-menu key on the
// current row or a click on its "⋮", and chooses `action`.
void chooseRowAction(TileList *list, const QString &key, const QString &action, MenuBy by = MenuBy::Key)
{
    // A failed check macro returns from this helper and not from the test that called it. The test
    // is marked as failed but runs on, and the helper has to return void.
    QVERIFY2(list->selectKey(key), qPrintable(key));
    if (by == MenuBy::Key) {
        QTest::keyClick(list, Qt::Key_Menu);
    } else {
        // selectKey has made the row current, so its rectangle can be asked for. The click goes to
        // the viewport because an item view takes its mouse events there, and visualRect uses the
        // same coordinates.
        const QRect row = list->visualRect(list->currentIndex());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, TileDelegate::menuRect(row).center());
    }
    // This needs a menu that opens without blocking: the key or click has returned and the menu is
    // still open. Other menus of the window can be among the children too, so the visible one is
    // taken.
    QMenu *menu = nullptr;
    for (QMenu *open : list->window()->findChildren<QMenu *>()) {
        if (open->isVisible())
            menu = open;
    }
    QVERIFY2(menu, "no row menu opened");
    for (QAction *entry : menu->actions()) {
        // Entries are matched by their full text, so renaming one in the screen ends in the
        // failure below, which names the entry.
        if (entry->text() == action) {
            entry->trigger();
            // Triggering the action from code does not close the menu. Left open, it would still
            // be visible when the next call looks for its own menu.
            menu->close();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no menu entry ") + action));
}

void chooseMemberAction(const QWidget &screen, const QString &userId, const QString &action)
{
    chooseRowAction(memberList(screen), userId, action);
}

void chooseInviteAction(const QWidget &screen, const QString &inviteId, const QString &action)
{
    chooseRowAction(inviteList(screen), inviteId, action, MenuBy::Glyph);
}

// Covers the rows the model has loaded, whether they are scrolled into view or not, in the order
// the list shows them.
QStringList titles(const TileList *list)
{
    QStringList shown;
    for (const TileRow &row : list->tiles()->rows())
        shown.append(row.title);
    return shown;
}

QString labelText(const QWidget &screen, const char *objectName)
{
    // isHidden and not isVisible, because a label in a screen that was never shown is not visible
    // although nobody hid it. Some tests never call show(). A hidden label and a missing one both
    // read as empty text.
    auto *label = screen.findChild<QLabel *>(QLatin1String(objectName));
    return label && !label->isHidden() ? label->text() : QString();
}

// Reads the value that belongs to a caption, such as "1 / 5" for "Seats used". A caption that is
// not found reads as empty text, so the comparison fails instead of crashing.
QString factText(const QWidget &screen, const QString &caption)
{
    auto *value = find::field<QLabel>(&screen, caption);
    return value ? value->text() : QString();
}

} // namespace

// Qt Test runs the private slots as test functions in the order they are declared. A slot whose
// name ends in _data supplies the rows for the slot of the same name without that ending.
class RosterBillingScreensTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;

private Q_SLOTS:
    // Qt Test calls this once before the first test, so the tests can use the backend without a
    // null check.
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }

    void invitationCopiesTheLinkAndLogsTheAddressAsTyped()
    {
        // An invitation needs a free seat; the owner takes the first.
        const auto session
            = TestContext::forNewMember(*m_backend, QStringLiteral("owner"), Json{{"seat_limit", 5}});
        QVERIFY(session->signIn());
        RosterScreen screen(*session->context);
        screen.resize(900, 600);
        screen.show();

        const QString typed = QStringLiteral(" New.Person@Example.TEST ");
        find::field<QLineEdit>(&screen, QStringLiteral("Invite email"))->setText(typed);
        // click() returns while the request is still running. Its answer needs the event loop,
        // which next runs in the wait below, so the busy state can be checked here without a race.
        find::button(&screen, QStringLiteral("Invite seat"))->click();
        // One invitation at a time; the roster can still be refreshed meanwhile.
        QVERIFY(screen.isBusy());
        QVERIFY(!find::button(&screen, QStringLiteral("Invite seat"))->isEnabled());
        QVERIFY(find::button(&screen, QStringLiteral("Refresh"))->isEnabled());

        QTRY_VERIFY(!screen.isBusy());
        const QString link = labelText(screen, "invitationResult");
        QVERIFY2(link.startsWith(TestContext::portalUrl + QStringLiteral("/lorvix/portal.html?invite=")),
                 qPrintable(link));
        // Comparing the whole list also proves that the link was copied once and that nothing else
        // was.
        QCOMPARE(session->clipboard->texts, QStringList{link});
        QVERIFY(find::button(&screen, QStringLiteral("Invite seat"))->isEnabled());
        QTRY_COMPARE(screen.messageBar()->text(), QStringLiteral("Invite link copied"));
        QCOMPARE(session->context->audit->lines().size(), 1);
        // The line must end with the address exactly as typed, with its spaces and capitals. What
        // stands before the action is not compared.
        QVERIFY(session->context->audit->lines().first().endsWith(QStringLiteral(" · Invite ") + typed));
        // The input keeps what was typed.
        QCOMPARE(find::field<QLineEdit>(&screen, QStringLiteral("Invite email"))->text(), typed);
    }

    // The link is copied and the invitation logged even when the tab was left meanwhile; only
    // the message needs the screen.
    void invitationLeftWhileRunningStillCopiesAndLogs()
    {
        const auto session
            = TestContext::forNewMember(*m_backend, QStringLiteral("owner"), Json{{"seat_limit", 5}});
        QVERIFY(session->signIn());
        // On the heap, so that the test can destroy the screen while the invitation is still
        // running.
        auto *screen = new RosterScreen(*session->context);
        find::field<QLineEdit>(screen, QStringLiteral("Invite email"))
            ->setText(QStringLiteral("left@x.test"));
        find::button(screen, QStringLiteral("Invite seat"))->click();
        QVERIFY(screen->isBusy());
        // From here the answer arrives with no screen left. Copying and logging must therefore not
        // depend on the widget or anything it owns.
        delete screen;

        // The log line is waited for and the clipboard then checked at once, so the link has to be
        // copied by the time the test sees the log line.
        QTRY_COMPARE(session->context->audit->lines().size(), 1);
        QVERIFY(session->context->audit->lines().first().endsWith(QStringLiteral(" · Invite left@x.test")));
        QCOMPARE(session->clipboard->texts.size(), 1);
        QVERIFY(session->clipboard->text().startsWith(TestContext::portalUrl
                                                      + QStringLiteral("/lorvix/portal.html?invite=")));
    }

    // Invitations not yet accepted stay in view: listed below the members, counted on the seat
    // line, their link copied again, resent with a new link, revoked after a question. Expired
    // ones are not listed.
    void pendingInvitationsListedCopiedResentAndRevoked()
    {
        const auto session = TestContext::forNewMember(*m_backend, QStringLiteral("owner"),
                                                       Json{{"seat_limit", 5}, {"plan_tier", "pro"}});
        // The signed-in user belongs to this organisation too, so the test can switch to it at the
        // end and see whether the lists are kept apart.
        const QString otherOrg = m_backend->createOrg(QStringLiteral("Other org of ") + session->email);
        m_backend->addMember(otherOrg, session->userId, QStringLiteral("admin"));
        // Writes an invitation past the screen, as if sent from elsewhere. The token joins address
        // and organisation to keep the rows distinct, and a negative duration makes an invitation
        // that has already expired.
        const auto addInvite = [&](const QString &orgId, const char *email, std::chrono::hours expiresIn) {
            m_backend->insert(
                QStringLiteral("biz_invites"),
                Json{{"org_id", orgId.toStdString()},
                     {"email", email},
                     {"token", std::string(email) + "-" + orgId.toStdString()},
                     {"expires_at", timestamps::utcIso(timestamps::Clock::now() + expiresIn).toStdString()}});
        };
        addInvite(session->orgId, "expired@x.test", std::chrono::hours(-1));
        addInvite(otherOrg, "other@x.test", std::chrono::hours(24));
        // Either organisation may come first after the sign-in; the test chooses its own.
        QVERIFY(session->signIn(session->email));
        session->context->org->setActiveOrg(session->orgId);
        RosterScreen screen(*session->context);
        screen.resize(900, 700);
        screen.show();
        // Two invitations exist by now, yet the count is 0: one has expired and the other belongs
        // to the other organisation. With nothing pending the seat line leaves the pending part
        // out and reads 1 / 5.
        QTRY_COMPARE(labelText(screen, "pendingInvitesHeading"), QStringLiteral("Pending invitations (0)"));
        QCOMPARE(labelText(screen, "seatLine"), QStringLiteral("Seats: 1 / 5 · plan pro"));

        for (const char *email : {"first@x.test", "second@x.test"}) {
            find::field<QLineEdit>(&screen, QStringLiteral("Invite email"))
                ->setText(QString::fromLatin1(email));
            find::button(&screen, QStringLiteral("Invite seat"))->click();
            // The next invitation has to wait for this one, since the button is disabled while one
            // is running.
            QTRY_VERIFY(!screen.isBusy());
        }
        QTRY_COMPARE(inviteRows(screen).size(), 2);
        QCOMPARE(labelText(screen, "pendingInvitesHeading"), QStringLiteral("Pending invitations (2)"));
        QCOMPARE(labelText(screen, "seatLine"), QStringLiteral("Seats: 1 active + 2 pending / 5 · plan pro"));
        // The newest first.
        TileRow first = inviteRows(screen).last();
        QCOMPARE(first.title, QStringLiteral("first@x.test"));
        QVERIFY2(first.subtitle.startsWith(QStringLiteral("employee · expires ")),
                 qPrintable(first.subtitle));
        // The clipboard keeps its texts in the order they were copied, so entry 0 is the link of
        // the first invitation.
        const QString firstLink = session->clipboard->texts.value(0);

        // The same link as after the invitation.
        session->clipboard->texts.clear();
        chooseInviteAction(screen, first.key, QStringLiteral("Copy link again"));
        // Compared without waiting: the link has to be copied within the menu action, with no
        // request to the backend in between.
        QCOMPARE(session->clipboard->texts, QStringList{firstLink});
        QCOMPARE(screen.messageBar()->text(), QStringLiteral("Invite link copied"));

        // A resent invitation has a new link, copied; the old one no longer works.
        session->clipboard->texts.clear();
        chooseInviteAction(screen, first.key, QStringLiteral("Resend"));
        QTRY_COMPARE(session->clipboard->texts.size(), 1);
        // The link can be on the clipboard before the action has finished, so the list and the
        // message are checked only once the screen is idle again.
        QTRY_VERIFY(!screen.isBusy());
        const QString resentLink = session->clipboard->text();
        QVERIFY(resentLink != firstLink);
        QVERIFY(
            resentLink.startsWith(TestContext::portalUrl + QStringLiteral("/lorvix/portal.html?invite=")));
        QCOMPARE(screen.messageBar()->text(),
                 QStringLiteral("New invite link copied: the old link no longer works"));
        // The two invitations were logged earlier, so finding the resend at first() also shows
        // that the log puts its newest line first.
        QVERIFY(session->context->audit->lines().first().endsWith(
            QStringLiteral(" · Resent invite first@x.test")));
        // Cuts the token out of a link and counts the invitations that hold it. A link ending in
        // "?invite=abc" gives "abc", and a count of 0 means the link leads to no invitation.
        const auto tokenCount = [&](const QString &link) {
            return m_backend
                ->select(QStringLiteral("biz_invites"),
                         QStringLiteral("token=eq.") + link.section(QStringLiteral("invite="), 1))
                .size();
        };
        QCOMPARE(tokenCount(firstLink), size_t(0));
        QCOMPARE(tokenCount(resentLink), size_t(1));
        // Still two rows: the resend changed the token of the invitation and did not add another
        // one. The row is also still last, so a resend does not move it to the top.
        QCOMPARE(inviteRows(screen).size(), 2);
        // Read again, because the earlier copy dates from before the resend. Copying from the
        // fresh row shows that the list has taken over the new link.
        first = inviteRows(screen).last();
        QCOMPARE(first.title, QStringLiteral("first@x.test"));
        session->clipboard->texts.clear();
        chooseInviteAction(screen, first.key, QStringLiteral("Copy link again"));
        QCOMPARE(session->clipboard->texts, QStringList{resentLink});

        // Asked first: backing out keeps the invitation.
        const int logged = session->context->audit->lines().size();
        // The answers for the next questions are set beforehand, so no dialog waits for a click.
        // The recorded request shows that the question names the address to be revoked.
        session->confirmDialogs->nextAnswers = {false};
        chooseInviteAction(screen, first.key, QStringLiteral("Revoke"));
        QTRY_COMPARE(session->confirmDialogs->requests.size(), 1);
        QVERIFY2(session->confirmDialogs->requests[0].text.contains(QStringLiteral("first@x.test")),
                 qPrintable(session->confirmDialogs->requests[0].text));
        QCOMPARE(inviteRows(screen).size(), 2);
        QCOMPARE(session->context->audit->lines().size(), logged);

        // Once confirmed, the invitation disappears from the list and from the backend, the
        // heading and seat line go from 2 pending to 1, and the log grows by exactly one line.
        session->confirmDialogs->nextAnswers = {true};
        chooseInviteAction(screen, inviteRows(screen).last().key, QStringLiteral("Revoke"));
        QTRY_COMPARE(inviteRows(screen).size(), 1);
        QCOMPARE(inviteRows(screen).first().title, QStringLiteral("second@x.test"));
        QCOMPARE(labelText(screen, "pendingInvitesHeading"), QStringLiteral("Pending invitations (1)"));
        QCOMPARE(labelText(screen, "seatLine"), QStringLiteral("Seats: 1 active + 1 pending / 5 · plan pro"));
        // Waited for on its own, so the test does not depend on whether the log line or the
        // shortened list comes first.
        QTRY_COMPARE(session->context->audit->lines().size(), logged + 1);
        QVERIFY(session->context->audit->lines().first().endsWith(
            QStringLiteral(" · Revoked invite first@x.test")));
        QCOMPARE(tokenCount(resentLink), size_t(0));

        // Refresh (and F5) load the invitations again: one sent from elsewhere shows up.
        addInvite(session->orgId, "elsewhere@x.test", std::chrono::hours(48));
        screen.reload();
        QTRY_COMPARE(inviteRows(screen).size(), 2);
        // The newest first.
        QCOMPARE(inviteRows(screen).first().title, QStringLiteral("elsewhere@x.test"));

        // Another organisation's list replaces this one's, never mixed with it.
        session->context->org->setActiveOrg(otherOrg);
        // Checked without waiting: the switch must empty the list at once, before the other
        // organisation's rows arrive. The seat line has to match the new organisation just as
        // early.
        QCOMPARE(inviteRows(screen).size(), 0);
        QCOMPARE(labelText(screen, "seatLine"), RosterScreen::seatLine(*session->context));
        QTRY_COMPARE(inviteRows(screen).size(), 1);
        QCOMPARE(inviteRows(screen).first().title, QStringLiteral("other@x.test"));
    }

    // Invitations waiting hold seats: once active members and invitations fill them, an invitation
    // is refused before anything is written, counting also those sent since the list loaded.
    void invitationNeedsAFreeSeat_data()
    {
        // Each row opens a screen with some invitations waiting, adds others behind its back and
        // then invites once more. The owner is the one active member throughout.
        QTest::addColumn<int>("seatLimit");
        QTest::addColumn<int>("pendingShown"); // invitations there when the screen opens
        QTest::addColumn<int>("pendingLater"); // sent from elsewhere after that
        QTest::addColumn<QString>("refusal"); // empty: the invitation is sent
        // 1 active and 1 pending hold 2 of 3 seats, so the new invitation takes the last one.
        QTest::newRow("one seat left") << 3 << 1 << 0 << QString();
        QTest::newRow("pending fill the seats")
            << 3 << 2 << 0
            << QStringLiteral(
                   "No free seat: 1 active + 2 pending of 3. Buy seats or revoke an invitation first.");
        // The list shows 1 pending, which would leave a seat free. The one added later makes it 1
        // + 2 = 3 of 3, so only a count taken at the time of the click can refuse.
        QTest::newRow("sent elsewhere since the list loaded")
            << 3 << 1 << 1
            << QStringLiteral(
                   "No free seat: 1 active + 2 pending of 3. Buy seats or revoke an invitation first.");
        // With a limit of 1 the owner alone fills the seats, and the refusal still names the 0
        // pending.
        QTest::newRow("members alone fill the seats")
            << 1 << 0 << 0
            << QStringLiteral(
                   "No free seat: 1 active + 0 pending of 1. Buy seats or revoke an invitation first.");
    }
    void invitationNeedsAFreeSeat()
    {
        QFETCH(int, seatLimit);
        QFETCH(int, pendingShown);
        QFETCH(int, pendingLater);
        QFETCH(QString, refusal);
        const auto session
            = TestContext::forNewMember(*m_backend, QStringLiteral("owner"), Json{{"seat_limit", seatLimit}});
        // Addresses and tokens are new for every invitation, so the rows of this data-driven test
        // do not collide in the shared backend.
        const auto addInvites = [&](int count) {
            for (int i = 0; i < count; ++i)
                m_backend->insert(
                    QStringLiteral("biz_invites"),
                    Json{{"org_id", session->orgId.toStdString()},
                         {"email", LocalBackend::uniqueEmail(QStringLiteral("waiting")).toStdString()},
                         {"token", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
                         {"expires_at",
                          timestamps::utcIso(timestamps::Clock::now() + std::chrono::hours(24))
                              .toStdString()}});
        };
        // Counts on the backend and not in the list, so an invitation that was written but not
        // shown would be noticed.
        const auto inviteCount = [&] {
            return m_backend
                ->select(QStringLiteral("biz_invites"), QStringLiteral("org_id=eq.") + session->orgId)
                .size();
        };
        addInvites(pendingShown);
        QVERIFY(session->signIn());
        RosterScreen screen(*session->context);
        screen.resize(900, 700);
        screen.show();
        // The first load has to be over before more invitations are added. Otherwise it could pick
        // up the later one, and the case of a list out of date would not be tested.
        QTRY_COMPARE(inviteRows(screen).size(), pendingShown);
        addInvites(pendingLater);

        find::field<QLineEdit>(&screen, QStringLiteral("Invite email"))
            ->setText(QStringLiteral("one-more@x.test"));
        find::button(&screen, QStringLiteral("Invite seat"))->click();
        QTRY_VERIFY(!screen.isBusy());
        if (refusal.isEmpty()) {
            // For the row with one seat left this is 1 + 0 + 1 = 2 invitations. The checks below
            // are for refusals, so the test returns here.
            QCOMPARE(inviteCount(), size_t(pendingShown + pendingLater + 1));
            QCOMPARE(session->clipboard->texts.size(), 1);
            return;
        }
        QCOMPARE(screen.messageBar()->text(), refusal);
        // A refusal leaves no trace: the same number of invitations on the backend, no result
        // text, nothing copied and nothing logged.
        QCOMPARE(inviteCount(), size_t(pendingShown + pendingLater));
        QCOMPARE(labelText(screen, "invitationResult"), QString());
        QVERIFY(session->clipboard->texts.isEmpty());
        QVERIFY(session->context->audit->lines().isEmpty());
    }

    void failedInvitationShowsOnlyItsText()
    {
        const auto session = TestContext::forNewMember(*m_backend, QStringLiteral("employee"));
        QVERIFY(session->signIn());
        RosterScreen screen(*session->context);
        find::field<QLineEdit>(&screen, QStringLiteral("Invite email"))->setText(QStringLiteral("a@b.test"));
        find::button(&screen, QStringLiteral("Invite seat"))->click();
        // This refusal shows in the result label next to the form and not in the message bar,
        // which is checked to be empty below.
        QTRY_COMPARE(labelText(screen, "invitationResult"), QStringLiteral("Admin required"));
        // An employee cannot see the invitations: no count that would read as "none".
        QCOMPARE(labelText(screen, "pendingInvitesHeading"), QString());
        QVERIFY(session->clipboard->texts.isEmpty());
        QVERIFY(session->context->audit->lines().isEmpty());
        QCOMPARE(screen.messageBar()->text(), QString());
    }

    void roleChangeAndDeactivationShowInTheRoster()
    {
        const auto session = TestContext::forNewMember(*m_backend, QStringLiteral("owner"),
                                                       Json{{"seat_limit", 5}, {"plan_tier", "pro"}});
        const QString memberEmail = LocalBackend::uniqueEmail(QStringLiteral("member"));
        const QString memberId = m_backend->createUser(memberEmail);
        m_backend->addMember(session->orgId, memberId, QStringLiteral("employee"));
        QVERIFY(session->signIn());

        RosterScreen screen(*session->context);
        // The screen is never shown here: creating it is enough to start loading the roster.
        QTRY_VERIFY(memberRow(screen, memberId));
        QCOMPARE(memberRow(screen, memberId)->title, memberEmail);
        QCOMPARE(memberRow(screen, memberId)->subtitle, QStringLiteral("employee · active"));
        QCOMPARE(labelText(screen, "seatLine"), QStringLiteral("Seats: 2 / 5 · plan pro"));

        chooseMemberAction(screen, memberId, QStringLiteral("Make admin"));
        QTRY_COMPARE(subtitleOf(memberRow(screen, memberId)), QStringLiteral("admin · active"));
        // The role survives the deactivation while the seat is given back, so the seat line goes
        // from 2 to 1 of 5. It is compared without a wait, so it must be up to date once the row
        // is.
        chooseMemberAction(screen, memberId, QStringLiteral("Deactivate"));
        QTRY_COMPARE(subtitleOf(memberRow(screen, memberId)), QStringLiteral("admin · disabled"));
        QCOMPARE(labelText(screen, "seatLine"), QStringLiteral("Seats: 1 / 5 · plan pro"));
        QCOMPARE(screen.messageBar()->text(), QString());
        // Roster changes are not written to the local log.
        QVERIFY(session->context->audit->lines().isEmpty());

        // The billing page counts the same roster.
        BillingScreen billing(*session->context);
        // The facts are read right after the screen is built, with no wait, so they have to come
        // from what the context already holds. The disabled member does not count here either.
        QCOMPARE(factText(billing, QStringLiteral("Seats used")), QStringLiteral("1 / 5"));
        QCOMPARE(factText(billing, QStringLiteral("Plan tier")), QStringLiteral("pro"));
        QCOMPARE(factText(billing, QStringLiteral("Organization")), session->context->org->activeOrg()->name);
        QCOMPARE(factText(billing, QStringLiteral("Status")), QStringLiteral("active"));
    }

    // A reload that fails keeps the members on screen and says that it failed.
    void failedReloadKeepsTheMembersAndSaysSo()
    {
        // The session talks to the backend through this gateway while the setup goes to the
        // backend directly. Requests of the screen can thus be made to fail without disturbing the
        // data.
        GatewayProxy gateway(m_backend->url());
        const auto session = TestContext::forNewMemberThrough(*m_backend, gateway.url());
        const QString memberId = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("member")));
        m_backend->addMember(session->orgId, memberId, QStringLiteral("employee"));
        QVERIFY(session->signIn());

        RosterScreen screen(*session->context);
        QTRY_VERIFY(memberRow(screen, memberId));
        QCOMPARE(labelText(screen, "rosterLoadError"), QString());

        // From here requests through the gateway fail, until the value is set back to 0. The
        // sign-in and the first load are already done, so just the reload is affected.
        gateway.setFailure(503);
        screen.reload();
        QTRY_VERIFY(
            labelText(screen, "rosterLoadError").startsWith(QStringLiteral("Could not load the roster: ")));
        QVERIFY(memberRow(screen, memberId));
        QVERIFY(memberRow(screen, session->userId));

        gateway.setFailure(0);
        // A reload that succeeds has to take the error away again, not just refresh the rows.
        screen.reload();
        QTRY_COMPARE(labelText(screen, "rosterLoadError"), QString());
        QVERIFY(memberRow(screen, memberId));
    }

    // A disabled member's menu offers "Reactivate", which takes a free seat; without one the
    // backend's refusal shows and the member stays disabled.
    void reactivateNeedsAFreeSeat()
    {
        // The owner holds one of the 2 seats and the two disabled members hold none. The first
        // reactivation therefore fits and fills the seats, and the second has to be refused.
        const auto session
            = TestContext::forNewMember(*m_backend, QStringLiteral("owner"), Json{{"seat_limit", 2}});
        QStringList ids;
        for (int i = 0; i < 2; ++i) {
            ids.append(m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("away"))));
            m_backend->addMember(session->orgId, ids.last(), QStringLiteral("employee"),
                                 QStringLiteral("disabled"));
        }
        QVERIFY(session->signIn());

        RosterScreen screen(*session->context);
        screen.resize(900, 600);
        screen.show();
        QTRY_VERIFY(memberRow(screen, ids[0]));
        chooseMemberAction(screen, ids[0], QStringLiteral("Reactivate"));
        QTRY_COMPARE(subtitleOf(memberRow(screen, ids[0])), QStringLiteral("employee · active"));
        QCOMPARE(labelText(screen, "seatLine"), QStringLiteral("Seats: 2 / 2 · plan free"));
        // The stored status is read as well, so the row on screen cannot pass for a change that
        // was never written.
        QCOMPARE(
            memberText(
                m_backend->select(QStringLiteral("biz_memberships"), QStringLiteral("user_id=eq.") + ids[0])
                    .at(0),
                "status"),
            QStringLiteral("active"));

        chooseMemberAction(screen, ids[1], QStringLiteral("Reactivate"));
        QTRY_COMPARE(screen.messageBar()->text(),
                     QStringLiteral("No free seat: raise the plan's seat limit"));
        QCOMPARE(subtitleOf(memberRow(screen, ids[1])), QStringLiteral("employee · disabled"));
    }

    void refusedRoleChangeShowsAsTransientMessage()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        const QString memberId = m_backend->createUser(LocalBackend::uniqueEmail(QStringLiteral("member")));
        m_backend->addMember(session->orgId, memberId, QStringLiteral("employee"));
        // A refusal confined to this organisation, so that other tests are not touched.
        const QString function = QStringLiteral("freeze_") + QString(session->orgId).remove(QLatin1Char('-'));
        // The trigger makes updates of this organisation's memberships fail with a known text. The
        // function name carries the organisation id without its hyphens, because an SQL name
        // without quotes cannot contain them.
        m_backend->sql(
            QStringLiteral("create function public.%1() returns trigger language plpgsql as $$ "
                           "begin raise exception 'Roles are frozen'; end $$; "
                           "create trigger %1 before update on public.biz_memberships for each row "
                           "when (old.org_id = '%2') execute function public.%1();")
                .arg(function, session->orgId));
        QVERIFY(session->signIn());

        RosterScreen screen(*session->context);
        screen.resize(900, 600);
        screen.show();
        QTRY_VERIFY(memberRow(screen, memberId));
        chooseMemberAction(screen, memberId, QStringLiteral("Make admin"));
        QTRY_VERIFY(screen.messageBar()->text().contains(QStringLiteral("Roles are frozen")));
        // isVisible is true only inside a window that is shown, which is why this test calls
        // show() first.
        QVERIFY(screen.messageBar()->isVisible());
        QCOMPARE(memberRow(screen, memberId)->subtitle, QStringLiteral("employee · active"));
        // The trigger goes first, because the function cannot be dropped while a trigger still
        // depends on it.
        m_backend->sql(QStringLiteral("drop trigger %1 on public.biz_memberships; drop function public.%1();")
                           .arg(function));
    }

    // More invitations than a page: the list reads the next page as it scrolls, while the
    // heading, the seat line and the seat check count every pending invitation.
    void invitationsPageWhileTheCountCoversThemAll()
    {
        const auto session = TestContext::forNewMember(*m_backend, QStringLiteral("owner"),
                                                       Json{{"seat_limit", 100}, {"plan_tier", "pro"}});
        // Written directly, so the limit of 100 seats does not stop 120 invitations. Creation
        // times lie one second apart, which makes the order definite: number 120 is the newest and
        // number 1 the oldest.
        m_backend->sql(
            QStringLiteral("insert into public.biz_invites (org_id, email, token, expires_at, created_at)"
                           " select '%1', 'paged-' || lpad(g::text, 3, '0') || '@x.test',"
                           " '%1-paged-' || g, now() + interval '1 day',"
                           " timestamptz '2026-06-01 00:00:00+00' + g * interval '1 second'"
                           " from generate_series(1, 120) g")
                .arg(session->orgId));
        QVERIFY(session->signIn());
        RosterScreen screen(*session->context);
        screen.resize(900, 700);
        screen.show();
        TileList *list = inviteList(screen);
        QTRY_COMPARE(list->tiles()->rowCount(), RosterScreen::invitePageRows);
        QCOMPARE(inviteRows(screen).first().title, QStringLiteral("paged-120@x.test"));
        QCOMPARE(labelText(screen, "pendingInvitesHeading"), QStringLiteral("Pending invitations (120)"));
        // The seat line shows the true numbers even above the limit: 1 + 120 of 100.
        QCOMPARE(labelText(screen, "seatLine"),
                 QStringLiteral("Seats: 1 active + 120 pending / 100 · plan pro"));

        list->scrollToBottom();
        QTRY_COMPARE(list->tiles()->rowCount(), 2 * RosterScreen::invitePageRows);
        // With the newest first, the row at index i is number 120 - i. The second page starts with
        // number 70, so a page holds 50 rows and the two pages show 100 of the 120.
        QCOMPARE(inviteRows(screen).at(RosterScreen::invitePageRows).title,
                 QStringLiteral("paged-070@x.test"));
        QCOMPARE(labelText(screen, "pendingInvitesHeading"), QStringLiteral("Pending invitations (120)"));

        // The seat check counts the invitations no page has shown yet.
        find::field<QLineEdit>(&screen, QStringLiteral("Invite email"))
            ->setText(QStringLiteral("one@x.test"));
        find::button(&screen, QStringLiteral("Invite seat"))->click();
        QTRY_VERIFY(!screen.isBusy());
        QCOMPARE(
            screen.messageBar()->text(),
            QStringLiteral(
                "No free seat: 1 active + 120 pending of 100. Buy seats or revoke an invitation first."));
    }

    // An organisation larger than a page: the list reads a page and the next as it scrolls, and
    // the filter is applied by the backend, so it finds a member no page read so far holds.
    void largeRosterPagesAndFiltersOnTheBackend()
    {
        const auto session
            = TestContext::forNewMember(*m_backend, QStringLiteral("owner"), Json{{"seat_limit", 2000}});
        // A random tag keeps the addresses apart from those of other runs and lets the filter
        // below match this test's member alone.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        // One statement creates 1050 users and passes their new ids on to the memberships, which
        // is far quicker than adding them one at a time.
        m_backend->sql(QStringLiteral("with added as (insert into auth.users (email) "
                                      "select 'bulk-%1-' || lpad(n::text, 4, '0') || '@kestrin.test' "
                                      "from generate_series(1, 1050) n returning id) "
                                      "insert into public.biz_memberships (org_id, user_id, role, status) "
                                      "select '%2', id, 'employee', 'active' from added")
                           .arg(tag, session->orgId));
        // Joined last: beyond every page but the last.
        const QString needleEmail = QStringLiteral("needle-%1@kestrin.test").arg(tag);
        const QString needle = m_backend->createUser(needleEmail);
        // Disabled, so this member takes no seat: the seat line expects 1050 employees and the
        // owner, 1051 in all. It also gives the status filter below a single match.
        m_backend->addMember(session->orgId, needle, QStringLiteral("employee"), QStringLiteral("disabled"));
        QVERIFY(session->signIn());

        RosterScreen screen(*session->context);
        screen.resize(900, 700);
        screen.show();
        TileList *list = memberList(screen);
        QTRY_COMPARE(list->tiles()->rowCount(), RosterScreen::memberPageRows);
        QVERIFY(list->tiles()->hasMore());
        QVERIFY(!memberRow(screen, needle));

        // Scrolling reads the next page, no more, and never the whole organisation. The whole
        // roster's refresh (for the seat line), started with the first page, ends meanwhile: its
        // end reads no page again, which would drop the next page on its way and read it twice.
        const QSignalSpy reloads(list->tiles(), &QAbstractItemModel::modelReset);
        list->scrollToBottom();
        // At least two pages and not exactly two, so that a list which reads too far fails the
        // exact check below instead of running into a timeout here.
        QTRY_VERIFY(list->tiles()->rowCount() >= 2 * RosterScreen::memberPageRows);
        QTRY_COMPARE(labelText(screen, "seatLine"), QStringLiteral("Seats: 1051 / 2000 · plan free"));
        // A page too many or a late reset cannot be waited for, since neither should come. This
        // pause gives them time to show before the checks.
        QTest::qWait(300);
        QCOMPARE(list->tiles()->rowCount(), 2 * RosterScreen::memberPageRows);
        // No reset means that the second page was appended to the rows already there, so the place
        // scrolled to is kept.
        QCOMPARE(reloads.count(), 0);
        QVERIFY(!memberRow(screen, needle));

        auto *filter = find::field<QLineEdit>(&screen, QStringLiteral("Filter members"));
        // Typed in capitals although the address is in small letters: the filter must ignore case.
        QTest::keyClicks(filter, QStringLiteral("NEEDLE-") + tag.toUpper());
        QTRY_COMPARE(titles(list), QStringList{needleEmail});
        QVERIFY(!list->tiles()->hasMore());
        QCOMPARE(memberRow(screen, needle)->subtitle, QStringLiteral("employee · disabled"));
        QCOMPARE(memberRow(screen, needle)->toolTip, needle);
        // Its menu works on the filtered row as on any other.
        chooseMemberAction(screen, needle, QStringLiteral("Make admin"));
        QTRY_COMPARE(subtitleOf(memberRow(screen, needle)), QStringLiteral("admin · disabled"));

        // Role and status match too; a text that matches nothing says so.
        filter->clear();
        QTest::keyClicks(filter, QStringLiteral("OWNER"));
        QTRY_COMPARE(titles(list), QStringList{session->email});
        filter->clear();
        // Part of a word is enough: "disab" finds the status "disabled".
        QTest::keyClicks(filter, QStringLiteral("disab"));
        QTRY_COMPARE(titles(list), QStringList{needleEmail});
        filter->clear();
        // In an SQL pattern % and _ are wildcards, and this text would then match addresses such
        // as the one numbered 0100. Zero rows show that they are taken literally.
        QTest::keyClicks(filter, QStringLiteral("100%_"));
        QTRY_COMPARE(list->tiles()->rowCount(), 0);
        QCOMPARE(list->placeholderText(), QStringLiteral("No member matches"));

        filter->clear();
        // Without the filter the list starts over with one page, however many had been read
        // before.
        QTRY_COMPARE(list->tiles()->rowCount(), RosterScreen::memberPageRows);
        QCOMPARE(list->placeholderText(), QString());
    }

    // The order chosen is kept in the settings: the next run opens the list in it.
    void sortOrderIsRemembered()
    {
        // The settings file lives in a temporary directory, so the test neither reads nor changes
        // the settings of the user who runs it.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("console.ini"));
        const auto session = TestContext::forNewMember(*m_backend);
        QStringList emails;
        // Added in an order that is not alphabetical, so sorting by joining and sorting by e-mail
        // give different lists.
        for (const char *name : {"carol", "alice", "bob"}) {
            emails.append(LocalBackend::uniqueEmail(QString::fromLatin1(name)));
            m_backend->addMember(session->orgId, m_backend->createUser(emails.last()),
                                 QStringLiteral("employee"));
        }
        QVERIFY(session->signIn());
        QStringList byEmail = emails;
        byEmail.append(session->email);
        byEmail.sort();
        {
            // Set before the screen is created, since the screen takes its initial order from the
            // settings. The block destroys this screen before its settings object is replaced.
            session->context->settings = std::make_unique<ConsoleSettings>(file);
            RosterScreen screen(*session->context);
            TileList *list = memberList(screen);
            QTRY_COMPARE(list->tiles()->rowCount(), 4);
            // The signed-in member joined before the other three and so comes first. mid(1) leaves
            // that row out.
            QCOMPARE(titles(list).mid(1), emails);
            auto *order = find::field<QComboBox>(&screen, QStringLiteral("Sort members"));
            QCOMPARE(order->currentText(), QStringLiteral("Joined"));
            order->setCurrentIndex(order->findText(QStringLiteral("E-mail")));
            QTRY_COMPARE(titles(list), byEmail);
        }
        // A new settings object on the same file plays the part of the next run.
        session->context->settings = std::make_unique<ConsoleSettings>(file);
        RosterScreen screen(*session->context);
        // Not waited for: the order has to be chosen as the screen is built, so that the first
        // load already uses it.
        QCOMPARE(find::field<QComboBox>(&screen, QStringLiteral("Sort members"))->currentText(),
                 QStringLiteral("E-mail"));
        QTRY_COMPARE(titles(memberList(screen)), byEmail);
    }

    void withoutAnOrganisation()
    {
        const auto session = TestContext::forNewMember(*m_backend);
        m_backend->sql(
            QStringLiteral("delete from public.biz_memberships where user_id = '%1'").arg(session->userId));
        // The sign-in reports failure when the user has no membership left, yet the context can
        // still be used to build both screens.
        QVERIFY(!session->signIn());

        RosterScreen roster(*session->context);
        QCOMPARE(labelText(roster, "seatLine"), QStringLiteral("Seats: 0 / 0 · plan —"));
        // The invitation can still be tried without an organisation, and the reason for the
        // refusal appears in the result label.
        find::button(&roster, QStringLiteral("Invite seat"))->click();
        QTRY_COMPARE(labelText(roster, "invitationResult"), QStringLiteral("No org"));

        BillingScreen billing(*session->context);
        QCOMPARE(factText(billing, QStringLiteral("Organization")), QStringLiteral("—"));
        QCOMPARE(factText(billing, QStringLiteral("Plan tier")), QStringLiteral("—"));
        QCOMPARE(factText(billing, QStringLiteral("Status")), QStringLiteral("—"));
        QCOMPARE(factText(billing, QStringLiteral("Seats used")), QStringLiteral("0 / 0"));

        find::button(&billing, QStringLiteral("Buy seats"))->click();
        // The opener records addresses instead of starting a browser. The purchase page opens
        // without an organisation too.
        QCOMPARE(session->urlOpener->opened,
                 QList<QUrl>{QUrl(TestContext::portalUrl + QStringLiteral("/lorvix/purchase.html"))});
    }

    // The portal address may be configured with trailing slashes; the page address has one.
    void purchasePageDropsTrailingSlashes()
    {
        // No sign-in is needed: the purchase address is built from the configuration alone.
        const auto harness = TestContext::withConfig(KestrinSupabaseConfig::make(
            QString(), QString(), QStringLiteral("https://portal.kestrin.test//")));
        BillingScreen billing(*harness->context);
        find::button(&billing, QStringLiteral("Buy seats"))->click();
        QCOMPARE(harness->urlOpener->opened,
                 QList<QUrl>{QUrl(QStringLiteral("https://portal.kestrin.test/lorvix/purchase.html"))});
    }

    void messageBarDisappearsByItself()
    {
        QWidget host;
        host.resize(900, 600);
        host.show();
        TransientMessageBar bar(&host);
        bar.showMessage(QStringLiteral("first"), std::chrono::milliseconds(50));
        // The second message replaces the first at once instead of waiting until the first has had
        // its time.
        bar.showMessage(QStringLiteral("second"), std::chrono::milliseconds(200));
        QCOMPARE(bar.text(), QStringLiteral("second"));
        // The bar has to lie inside its host, above the lower edge and away from the left one.
        QVERIFY(bar.geometry().bottom() < host.height() && bar.geometry().left() > 0);
        // When the time is up the text is emptied as well as the bar hidden, so the tests above
        // can read an empty text as no message.
        QTRY_COMPARE(bar.text(), QString());
        QVERIFY(bar.isHidden());
    }
};

// Creates the application object that widgets need and runs the slots. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(RosterBillingScreensTest)
#include "RosterBillingScreensTest.moc"
