/*
 * Runs the CRM service against the local backend and checks what reaches the database, the job
 * records and the audit log. A test that needs data builds an Organisation, which makes a user, an
 * organisation and an owner membership and signs in; the test then seeds rows, awaits a service
 * task and reads the tables back. Tests share one backend, so rows are kept apart by organisation
 * id in every query. Row times come from at(), because the newest-first and oldest-first rules are
 * tested through created_at. The outbox drain, segment counts, JSONL ingest, CSV import and Excel
 * export are covered in turn.
 */
#include "core/services/CrmService.h"
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"
#include "testlib/XlsxChecker.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// The counts of an ingest that ran; a refused one fails the test.
IngestResult ingested(const Result<IngestResult> &result)
{
    // qFail records the failure but does not leave the calling test, so an empty result is handed
    // back and the caller runs on into its own comparisons.
    if (result.isFailed()) {
        QTest::qFail(qPrintable(u"the ingest was refused: "_s + result.message()), __FILE__, __LINE__);
        return {};
    }
    return result.value();
}

// An owner signed in to a fresh organisation of their own, with the services as start-up
// makes them.
struct Organisation
{
    // The order matters: the membership needs both the user and the organisation, and signing in
    // comes last so that the session finds the membership. The constructor only keeps the outcome
    // in signedIn; a test has to verify it before it uses crm() or log().
    explicit Organisation(LocalBackend &backend, const QString &name)
    {
        const QString email = LocalBackend::uniqueEmail(u"crm"_s);
        const QString userId = backend.createUser(email);
        id = backend.createOrg(name);
        backend.addMember(id, userId, u"owner"_s);
        test = TestContext::forBackend(backend);
        // Signing in is not enough: the new organisation must also be the active one, or the
        // service would work on other rows than those the test seeds under id. The active
        // organisation is only asked for once the sign-in has succeeded.
        signedIn = test->signIn(email) && (*test)->org->activeOrgId() == id;
    }

    // The pointer is dereferenced first so that the arrow is TestContext's own operator, which
    // leads to the services; test->crm would look for a member of TestContext itself.
    CrmService &crm() { return *(*test)->crm; }
    QStringList log() { return (*test)->audit->lines(); }
    std::string org() const { return id.toStdString(); }

    QString id;
    std::unique_ptr<TestContext> test;
    // Stays false unless the constructor reaches its last line with both conditions met.
    bool signedIn = false;
};

// A UTC time the given number of minutes after the start of 2026, as ISO text. at(199) is 03:19 on
// 1 January, and a negative minute goes back: at(-10) is 23:50 on 31 December 2025. Different
// minutes give rows a definite order by created_at.
QString at(int minute)
{
    return QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc())
        .addSecs(minute * 60)
        .toString(Qt::ISODate);
}

// The message of each audit line, without its time.
QStringList messages(const QStringList &lines)
{
    // Section 1 with no end takes everything after the first separator, so a message that holds
    // the separator itself stays whole. A line without a separator gives an empty text, which then
    // fails the comparison.
    QStringList result;
    for (const QString &line : lines)
        result.append(line.section(u" · "_s, 1));
    return result;
}

// Builds the picked files in memory, so no ingest test needs a file on disk. Names are read as
// UTF-8; contents are raw bytes, which lets a test pass bytes that are not UTF-8.
QList<PickedFile> files(std::initializer_list<std::pair<const char *, QByteArray>> list)
{
    QList<PickedFile> result;
    for (const auto &[name, bytes] : list)
        result.append({QString::fromUtf8(name), bytes});
    return result;
}

// Gives -1 for a name that is not in the list, so that a missing segment cannot pass for an empty
// one where a test expects 0.
int segmentCount(const QList<SegmentCount> &counts, const QString &name)
{
    for (const SegmentCount &count : counts) {
        if (count.name == name)
            return count.count;
    }
    return -1;
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A test that writes makes a new
// organisation, so no test relies on rows left by an earlier one.
class CrmServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot once, before the first test function, so m_backend is set for all of
    // them.
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }
    void withoutOrganisation();
    void drainsTwoHundredThenTheRest();
    void countsOfAllRowsOfTheNewestFiveHundred();
    void backendCountsFollowTheRules();
    void ingestWritesMergesAndRecords();
    void ingestRepeatsAndConsentOrder();
    void ingestStopsBeforeWritingOnAFileThatIsNotText();
    void ingestSkipsWhereTheLookupFindsTwo();
    void ingestSkipsALineNestedTooDeeply();
    void csvImport();
    void csvImportStoppedByAFailingInsert();
    void mappedCsvImport();
    void excelExportOfASegment();

private:
    std::unique_ptr<LocalBackend> m_backend;
};

// Without an active organisation the reading calls answer with zeros and empty lists, and the
// drain succeeds with 0. The two calls that would write contacts fail instead, each with its own
// message.
void CrmServiceTest::withoutOrganisation()
{
    const auto test = TestContext::forBackend(*m_backend); // nobody signed in
    CrmService &crm = *(*test)->crm;
    const SegmentTally tally = waitForTask(crm.segmentCounts());
    // The segments are still listed by name, each with a zero, so a caller has the same rows to
    // show as after signing in.
    QCOMPARE(tally.segments.size(), 5);
    for (const SegmentCount &count : tally.segments)
        QCOMPARE(count.count, 0);
    QCOMPARE(tally.contacts, 0);
    QVERIFY(waitForTask(crm.pendingOutbox()).isEmpty());
    QCOMPARE(waitForTask(crm.drainOutbox()), Result<int>::done(0));
    // The file holds a line, so the refusal comes from the missing organisation and not from empty
    // input.
    const Result<IngestResult> ingest = waitForTask(crm.ingestJsonlFiles(files({{"a.jsonl", "{}"}})));
    QCOMPARE(ingest.message(), u"Sign in and select an org"_s);
    QVERIFY(ingest.isFailed()); // nothing was counted
    QCOMPARE(waitForTask(crm.importCsvText(u"name\nA"_s)),
             Result<>::failed(FailureKind::NotPermitted, u"No org"_s));
    // None of the calls above leaves an audit line, not even the drain, which logs a run of 0 rows
    // once there is an organisation.
    QVERIFY((*test)->audit->lines().isEmpty());
}

// One drain takes at most 200 rows, oldest first, so 250 rows need two runs and a third finds
// nothing.
void CrmServiceTest::drainsTwoHundredThenTheRest()
{
    Organisation org(*m_backend, u"Drain"_s);
    QVERIFY(org.signedIn);
    Json rows = Json::array();
    for (int i = 0; i < 250; ++i) {
        // Even rows go to one destination and odd rows to the other, one minute apart, so both
        // accepted destinations appear in each batch.
        rows.push_back({{"org_id", org.org()},
                        {"status", "pending"},
                        {"destination", i % 2 ? "kestrin" : "portal"},
                        {"created_at", at(i).toStdString()}});
    }
    // Two rows the drain has to pass over: another destination, and an accepted one spelt with a
    // capital. They are ten minutes older than the rest, so if the destination were not filtered
    // they would be taken first and the checks on the oldest row would fail.
    for (const char *destination : {"crm-sync", "Kestrin"})
        rows.push_back({{"org_id", org.org()},
                        {"status", "pending"},
                        {"destination", destination},
                        {"created_at", at(-10).toStdString()}});
    m_backend->insert(u"biz_crm_outbox"_s, rows);

    const QList<RowMap> pending = waitForTask(org.crm().pendingOutbox());
    QCOMPARE(pending.size(), 200);
    // The first 16 characters end at the minute, as in 2026-01-01T00:00, so seconds and the way
    // the time zone is written do not affect the comparison. The match with at(0) also shows that
    // the two older foreign rows were left out.
    QCOMPARE(memberText(pending.first(), "created_at").left(16), at(0).left(16));

    QCOMPARE(waitForTask(org.crm().drainOutbox()), Result<int>::done(200));
    const Json exported = m_backend->select(
        u"biz_crm_outbox"_s, u"org_id=eq."_s + org.id + u"&status=eq.exported&order=created_at.desc"_s);
    QCOMPARE(exported.size(), 200u);
    // The select is newest first, so row 0 is the newest exported one. at(199) means minutes 0 to
    // 199 were taken; a drain that started with the newest rows would show at(249) here.
    QCOMPARE(memberText(exported[0], "created_at").left(16), at(199).left(16)); // the oldest went first
    for (const Json &row : exported)
        QVERIFY(hasValue(row, "exported_at"));

    QCOMPARE(waitForTask(org.crm().pendingOutbox()).size(), 50);
    QCOMPARE(waitForTask(org.crm().drainOutbox()), Result<int>::done(50));
    // An empty drain is a success with 0, and it is logged like the others, as the next comparison
    // shows. The log lists the latest line first.
    QCOMPARE(waitForTask(org.crm().drainOutbox()), Result<int>::done(0));
    QCOMPARE(messages(org.log()),
             (QStringList{u"Drained 0 CRM outbox rows"_s, u"Drained 50 CRM outbox rows"_s,
                          u"Drained 200 CRM outbox rows"_s}));
    // Other destinations are never touched.
    const Json foreign
        = m_backend->select(u"biz_crm_outbox"_s, u"org_id=eq."_s + org.id + u"&status=eq.pending"_s);
    // All 250 accepted rows are exported by now, so these two are the only rows still pending.
    QCOMPARE(foreign.size(), 2u);
}

// Counts cover the whole organisation while lists stop at the 500 newest contacts, so a segment
// may have a count above zero and no rows.
void CrmServiceTest::countsOfAllRowsOfTheNewestFiveHundred()
{
    Organisation org(*m_backend, u"Segments"_s);
    QVERIFY(org.signedIn);
    // 505 contacts: the five oldest are the only opted-in kiosk walk-ins. They count, but a
    // segment's rows come from the 500 newest contacts only.
    Json contacts = Json::array();
    for (int i = 0; i < 505; ++i) {
        // Contacts 0 to 4 are the oldest, because created_at grows with i. With 505 rows they are
        // exactly the ones outside the newest 500, which are C5 to C504.
        const bool old = i < 5;
        contacts.push_back({{"org_id", org.org()},
                            {"display_name", QStringLiteral("C%1").arg(i).toStdString()},
                            {"source", old ? "kiosk" : "csv_import"},
                            {"offers_opt_in", old},
                            {"pack_json", i >= 500 ? Json{{"bin", "waitlist"}} : Json{{"bin", "Mailing"}}},
                            {"created_at", at(i).toStdString()}});
    }
    m_backend->insert(u"biz_contacts"_s, contacts);
    // The backend gives out the ids, so the newest and the oldest contact are looked up by name
    // after the insert; the inbox items below need their ids.
    const Json newest = m_backend->select(u"biz_contacts"_s,
                                          u"org_id=eq."_s + org.id + u"&display_name=eq.C504&select=id"_s);
    const Json oldest
        = m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id + u"&display_name=eq.C0&select=id"_s);
    QCOMPARE(newest.size(), 1u);
    const std::string hotId = newest[0]["id"];
    Json inbox = Json::array();
    // The grades show the rule for a hot lead: "hot" anywhere in the text, in either case, or a
    // lone "A". So "hot", "A", "VERY HOT" and even "shotgun" count, while "A+" does not, which
    // makes 4 of the 5 items.
    for (const char *grade : {"hot", "A"})
        inbox.push_back({{"org_id", org.org()}, {"contact_id", hotId}, {"qualification", grade}});
    // This item belongs to C0, which is outside the newest 500: it raises the count but gives no
    // row.
    inbox.push_back({{"org_id", org.org()}, {"contact_id", oldest[0]["id"]}, {"qualification", "VERY HOT"}});
    // An item without a contact counts as well, and likewise has no contact to list.
    inbox.push_back({{"org_id", org.org()}, {"contact_id", nullptr}, {"qualification", "shotgun"}});
    inbox.push_back({{"org_id", org.org()}, {"contact_id", hotId}, {"qualification", "A+"}});
    m_backend->insert(u"biz_inbox_items"_s, inbox);

    const SegmentTally tally = waitForTask(org.crm().segmentCounts());
    QVERIFY(tally.wholeOrganisation);
    QCOMPARE(tally.contacts, 505);
    const QList<SegmentCount> &counts = tally.segments;
    QCOMPARE(segmentCount(counts, u"Offer responders"_s), 5);
    QCOMPARE(segmentCount(counts, u"Kiosk walk-ins"_s), 5);
    QCOMPARE(segmentCount(counts, u"Waitlist"_s), 5);
    QCOMPARE(segmentCount(counts, u"Mailing"_s), 0); // "Mailing" with a capital is not the bin
    QCOMPARE(segmentCount(counts, u"Hot leads"_s), 4); // items, not contacts
    // The five walk-ins counted above are C0 to C4, all older than the newest 500, so the list is
    // empty although the count is 5.
    QVERIFY(waitForTask(org.crm().segmentRows(u"Kiosk walk-ins"_s)).isEmpty());

    const QList<RowMap> hot = waitForTask(org.crm().segmentRows(u"Hot leads"_s));
    // Four items count but one contact is listed: two items name C504, which appears once, one
    // names C0, which is too old, and one names nobody.
    QCOMPARE(hot.size(), 1);
    QCOMPARE(memberText(hot[0], "display_name"), u"C504"_s);
    QCOMPARE(waitForTask(org.crm().listContacts()).size(), 500);
    const QList<RowMap> all = waitForTask(org.crm().segmentRows(u"Everyone"_s));
    QCOMPARE(all.size(), 500);
    QCOMPARE(memberText(all.first(), "display_name"), u"C504"_s);
    // Newest first, the list runs from C504 to C5, which is 500 contacts; C0 to C4 are cut off.
    QCOMPARE(memberText(all.last(), "display_name"), u"C5"_s);
}

// The backend's counts and the console's rules over the same rows, chosen at the rules' edges.
void CrmServiceTest::backendCountsFollowTheRules()
{
    Organisation org(*m_backend, u"Segment rules"_s);
    QVERIFY(org.signedIn);
    // Each entry is a shape the bin rule must settle the same way on both sides: packs that are no
    // object, a bin at the top, a bin inside the answer, both at once, other case, a trailing
    // blank, and values that are not text.
    const Json packs = Json::parse(R"([
        null, "waitlist", [{"bin": "mailing"}], {}, {"bin": "waitlist"}, {"bin": "Mailing"},
        {"bin": "mailing "}, {"bin": null, "answer": {"bin": "mailing"}},
        {"bin": "custom", "answer": {"bin": "mailing"}}, {"answer": {"bin": "waitlist"}},
        {"answer": "mailing"}, {"answer": {"bin": null}}, {"bin": 5}, {"bin": ["waitlist"]},
        {"bin": {"x": 1}, "answer": {"bin": "mailing"}}, {"answer": {"bin": "mailing", "x": 1}}])");
    const Json sources = Json::parse(R"(["kiosk", "Kiosk", "kiosk ", null, "csv_import"])");
    Json contacts = Json::array();
    // 16 packs and 5 sources have no common factor, so 80 rows with the two remainders pair each
    // pack with each source exactly once. When adding a value, keep the two sizes without a common
    // factor, or some pairs repeat and others are lost. Every third row is opted in, 27 of the 80.
    for (std::size_t i = 0; i < packs.size() * sources.size(); ++i)
        contacts.push_back({{"org_id", org.org()},
                            {"source", sources[i % sources.size()]},
                            {"offers_opt_in", i % 3 == 0},
                            {"pack_json", packs[i % packs.size()]}});
    m_backend->insert(u"biz_contacts"_s, contacts);
    Json inbox = Json::array();
    // The grades vary case, blanks, length and letters outside ASCII, where two implementations of
    // a case-blind comparison could easily differ.
    for (const Json &grade : Json::parse(R"(["hot", "HOT", "Hot lead", "shotgun", "a", "A", "A+", "aa", "",
                                             "ä", "Ä", null, " a"])"))
        inbox.push_back({{"org_id", org.org()}, {"qualification", grade}});
    m_backend->insert(u"biz_inbox_items"_s, inbox);

    // The rows are read back from the backend, so the console's rules see exactly the values the
    // backend counts over, after storage.
    const QList<RowMap> rows = rowList(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id));
    const QList<RowMap> items = rowList(m_backend->select(u"biz_inbox_items"_s, u"org_id=eq."_s + org.id));
    const QList<SegmentCount> expected = crmsegments::countSegments(rows, items);
    const SegmentTally tally = waitForTask(org.crm().segmentCounts());
    QVERIFY(tally.wholeOrganisation);
    QCOMPARE(tally.contacts, qint64(contacts.size()));
    // Entries are compared by position, so the backend has to give the segments in the same order
    // as the console's rules do.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(tally.segments[i].name, expected[i].name);
        QCOMPARE(tally.segments[i].count, expected[i].count);
        // Every rule both lets rows in and keeps rows out here.
        QVERIFY2(expected[i].count > 0 && expected[i].count < rows.size(), qPrintable(expected[i].name));
    }
}

// Follows one file through two runs, then a run with no files, checking contacts, job records and
// log lines. A visitor is recognised by the origin key; a line without one always makes a new
// contact.
void CrmServiceTest::ingestWritesMergesAndRecords()
{
    Organisation org(*m_backend, u"Ingest"_s);
    QVERIFY(org.signedIn);
    // Two lines of visitor v1 (two questions) become one contact; two lines without a visitor
    // become two contacts; blank lines count nowhere; CRLF reads like LF.
    const QByteArray bins
        = "{\"origin_user\":\"v1\",\"kiosk_id\":\"k1\",\"session_id\":\"s\","
          "\"answer\":{\"id\":\"q-name\",\"field\":\"display_name\",\"value\":\"Ada\",\"bin\":\"mailing\"}}"
          "\r\n"
          "\r\n   \r\n"
          "{\"origin_user\":\"v1\",\"kiosk_id\":\"k1\",\"session_id\":\"s\","
          "\"answer\":{\"id\":\"q-mail\",\"email\":\"ada@x.test\",\"bin\":\"waitlist\"}}\r\n"
          "{\"kiosk_id\":\"k1\",\"answer\":{\"id\":\"q\",\"phone\":\"+15555550100\"}}\n"
          "{\"kiosk_id\":\"k1\",\"answer\":{\"id\":\"q2\",\"phone\":\"007\"}}\n"
          "[1,2]\n"
          "{broken\n";
    QList<QPair<qint64, qint64>> progress;
    // Six lines are not blank: four are written, while the array and the broken object are skipped
    // without stopping the run.
    const IngestResult first = ingested(
        waitForTask(org.crm().ingestJsonlFiles(files({{"bins.jsonl", bins}}), [&](qint64 done, qint64 total) {
            progress.append({done, total});
        })));
    QCOMPARE(first.imported, 4);
    QCOMPARE(first.skipped, 2);
    QCOMPARE(first.message, u"Ingested 4 row(s), skipped 2"_s);
    // Progress starts with a report before any line is done. Its total is 6, so skipped lines
    // count towards it and blank lines do not.
    QCOMPARE(progress.first(), (QPair<qint64, qint64>(0, 6)));
    QCOMPARE(progress.last(), (QPair<qint64, qint64>(6, 6)));

    const QString query = u"org_id=eq."_s + org.id + u"&order=created_at.asc"_s;
    Json contacts = m_backend->select(u"biz_contacts"_s, query);
    QCOMPARE(contacts.size(), 3u);
    // The visitor's contact was created by the first line and only updated by the second, so it
    // comes first by created_at.
    const Json &visitor = contacts[0];
    // The second line carries no name, yet the name from the first is still there: a field the
    // later line lacks is left as it was.
    QCOMPARE(memberText(visitor, "display_name"), u"Ada"_s);
    QCOMPARE(memberText(visitor, "email"), u"ada@x.test"_s);
    // The key is made of the source, the kiosk id and the visitor, here kiosk, k1 and v1 joined by
    // double colons.
    QCOMPARE(memberText(visitor, "origin_key"), u"kiosk::k1::v1"_s);
    QCOMPARE(memberText(visitor, "source"), u"kiosk"_s);
    // Unlike the name, the pack is not merged: bin and answer both come from the second line. The
    // bin is also lifted from the answer to the top of the pack.
    QCOMPARE(memberText(visitor["pack_json"], "bin"), u"waitlist"_s); // the latest line decides
    QCOMPARE(memberText(visitor["pack_json"]["answer"], "id"), u"q-mail"_s);
    QCOMPARE(memberText(contacts[1], "phone"), u"+15555550100"_s);
    // With no visitor in the line there is no key, so a later run has nothing to match this
    // contact by.
    QVERIFY(!hasValue(contacts[1], "origin_key"));
    QCOMPARE(memberText(contacts[2], "phone"), u"007"_s);

    // The same file again: the visitor's lines update their contact, the others are new.
    const IngestResult second
        = ingested(waitForTask(org.crm().ingestJsonlFiles(files({{"bins.jsonl", bins}}))));
    // Updated lines count as imported too, so the second run reports the same numbers although it
    // adds only two contacts: 3 + 2 = 5.
    QCOMPARE(second.imported, 4);
    QCOMPARE(second.skipped, 2);
    contacts = m_backend->select(u"biz_contacts"_s, query);
    QCOMPARE(contacts.size(), 5u);
    QCOMPARE(
        m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id + u"&origin_key=not.is.null"_s).size(),
        1u);

    // Each run leaves its own job record, with the file names in the payload and the two counts in
    // the result.
    const Json jobs
        = m_backend->select(u"biz_crm_jobs"_s, u"org_id=eq."_s + org.id + u"&order=created_at.asc"_s);
    QCOMPARE(jobs.size(), 2u);
    QCOMPARE(memberText(jobs[0], "job_kind"), u"import"_s);
    QCOMPARE(memberText(jobs[0], "status"), u"done"_s);
    QCOMPARE(QString::fromStdString(jobs[0]["payload_json"].dump()), uR"({"files":["bins.jsonl"]})"_s);
    QCOMPARE(jobs[0]["result_json"]["imported"].get<int>(), 4);
    QCOMPARE(jobs[0]["result_json"]["skipped"].get<int>(), 2);
    QVERIFY(hasValue(jobs[0], "finished_at"));
    QCOMPARE(messages(org.log()),
             (QStringList{u"Ingested 4 row(s), skipped 2"_s, u"Ingested 4 row(s), skipped 2"_s}));

    // No files at all: still a job record and a log line.
    const IngestResult none = ingested(waitForTask(org.crm().ingestJsonlFiles({})));
    // With nothing to read the run still succeeds and reports zeros, and its job holds an empty
    // list of files rather than none.
    QCOMPARE(none.message, u"Ingested 0 row(s), skipped 0"_s);
    const Json lastJob = m_backend->select(u"biz_crm_jobs"_s,
                                           u"org_id=eq."_s + org.id + u"&order=created_at.desc&limit=1"_s);
    QCOMPARE(QString::fromStdString(lastJob[0]["payload_json"].dump()), uR"({"files":[]})"_s);
}

// Two visitors give the same two answers in opposite order, which shows that consent follows the
// latest line while the e-mail is kept once given.
void CrmServiceTest::ingestRepeatsAndConsentOrder()
{
    Organisation org(*m_backend, u"Consent"_s);
    QVERIFY(org.signedIn);
    const QByteArray consentThenEmail
        = "{\"origin_user\":\"v1\",\"kiosk_id\":\"k\",\"answer\":{\"id\":\"c\",\"kind\":\"consent_offers\","
          "\"granted\":true}}\n"
          "{\"origin_user\":\"v1\",\"kiosk_id\":\"k\",\"answer\":{\"id\":\"m\",\"email\":\"v1@x.test\"}}\n";
    const QByteArray emailThenConsent
        = "{\"origin_user\":\"v2\",\"kiosk_id\":\"k\",\"answer\":{\"id\":\"m\",\"email\":\"v2@x.test\"}}\n"
          "{\"origin_user\":\"v2\",\"kiosk_id\":\"k\",\"answer\":{\"id\":\"c\",\"kind\":\"consent_offers\","
          "\"granted\":true}}\n";
    // The second copy of a file in one run is all repeats.
    const IngestResult result
        = ingested(waitForTask(org.crm().ingestJsonlFiles(files({{"a.jsonl", consentThenEmail},
                                                                 {"b.jsonl", emailThenConsent},
                                                                 {"a copy.jsonl", consentThenEmail}}))));
    // Three files of two lines are six lines; the two in the copy are skipped although its name
    // differs, so repeats are told by content. This holds within one run only:
    // ingestWritesMergesAndRecords ingests a file again in a second run and all its lines count as
    // imported.
    QCOMPARE(result.imported, 4);
    QCOMPARE(result.skipped, 2);

    const Json v1
        = m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id + u"&origin_key=eq.kiosk::k::v1"_s);
    const Json v2
        = m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id + u"&origin_key=eq.kiosk::k::v2"_s);
    QCOMPARE(v1.size(), 1u);
    QCOMPARE(v2.size(), 1u);
    QCOMPARE(v1[0]["offers_opt_in"].get<bool>(), false); // a later answer replaced the consent
    QCOMPARE(memberText(v1[0], "email"), u"v1@x.test"_s);
    QCOMPARE(v2[0]["offers_opt_in"].get<bool>(), true);
    QCOMPARE(memberText(v2[0], "email"), u"v2@x.test"_s); // kept: the consent line carries none
    const QList<SegmentCount> counts = waitForTask(org.crm().segmentCounts()).segments;
    // Only v2 still has consent. Both visitors count as walk-ins, and as no line names a bin, the
    // mailing segment is empty.
    QCOMPARE(segmentCount(counts, u"Offer responders"_s), 1);
    QCOMPARE(segmentCount(counts, u"Kiosk walk-ins"_s), 2);
    QCOMPARE(segmentCount(counts, u"Mailing"_s), 0);
}

void CrmServiceTest::ingestStopsBeforeWritingOnAFileThatIsNotText()
{
    Organisation org(*m_backend, u"Bad file"_s);
    QVERIFY(org.signedIn);
    const QByteArray good = "{\"origin_user\":\"v\",\"answer\":{\"id\":\"q\",\"email\":\"a@x.test\"}}\n";
    // The byte EB is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence, and the
    // quote after it cannot continue one. The text is therefore not valid UTF-8.
    const QByteArray latin1 = "{\"display_name\":\"Zo\xEB\"}\n";
    // The readable file comes first on purpose: if files were written one by one, its contact
    // would already be stored when the second is refused.
    const Result<IngestResult> ingest
        = waitForTask(org.crm().ingestJsonlFiles(files({{"good.jsonl", good}, {"visitors.txt", latin1}})));
    QCOMPARE(ingest.failure(),
             (Failure{FailureKind::InvalidInput,
                      u"Ingest stopped: “visitors.txt” is not UTF-8 text. Nothing was written."_s}));
    QCOMPARE(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id).size(), 0u);
    // Not even a job record or a log line is left, unlike a run without files, which leaves both.
    QCOMPARE(m_backend->select(u"biz_crm_jobs"_s, u"org_id=eq."_s + org.id).size(), 0u);
    QVERIFY(org.log().isEmpty());
}

void CrmServiceTest::ingestSkipsWhereTheLookupFindsTwo()
{
    Organisation org(*m_backend, u"Duplicates"_s);
    QVERIFY(org.signedIn);
    Json twins = Json::array();
    // Both contacts are inserted directly with one origin key, a state in which the key no longer
    // tells which contact a line belongs to.
    for (int i = 0; i < 2; ++i)
        twins.push_back({{"org_id", org.org()}, {"source", "kiosk"}, {"origin_key", "kiosk::k::twin"}});
    m_backend->insert(u"biz_contacts"_s, twins);
    const IngestResult result = ingested(waitForTask(org.crm().ingestJsonlFiles(
        files({{"t.jsonl",
                "{\"origin_user\":\"twin\",\"kiosk_id\":\"k\",\"email\":\"t@x.test\"}\n"
                "{\"origin_user\":\"solo\",\"kiosk_id\":\"k\",\"email\":\"s@x.test\"}\n"}}))));
    QCOMPARE(result.imported, 1);
    // The line for the doubled key is skipped instead of updating one of the two by chance, and
    // the line after it is still written.
    QCOMPARE(result.skipped, 1);
    // Only the new contact has an e-mail, which shows that neither twin was changed.
    QCOMPARE(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id + u"&email=not.is.null"_s).size(),
             1u);
}

void CrmServiceTest::ingestSkipsALineNestedTooDeeply()
{
    Organisation org(*m_backend, u"Deep"_s);
    QVERIFY(org.signedIn);
    // 20 KB of brackets in one answer: skipped with its diagnostic; the next line is written.
    const QByteArray deep
        = "{\"origin_user\":\"deep\",\"kiosk_id\":\"k\",\"answer\":{\"email\":\"d@x.test\",\"x\":"
        + QByteArray(10000, '[') + QByteArray(10000, ']') + "}}\n";
    // Must be set before the ingest runs. It also works as a check: Qt Test fails the test if the
    // expected message does not arrive.
    QTest::ignoreMessage(QtDebugMsg, "[Crm] line skip: JSON nested deeper than 64 levels");
    const IngestResult result = ingested(waitForTask(org.crm().ingestJsonlFiles(files(
        {{"deep.jsonl", deep + "{\"origin_user\":\"next\",\"kiosk_id\":\"k\",\"email\":\"n@x.test\"}\n"}}))));
    // The brackets are balanced, so the deep line is well-formed JSON and its depth alone gets it
    // skipped.
    QCOMPARE(result.imported, 1);
    QCOMPARE(result.skipped, 1);
    const Json contacts = m_backend->select(u"biz_contacts"_s, u"select=email&org_id=eq."_s + org.id);
    QCOMPARE(contacts.size(), 1u);
    QCOMPARE(QString::fromStdString(contacts[0].at("email").get<std::string>()), u"n@x.test"_s);
}

// The plain import finds its columns by the header, whatever its case, and reads the cells as
// text.
void CrmServiceTest::csvImport()
{
    Organisation org(*m_backend, u"CSV"_s);
    QVERIFY(org.signedIn);
    // Saved on Windows: CRLF line ends, e-mail as the last column, phones that look like numbers.
    const QString text = u"Name,Phone,Email\r\n"
                         "Ada Lovelace,007,ada@x.test\r\n"
                         "\"Doe, Jane\",+15555550100,jane@x.test\r\n"
                         "\r\n"
                         "'=cmd,\"007\",\r\n"_s;
    QList<QPair<qint64, qint64>> progress;
    QCOMPARE(waitForTask(org.crm().importCsvText(text,
                                                 [&](qint64 done, qint64 total) {
                                                     progress.append({done, total});
                                                 })),
             Result<>::done());
    // The empty line is a row here, so the total is 4. An ingest differs: it leaves blank lines
    // out of its total.
    QCOMPARE(progress.last(), (QPair<qint64, qint64>(4, 4)));
    const Json contacts
        = m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id + u"&order=created_at.asc"_s);
    // The empty line also becomes a contact, one with neither name nor e-mail.
    QCOMPARE(contacts.size(), 4u);
    QCOMPARE(memberText(contacts[0], "display_name"), u"Ada Lovelace"_s);
    // Kept as text: read as a number, 007 would lose its zeros and +15555550100 its plus sign.
    QCOMPARE(memberText(contacts[0], "phone"), u"007"_s);
    // E-mail is the last column, so a carriage return left over from the line end would show up
    // here.
    QCOMPARE(memberText(contacts[0], "email"), u"ada@x.test"_s);
    QCOMPARE(memberText(contacts[0], "source"), u"csv_import"_s);
    QCOMPARE(memberText(contacts[1], "display_name"), u"Doe, Jane"_s);
    QCOMPARE(memberText(contacts[1], "phone"), u"+15555550100"_s);
    QCOMPARE(memberText(contacts[1], "email"), u"jane@x.test"_s);
    QVERIFY(!hasValue(contacts[2], "display_name") && !hasValue(contacts[2], "email")); // the empty line
    // The apostrophe that marks a formula-like cell as text is taken off on reading, so '=cmd is
    // stored as =cmd.
    QCOMPARE(memberText(contacts[3], "display_name"), u"=cmd"_s);
    QVERIFY(!hasValue(contacts[3], "pack_json") && !hasValue(contacts[3], "origin_key"));

    // Header only: nothing inserted, a job with 0, the log line, success.
    QCOMPARE(waitForTask(org.crm().importCsvText(u"name,email\n"_s)), Result<>::done());
    // A text without even a header is an error, whereas a header without rows is a success.
    QCOMPARE(waitForTask(org.crm().importCsvText(QString())),
             Result<>::failed(FailureKind::InvalidInput, u"Empty CSV"_s));
    QCOMPARE(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id).size(), 4u);
    const Json jobs
        = m_backend->select(u"biz_crm_jobs"_s, u"org_id=eq."_s + org.id + u"&order=created_at.asc"_s);
    // One job for the four rows and one for the header alone; the empty text was refused before a
    // job was made.
    QCOMPARE(jobs.size(), 2u);
    QCOMPARE(QString::fromStdString(jobs[0]["result_json"].dump()), uR"({"imported":4})"_s);
    QCOMPARE(QString::fromStdString(jobs[1]["result_json"].dump()), uR"({"imported":0})"_s);
    // The ids it created, for "Undo import".
    QCOMPARE(jobs[0]["payload_json"]["created"].size(), 4u);
    // The list of created ids is present and empty, not missing, so it can be read the same way
    // for each finished import.
    QVERIFY(jobs[1]["payload_json"]["created"] == Json::array());
    QCOMPARE(messages(org.log()), (QStringList{u"CSV import 0 contacts"_s, u"CSV import 4 contacts"_s}));
}

void CrmServiceTest::csvImportStoppedByAFailingInsert()
{
    Organisation org(*m_backend, u"CSV failure"_s);
    QVERIFY(org.signedIn);
    // The database refuses a text with a NUL character: the third row's insert fails.
    const QString text = u"name\nOne\nTwo\nBad\u0000Row\nFour\n"_s;
    // The string literal carries its own length, so the NUL inside it does not cut the text short
    // and all four rows reach the import.
    const Result<> import = waitForTask(org.crm().importCsvText(text));
    QVERIFY(import.isFailed());
    QCOMPARE(import.kind(), FailureKind::InvalidInput);
    // The message counts the rows written against all data rows: One and Two were stored, the
    // third failed and Four was not written. The header is not counted.
    QVERIFY2(import.message().startsWith(u"CSV import stopped after 2 of 4 rows: "_s),
             qPrintable(import.message()));
    QCOMPARE(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id).size(), 2u);
    // Its job is closed as failed, keeping the two rows it wrote so that they can be undone.
    const Json jobs = m_backend->select(u"biz_crm_jobs"_s, u"org_id=eq."_s + org.id);
    QCOMPARE(jobs.size(), 1u);
    QCOMPARE(memberText(jobs[0], "status"), u"failed"_s);
    QCOMPARE(QString::fromStdString(jobs[0]["result_json"].dump()), uR"({"imported":2})"_s);
    QCOMPARE(jobs[0]["payload_json"]["created"].size(), 2u);
    // A stopped import is not logged; its trace is the failed job.
    QVERIFY(org.log().isEmpty());
}

// A checked file: its own delimiter, and the fields the user chose whatever the headers say.
void CrmServiceTest::mappedCsvImport()
{
    Organisation org(*m_backend, u"CSV mapped"_s);
    QVERIFY(org.signedIn);
    // Two rows to a batch split the three rows into 2 + 1, so the import has to carry its progress
    // and job over from one batch to the next.
    org.crm().setBatchLimits({2, qsizetype{512} * 1024});
    const QString text = u"id;Nom;Courriel;display_name\r\n"
                         "1;\"Doe, Jane; \"\"JJ\"\"\";jane@x.test;ignored\r\n"
                         "2;  ;  ;Bo\r\n"
                         "3;Zoë;null;x\r\n"_s;
    // One entry per column, in file order. The second and third headers are not the field names,
    // and the fourth is one but is ignored, so only this list can give the expected contacts.
    const QList<ContactField> fields{ContactField::Ignore, ContactField::DisplayName, ContactField::Email,
                                     ContactField::Ignore};
    QList<QPair<qint64, qint64>> progress;
    QCOMPARE(waitForTask(org.crm().importMappedCsv(text, u';', fields,
                                                   [&](qint64 done, qint64 total) {
                                                       progress.append({done, total});
                                                   })),
             Result<>::done());
    QCOMPARE(progress.last(), (QPair<qint64, qint64>(3, 3)));
    const Json contacts
        = m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id + u"&order=created_at.asc"_s);
    QCOMPARE(contacts.size(), 3u);
    // The quoted cell holds the delimiter, a comma and doubled quotes: only the outer quotes go,
    // and each doubled pair becomes one.
    QCOMPARE(memberText(contacts[0], "display_name"), u"Doe, Jane; \"JJ\""_s);
    QCOMPARE(memberText(contacts[0], "email"), u"jane@x.test"_s);
    // An ignored column fills nothing, even one the plain import would read.
    QVERIFY(!hasValue(contacts[1], "display_name") && !hasValue(contacts[1], "email"));
    QCOMPARE(memberText(contacts[2], "display_name"), u"Zoë"_s);
    // The e-mail cell holds the word null, which is read as no value rather than as text. No
    // column is mapped to the phone, so that stays empty too.
    QVERIFY(!hasValue(contacts[2], "email") && !hasValue(contacts[2], "phone"));
    const Json jobs = m_backend->select(u"biz_crm_jobs"_s, u"org_id=eq."_s + org.id);
    QCOMPARE(jobs.size(), 1u);
    QCOMPARE(QString::fromStdString(jobs[0]["result_json"].dump()), uR"({"imported":3})"_s);
    QCOMPARE(messages(org.log()), QStringList{u"CSV import 3 contacts"_s});
}

// Defines a main without a GUI application; the moc output included next supplies the meta-object
// code for the class above. A slot may be defined below this point, since its declaration in the
// class is enough.
QTEST_GUILESS_MAIN(CrmServiceTest)
#include "CrmServiceTest.moc"

// The contacts of a segment as a workbook: values a spreadsheet would convert (leading zeros,
// a plus sign, formulas, dates) read back as the very same text, in the CSV's columns.
void CrmServiceTest::excelExportOfASegment()
{
    // If something the checker needs is not there, the test fails and names it, rather than
    // passing without having looked at the workbook.
    const XlsxChecker checker;
    QVERIFY2(checker.missing().isEmpty(), qPrintable(checker.missing()));
    Organisation org(*m_backend, u"Excel"_s);
    QVERIFY(org.signedIn);
    // name, phone, email, opted in; oldest first, so the segment lists them last to first.
    const QList<std::array<const char *, 3>> people{
        {"=SUM(A1:A9)", "0123456789", "ada@x.test"},
        {"@cmd", "+447700900123", nullptr},
        {"Zoë 東京", "007", "2026-12-15"},
        {"-2+3", "1/2", "12:30"},
    };
    Json contacts = Json::array();
    for (qsizetype i = 0; i < people.size(); ++i) {
        // The second person's e-mail is a null pointer. It must not be turned into a JSON text, so
        // an empty Json, which is null, is stored instead.
        const auto &[name, phone, email] = people[i];
        contacts.push_back(
            {{"org_id", org.org()},
             {"display_name", name},
             {"phone", phone},
             {"email", email ? Json(email) : Json()},
             {"source", "kiosk"},
             {"offers_opt_in", i % 2 == 0},
             {"origin_key", i == 0 ? Json() : Json(QStringLiteral("0%1").arg(i).toStdString())},
             {"pack_json", {{"bin", "mailing"}}},
             {"created_at", at(static_cast<int>(i)).toStdString()}});
    }
    m_backend->insert(u"biz_contacts"_s, contacts);
    const QList<RowMap> rows = waitForTask(org.crm().segmentRows(u"Mailing"_s));
    // All four carry the lower-case bin, so the segment holds everybody and the export gets each
    // difficult value.
    QCOMPARE(rows.size(), people.size());

    const QString path = org.test->folder.filePath(u"mailing.xlsx"_s);
    org.test->fileDialogs->nextSavePaths.append(path);
    const Result<QString> exported = waitForTask(org.crm().exportExcel(rows));
    QVERIFY2(exported.isDone(), qPrintable(exported.message()));
    const QString &name = exported.value();
    // The digits are not known beforehand, so the name is checked by its form and then compared
    // with the one the dialog was offered.
    QVERIFY2(QRegularExpression(u"^kestrin_export_\\d{13}\\.xlsx$"_s).match(name).hasMatch(),
             qPrintable(name));
    QCOMPARE(org.test->fileDialogs->saveRequests.size(), 1);
    QCOMPARE(org.test->fileDialogs->saveRequests[0].title, u"Export Excel"_s);
    QCOMPARE(org.test->fileDialogs->saveRequests[0].suggestedName, name);
    QCOMPARE(org.test->fileDialogs->saveRequests[0].extension, u"xlsx"_s);

    // Newest first, as the segment lists them.
    const Json ids = m_backend->select(u"biz_contacts"_s,
                                       u"org_id=eq."_s + org.id + u"&order=created_at.desc&select=id"_s);
    QCOMPARE(ids.size(), static_cast<size_t>(people.size()));
    Json expectedRows = Json::array();
    // Walks backwards to match the newest-first list. The id index runs the other way: person 3
    // takes ids[0] and person 0 takes ids[3]. The signed index lets the loop end by falling below
    // zero.
    for (qsizetype i = people.size() - 1; i >= 0; --i) {
        const auto &[personName, phone, email] = people[i];
        // Cells stand in the order of the header below. The opt-in is expected as the words true
        // and false, and a missing e-mail or origin key as null, not as empty text.
        expectedRows.push_back({ids[static_cast<size_t>(people.size() - 1 - i)]["id"], personName, phone,
                                email ? Json(email) : Json(), "kiosk", i % 2 == 0 ? "true" : "false",
                                i == 0 ? Json() : Json(QStringLiteral("0%1").arg(i).toStdString())});
    }
    const QStringList header{u"id"_s,     u"display_name"_s,  u"phone"_s,     u"email"_s,
                             u"source"_s, u"offers_opt_in"_s, u"origin_key"_s};
    // The checker describes the differences between the file and the expected sheet; an empty text
    // means there are none, otherwise the text is the failure message.
    const QString findings
        = checker.findings(path, XlsxChecker::expected(u"Contacts"_s, header, expectedRows));
    QVERIFY2(findings.isEmpty(), qPrintable(findings));
    QCOMPARE(messages(org.log()), QStringList{u"Exported Excel (4 rows)"_s});

    // Cancelled: nothing written, nothing logged.
    QVERIFY(waitForTask(org.crm().exportExcel(rows)).isDone());
    // The single queued path was used by the first export, so this time the dialog gave none. The
    // second request shows that it was asked, and the call still ended as done.
    QCOMPARE(org.test->fileDialogs->saveRequests.size(), 2);
    QCOMPARE(org.log().size(), 1);

    // A file that cannot be written is an error that names it, and is not logged either.
    const QString unwritable = org.test->folder.filePath(u"missing-folder/mailing.xlsx"_s);
    // The folder in this path was not created, so the file cannot be opened for writing.
    org.test->fileDialogs->nextSavePaths.append(unwritable);
    const QString error = waitForTask(org.crm().exportExcel(rows)).message();
    QVERIFY2(error.contains(unwritable), qPrintable(error));
    // Still the single line of the first export: only a workbook that was really written is
    // logged.
    QCOMPARE(org.log().size(), 1);
}
