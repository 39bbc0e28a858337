// The batched ingest and CSV import against the line-by-line reference: both run on the same
// inputs, each in a fresh organisation of its own, and everything a user or a later run can see
// must be the same. Then Cancel, which only the batched operations have.
#include "core/services/AuditService.h"
#include "core/services/CrmService.h"
#include "core/services/OrgService.h"
#include "testlib/CrmReference.h"
#include "testlib/GatewayProxy.h"
#include "testlib/LocalBackend.h"
#include "testlib/TaskWait.h"
#include "testlib/TestContext.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One test member with its own TestContext. The constructor signs in and only records whether that
// worked, so a test has to check signedIn before it relies on the session. The services belong to
// the context, and a reference from crm() must not outlive this object.
struct Organisation
{
    explicit Organisation(LocalBackend &backend, const QString &role = u"owner"_s)
    {
        test = TestContext::forNewMember(backend, role);
        signedIn = test->signIn();
        id = test->orgId;
    }

    CrmService &crm() { return *(*test)->crm; }

    QString id;
    std::unique_ptr<TestContext> test;
    bool signedIn = false;
};

// The "[Crm]" lines written to the debug console while an instance lives.
class DiagnosticCapture
{
public:
    DiagnosticCapture()
    {
        // The target is set before the handler is installed, so that a message arriving straight
        // after the installation already has a list to go to.
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&DiagnosticCapture::handle);
    }
    ~DiagnosticCapture()
    {
        // The reverse of the constructor: the old handler comes back first, and only then does the
        // pointer to this object's list go.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines() const { return m_lines; }

private:
    // Static, because qInstallMessageHandler takes a plain function pointer without an object.
    // While a capture lives, messages without the "[Crm]" prefix are dropped, for nothing is
    // passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (s_lines && message.startsWith(u"[Crm]"_s))
            s_lines->append(message);
    }

    // The one link from the static handler to the living instance. Captures must not overlap: a
    // second one would redirect the lines, and its destructor would leave the first without a
    // target.
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// What a user or a later run can see of an organisation's CRM: its contacts newest first,
// without the columns that differ between two organisations anyway (id, org_id, created_at);
// its job records without theirs, an import's created contacts by their fingerprints alone;
// the messages of the local log.
QStringList visibleContacts(LocalBackend &backend, const QString &orgId)
{
    QStringList contacts;
    // Each contact is taken by value, since the loop erases columns from it. Rows become text so
    // that two organisations compare as plain string lists, where a failing QCOMPARE can name the
    // first index that differs.
    for (Json contact :
         backend.select(u"biz_contacts"_s, u"org_id=eq."_s + orgId + u"&order=created_at.desc"_s)) {
        for (const char *column : {"id", "org_id", "created_at"})
            contact.erase(column);
        contacts.append(QString::fromStdString(contact.dump()));
    }
    return contacts;
}

QStringList visibleJobs(LocalBackend &backend, const QString &orgId)
{
    QStringList jobs;
    for (Json job : backend.select(u"biz_crm_jobs"_s, u"org_id=eq."_s + orgId + u"&order=created_at.asc"_s)) {
        for (const char *column : {"id", "org_id", "created_at", "finished_at", "started_by"})
            job.erase(column);
        if (job["payload_json"].contains("created")) {
            // By reference, unlike the job itself: the ids must vanish from the job's own payload
            // before it is dumped. The test for "created" comes first because operator[] on a
            // missing key would add it.
            for (Json &created : job["payload_json"]["created"])
                created.erase("id");
        }
        jobs.append(QString::fromStdString(job.dump()));
    }
    return jobs;
}

QStringList logMessages(Organisation &org)
{
    QStringList messages;
    // Drops what stands before the first separator and keeps any later ones: "a · b · c" becomes
    // "b · c". A line without a separator becomes an empty string.
    for (const QString &line : (*org.test)->audit->lines())
        messages.append(line.section(u" · "_s, 1));
    return messages;
}

// The reference's values are the expected side of each comparison. A failing QCOMPARE normally
// returns from this function only: the test is marked as failed, but the caller's loop goes on to
// its next run.
void compareVisible(LocalBackend &backend, Organisation &reference, Organisation &batched)
{
    QCOMPARE(visibleContacts(backend, batched.id), visibleContacts(backend, reference.id));
    QCOMPARE(visibleJobs(backend, batched.id), visibleJobs(backend, reference.id));
    QCOMPARE(logMessages(batched), logMessages(reference));
}

// Either result or error is filled, never both. After a failed run, result keeps its default
// values, which both ways of ingesting then share.
struct IngestOutcome
{
    IngestResult result;
    QString error; // the run failed as a whole
    QStringList diagnostics;
};

// Runs one ingest by either way and reduces it to comparable values. A failed Result and a thrown
// exception both end up in error, so a run that breaks off is compared with the reference like any
// other instead of ending the test here.
IngestOutcome ingest(Organisation &org, const QList<PickedFile> &files, bool lineByLine)
{
    IngestOutcome outcome;
    // Lives from before the run starts until its lines have been copied below, so the diagnostics
    // belong to this run alone.
    DiagnosticCapture capture;
    try {
        const Result<IngestResult> result = lineByLine
            ? waitForTask(crmreference::ingestJsonlFilesLineByLine(org.test->context.get(), files))
            : waitForTask(org.crm().ingestJsonlFiles(files));
        if (result.isDone())
            outcome.result = result.value();
        else
            outcome.error = result.message();
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    outcome.diagnostics = capture.lines();
    return outcome;
}

struct ImportOutcome
{
    QString status; // "done", or the failure's text
    // Empty when the import succeeded, so that comparing two outcomes also compares whether there
    // was a failure at all, besides its kind.
    std::optional<FailureKind> failure;
    QStringList diagnostics;
};

// The CSV counterpart of ingest(). It catches nothing: failures are expected as a Result, whose
// message becomes the status and whose kind is kept beside it.
ImportOutcome importCsv(Organisation &org, const QString &text, bool rowByRow)
{
    ImportOutcome outcome;
    DiagnosticCapture capture;
    const Result<> result = rowByRow
        ? waitForTask(crmreference::importCsvTextRowByRow(org.test->context.get(), text))
        : waitForTask(org.crm().importCsvText(text));
    outcome.status = result.isDone() ? u"done"_s : result.message();
    if (result.isFailed())
        outcome.failure = result.kind();
    outcome.diagnostics = capture.lines();
    return outcome;
}

// Ends every line with a line feed, the last one too, so the results can be joined with + to
// longer files. The items are C strings; a NUL has to be written as a JSON escape within them.
QByteArray lines(std::initializer_list<const char *> list)
{
    QByteArray text;
    for (const char *line : list)
        text += QByteArray(line) + '\n';
    return text;
}

// A visitor's answer line: kiosk k, session s.
QByteArray answer(const char *visitor, const QByteArray &answerJson)
{
    return QByteArray(R"({"origin_user":")") + visitor + R"(","kiosk_id":"k","session_id":"s","answer":)"
        + answerJson + "}\n";
}

using Runs = QList<QList<PickedFile>>;

} // namespace

// QTest keeps the columns of its data tables as meta types, so addColumn and QFETCH need these
// declarations. They have to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Runs)
Q_DECLARE_METATYPE(BatchLimits)

class CrmBatchedWritesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests. They share this backend, yet do not see each other's rows,
    // because each test makes its own organisations and selects by org_id.
    void initTestCase() { m_backend = std::make_unique<LocalBackend>(LocalBackend::shared()); }
    void ingestAgreesWithLineByLine_data();
    void ingestAgreesWithLineByLine();
    void importAgreesWithRowByRow_data();
    void importAgreesWithRowByRow();
    void cancelStopsAfterTheBatchInFlight();
    void aBatchWhoseAnswerWasLostIsWrittenOnce_data();
    void aBatchWhoseAnswerWasLostIsWrittenOnce();

private:
    std::unique_ptr<LocalBackend> m_backend;
};

// No row states an expected result: the line-by-line reference supplies it at run time. A new case
// needs only its input, with values in the order of the columns below.
void CrmBatchedWritesTest::ingestAgreesWithLineByLine_data()
{
    QTest::addColumn<Json>("seed"); // contacts each organisation has before the first run
    QTest::addColumn<Runs>("runs");
    QTest::addColumn<BatchLimits>("limits");
    QTest::addColumn<QString>("role");
    // At most 3 lines a batch, and a size limit of 400 that short lines do not reach. Inputs of a
    // few lines are thus already cut into several batches.
    const BatchLimits small{3, 400};
    const QString owner = u"owner"_s;

    // Mixes CRLF and LF endings, blank lines, JSON that is no object, broken JSON, a missing
    // visitor or kiosk, numbers where text is usual, and consent given once as the text "true" and
    // once as the boolean. Some lines share a visitor, so one line's treatment can affect a later
    // one.
    const QByteArray edgeCases
        = "{\"origin_user\":\"v1\",\"kiosk_id\":\"k1\",\"session_id\":\"s\",\"answer\":{\"id\":\"q-name\","
          "\"field\":\"display_name\",\"value\":\"Ada\",\"bin\":\"mailing\"}}\r\n"
          "\r\n   \r\n"
          "{\"origin_user\":\"v1\",\"kiosk_id\":\"k1\",\"session_id\":\"s\",\"answer\":{\"id\":\"q-mail\","
          "\"field\":\"email\",\"value\":\"field@x.test\",\"email\":\"member@x.test\",\"bin\":\"waitlist\"}}"
          "\r\n"
          "{\"origin_user\":\"v1\",\"kiosk_id\":\"k1\",\"session_id\":\"s\",\"answer\":{\"id\":\"q-empty\","
          "\"display_name\":\"\"}}\n"
          "{\"kiosk_id\":\"k1\",\"answer\":{\"id\":\"q\",\"phone\":\"+15555550100\"}}\n"
          "{\"kiosk_id\":\"k1\",\"answer\":{\"id\":\"q2\",\"phone\":\"007\"}}\n"
          "[1,2]\n"
          "42\n"
          "{broken\n"
          "{\"origin_user\":\"nokiosk\",\"answer\":{\"id\":7,\"field\":\"phone\",\"value\":12}}\n"
          "{\"origin_user\":\"v2\",\"kiosk_id\":\"k\",\"answer\":{\"kind\":\"consent_offers\",\"granted\":"
          "\"true\"}}\n"
          "{\"origin_user\":\"v2\",\"kiosk_id\":\"k\",\"answer\":{\"kind\":\"consent_offers\",\"granted\":"
          "true}}\n"
          "{\"origin_user\":\"v3\",\"kiosk_id\":\"k\",\"bin\":\"line-bin\",\"display_name\":\"Top\","
          "\"answer\":{\"id\":\"q\",\"email\":\"v3@x.test\"}}\n"
          "{\"origin_user\":\"v4\",\"kiosk_id\":\"k\",\"display_name\":\"No answer object\",\"bin\":7}\n";
    // The same text runs under small and default limits, because an error at a batch boundary and
    // one within a batch show up in different rows.
    QTest::newRow("edge cases, small batches")
        << Json::array() << Runs{{{u"bins.jsonl"_s, edgeCases}}} << small << owner;
    QTest::newRow("edge cases, one batch")
        << Json::array() << Runs{{{u"bins.jsonl"_s, edgeCases}}} << BatchLimits{} << owner;

    const QByteArray first = answer("walker", R"({"id":"a","display_name":"Walker"})")
        + lines({R"({"kiosk_id":"k","answer":{"id":"x"}})", R"({"kiosk_id":"k","answer":{"id":"y"}})"})
        + answer("walker", R"({"id":"b","email":"w@x.test","bin":"waitlist"})")
        + lines({R"({"kiosk_id":"k","answer":{"id":"z"}})"}) + answer("walker", R"({"id":"c","phone":"1"})")
        + answer("other", R"({"id":"a","display_name":"Other"})");
    const QByteArray second = answer("walker", R"({"id":"d","display_name":"Walker Two"})")
        + answer("walker", R"({"id":"e","kind":"consent_offers","granted":true})");
    QTest::newRow("one visitor across batches and files")
        << Json::array() << Runs{{{u"a.jsonl"_s, first}, {u"b.jsonl"_s, second}}} << small << owner;

    // Both orders of consent and answer. With 3 lines a batch, c1 has both its lines in the first
    // batch, while c2's consent, the fourth line, falls into the second.
    const QByteArray consentThenAnswer = answer("c1", R"({"id":"c","kind":"consent_offers","granted":true})")
        + answer("c1", R"({"id":"m","email":"c1@x.test"})")
        + answer("c2", R"({"id":"m","email":"c2@x.test"})")
        + answer("c2", R"({"id":"c","kind":"consent_offers","granted":true})");
    QTest::newRow("consent followed by another answer")
        << Json::array() << Runs{{{u"c.jsonl"_s, consentThenAnswer}}} << small << owner;
    QTest::newRow("the same file twice in one run")
        << Json::array() << Runs{{{u"a.jsonl"_s, first}, {u"a copy.jsonl"_s, first}}} << small << owner;

    // Run 1 names the visitor; run 2 carries no name (the name stays); run 3 a new name.
    const QByteArray named = answer("returner", R"({"id":"n","display_name":"Returner"})");
    const QByteArray unnamed = answer("returner", R"({"id":"p","phone":"+4420","bin":"waitlist"})")
        + lines({R"({"kiosk_id":"k","answer":{"id":"anon"}})"});
    const QByteArray renamed = answer("returner", R"({"id":"n","display_name":"Returner Renamed"})");
    // The unnamed file runs again after the renaming, so a line without a name also meets a
    // contact whose name has changed since.
    QTest::newRow("a contact from an earlier run") << Json::array()
                                                   << Runs{{{u"1.jsonl"_s, named}},
                                                           {{u"2.jsonl"_s, unnamed}},
                                                           {{u"3.jsonl"_s, renamed}},
                                                           {{u"2.jsonl"_s, unnamed}}}
                                                   << small << owner;

    // Two contacts with the key that belongs to visitor "twin" at kiosk "k", the kiosk answer()
    // writes. The key alone then no longer picks out one row. Their org_id is missing here, as the
    // test sets it for each organisation.
    Json twins = Json::array();
    for (int i = 0; i < 2; ++i)
        twins.push_back({{"source", "kiosk"}, {"origin_key", "kiosk::k::twin"}, {"display_name", "Twin"}});
    // The first batch holds solo, twin, solo and the second twin, new: the doubled key comes up in
    // both, next to visitors whose key is unique.
    const QByteArray withTwins = answer("solo", R"({"id":"a","email":"s@x.test"})")
        + answer("twin", R"({"id":"a","email":"t@x.test"})") + answer("solo", R"({"id":"b","phone":"5"})")
        + answer("twin", R"({"id":"b","phone":"6"})") + answer("new", R"({"id":"a"})");
    QTest::newRow("two contacts share an origin key")
        << twins << Runs{{{u"t.jsonl"_s, withTwins}}} << small << owner;

    // The value alone has 3000 characters against a limit of 400, so this line cannot fit however
    // the batches are cut. Ordinary lines before and after it show whether the neighbours still
    // arrive.
    const QByteArray essay = R"({"id":"essay","value":")" + QByteArray(3000, 'x') + R"("})";
    const QByteArray longLine = answer("long", essay);
    QTest::newRow("a line longer than a batch")
        << Json::array()
        << Runs{{{u"l.jsonl"_s,
                  answer("long", R"({"id":"n","display_name":"Long"})") + longLine
                      + answer("after", R"({"id":"a"})")}}}
        << small << owner;

    // The database takes no NUL character: that line's write fails, the others' do not.
    const QByteArray refused = answer("ok1", R"({"id":"a"})")
        + answer("nul", R"({"id":"a","email":"a\u0000b"})") + answer("ok2", R"({"id":"a"})")
        + lines({R"({"kiosk_id":"k","display_name":"nul\u0000"})"}) + answer("ok3", R"({"id":"a"})");
    QTest::newRow("lines the backend refuses")
        << Json::array() << Runs{{{u"r.jsonl"_s, refused}}} << small << owner;
    QTest::newRow("lines the backend refuses, one batch")
        << Json::array() << Runs{{{u"r.jsonl"_s, refused}}} << BatchLimits{} << owner;

    // Employees write no contacts: every line is refused, as it is line by line.
    QTest::newRow("an employee's run")
        << Json::array() << Runs{{{u"a.jsonl"_s, first}}} << small << u"employee"_s;
    // One run with an empty list of files, not an empty list of runs: the test's loop still
    // executes once and compares the outcome.
    QTest::newRow("no files") << Json::array() << Runs{{}} << small << owner;
    // The byte 0xEB followed by a quotation mark is not valid UTF-8. A good file goes first, so
    // whatever happens to its lines when the second cannot be read is compared too.
    QTest::newRow("a file that is not text")
        << Json::array()
        << Runs{{{u"a.jsonl"_s, first}, {u"latin1.txt"_s, "{\"display_name\":\"Zo\xEB\"}\n"}}} << small
        << owner;
}

void CrmBatchedWritesTest::ingestAgreesWithLineByLine()
{
    QFETCH(Json, seed);
    QFETCH(Runs, runs);
    QFETCH(BatchLimits, limits);
    QFETCH(QString, role);
    Organisation reference(*m_backend, role);
    Organisation batched(*m_backend, role);
    QVERIFY(reference.signedIn && batched.signedIn);
    // Only the batched side gets the limits; the reference works through its lines one at a time.
    batched.crm().setBatchLimits(limits);
    for (Organisation *org : {&reference, &batched}) {
        if (seed.empty())
            continue;
        // A copy for each organisation, so that the fetched seed stays without an org_id and the
        // second pass starts from the same rows as the first.
        Json rows = seed;
        for (Json &row : rows)
            row["org_id"] = org->id.toStdString();
        m_backend->insert(u"biz_contacts"_s, rows);
    }

    // All runs of a row use the same two organisations, so a later run meets the contacts that
    // earlier ones left. Comparing after every run shows which one brought a difference.
    for (const QList<PickedFile> &files : std::as_const(runs)) {
        const IngestOutcome expected = ingest(reference, files, true);
        const IngestOutcome actual = ingest(batched, files, false);
        QCOMPARE(actual.error, expected.error);
        QCOMPARE(actual.result.imported, expected.result.imported);
        QCOMPARE(actual.result.skipped, expected.result.skipped);
        QCOMPARE(actual.result.message, expected.result.message);
        // Compared with a constant: no cancel flag was passed, so the batched run has no reason to
        // report a cancellation.
        QCOMPARE(actual.result.cancelled, false);
        QCOMPARE(actual.diagnostics, expected.diagnostics);
        compareVisible(*m_backend, reference, batched);
    }
}

void CrmBatchedWritesTest::importAgreesWithRowByRow_data()
{
    QTest::addColumn<QStringList>("texts"); // one import each, in order
    QTest::addColumn<BatchLimits>("limits");
    const BatchLimits small{3, 200};
    // Covers a comma within quotes, a leading apostrophe, a quoted number with leading zeros, an
    // empty line and a row with nothing but empty cells.
    const QString windows = u"Name,Phone,Email\r\n"
                            "Ada Lovelace,007,ada@x.test\r\n"
                            "\"Doe, Jane\",+15555550100,jane@x.test\r\n"
                            "\r\n"
                            "'=cmd,\"007\",\r\n"
                            ",,\r\n"_s;
    QTest::newRow("CRLF, rows without values") << QStringList{windows} << small;
    QTest::newRow("CRLF, one batch") << QStringList{windows} << BatchLimits{};
    // After the header, four records cover seven physical lines, so a batch must be cut between
    // records and not at line feeds. The header also has both display_name and name, filled
    // differently from row to row.
    QTest::newRow("quoted line breaks")
        << QStringList{u"display_name,name,phone\n\"Ada\nLovelace\",x,1\n,\"Only\r\nName\",\"2\n\"\n , ,\nlast,,\n"_s}
        << small;
    QTest::newRow("bare and quoted null")
        << QStringList{u"name,phone,email\nnull,\"null\",a@x.test\n\"null\",null,null\nnull,,\n"_s} << small;
    QString many = u"name,email\n"_s;
    // Eleven rows at 3 a batch make batches of 3, 3, 3 and 2, so the last one is not full. Both %1
    // in the text take the same number.
    for (int i = 0; i < 11; ++i)
        many += QStringLiteral("Person %1,p%1@x.test\n").arg(i);
    QTest::newRow("many batches, imported twice") << QStringList{many, many} << small;
    QTest::newRow("a row longer than a batch")
        << QStringList{u"name\nshort\n"_s + QString(500, u'x') + u"\nafter\n"_s} << small;
    QTest::newRow("header only, then nothing") << QStringList{u"name,email\n"_s, QString()} << small;
    // The database takes no NUL character: the import stops at that row.
    QString failing = u"name\n"_s;
    // The bad row is the sixth, at index 5. In batches of 3 it ends the second batch, so rows 3
    // and 4 share a batch with it and rows 6 and 7 come after it. The _s literal knows its length,
    // so the NUL does not cut the text short.
    for (int i = 0; i < 8; ++i)
        failing += i == 5 ? u"Bad\u0000Row\n"_s : QStringLiteral("Row %1\n").arg(i);
    QTest::newRow("a failing row in a later batch") << QStringList{failing} << small;
    QTest::newRow("a failing row, one batch") << QStringList{failing} << BatchLimits{};
}

void CrmBatchedWritesTest::importAgreesWithRowByRow()
{
    QFETCH(QStringList, texts);
    QFETCH(BatchLimits, limits);
    Organisation reference(*m_backend);
    Organisation batched(*m_backend);
    QVERIFY(reference.signedIn && batched.signedIn);
    batched.crm().setBatchLimits(limits);
    // A failed import is an outcome to compare as well: its text, kind and diagnostics must agree,
    // and so must the rows that were written before it stopped.
    for (const QString &text : std::as_const(texts)) {
        const ImportOutcome expected = importCsv(reference, text, true);
        const ImportOutcome actual = importCsv(batched, text, false);
        QCOMPARE(actual.status, expected.status);
        QCOMPARE(actual.failure, expected.failure);
        QCOMPARE(actual.diagnostics, expected.diagnostics);
        compareVisible(*m_backend, reference, batched);
    }
}

void CrmBatchedWritesTest::cancelStopsAfterTheBatchInFlight()
{
    Organisation org(*m_backend);
    QVERIFY(org.signedIn);
    // The size limit is far out of reach, so the count of 4 alone decides where a batch ends. The
    // totals below follow from it.
    org.crm().setBatchLimits({4, 100000});

    // Cancel while the first batch is written: it completes, nothing after it is read.
    QByteArray bins;
    for (int i = 0; i < 10; ++i)
        bins += QStringLiteral("{\"kiosk_id\":\"k\",\"answer\":{\"id\":\"q%1\"}}\n").arg(i).toUtf8();
    // An eleventh line that is no object. It makes the total 11, and since it lies beyond the
    // first batch, the skipped count must stay 0.
    bins += "[1]\n";
    CancelFlag cancel;
    // A report of 0 done does not cancel; the first one above 0 does, after the first batch. The
    // flag is captured by reference, so the same callback also serves the CSV import further down.
    const auto cancelAfterFirstBatch = [&](qint64 done, qint64) {
        if (done > 0)
            cancel.cancel();
    };
    const IngestResult ingest
        = waitForTask(org.crm().ingestJsonlFiles({{u"bins.jsonl"_s, bins}}, cancelAfterFirstBatch, cancel))
              .value();
    // A cancelled ingest still yields a value, with the cancelled flag and its counts, whereas the
    // cancelled import below is a failed Result of kind Cancelled.
    QVERIFY(ingest.cancelled);
    QCOMPARE(ingest.imported, 4);
    QCOMPARE(ingest.skipped, 0);
    QCOMPARE(ingest.message, u"Ingest cancelled after 4 of 11 lines: ingested 4 row(s), skipped 0"_s);
    QCOMPARE(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id).size(), 4u);

    QString csv = u"name\n"_s;
    for (int i = 0; i < 10; ++i)
        csv += QStringLiteral("Row %1\n").arg(i);
    // A fresh flag, since the old one is already cancelled and would stop the import before its
    // first batch.
    cancel = CancelFlag();
    const Result<> import = waitForTask(org.crm().importCsvText(csv, cancelAfterFirstBatch, cancel));
    QCOMPARE(import, Result<>::failed(FailureKind::Cancelled, u"CSV import cancelled after 4 of 10 rows"_s));
    // The 4 contacts from the ingest plus the 4 imported rows. The third operation must leave this
    // number as it is.
    QCOMPARE(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id).size(), 8u);

    // Cancelled before the first batch: nothing is written, and the record says so.
    cancel = CancelFlag();
    cancel.cancel();
    const IngestResult none
        = waitForTask(org.crm().ingestJsonlFiles({{u"bins.jsonl"_s, bins}}, {}, cancel)).value();
    QCOMPARE(none.message, u"Ingest cancelled after 0 of 11 lines: ingested 0 row(s), skipped 0"_s);
    QCOMPARE(m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + org.id).size(), 8u);

    const Json jobs
        = m_backend->select(u"biz_crm_jobs"_s, u"org_id=eq."_s + org.id + u"&order=created_at.asc"_s);
    QCOMPARE(jobs.size(), 3u);
    for (const Json &job : jobs)
        QCOMPARE(memberText(job, "status"), u"cancelled"_s);
    QCOMPARE(jobs[0]["result_json"]["imported"].get<int>(), 4);
    QCOMPARE(jobs[0]["result_json"]["skipped"].get<int>(), 0);
    // The whole object is compared as text, so an import's record may hold no key besides
    // imported.
    QCOMPARE(QString::fromStdString(jobs[1]["result_json"].dump()), uR"({"imported":4})"_s);
    QCOMPARE(jobs[2]["result_json"]["imported"].get<int>(), 0);
    // The log has the newest message first, the reverse of the jobs' order above. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(logMessages(org), (QStringList{none.message, import.message(), ingest.message}));
}

// Without a GUI, the test still gets a QCoreApplication and thereby the event loop that the
// awaited requests need.
QTEST_GUILESS_MAIN(CrmBatchedWritesTest)
void CrmBatchedWritesTest::aBatchWhoseAnswerWasLostIsWrittenOnce_data()
{
    QTest::addColumn<bool>("csv");
    QTest::newRow("ingest") << false;
    QTest::newRow("CSV import") << true;
}

// The batch reaches the backend and is committed, but its answer never comes back: the client
// cannot tell and sends it again. Ten contacts without an origin key would then be twenty.
void CrmBatchedWritesTest::aBatchWhoseAnswerWasLostIsWrittenOnce()
{
    QFETCH(bool, csv);
    GatewayProxy gateway(m_backend->url());
    // The client talks to the backend through the gateway, while contacts() below asks the backend
    // directly. The test can thus see committed rows whose answer the client has not received.
    const auto test = TestContext::forNewMemberThrough(*m_backend, gateway.url());
    const QString orgId = test->orgId;
    QVERIFY(test->signIn());

    QString text = u"name\n"_s;
    QByteArray bin;
    for (int i = 0; i < 10; ++i) {
        text += QStringLiteral("Person %1\n").arg(i);
        bin += QStringLiteral(R"({"answer":{"id":"q%1","field":"display_name","value":"V%1"}})"
                              "\n")
                   .arg(i)
                   .toUtf8();
    }
    const QList<PickedFile> files{{u"bins.jsonl"_s, bin}};
    const auto contacts
        = [&] { return m_backend->select(u"biz_contacts"_s, u"org_id=eq."_s + orgId).size(); };

    CrmService &crm = *(*test)->crm;
    std::optional<Result<>> imported;
    std::optional<Result<IngestResult>> ingested;
    // The coroutine reaches its captures through the lambda object, so run has to outlive the
    // task. Declared before running, it is destroyed after it.
    const auto run = [&]() -> QCoro::Task<> {
        if (csv)
            imported = co_await crm.importCsvText(text);
        else
            ingested = co_await crm.ingestJsonlFiles(files);
    };
    // The import opens its job first: the answer it loses is the batch's.
    if (csv)
        gateway.inject(GatewayProxy::Fault::DropAnswer, "POST", u"/rest/v1/rpc/biz_crm_import_contacts"_s);
    else
        gateway.holdAnswers();
    // A QCoro task starts at once and runs to its first suspension, which is why the gateway is
    // prepared beforehand. The results arrive in the two optionals, so the test can act while the
    // request is still open.
    QCoro::Task<> running = run();
    QTRY_COMPARE_WITH_TIMEOUT(contacts(), 10u, 15000); // committed; its answer is held or cut off
    if (!csv) {
        // The failure is set before the held answers are released; in the other order an answer
        // could still reach the client, and nothing would be sent again.
        gateway.setFailure(0); // cuts the connection: the answer is lost
        gateway.releaseAnswers();
    }
    QTRY_VERIFY_WITH_TIMEOUT(imported || ingested, 30000);
    // Shows that the import's answer really was dropped, once. The ingest uses the holding gateway
    // instead of an injected fault, so its count is 0.
    QCOMPARE(gateway.firedFaults(), csv ? 1 : 0);

    if (csv) {
        QVERIFY2(imported->isDone(), qPrintable(imported->message()));
    } else {
        QVERIFY2(ingested->isDone(), qPrintable(ingested->message()));
        // The repeated batch must count once in the report too: 10 rows, with none of them
        // reported as skipped.
        QCOMPARE(ingested->value().message, u"Ingested 10 row(s), skipped 0"_s);
    }
    QCOMPARE(contacts(), 10u);
}

#include "CrmBatchedWritesTest.moc"
