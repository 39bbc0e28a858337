/*
 * Tests the share audit, its CSV and Excel exports and the scoreboard against one local backend
 * that the cases share. A typical case signs in a new member with an organisation, inserts rows
 * straight into the backend's tables, calls the service, waits for its task and compares rows or
 * files. The cases do not remove their rows, so results must depend on the case's own
 * organisation. Save dialogs are faked: a path queued in nextSavePaths answers the next request,
 * and an empty queue acts as a cancelled dialog. The scoreboard is also checked against the
 * ranking function run over rows read by SQL.
 */
#include "core/services/AuditRemoteService.h"
#include "core/formats/Csv.h"
#include "core/services/OrgService.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/XlsxChecker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

// A distinct, ordered time per row: minute `minute` of a fixed day.
std::string at(int minute)
{
    return QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc())
        .addSecs(qint64(minute) * 60)
        .toString(Qt::ISODate)
        .toStdString();
}

// `count` share rows of `actor` (null when empty) with times from `firstMinute` on.
Json shares(const QString &orgId, const QString &actor, int count, int firstMinute = 0)
{
    // The share mode carries the minute, so a test can read a row's place from its text: 150 rows
    // from minute 0 run from "nfc 0", the oldest, to "nfc 149", the newest.
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        rows.push_back({{"org_id", orgId.toStdString()},
                        {"actor_user_id", actor.isEmpty() ? Json(nullptr) : Json(actor.toStdString())},
                        {"direction", "outbound"},
                        {"share_mode", "nfc " + std::to_string(firstMinute + i)},
                        {"created_at", at(firstMinute + i)}});
    }
    return rows;
}

// Two rows an export must carry over intact: a share mode with a comma and quotes, and one
// with missing values and a cell a spreadsheet would run as a formula.
Json awkwardShares(const QString &orgId, const QString &actor, const QString &peer)
{
    return Json::array({{{"org_id", orgId.toStdString()},
                         {"actor_user_id", actor.toStdString()},
                         {"direction", "outbound"},
                         {"share_mode", "qr, \"printed\""},
                         {"peer_wyl_user_id", peer.toStdString()},
                         {"created_at", at(3)}},
                        {{"org_id", orgId.toStdString()},
                         {"actor_user_id", nullptr},
                         {"direction", nullptr},
                         {"share_mode", "=HYPERLINK(\"http://x.test\")"},
                         {"peer_wyl_user_id", nullptr},
                         {"created_at", at(2)}}});
}

// Follow-up rows for one user. `column` is the table's own name for the member: actor_user_id in
// biz_meeting_requests, owner_user_id in biz_inbox_items.
Json ownedRows(const QString &orgId, const char *column, const QString &user, int count)
{
    Json rows = Json::array();
    for (int i = 0; i < count; ++i)
        rows.push_back({{"org_id", orgId.toStdString()}, {column, user.toStdString()}});
    return rows;
}

// A random id for which no account is made, so it can also stand for a member who has left.
QString newUserId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Lets a braced list be written inside QCOMPARE: the preprocessor would split bare braces at their
// commas, while the parentheses of this call keep them together.
QList<ScoreboardRow> expected(std::initializer_list<ScoreboardRow> rows)
{
    return QList<ScoreboardRow>(rows);
}

// Writes rows as "member shares/follow-ups", such as "x 3/0; y 1/2". The caller owns the text; Qt
// Test frees what toString returns with delete[], which is what qstrdup needs.
char *describe(const QList<ScoreboardRow> &rows)
{
    QStringList lines;
    for (const ScoreboardRow &row : rows)
        lines.append(u"%1 %2/%3"_s.arg(row.rep).arg(row.shareCount).arg(row.followUpCount));
    return qstrdup(qPrintable(lines.join(u"; "_s)));
}

} // namespace

namespace QTest {
// QCOMPARE prints mismatched lists through this. It must stand before the first comparison of such
// lists, because a specialisation has to be declared before it is used.
template <> char *toString(const QList<ScoreboardRow> &rows)
{
    return describe(rows);
}
} // namespace QTest

// Qt Test runs initTestCase first and then the private slots in the order declared; a slot ending
// in _data supplies the rows of the test of the same name.
class AuditRemoteServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }
    void withoutOrganisation();
    void loadsNewestFirstAndExportsAll();
    void exportHoldsTheNewestThousand();
    void exportQuotesGuardsAndWritesNull();
    void exportNamesTheActors();
    void cancelledExportWritesNothing();
    void excelExportKeepsEveryValueAsText();
    void scoreboardRanksByShares();
    void scoreboardCountsTheNewestTwoThousandShares();
    void scoreboardCountsFollowUpsBeyondOnePage();
    void sharePagesHoldTheirPlaceWhenARowArrives();
    void backendCountsFollowTheRankingRules_data();
    void backendCountsFollowTheRankingRules();
    void countsOnlyForTheOrganisationsAdmins_data();
    void countsOnlyForTheOrganisationsAdmins();

private:
    // Ends the run when signing in fails: QVERIFY cannot be used here, since it expands to a
    // return without a value.
    std::unique_ptr<TestContext> owner()
    {
        auto test = TestContext::forNewMember(*m_backend);
        if (!test->signIn())
            qFatal("sign-in failed");
        return test;
    }
    // Exports through a save dialog that answers with a new file; its text.
    QString exportText(TestContext &test)
    {
        // The counter gives a new name per export, so a second export in one case does not meet
        // the first file.
        const QString path = test.folder.filePath(u"export-%1.csv"_s.arg(++m_exports));
        test.fileDialogs->nextSavePaths.append(path);
        // Failures come back as text, so that the caller's comparison fails and shows the reason.
        if (waitForTask(test->auditRemote->exportShareAuditCsv()).isFailed())
            return u"(export failed)"_s;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return u"(no file)"_s;
        return QString::fromUtf8(file.readAll());
    }

    std::unique_ptr<LocalBackend> m_backend;
    int m_exports = 0;
};

void AuditRemoteServiceTest::withoutOrganisation()
{
    const auto test = TestContext::forBackend(*m_backend); // nobody signed in
    QVERIFY(waitForTask(test->context->auditRemote->loadShareAudit()).isEmpty());
    QVERIFY(waitForTask(test->context->auditRemote->scoreboard()).isEmpty());
    // Without rows the file is the header line alone, with no line break after it.
    QCOMPARE(exportText(*test),
             u"id,actor_user_id,actor_email,direction,share_mode,peer_wyl_user_id,created_at"_s);
}

void AuditRemoteServiceTest::loadsNewestFirstAndExportsAll()
{
    const auto test = owner();
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, test->userId, 150));
    // Another organisation's rows are not this one's.
    const QString other = m_backend->createOrg(u"Other"_s);
    // Minutes 500 to 502 are newer than the 150 rows above, so rows let in from the other
    // organisation would come first and fail the check on rows.first().
    m_backend->insert(u"biz_share_audit"_s, shares(other, test->userId, 3, 500));

    const QList<RowMap> rows = waitForTask(test->context->auditRemote->loadShareAudit());
    QCOMPARE(rows.size(), 150);
    QCOMPARE(memberText(rows.first(), "share_mode"), u"nfc 149"_s);
    QCOMPARE(memberText(rows.last(), "share_mode"), u"nfc 0"_s);

    const QStringList lines = exportText(*test).split(u"\r\n"_s);
    QCOMPARE(lines.size(), 151);
    QVERIFY2(lines[1].contains(u",nfc 149,"_s), qPrintable(lines[1]));
    QVERIFY2(lines[150].contains(u",nfc 0,"_s), qPrintable(lines[150]));
    const FakeFileDialogs::SaveRequest request = test->fileDialogs->saveRequests.last();
    QCOMPARE(request.title, u"Export share audit"_s);
    QCOMPARE(request.extension, u"csv"_s);
    QVERIFY2(QRegularExpression(u"^share_audit_\\d{13}\\.csv$"_s).match(request.suggestedName).hasMatch(),
             qPrintable(request.suggestedName));
}

void AuditRemoteServiceTest::exportHoldsTheNewestThousand()
{
    const auto test = owner();
    // Minutes 0 to 1099. The newest 1000 are 1099 down to 100, which with the header gives 1001
    // rows; column 4 is share_mode.
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, test->userId, 1100));
    const QList<csv::Row> table = csv::parse(exportText(*test));
    QCOMPARE(table.size(), 1001);
    QCOMPARE(table[1][4].text, u"nfc 1099"_s);
    QCOMPARE(table[1000][4].text, u"nfc 100"_s);
}

void AuditRemoteServiceTest::exportQuotesGuardsAndWritesNull()
{
    const auto test = owner();
    const QString peer = newUserId();
    m_backend->insert(u"biz_share_audit"_s, awkwardShares(test->orgId, test->userId, peer));
    const QString text = exportText(*test);
    const QStringList lines = text.split(u"\r\n"_s);
    QCOMPARE(lines.size(), 3);
    // A comma or a quote puts the value in quotes and doubles the quotes inside: qr, "printed"
    // becomes "qr, ""printed""".
    QVERIFY2(lines[1].endsWith(u",outbound,\"qr, \"\"printed\"\"\",%1,2026-01-01T00:03:00+00:00"_s.arg(peer)),
             qPrintable(lines[1]));
    // Missing values read null; a cell that a spreadsheet would run is kept as text.
    QVERIFY2(lines[2].contains(u",null,null,\"'=HYPERLINK(\"\"http://x.test\"\")\",null,"_s),
             qPrintable(lines[2]));
    QVERIFY(!text.endsWith(u'\n'));
}

// The e-mail beside the id; a member who left and a row without an actor have none.
void AuditRemoteServiceTest::exportNamesTheActors()
{
    const auto test = owner();
    const QString gone = newUserId();
    // Minutes 3, 2 and 1 fix the order in the file: the signed-in member, the one who left, the
    // row without an actor.
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, test->userId, 1, 3));
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, gone, 1, 2));
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, QString(), 1, 1));
    const QString path = test->folder.filePath(u"named.csv"_s);
    test->fileDialogs->nextSavePaths.append(path);
    const MemberNames names({{test->userId, u"rep@kestrin.test"_s}});
    QVERIFY(waitForTask(test->context->auditRemote->exportShareAuditCsv(names)).isDone());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<csv::Row> table = csv::parse(QString::fromUtf8(file.readAll()));
    QCOMPARE(table.size(), 4);
    QCOMPARE(table[0][1].text, u"actor_user_id"_s);
    QCOMPARE(table[0][2].text, u"actor_email"_s);
    const QStringList actors{table[1][1].text, table[2][1].text, table[3][1].text};
    const QStringList emails{table[1][2].text, table[2][2].text, table[3][2].text};
    QCOMPARE(actors, (QStringList{test->userId, gone, u"null"_s}));
    QCOMPARE(emails, (QStringList{u"rep@kestrin.test"_s, u"null"_s, u"null"_s}));
}

void AuditRemoteServiceTest::cancelledExportWritesNothing()
{
    const auto test = owner();
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, test->userId, 2));
    // No path is queued, so the dialog is cancelled. That is not a failure: the task still gives a
    // result, with the suggested name and an empty path.
    const ShareAuditExport exported = waitForTask(test->context->auditRemote->exportShareAuditCsv()).value();
    QVERIFY(exported.suggestedName.startsWith(u"share_audit_"_s));
    QVERIFY(exported.path.isEmpty());
    QCOMPARE(test->fileDialogs->saveRequests.size(), 1);
    QVERIFY(QDir(test->folder.path()).entryList({u"*.csv"_s}, QDir::Files).isEmpty());
}

// The same rows and columns as the CSV, each value a text cell as it is: times, ids, and a
// value a spreadsheet would run, without a guard apostrophe; missing values are empty cells.
void AuditRemoteServiceTest::excelExportKeepsEveryValueAsText()
{
    const XlsxChecker checker;
    QVERIFY2(checker.missing().isEmpty(), qPrintable(checker.missing()));
    const auto test = owner();
    const QString peer = newUserId();
    m_backend->insert(u"biz_share_audit"_s, awkwardShares(test->orgId, test->userId, peer));
    // The backend makes the ids, so they are read back, newest first, to line up with the expected
    // rows below.
    const Json ids = m_backend->select(u"biz_share_audit"_s,
                                       u"org_id=eq."_s + test->orgId + u"&order=created_at.desc&select=id"_s);
    QCOMPARE(ids.size(), 2u);

    const QString path = test->folder.filePath(u"audit.xlsx"_s);
    test->fileDialogs->nextSavePaths.append(path);
    const ShareAuditExport exported
        = waitForTask(test->context->auditRemote->exportShareAuditExcel()).value();
    const QString name = exported.suggestedName;
    QCOMPARE(exported.path, path);
    QCOMPARE(exported.rows, 2);
    QVERIFY2(QRegularExpression(u"^share_audit_\\d{13}\\.xlsx$"_s).match(name).hasMatch(), qPrintable(name));
    QCOMPARE(test->fileDialogs->saveRequests.size(), 1);
    QCOMPARE(test->fileDialogs->saveRequests[0].title, u"Export share audit"_s);
    QCOMPARE(test->fileDialogs->saveRequests[0].extension, u"xlsx"_s);
    QCOMPARE(test->fileDialogs->saveRequests[0].suggestedName, name);

    // In the order of the exported columns. The e-mail is null in both rows because the export was
    // given no member names.
    const Json rows = Json::array({{ids[0]["id"], test->userId.toStdString(), nullptr, "outbound",
                                    "qr, \"printed\"", peer.toStdString(), "2026-01-01T00:03:00+00:00"},
                                   {ids[1]["id"], nullptr, nullptr, nullptr, "=HYPERLINK(\"http://x.test\")",
                                    nullptr, "2026-01-01T00:02:00+00:00"}});
    const QString findings = checker.findings(
        path, XlsxChecker::expected(u"Share audit"_s, AuditRemoteService::exportColumns(), rows));
    QVERIFY2(findings.isEmpty(), qPrintable(findings));

    // Cancelled: no file.
    QVERIFY(waitForTask(test->context->auditRemote->exportShareAuditExcel()).isDone());
    QCOMPARE(test->fileDialogs->saveRequests.size(), 2);
    QCOMPARE(QDir(test->folder.path()).entryList({u"*.xlsx"_s}, QDir::Files), QStringList{u"audit.xlsx"_s});
}

void AuditRemoteServiceTest::scoreboardRanksByShares()
{
    const auto test = owner();
    const QString a = newUserId();
    const QString b = newUserId();
    const QString followUpsOnly = newUserId();
    // B's share is the newest, so B is met first; A still ranks first by count.
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, a, 3, 0));
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, b, 1, 10));
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, QString(), 1, 5));
    m_backend->insert(u"biz_meeting_requests"_s, ownedRows(test->orgId, "actor_user_id", b, 2));
    m_backend->insert(u"biz_inbox_items"_s, ownedRows(test->orgId, "owner_user_id", followUpsOnly, 1));

    // The entries read member, shares, follow-ups. B and the row without an actor tie at one
    // share, and B comes first because minute 10 is newer than minute 5; the member with
    // follow-ups but no shares comes last.
    QCOMPARE(waitForTask(test->context->auditRemote->scoreboard()),
             expected({{a, 3, 0}, {b, 1, 2}, {u"unknown"_s, 1, 0}, {followUpsOnly, 0, 1}}));
}

void AuditRemoteServiceTest::scoreboardCountsTheNewestTwoThousandShares()
{
    const auto test = owner();
    const QString early = newUserId();
    const QString late = newUserId();
    // Minutes 0 to 299 are `early`, 300 to 2199 `late`. The newest 2000 start at minute 200, which
    // leaves `early` its minutes 200 to 299.
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, early, 300, 0));
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, late, 1900, 300));
    // The newest 2000 rows: all 1900 of `late` and the newest 100 of `early`.
    QCOMPARE(waitForTask(test->context->auditRemote->scoreboard()),
             expected({{late, 1900, 0}, {early, 100, 0}}));
}

void AuditRemoteServiceTest::scoreboardCountsFollowUpsBeyondOnePage()
{
    const auto test = owner();
    const QString rep = newUserId();
    // Sizes follow the query builder's page, so the test still crosses pages if that changes: 2 *
    // page + 7 and 2 * page add up to 4 * page + 7.
    const int page = supabase::QueryBuilder::pageRows;
    // More than one page of each, and a source that fills its pages exactly.
    m_backend->insert(u"biz_meeting_requests"_s, ownedRows(test->orgId, "actor_user_id", rep, 2 * page + 7));
    m_backend->insert(u"biz_inbox_items"_s, ownedRows(test->orgId, "owner_user_id", rep, 2 * page));
    QCOMPARE(waitForTask(test->context->auditRemote->scoreboard()), expected({{rep, 0, 4 * page + 7}}));
}

void AuditRemoteServiceTest::sharePagesHoldTheirPlaceWhenARowArrives()
{
    // The service talks through the proxy, while m_backend is reached directly, so rows can be
    // inserted while an answer to the service is held.
    GatewayProxy gateway(m_backend->url());
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url());
    QVERIFY(test->signIn());
    const QString rep = newUserId();
    // 2100 shares, seven at each instant, so that pages end inside a run of equal times.
    m_backend->sql(u"insert into public.biz_share_audit (org_id, actor_user_id, created_at) "
                   "select '%1', '%2', timestamptz '2026-01-01 00:00:00+00' + (i / 7) * interval '1 second' "
                   "from generate_series(0, 2099) i"_s.arg(test->orgId, rep));
    // Read before the newer share is inserted, so that row is not expected. Of 2100 rows 100 fall
    // outside the limit: 14 full instants of seven and 2 rows of the next, which the second sort
    // key, id, decides.
    const QStringList newest = m_backend
                                   ->sql(u"select id from public.biz_share_audit where org_id = '%1' "
                                         "order by created_at desc, id desc limit 2000"_s.arg(test->orgId))
                                   .split(u'\n');

    // The order matters: hold, start reading, then wait until the first answer is stuck in the
    // proxy. Inserting earlier could put the new row into the first page.
    gateway.holdAnswers();
    QCoro::Task<QList<RowMap>> reading = test->context->auditRemote->loadShareAudit(2000);
    QTRY_VERIFY(gateway.holdsAnswers());
    // Between the first page and the next, a newer share arrives: an offset would now repeat
    // the first page's last row.
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, rep, 1, 600000));
    // The row just inserted, at minute 600000, lies more than a year after the others, which span
    // 300 seconds, so it sorts before them.
    gateway.releaseAnswers();
    const QList<RowMap> rows = waitForTask(std::move(reading));
    QStringList ids;
    for (const RowMap &row : rows)
        ids.append(memberText(row, "id"));
    QCOMPARE(ids.size(), 2000);
    // Comparing ids in order catches a repeated, a skipped and a misplaced row alike.
    QCOMPARE(ids, newest);
}

// The data rows are SQL that the test fills and runs; an empty one inserts nothing. In "ties", i %
// 3 + 1 picks from an SQL array, which counts from 1: nine shares give three members three each,
// their newest at minutes 6, 7 and 8, and the shares without an actor also come to three. In "more
// than 2000 shares" the window drops 100 of the first member's 400 shares and leaves 300; the
// other 1700 split into 850 and 850.
void AuditRemoteServiceTest::backendCountsFollowTheRankingRules_data()
{
    // SQL run with %1 the organisation and %2, %3, %4 three members; `i` numbers rows.
    QTest::addColumn<QString>("rows");
    const QString share = u"insert into public.biz_share_audit (org_id, actor_user_id, created_at) "_s;
    const QString meeting = u"insert into public.biz_meeting_requests (org_id, actor_user_id, created_at) "_s;
    const QString inbox = u"insert into public.biz_inbox_items (org_id, owner_user_id, created_at) "_s;
    const QString minute = u"timestamptz '2026-01-01 00:00:00+00' + i * interval '1 minute'"_s;
    QTest::newRow("nothing") << QString();
    // Equal counts: the member whose share is newest comes first; follow-ups do not break ties.
    QTest::newRow("ties") << share + u"select '%1', (array['%2','%3','%4'])[i % 3 + 1]::uuid, "_s + minute
            + u" from generate_series(0, 8) i; "_s + meeting
            + u"select '%1', '%4', now() from generate_series(1, 5); "_s + share + u"select '%1', null, "_s
            + minute + u" from generate_series(0, 2) i"_s;
    // 2100 shares seven to an instant: the window ends inside a run of equal times, and it
    // splits the oldest member's shares.
    QTest::newRow("more than 2000 shares") << share
            + u"select '%1', case when i < 400 then '%2' when i % 2 = 0 then '%3' else '%4' end::uuid, "
              "timestamptz '2026-01-01 00:00:00+00' + (i / 7) * interval '1 second' "
              "from generate_series(0, 2099) i; "_s
            + inbox + u"select '%1', '%2', "_s + minute + u" from generate_series(0, 3) i"_s;
    // Members with follow-ups only, met through meeting requests before inbox items, oldest
    // first, one of them without a member; and a member with both.
    QTest::newRow("follow-ups only") << inbox + u"select '%1', (array['%2', null, '%4'])[i % 3 + 1]::uuid, "_s
            + minute + u" from generate_series(0, 5) i; "_s + meeting + u"select '%1', '%3', "_s + minute
            + u" + interval '1 day' from generate_series(0, 1) i; "_s + share
            + u"select '%1', '%4', now() from generate_series(1, 1)"_s;
}

// The backend's counting procedure and the console's own ranking over the same rows rank alike.
void AuditRemoteServiceTest::backendCountsFollowTheRankingRules()
{
    QFETCH(QString, rows);
    const auto test = owner();
    const QString other = m_backend->createOrg(u"Other"_s);
    // Another organisation's rows count for it alone.
    m_backend->sql(u"insert into public.biz_share_audit (org_id, actor_user_id) values ('%1', '%2'); "
                   "insert into public.biz_inbox_items (org_id, owner_user_id) values ('%1', '%2')"_s.arg(
                       other, test->userId));
    if (!rows.isEmpty())
        m_backend->sql(rows.arg(test->orgId, newUserId(), newUserId(), newUserId()));

    // The rows as the console used to read them: the newest 2000 shares, the follow-ups oldest
    // first.
    const auto read
        = [&](const QString &table, const char *column, const QString &order, const QString &limit) {
              // The answer is text with one value per line, and empty lines are dropped below. A
              // null is therefore fetched as "-", which no id can be, and turned back into a null
              // afterwards.
              const QString text = m_backend->sql(
                  u"select coalesce(%1::text, '-') from public.%2 where org_id = '%3' "
                  "order by %4 %5"_s.arg(QString::fromLatin1(column), table, test->orgId, order, limit));
              QList<RowMap> list;
              for (const QString &value : text.split(u'\n', Qt::SkipEmptyParts))
                  list.append(Json{{column, value == u"-"_s ? Json(nullptr) : Json(value.toStdString())}});
              return list;
          };
    const QList<ScoreboardRow> expectedRows = scoreboard::rank(
        read(u"biz_share_audit"_s, "actor_user_id", u"created_at desc, id desc"_s, u"limit 2000"_s),
        read(u"biz_meeting_requests"_s, "actor_user_id", u"created_at, id"_s, QString()),
        read(u"biz_inbox_items"_s, "owner_user_id", u"created_at, id"_s, QString()));
    QCOMPARE(waitForTask(test->context->auditRemote->scoreboard()), expectedRows);
    // The SQL rows yield at least three ranked members, so this keeps the comparison from passing
    // on two lists that are nearly empty.
    if (!rows.isEmpty())
        QVERIFY(expectedRows.size() >= 3);
}

// Two callers who must be refused for different reasons: one belongs to the organisation but is no
// admin, the other is an owner, but elsewhere.
void AuditRemoteServiceTest::countsOnlyForTheOrganisationsAdmins_data()
{
    QTest::addColumn<bool>("employee"); // otherwise the owner of another organisation
    QTest::newRow("employee") << true;
    QTest::newRow("owner of another organisation") << false;
}

void AuditRemoteServiceTest::countsOnlyForTheOrganisationsAdmins()
{
    QFETCH(bool, employee);
    const auto test = owner();
    // Rows to count, so that a refusal cannot be mistaken for an organisation without data.
    m_backend->insert(u"biz_share_audit"_s, shares(test->orgId, test->userId, 2));
    const QString email = LocalBackend::uniqueEmail(u"caller"_s);
    const QString caller = m_backend->createUser(email);
    m_backend->addMember(employee ? test->orgId : m_backend->createOrg(u"Theirs"_s), caller,
                         employee ? u"employee"_s : u"owner"_s);
    const QString token
        = QString::fromStdString(m_backend->signIn(email).at("access_token").get<std::string>());
    // Calls the procedure over HTTP with the caller's own token and past the service, so the
    // refusal has to come from the backend itself.
    const auto response
        = m_backend->request("POST", u"/rest/v1/rpc/biz_scoreboard_counts"_s,
                             QByteArray::fromStdString(Json{{"p_org", test->orgId.toStdString()}}.dump()),
                             token, {{"Content-Type", "application/json"}});
    QCOMPARE(response.status, 403);
    QCOMPARE(QString::fromStdString(response.json().at("message").get<std::string>()),
             u"Admin of the organisation required"_s);
}

// The .moc file must be included because a class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(AuditRemoteServiceTest)
#include "AuditRemoteServiceTest.moc"
