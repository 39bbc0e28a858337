/*
 * Drives the audit, scoreboard and wipe screens as a user would and compares what they show with
 * rows the tests wrote themselves. A typical test builds a TestContext, signs in, inserts rows or
 * members through the shared backend under test->orgId, then constructs the screen and waits with
 * the QTRY macros until its load has landed. Races and failures are staged by routing the context
 * through a GatewayProxy, which holds, fails or loses answers. File and confirm dialogs are fakes
 * that take their answers from queues, so an answer has to be queued before the button is clicked;
 * an empty queue acts as a cancelled dialog.
 */
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "gui/screens/AuditScreen.h"
#include "gui/screens/ScoreboardScreen.h"
#include "gui/screens/WipeScreen.h"
#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/TileList.h"
#include "gui/widgets/TransientMessageBar.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/MemberPickerInput.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/WidgetFinders.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Turns a minute offset into an ISO timestamp in UTC, counted from midnight on 1 January 2026.
// Offsets of 60 and more roll over into hours: 149 gives 02:29 and 200 gives 03:20, the times the
// expected titles below spell out.
std::string at(int minute)
{
    return QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc())
        .addSecs(qint64(minute) * 60)
        .toString(Qt::ISODate)
        .toStdString();
}

// Builds one outbound "nfc" row for biz_share_audit. An empty actor becomes JSON null rather than
// an empty string, which the audit list shows as "actor null" and the scoreboard as "unknown". The
// explicit created_at makes the expected order depend on the minute given, not on when the row was
// inserted.
Json shareRow(const QString &orgId, const QString &actor, int minute)
{
    return {{"org_id", orgId.toStdString()},
            {"actor_user_id", actor.isEmpty() ? Json(nullptr) : Json(actor.toStdString())},
            {"direction", "outbound"},
            {"share_mode", "nfc"},
            {"created_at", at(minute)}};
}

QStringList titles(const TileList *list)
{
    // Rows are taken in model order, so first() of the result is the top line of the list and
    // last() the bottom one.
    QStringList result;
    for (const TileRow &row : list->tiles()->rows())
        result.append(row.title);
    return result;
}

// The list is shown empty, with `text` in place of rows.
bool showsEmpty(const TileList *list, const QString &text)
{
    // A child widget counts as visible only once its window is shown, so callers have to call
    // show() on the screen before using this.
    return list->isVisible() && list->tiles()->rowCount() == 0 && list->placeholderText() == text;
}

// Flattens each scoreboard row to "name shares/follow-ups", for example "unknown 1/0", so a whole
// table can be compared with one string list. It reads the table's model, not painted cells, and
// needs a table with the object name "scoreboardTable" on the screen.
QStringList tableRows(const QWidget &screen)
{
    const auto *table = screen.findChild<QTableView *>(u"scoreboardTable"_s);
    const QAbstractItemModel *model = table->model();
    const auto text = [model](int row, int column) { return model->index(row, column).data().toString(); };
    QStringList rows;
    // The three-argument arg() fills all places in one pass, so a "%" inside a name would not be
    // taken for another place marker.
    for (int row = 0; row < model->rowCount(); ++row)
        rows.append(u"%1 %2/%3"_s.arg(text(row, 0), text(row, 1), text(row, 2)));
    return rows;
}

// Tells whether a label with exactly this text can be seen. Visibility is part of the test because
// a label may exist with its text set while it is hidden, and the scoreboard test relies on that
// case giving false.
bool shows(const QWidget &screen, const QString &text)
{
    for (const QLabel *label : screen.findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisible())
            return true;
    }
    return false;
}

// Finds the picker by its label text. The returned pointer belongs to the screen and is valid only
// as long as the screen lives.
MemberPicker *memberPicker(const QWidget &screen)
{
    return picking::picker(&screen, u"Member to wipe"_s);
}

QStringList entries(const MemberPicker *picker)
{
    return picking::entries(picker);
}

// Types the address up to its "@", then Down and Enter on the member.
void choose(MemberPicker *picker, const QString &email)
{
    // The part before "@" is enough to type because uniqueEmail makes the addresses distinct. A
    // failing QVERIFY2 records the failure but returns from this helper alone, so the calling test
    // carries on with its next line.
    QVERIFY2(picking::choose(picker, email.section(u'@', 0, 0), email), qPrintable(email));
}

// A termination through the gateway: an owner signed in through it, one employee to terminate,
// and a shown wipe screen with that employee chosen.
struct WipeThroughGateway
{
    // A constructor cannot end the calling test, so a failed sign-in is reported through signedIn
    // and leaves screen null. Callers have to check signedIn before they dereference screen. The
    // employee is added before the sign-in, and no separate roster refresh follows.
    explicit WipeThroughGateway(LocalBackend &backend)
        : gateway(backend.url())
        , test(TestContext::forNewMemberThrough(backend, gateway.url()))
        , targetEmail(LocalBackend::uniqueEmail(u"target"_s))
        , target(backend.createUser(targetEmail))
    {
        backend.addMember(test->orgId, target, u"employee"_s);
        signedIn = test->signIn();
        if (!signedIn)
            return;
        screen = std::make_unique<WipeScreen>(*test->context);
        screen->show();
        choose(memberPicker(*screen), targetEmail);
    }

    // The order of these fields matters. They are initialised from top to bottom: the context
    // needs the gateway's address, and target needs targetEmail. They are destroyed in reverse, so
    // the screen goes before the context it refers to, and the context before the gateway it talks
    // through.
    GatewayProxy gateway;
    std::unique_ptr<TestContext> test;
    QString targetEmail;
    QString target;
    // True only after a successful sign-in; while it is false, screen is null.
    bool signedIn = false;
    std::unique_ptr<WipeScreen> screen;
};

QString membershipStatus(LocalBackend &backend, const QString &orgId, const QString &userId)
{
    // Asks the backend directly, past the screen and the context's services, so the result is the
    // stored state and not what the client believes. A membership row for this pair has to exist,
    // as the first row is read without a check for an empty result.
    const Json rows
        = backend.select(u"biz_memberships"_s, u"org_id=eq.%1&user_id=eq.%2"_s.arg(orgId, userId));
    return QString::fromStdString(rows.at(0).at("status").get<std::string>());
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data supplies the
// rows for the slot of the same name, which then runs once per row.
class OversightScreensTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test. The tests share this backend and leave their rows in it,
    // so exact row counts hold only because each test writes and reads under its own organisation.
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }
    void auditListsTheNewestAndFollowsTheLocalLog();
    void auditWithoutOrganisation();
    void auditNamesMembersByEmail();
    void auditPagesOlderRowsAsTheListScrolls();
    void auditFiltersByMemberAndDirection_data();
    void auditFiltersByMemberAndDirection();
    void serverAndFileTextStaysLiteral();
    void scoreboardShowsEmailsAndRefreshes();
    void scoreboardWithoutRows();
    void anOlderLoadLandingLastIsDropped_data();
    void anOlderLoadLandingLastIsDropped();
    void wipeConfirmsThenTerminates();
    void wipeOffersWhomTheUserMayTerminate_data();
    void wipeOffersWhomTheUserMayTerminate();
    void wipeFailureFreesTheButton();
    void wipeLostAnswerReportsTheTermination();
    void wipeAlreadyTerminated();

private:
    std::unique_ptr<LocalBackend> m_backend;
};

// Covers the plain path of the audit screen with less than a full page: 149 ordinary rows at
// minutes 0 to 148 plus one bare row at minute 149 make 150, below the page size of 200 that the
// paging test shows.
void OversightScreensTest::auditListsTheNewestAndFollowsTheLocalLog()
{
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    Json rows = Json::array();
    for (int minute = 0; minute < 149; ++minute)
        rows.push_back(shareRow(test->orgId, test->userId, minute));
    // The newest row has neither direction nor share mode.
    Json bare = shareRow(test->orgId, test->userId, 149);
    // The two nulls are displayed differently: a missing share mode appears as the word "null",
    // while a missing direction leaves the title ending in an empty part after the last separator.
    bare["direction"] = nullptr;
    bare["share_mode"] = nullptr;
    rows.push_back(bare);
    // Inserted before the screen exists, so that its first load already finds all 150 rows.
    m_backend->insert(u"biz_share_audit"_s, rows);

    AuditScreen screen(*test->context);
    screen.resize(1000, 700);
    screen.show();
    // The local list can be checked at once, whereas the server rows arrive asynchronously and
    // need the QTRY wait.
    QVERIFY(showsEmpty(screen.localList(), u"No local events yet."_s));
    QTRY_COMPARE(screen.serverRows().size(), 150);
    // Every row of a page is listed; fewer than a page: nothing older to fetch.
    const QStringList lines = titles(screen.serverList());
    QCOMPARE(lines.size(), 150);
    QVERIFY(!screen.serverList()->tiles()->hasMore());
    // The signed-in owner is on the roster: named by e-mail.
    QCOMPARE(lines.first(), u"2026-01-01T02:29:00+00:00 · null · actor %1 · "_s.arg(test->email));
    QCOMPARE(lines.last(), u"2026-01-01T00:00:00+00:00 · nfc · actor %1 · outbound"_s.arg(test->email));
    // QFontInfo describes the font that was really resolved, not the one requested, so this also
    // fails if a fixed-pitch request fell back to a proportional font.
    QVERIFY(QFontInfo(screen.serverList()->rowFont()).fixedPitch());
    QVERIFY(QFontInfo(screen.localList()->rowFont()).fixedPitch());

    // A new local action shows at the top while the screen is open.
    waitForTask(test->context->audit->log(u"Created template Summer"_s));
    waitForTask(test->context->audit->log(u"Assigned Summer"_s));
    // Both log calls were waited for in turn, so the second message is the newer one and must be
    // on top. A line starts with other text before the message, hence the comparison of the end
    // only.
    const QStringList local = titles(screen.localList());
    QCOMPARE(local.size(), 2);
    QVERIFY2(local.first().endsWith(u" · Assigned Summer"_s), qPrintable(local.first()));

    // Refresh picks up a newer row.
    m_backend->insert(u"biz_share_audit"_s, Json::array({shareRow(test->orgId, QString(), 200)}));
    // Minute 200 is later than minute 149, so the new row must take the top place, and its empty
    // actor must read "actor null".
    find::button(&screen, u"Refresh"_s)->click();
    QTRY_COMPARE(screen.serverRows().size(), 151);
    QCOMPARE(titles(screen.serverList()).first(),
             u"2026-01-01T03:20:00+00:00 · nfc · actor null · outbound"_s);
}

void OversightScreensTest::auditWithoutOrganisation()
{
    // The default config sets up no backend and there is no sign-in, so the screen has no
    // organisation to load rows for.
    const auto test = TestContext::withConfig(KestrinSupabaseConfig{});
    AuditScreen screen(*test->context);
    screen.show();
    QVERIFY(showsEmpty(screen.serverList(), u"No server events."_s));

    // Cancelled: nothing is written. Chosen: a file with the header row alone.
    QPushButton *exportButton
        = qobject_cast<QPushButton *>(find::button(&screen, u"Export share audit CSV"_s));
    // No path is queued, so the fake dialog answers as if cancelled. The recorded request proves
    // that the dialog was asked for, and the button being enabled again marks the end of the run;
    // only then does looking for a stray file mean anything.
    exportButton->click();
    QTRY_COMPARE(test->fileDialogs->saveRequests.size(), 1);
    QTRY_VERIFY(exportButton->isEnabled());
    QVERIFY(QDir(test->folder.path()).entryList({u"*.csv"_s}, QDir::Files).isEmpty());

    const QString path = test->folder.filePath(u"audit.csv"_s);
    test->fileDialogs->nextSavePaths.append(path);
    exportButton->click();
    QTRY_VERIFY(QFile::exists(path));
    // The file can exist before its content is complete. The button is freed when the export has
    // ended, so waiting for it keeps the read below from seeing half a file.
    QTRY_VERIFY(exportButton->isEnabled());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The header ends without a line break: breaks stand between lines, not after the last one.
    // The row counts in the other export tests build on this.
    QCOMPARE(file.readAll(),
             QByteArray("id,actor_user_id,actor_email,direction,share_mode,peer_wyl_user_id,created_at"));
    QVERIFY(showsEmpty(screen.serverList(), u"No server events."_s));
    QCOMPARE(screen.messageBar()->text(), u"Exported 0 newest share-audit rows to "_s + path);

    // The Excel export, after the CSV one: both buttons wait while either runs.
    QPushButton *excelButton
        = qobject_cast<QPushButton *>(find::button(&screen, u"Export share audit Excel"_s));
    QVERIFY(excelButton);
    const QString excelPath = test->folder.filePath(u"audit.xlsx"_s);
    // Holding the answer keeps the save dialog open, which gives a steady moment to check that
    // both buttons are disabled. Without it the export might be over before the checks run.
    test->fileDialogs->holdAnswers = true;
    test->fileDialogs->nextSavePaths.append(excelPath);
    excelButton->click();
    QTRY_COMPARE(test->fileDialogs->openDialogs(), 1);
    QVERIFY(!excelButton->isEnabled());
    QVERIFY(!exportButton->isEnabled());
    test->fileDialogs->release();
    QTRY_VERIFY(QFile::exists(excelPath));
    QTRY_VERIFY(excelButton->isEnabled() && exportButton->isEnabled());
    QCOMPARE(test->fileDialogs->saveRequests.last().extension, u"xlsx"_s);
    // Neither the cancelled export nor the two completed ones leave a line in the local log.
    QVERIFY(test->context->audit->lines().isEmpty());
}

// Members on the roster by e-mail, a member who left by the start of the id; the id in the
// tooltip. Local lines name members too, the line as logged in the tooltip.
void OversightScreensTest::auditNamesMembersByEmail()
{
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    const QString repEmail = LocalBackend::uniqueEmail(u"rep"_s);
    const QString rep = m_backend->createUser(repEmail);
    m_backend->addMember(test->orgId, rep, u"employee"_s);
    // The member was added after the sign-in, so the roster has to be reloaded before the screen
    // can turn this id into an e-mail address.
    waitForTask(test->context->org->refreshRoster());
    // A random id that is never added as a member plays the one who left. Without braces it has
    // the form the backend stores, and its first eight characters are the group before the first
    // hyphen.
    const QString gone = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_backend->insert(u"biz_share_audit"_s,
                      Json::array({shareRow(test->orgId, rep, 3), shareRow(test->orgId, gone, 2)}));
    const QString logged = u"Saved member push policy for "_s + rep;
    // Logged with the raw id and before the screen is built, so the screen has to pick up existing
    // lines and put the address in place of the id when it displays them.
    waitForTask(test->context->audit->log(logged));

    AuditScreen screen(*test->context);
    screen.show();
    QTRY_COMPARE(screen.serverRows().size(), 2);
    // Newest first: minute 3 is the member's row at index 0, minute 2 the former member's row at
    // index 1.
    const QList<TileRow> &lines = screen.serverList()->tiles()->rows();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].title, u"2026-01-01T00:03:00+00:00 · nfc · actor %1 · outbound"_s.arg(repEmail));
    QCOMPARE(lines[0].toolTip, rep);
    QCOMPARE(lines[1].title,
             u"2026-01-01T00:02:00+00:00 · nfc · actor former member %1 · outbound"_s.arg(gone.left(8)));
    QCOMPARE(lines[1].toolTip, gone);
    const TileRow &local = screen.localList()->tiles()->row(0);
    QVERIFY2(local.title.endsWith(u"Saved member push policy for "_s + repEmail), qPrintable(local.title));
    QVERIFY(local.toolTip.endsWith(logged));

    // The export holds both, beside each other.
    const QString path = test->folder.filePath(u"named.csv"_s);
    test->fileDialogs->nextSavePaths.append(path);
    find::button(&screen, u"Export share audit CSV"_s)->click();
    QTRY_VERIFY(QFile::exists(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The header and two rows give three parts, as no break follows the last line. Lines are
    // separated by CRLF, so splitting at the line feed leaves a carriage return on the earlier
    // parts; the contains() checks are not affected by it.
    const QList<QByteArray> rows = file.readAll().split('\n');
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].contains(u",%1,%2,outbound,"_s.arg(rep, repEmail).toUtf8()), rows[1].constData());
    // Someone off the roster keeps the full id in the file, and the address column holds the word
    // null instead of the "former member" wording of the list.
    QVERIFY2(rows[2].contains(u",%1,null,outbound,"_s.arg(gone).toUtf8()), rows[2].constData());
    QCOMPARE(screen.messageBar()->text(), u"Exported 2 newest share-audit rows to "_s + path);
}

// Older rows arrive a page at a time as the list scrolls to its end, each once and in order; the
// export still holds the newest 1,000 and says so.
void OversightScreensTest::auditPagesOlderRowsAsTheListScrolls()
{
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    // Three rows to each instant: pages end inside runs of equal times.
    m_backend->sql(
        u"insert into public.biz_share_audit (org_id, actor_user_id, direction, share_mode, created_at) "
        "select '%1', '%2', 'outbound', 'nfc ' || i, "
        "timestamptz '2026-01-01 00:00:00+00' + (i / 3) * interval '1 minute' "
        "from generate_series(0, 1099) i"_s.arg(test->orgId, test->userId));
    AuditScreen screen(*test->context);
    screen.resize(1000, 700);
    screen.show();
    TileList *list = screen.serverList();
    // The first load has to stop at one page and leave the rest until the list is scrolled.
    QTRY_COMPARE(list->tiles()->rowCount(), 200);
    QVERIFY(list->tiles()->hasMore());
    // Five scrolls: the expected count goes 400, 600, 800, 1000 and then 1100, because the last
    // page has only 100 rows. The std::min in the step makes loaded reach exactly 1100 and end the
    // loop.
    for (int loaded = 200; loaded < 1100; loaded = std::min(loaded + 200, 1100)) {
        list->scrollToBottom();
        QTRY_COMPARE(list->tiles()->rowCount(), std::min(loaded + 200, 1100));
    }
    QVERIFY(!list->tiles()->hasMore());
    QCOMPARE(screen.serverRows().size(), 1100);
    // The row count alone would not reveal a row fetched twice in place of a skipped one.
    // Collecting the keys in a set does, since a duplicate would leave fewer than 1100.
    QSet<QString> ids;
    for (const TileRow &row : list->tiles()->rows())
        ids.insert(row.key);
    QCOMPARE(ids.size(), 1100);
    QVERIFY(list->tiles()->row(0).title.startsWith(u"2026-01-01T06:06:00+00:00 · "_s));
    QVERIFY(list->tiles()->row(1099).title.startsWith(u"2026-01-01T00:00:00+00:00 · "_s));
    // At the end nothing more is asked for.
    list->scrollToBottom();
    // That nothing happens cannot be waited for as a condition, so a fixed pause gives an unwanted
    // load time to land.
    QTest::qWait(300);
    QCOMPARE(list->tiles()->rowCount(), 1100);

    const QString path = test->folder.filePath(u"newest.csv"_s);
    test->fileDialogs->nextSavePaths.append(path);
    find::button(&screen, u"Export share audit CSV"_s)->click();
    // The message appears when the export is over, so the file can be read after this wait.
    QTRY_VERIFY(screen.messageBar()->isVisible());
    QCOMPARE(screen.messageBar()->text(), u"Exported 1,000 newest share-audit rows to "_s + path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A header and 1,000 rows are 1,001 lines with 1,000 breaks between them, although the list
    // itself holds 1,100 rows by now.
    QCOMPARE(file.readAll().count("\r\n"), 1000);
}

// The users do not exist yet when these rows are built, so the member column holds keywords that
// the test later swaps for the real address or id.
void OversightScreensTest::auditFiltersByMemberAndDirection_data()
{
    QTest::addColumn<QString>("member"); // "rep", "gone" (typed as the id), "stranger" or empty
    QTest::addColumn<QString>("direction"); // empty: any
    QTest::addColumn<int>("rows");
    QTest::newRow("a member") << u"rep"_s << QString() << 5;
    QTest::newRow("a member, inbound") << u"rep"_s << u"inbound"_s << 2;
    QTest::newRow("inbound") << QString() << u"inbound"_s << 3;
    QTest::newRow("a member who left, by id") << u"gone"_s << QString() << 2;
    QTest::newRow("nobody on the roster") << u"stranger"_s << QString() << 0;
}

void OversightScreensTest::auditFiltersByMemberAndDirection()
{
    QFETCH(QString, member);
    QFETCH(QString, direction);
    QFETCH(int, rows);
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    const QString repEmail = LocalBackend::uniqueEmail(u"rep"_s);
    const QString rep = m_backend->createUser(repEmail);
    m_backend->addMember(test->orgId, rep, u"employee"_s);
    waitForTask(test->context->org->refreshRoster());
    const QString gone = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Json shares = Json::array();
    // Minutes 0 to 4 belong to the member, 5 and 6 to the one who left, 7 to the signed-in user;
    // minutes 1, 3 and 7 are inbound. That gives the expected counts: 5 for the member, 2 of them
    // inbound (1 and 3), 3 inbound in all, and 2 for the one who left.
    for (int minute = 0; minute < 8; ++minute) {
        const QString actor = minute < 5 ? rep : minute < 7 ? gone : test->userId;
        Json row = shareRow(test->orgId, actor, minute);
        if (minute == 1 || minute == 3 || minute == 7)
            row["direction"] = "inbound";
        shares.push_back(row);
    }
    m_backend->insert(u"biz_share_audit"_s, shares);

    AuditScreen screen(*test->context);
    screen.show();
    // The unfiltered load has to land first, so that a later change of the count can be put down
    // to the filters.
    QTRY_COMPARE(screen.serverRows().size(), 8);
    auto *memberField = find::field<QLineEdit>(&screen, u"Filter by member"_s);
    // With its default arguments match() stops at the first hit, so a size of 1 means that the
    // address is among the suggestions, not that it occurs just once.
    QVERIFY(memberField->completer()
                ->model()
                ->match(memberField->completer()->model()->index(0, 0), Qt::DisplayRole, repEmail)
                .size()
            == 1);
    const QString typed = member == u"rep"_s ? repEmail
        : member == u"gone"_s                ? gone
        : member.isEmpty()                   ? QString()
                                             : u"stranger@kestrin.test"_s;
    // setText() does not emit editingFinished, which Qt sends on Enter or loss of focus, so the
    // signal is emitted by hand to apply the filter.
    memberField->setText(typed);
    Q_EMIT memberField->editingFinished();
    auto *directionBox = find::field<QComboBox>(&screen, u"Filter by direction"_s);
    // The entry is found by its stored data, not by its visible label.
    directionBox->setCurrentIndex(directionBox->findData(direction));
    // The two filters are set one after the other, so in the combined case a load for the member
    // alone (5 rows) may still be under way when the one for member and direction (2 rows) is
    // wanted.
    QTRY_COMPARE(screen.serverRows().size(), rows);
    QTest::qWait(200); // a load of a filter chosen before would land by now
    QCOMPARE(screen.serverList()->tiles()->rowCount(), rows);
    // The stranger needs no name of its own here: that case expects no rows, so the loop below has
    // nothing to check.
    const QString name = member == u"rep"_s ? repEmail : u"former member "_s + gone.left(8);
    for (const TileRow &row : screen.serverList()->tiles()->rows()) {
        if (!member.isEmpty())
            QVERIFY2(row.title.contains(u" · actor "_s + name + u" · "_s), qPrintable(row.title));
        if (!direction.isEmpty())
            QVERIFY2(row.title.endsWith(u" · "_s + direction), qPrintable(row.title));
    }
    if (rows == 0)
        QVERIFY(showsEmpty(screen.serverList(), u"No server events."_s));

    // Cleared: every row again.
    memberField->clear();
    // clear() does not emit editingFinished either. Index 0 of the direction box is the entry that
    // lets both directions through.
    Q_EMIT memberField->editingFinished();
    directionBox->setCurrentIndex(0);
    QTRY_COMPARE(screen.serverRows().size(), 8);
}

// Text from the server or from a file name is shown as it is: Qt would render a first line
// holding a tag as rich text (an image fetched, markup drawn) unless the label is plain.
void OversightScreensTest::serverAndFileTextStaysLiteral()
{
    // The same text serves as a share mode from the server and as a folder name in a path, the two
    // ways foreign text reaches the screen here.
    const QString markup = u"<img src=x>"_s;
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    Json row = shareRow(test->orgId, QString(), 1);
    row["share_mode"] = markup.toStdString();
    m_backend->insert(u"biz_share_audit"_s, Json::array({row}));
    AuditScreen screen(*test->context);
    screen.show();
    QTRY_COMPARE(screen.serverRows().size(), 1);
    // The list draws its rows as plain text.
    QCOMPARE(titles(screen.serverList()),
             QStringList{u"2026-01-01T00:01:00+00:00 · <img src=x> · actor null · outbound"_s});

    // A file that cannot be written: the message quotes its path.
    test->fileDialogs->nextSavePaths.append(test->folder.filePath(markup + u"/audit.csv"_s));
    find::button(&screen, u"Export share audit CSV"_s)->click();
    QTRY_VERIFY(screen.messageBar()->isVisible());
    const auto *message = screen.messageBar()->findChild<QLabel *>();
    QVERIFY(message);
    // text() returns the same string whether the label renders it as markup or not, so the format
    // has to be checked as well as the text.
    QCOMPARE(message->textFormat(), Qt::PlainText);
    QVERIFY2(message->text().startsWith(u"Could not write "_s + test->folder.filePath(markup)),
             qPrintable(message->text()));
}

void OversightScreensTest::scoreboardShowsEmailsAndRefreshes()
{
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    const QString repEmail = LocalBackend::uniqueEmail(u"rep"_s);
    const QString rep = m_backend->createUser(repEmail);
    m_backend->addMember(test->orgId, rep, u"employee"_s);
    waitForTask(test->context->org->refreshRoster());
    const QString gone = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Two shares by the member, one by someone off the roster and one without an actor. Grouped by
    // actor they become the three expected rows with 2, 1 and 1 shares; the missing actor is shown
    // as "unknown".
    m_backend->insert(u"biz_share_audit"_s,
                      Json::array({shareRow(test->orgId, rep, 4), shareRow(test->orgId, rep, 3),
                                   shareRow(test->orgId, gone, 2), shareRow(test->orgId, QString(), 1)}));

    ScoreboardScreen screen(*test->context);
    screen.resize(900, 600);
    screen.show();
    // Checked without a wait: showing the screen has to start the load at once, and the busy
    // indicator must be visible until the load ends.
    QVERIFY(screen.isLoading());
    QVERIFY(screen.findChild<BusyIndicator *>()->isVisible());
    QTRY_VERIFY(!screen.isLoading());
    QVERIFY(!screen.findChild<BusyIndicator *>()->isVisible());
    QCOMPARE(tableRows(screen),
             (QStringList{repEmail + u" 2/0"_s, u"former member "_s + gone.left(8) + u" 1/0"_s,
                          u"unknown 1/0"_s}));
    // The id stays at hand in the tooltip.
    const QAbstractItemModel *model = screen.findChild<QTableView *>(u"scoreboardTable"_s)->model();
    QCOMPARE(model->index(0, 0).data(Qt::ToolTipRole).toString(), rep);
    QCOMPARE(model->index(1, 0).data(Qt::ToolTipRole).toString(), gone);
    // The columns and their order, as before.
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), u"Rep"_s);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), u"WYLs"_s);
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), u"Follow-ups"_s);
    QVERIFY(!shows(screen, u"No share audit rows yet."_s));

    // One meeting request by the member raises the follow-up column from 0 to 1, so the row goes
    // from "2/0" to "2/1" while the shares stay as they were.
    m_backend->insert(
        u"biz_meeting_requests"_s,
        Json::array({{{"org_id", test->orgId.toStdString()}, {"actor_user_id", rep.toStdString()}}}));
    find::button(&screen, u"Refresh"_s)->click();
    // This has to be true straight after the click. Otherwise the wait on the next line could
    // succeed before the refresh had begun and the old table would be compared.
    QVERIFY(screen.isLoading());
    QTRY_VERIFY(!screen.isLoading());
    QCOMPARE(tableRows(screen).first(), repEmail + u" 2/1"_s);
}

void OversightScreensTest::anOlderLoadLandingLastIsDropped_data()
{
    QTest::addColumn<bool>("scoreboard");
    QTest::newRow("audit") << false;
    QTest::newRow("scoreboard") << true;
}

// The first load's answer is held while a refresh loads and shows a newer row; the first load
// then lands last and must not bring the older state back.
void OversightScreensTest::anOlderLoadLandingLastIsDropped()
{
    QFETCH(bool, scoreboard);
    GatewayProxy gateway(m_backend->url());
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url());
    QVERIFY(test->signIn());
    // This id is on no roster, which does not matter here because only counts are compared. Using
    // one actor for both shares keeps them in a single scoreboard row.
    const QString rep = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_backend->insert(u"biz_share_audit"_s, Json::array({shareRow(test->orgId, rep, 1)}));

    // Placed after the sign-in, whose answers have to get through, and before the screen is built,
    // so that the first load is the one held back.
    gateway.holdAnswers();
    std::unique_ptr<QWidget> screen;
    if (scoreboard)
        screen = std::make_unique<ScoreboardScreen>(*test->context);
    else
        screen = std::make_unique<AuditScreen>(*test->context);
    screen->show();
    // Once an answer is held, the backend has already produced it from the single row present.
    // Inserting the second row before this point could let the first load contain both, and the
    // test would prove nothing.
    QTRY_VERIFY(gateway.heldAnswerCount() > 0);
    m_backend->insert(u"biz_share_audit"_s, Json::array({shareRow(test->orgId, rep, 2)}));
    // From here on new answers get through while those already held stay held, so the refresh
    // overtakes the first load.
    gateway.passNewAnswers();
    find::button(screen.get(), u"Refresh"_s)->click();
    // Gives one number for both screens: the share count of the first scoreboard row, or the
    // number of audit rows. The cast in the audit branch is needed because a lambda without a
    // declared return type must return the same type from each return statement.
    const auto shownShares = [&] {
        if (scoreboard) {
            const QList<ScoreboardRow> rows = static_cast<ScoreboardScreen *>(screen.get())->rows();
            return rows.isEmpty() ? 0 : rows.first().shareCount;
        }
        return static_cast<int>(static_cast<AuditScreen *>(screen.get())->serverRows().size());
    };
    QTRY_COMPARE(shownShares(), 2);

    gateway.releaseAnswers();
    // A dropped answer gives no sign to wait for, so the test pauses to let it arrive. Had it been
    // applied, the count would have gone back to 1.
    QTest::qWait(1000);
    QCOMPARE(shownShares(), 2);
}

void OversightScreensTest::scoreboardWithoutRows()
{
    // With an empty config the load still has to come to an end, leaving an empty table and the
    // hint in its place.
    const auto test = TestContext::withConfig(KestrinSupabaseConfig{});
    ScoreboardScreen screen(*test->context);
    screen.show();
    QTRY_VERIFY(!screen.isLoading());
    QVERIFY(tableRows(screen).isEmpty());
    QVERIFY(shows(screen, u"No share audit rows yet."_s));
}

void OversightScreensTest::wipeConfirmsThenTerminates()
{
    const auto test = TestContext::forNewMember(*m_backend);
    QVERIFY(test->signIn());
    const QString activeEmail = LocalBackend::uniqueEmail(u"active"_s);
    const QString active = m_backend->createUser(activeEmail);
    m_backend->addMember(test->orgId, active, u"employee"_s);
    const QString disabledEmail = LocalBackend::uniqueEmail(u"disabled"_s);
    m_backend->addMember(test->orgId, m_backend->createUser(disabledEmail), u"employee"_s, u"disabled"_s);
    // Both members were added after the sign-in, so the roster is reloaded for the picker to know
    // them.
    waitForTask(test->context->org->refreshRoster());

    WipeScreen screen(*test->context);
    screen.show();
    auto *members = memberPicker(screen);
    auto *button = find::button(&screen, u"Disable · logout · wipe vault"_s);
    // Of the three people in the organisation only one is offered: the signed-in user and the
    // disabled member are both left out.
    QCOMPARE(entries(members), QStringList{activeEmail});
    QVERIFY(!button->isEnabled());
    // A disabled member is not offered, however it is typed.
    QTest::keyClicks(members->field(), disabledEmail.section(u'@', 0, 0).toUpper());
    QVERIFY(members->saysNoMatch());
    QVERIFY(!button->isEnabled());
    choose(members, activeEmail);
    QVERIFY(!members->saysNoMatch());
    // Choosing replaces the typed part with the full address, and the selection itself is the user
    // id.
    QCOMPARE(members->field()->text(), activeEmail);
    QCOMPARE(screen.selectedUserId(), std::optional<QString>(active));
    QVERIFY(button->isEnabled());

    // Dismissed: nothing changes.
    button->click();
    QTRY_COMPARE(test->confirmDialogs->requests.size(), 1);
    const FakeConfirmDialogs::Request asked = test->confirmDialogs->requests.first();
    QCOMPARE(asked.title, u"Confirm terminate"_s);
    QCOMPARE(asked.text, u"Disable, force logout, and wipe vault for %1?"_s.arg(activeEmail));
    QCOMPARE(asked.cancelLabel, u"Cancel"_s);
    QCOMPARE(asked.confirmLabel, u"Terminate"_s);
    QCOMPARE(screen.statusText(), QString());
    QVERIFY(!screen.isBusy());
    QVERIFY(button->isEnabled());
    QCOMPARE(membershipStatus(*m_backend, test->orgId, active), u"active"_s);

    // Confirmed: busy until the function has answered; a second press starts nothing.
    test->confirmDialogs->nextAnswers.append(true);
    button->click();
    // The queued answer lets the call start within click(), so the busy state can be checked
    // without a wait. The next click() does nothing because Qt ignores clicks on a disabled
    // button, which keeps the requests at 2: the dismissed one and the confirmed one.
    QVERIFY(screen.isBusy());
    QVERIFY(!button->isEnabled());
    QCOMPARE(screen.statusText(), u"Calling biz-terminate-member…"_s);
    button->click();
    QCOMPARE(test->confirmDialogs->requests.size(), 2);

    QTRY_COMPARE(screen.statusText(), u"Terminated "_s + activeEmail);
    QVERIFY(!screen.isBusy());
    QCOMPARE(membershipStatus(*m_backend, test->orgId, active), u"disabled"_s);
    // The member just terminated was the only one on offer, so the picker is now empty, and the
    // selection, the field and the button have to be reset with it.
    QVERIFY(entries(members).isEmpty());
    QVERIFY(!screen.selectedUserId());
    QVERIFY(members->field()->text().isEmpty());
    QVERIFY(!button->isEnabled());
    // The log lists the newest line first, and only the end is compared because other text
    // precedes the message.
    QVERIFY(test->context->audit->lines().first().endsWith(
        u"TERMINATION: disable + force logout + wipe vault for %1 (%2)"_s.arg(activeEmail, active)));
}

void OversightScreensTest::wipeOffersWhomTheUserMayTerminate_data()
{
    QTest::addColumn<QString>("role");
    // Sets the expected offer for each role of the signed-in user, given that one other owner,
    // admin and employee exist.
    QTest::addColumn<QStringList>("offered"); // of the other members, by role
    QTest::newRow("owner") << u"owner"_s << QStringList{u"owner"_s, u"admin"_s, u"employee"_s};
    // The backend lets only an owner terminate an owner.
    QTest::newRow("admin") << u"admin"_s << QStringList{u"admin"_s, u"employee"_s};
}

// Neither the signed-in user (the backend always refuses) nor, to an admin, an owner is offered.
void OversightScreensTest::wipeOffersWhomTheUserMayTerminate()
{
    QFETCH(QString, role);
    QFETCH(QStringList, offered);
    const auto test = TestContext::forNewMember(*m_backend, role);
    QHash<QString, QString> emailOfRole;
    // One further member per role, each under a fresh address kept by role so that the expected
    // list can be built from the role names.
    for (const QString &other : {u"owner"_s, u"admin"_s, u"employee"_s}) {
        emailOfRole[other] = LocalBackend::uniqueEmail(other);
        m_backend->addMember(test->orgId, m_backend->createUser(emailOfRole[other]), other);
    }
    QVERIFY(test->signIn());
    waitForTask(test->context->org->refreshRoster());
    // The user and three others make four. Checking this first shows that a person absent from the
    // picker was left out by the screen and not missing from the roster.
    QCOMPARE(test->context->org->roster().size(), 4);

    WipeScreen screen(*test->context);
    QStringList expected;
    for (const QString &other : std::as_const(offered))
        expected.append(emailOfRole[other]);
    auto *members = memberPicker(screen);
    QStringList shown = entries(members);
    // Both lists are sorted because only who is offered counts here, not in which order.
    shown.sort();
    expected.sort();
    QCOMPARE(shown, expected);
}

void OversightScreensTest::wipeFailureFreesTheButton()
{
    WipeThroughGateway wipe(*m_backend);
    QVERIFY(wipe.signedIn);
    WipeScreen &screen = *wipe.screen;
    // Set only now because the sign-in in the fixture runs through the same gateway and would fail
    // too.
    wipe.gateway.setFailure(503);
    wipe.test->confirmDialogs->nextAnswers.append(true);
    auto *button = find::button(&screen, u"Disable · logout · wipe vault"_s);
    button->click();
    QTRY_VERIFY(!screen.isBusy());
    // The gateway's HTML page is not shown.
    QCOMPARE(screen.statusText(), u"Failed: Bad state: terminate 503: no readable answer from the backend"_s);
    // The selection survives the failure and the button is enabled, so the user can try again
    // without choosing the member anew. A failed call leaves no line in the log.
    QCOMPARE(screen.selectedUserId(), std::optional<QString>(wipe.target));
    QVERIFY(button->isEnabled());
    QVERIFY(wipe.test->context->audit->lines().isEmpty());
}

// The function terminated the member but its answer never came: the screen says so as it does
// for an answer, logs it and shows the reloaded roster.
void OversightScreensTest::wipeLostAnswerReportsTheTermination()
{
    WipeThroughGateway wipe(*m_backend);
    QVERIFY(wipe.signedIn);
    WipeScreen &screen = *wipe.screen;
    // Only the next answer is lost, so requests that follow the timeout can still reach the
    // backend. It is armed after the fixture has finished, or a sign-in answer could be lost
    // instead.
    wipe.gateway.loseNextAnswer(GatewayProxy::Loss::Swallow);
    wipe.test->confirmDialogs->nextAnswers.append(true);
    find::button(&screen, u"Disable · logout · wipe vault"_s)->click();
    // The client gives up after its timeout (10 s in tests).
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isBusy(), 30000);
    QCOMPARE(screen.statusText(), u"Terminated "_s + wipe.targetEmail);
    QVERIFY(entries(memberPicker(screen)).isEmpty());
    QVERIFY(!screen.selectedUserId());
    const QStringList logged = wipe.test->context->audit->lines();
    // Exactly one line: the termination is logged although no answer came, and it is not logged
    // twice.
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.first().endsWith(u"TERMINATION: disable + force logout + wipe vault for %1 (%2)"_s.arg(
        wipe.targetEmail, wipe.target)));
}

// Terminated elsewhere since the list was shown: the screen says so and the member leaves the
// list; nothing is logged.
void OversightScreensTest::wipeAlreadyTerminated()
{
    const auto test = TestContext::forNewMember(*m_backend);
    const QString targetEmail = LocalBackend::uniqueEmail(u"target"_s);
    const QString target = m_backend->createUser(targetEmail);
    m_backend->addMember(test->orgId, target, u"employee"_s);
    QVERIFY(test->signIn());

    WipeScreen screen(*test->context);
    screen.show();
    auto *members = memberPicker(screen);
    // The member has to be chosen while still active, since a disabled one is not offered.
    choose(members, targetEmail);
    // Changes the status behind the client's back, so the screen still holds a selection the
    // backend no longer counts as active. Filtering by user alone is enough, as this user was
    // created here and added to one organisation.
    m_backend->sql(
        u"update public.biz_memberships set status = 'disabled' where user_id = '%1'"_s.arg(target));
    test->confirmDialogs->nextAnswers.append(true);
    find::button(&screen, u"Disable · logout · wipe vault"_s)->click();
    QTRY_VERIFY(!screen.isBusy());
    // The text differs from the "Terminated" message of a termination made here, and the log stays
    // empty because this user did not carry it out.
    QCOMPARE(screen.statusText(), targetEmail + u" was already terminated"_s);
    QVERIFY(entries(members).isEmpty());
    QVERIFY(!screen.selectedUserId());
    QVERIFY(test->context->audit->lines().isEmpty());
}

// Supplies main() with the application object that widgets need. The moc include has to follow the
// class, because Q_OBJECT is used in a source file and the generated code needs the full class
// definition.
QTEST_MAIN(OversightScreensTest)
#include "OversightScreensTest.moc"
