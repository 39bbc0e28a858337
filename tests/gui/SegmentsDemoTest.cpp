/*
 * Takes one SegmentsScreen through a whole working session on a privately started demo backend:
 * ingest, CSV import, two exports, then a drain of the outbox. The steps build on each other. The
 * ingest gives Mia the phone number that the exports must contain, and the audit log checked last
 * must hold one entry per action, so a step cannot be moved or dropped alone. Files and save paths
 * are queued on the test context before the click that asks for them, and results are awaited
 * because the screen works asynchronously.
 */
#include "core/services/AuditService.h"
#include "core/services/OrgService.h"
#include "gui/screens/SegmentsScreen.h"
#include "gui/widgets/BottomPanel.h"
#include "testlib/LocalBackend.h"
#include "testlib/TestContext.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Used twice, to choose the active organisation and to filter the direct backend query, so that
// both look at the same contacts.
const QString demoOrg = u"a0000000-0000-4000-8000-00000000000a"_s;

// Matches the accessible name as well as the text, which lets the same helper find a segment line
// such as "Hot leads". Callers click the result at once, so the text must match exactly.
QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>()) {
        if (candidate->text() == text || candidate->accessibleName() == text)
            return candidate;
    }
    return nullptr;
}

// Gives one "name=count" entry per segment line, for example "Mailing=2", so that a single
// comparison covers names, counts and order.
QStringList segmentTexts(QWidget *root)
{
    QStringList texts;
    for (QPushButton *line : root->findChildren<QPushButton *>(u"segmentLine"_s)) {
        texts.append(line->findChild<QLabel *>(u"segmentName"_s)->text() + u'='
                     + line->findChild<QLabel *>(u"segmentCount"_s)->text());
    }
    return texts;
}

// A missing label, a hidden one and an empty one all give an empty string.
QString labelText(QWidget *root, const QString &objectName)
{
    auto *label = root->findChild<QLabel *>(objectName);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

} // namespace

// The Segments tab end to end on the demo data, as an administrator uses it: a kiosk bin file
// ingested, a CSV saved on Windows imported, a segment exported in both formats (read back by
// tests/tools/check_contact_exports.py), the outbox drained. A private stand-in keeps the
// shared demo data as it is.
class SegmentsDemoTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void walkThrough();
};

void SegmentsDemoTest::walkThrough()
{
    const auto backend = LocalBackend::startPrivate(true);
    const auto test = TestContext::forBackend(*backend);
    QVERIFY(test->signIn(u"owner@kestrin.demo"_s, u"kestrin-demo"_s));
    (*test)->org->setActiveOrg(demoOrg);
    QCOMPARE((*test)->org->activeOrgId(), demoOrg);

    QWidget window;
    window.resize(1000, 800);
    auto *screen = new SegmentsScreen(**test, &window);
    screen->resize(window.size());
    window.show();
    // The counts arrive after the screen is shown, hence the retrying comparison.
    QTRY_COMPARE(segmentTexts(screen),
                 (QStringList{u"Offer responders=3"_s, u"Kiosk walk-ins=5"_s, u"Waitlist=1"_s, u"Mailing=2"_s,
                              u"Hot leads=3"_s}));
    QCOMPARE(labelText(screen, u"pendingText"_s), u"CRM outbox pending: 3"_s);

    // A bin file as the front counter kiosk writes it: a known visitor answers again (an
    // update that moves them to the waitlist), a new one gives name and e-mail.
    const QByteArray bins
        = "{\"origin_user\":\"v-101\",\"kiosk_id\":\"f1000000-0000-4000-8000-000000000001\",\"session_id\":"
          "\"s-9\","
          "\"answer\":{\"id\":\"q3\",\"field\":\"phone\",\"value\":\"+1 555 0199\",\"bin\":\"waitlist\"}}\r\n"
          "{\"origin_user\":\"v-201\",\"kiosk_id\":\"f1000000-0000-4000-8000-000000000001\",\"session_id\":"
          "\"s-10\","
          "\"answer\":{\"id\":\"q0\",\"field\":\"display_name\",\"value\":\"Ava "
          "Stone\",\"bin\":\"mailing\"}}\r\n"
          "{\"origin_user\":\"v-201\",\"kiosk_id\":\"f1000000-0000-4000-8000-000000000001\",\"session_id\":"
          "\"s-10\","
          "\"answer\":{\"id\":\"q1\",\"field\":\"email\",\"value\":\"ava@example.com\",\"bin\":\"mailing\"}}"
          "\r\n";
    test->fileDialogs->nextFiles.append(QList<PickedFile>{{u"front_counter.jsonl"_s, bins}});
    button(screen, u"Ingest bin JSONL files"_s)->click();
    // Three lines give three ingested rows although they come from two visitors: v-201 answers
    // twice.
    QTRY_COMPARE(labelText(screen, u"statusText"_s), u"Ingested 3 row(s), skipped 0"_s);
    QTRY_VERIFY(segmentTexts(screen).contains(u"Waitlist=2"_s));
    QVERIFY(segmentTexts(screen).contains(u"Mailing=2"_s)); // Mia left it, Ava joined
    // Five becomes six: v-201 is new, while v-101 was already counted.
    QVERIFY(segmentTexts(screen).contains(u"Kiosk walk-ins=6"_s));

    // A CSV saved on Windows, e-mail in the last column.
    const QByteArray csv = "Name,Phone,Email\r\n\"Berg, Astrid\",+46 8 555 0100,astrid@example.com\r\n"
                           "Omar Haddad,007,omar@example.com\r\n";
    test->fileDialogs->nextFiles.append(QList<PickedFile>{{u"contacts.csv"_s, csv}});
    button(screen, u"Import contacts CSV"_s)->click();
    QTRY_COMPARE(labelText(screen, u"statusText"_s), u"CSV imported"_s);
    // Finding the row by 007 shows that the phone stays text; read as a number it would lose its
    // zeros.
    const Json imported = backend->select(
        u"biz_contacts"_s, u"org_id=eq."_s + demoOrg + u"&source=eq.csv_import&phone=eq.007"_s);
    QCOMPARE(imported.size(), 1u);
    // A carriage return left over from the CRLF line end would make this comparison fail.
    QCOMPARE(memberText(imported[0], "email"), u"omar@example.com"_s);

    // "Hot leads": Mia and Iris. Both exports through the save dialog.
    button(screen, u"Hot leads"_s)->click();
    BottomPanel *panel = nullptr;
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    QCOMPARE(panel->findChild<QLabel *>(u"segmentPanelTitle"_s)->text(), u"Hot leads (2)"_s);
    const QString csvPath = test->folder.filePath(u"hot.csv"_s);
    const QString vcardPath = test->folder.filePath(u"hot.vcf"_s);
    test->fileDialogs->nextSavePaths.append(csvPath);
    button(panel, u"Export CSV"_s)->click();
    // An export closes its panel, so the old pointer is finished with and the second export has to
    // open a new one.
    QTRY_VERIFY(!window.findChild<BottomPanel *>());
    button(screen, u"Hot leads"_s)->click();
    QTRY_VERIFY((panel = window.findChild<BottomPanel *>()));
    test->fileDialogs->nextSavePaths.append(vcardPath);
    button(panel, u"Export vCard"_s)->click();
    QTRY_VERIFY(!window.findChild<BottomPanel *>());

    // Mia's phone is the one ingested above, and Iris has none, so the exports are also checked
    // with an absent value.
    const Json expected = Json::array({
        {{"display_name", "Mia Marsh"}, {"phone", "+1 555 0199"}, {"email", "mia@example.com"}},
        {{"display_name", "Iris Vale"}, {"phone", nullptr}, {"email", "iris@example.com"}},
    });
    QFile expectedFile(test->folder.filePath(u"expected.json"_s));
    QVERIFY(expectedFile.open(QIODevice::WriteOnly));
    expectedFile.write(QByteArray::fromStdString(expected.dump()));
    // Closing writes out the buffered bytes before the checker process reads the file.
    expectedFile.close();
    QProcess checker;
    // Error output joins standard output, so the failure message below shows both.
    checker.setProcessChannelMode(QProcess::MergedChannels);
    checker.start(QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s}),
                  {qEnvironmentVariable("KESTRIN_SOURCE_DIR") + u"/tests/tools/check_contact_exports.py"_s,
                   csvPath, vcardPath, expectedFile.fileName()});
    // Also false when the process could not be started, for instance because no python3 was found.
    QVERIFY(checker.waitForFinished(60000));
    QVERIFY2(checker.exitCode() == 0, checker.readAll().constData());

    button(screen, u"Drain outbox"_s)->click();
    // The three rows pending at the start are still all there are: neither ingest nor import added
    // one.
    QTRY_COMPARE(labelText(screen, u"statusText"_s), u"Drained 3"_s);
    QTRY_COMPARE(labelText(screen, u"pendingText"_s), u"CRM outbox pending: 0"_s);

    QStringList log;
    // Drops what stands before the first separator of each line and compares the rest. The log
    // runs newest first, so the drain leads the expected list.
    for (const QString &line : (*test)->audit->lines())
        log.append(line.section(u" · "_s, 1));
    QCOMPARE(log,
             (QStringList{u"Drained 3 CRM outbox rows"_s, u"Exported vCard (2)"_s, u"Exported CSV (2 rows)"_s,
                          u"CSV import 2 contacts"_s, u"Ingested 3 row(s), skipped 0"_s}));
}

QTEST_MAIN(SegmentsDemoTest)
#include "SegmentsDemoTest.moc"
