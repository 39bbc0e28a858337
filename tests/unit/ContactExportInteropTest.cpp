/*
 * Exports contacts with the contactfiles functions and lets an external Python script read the
 * files and compare them with the contacts as JSON. initTestCase finds the interpreter and the
 * script and tries the vobject import, and check() relies on the paths it stored. One test expects
 * exit code 0 for real exports; the other passes damaged files and expects 1, which shows that a
 * pass means something.
 */
#include "core/formats/ContactFiles.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The exported files as other programs read them: the CSV through Python's csv module, the
// vCard 4.0 and 3.0 files through vobject (Debian's python3-vobject), by
// tests/tools/check_contact_exports.py.
class ContactExportInteropTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void otherProgramsReadTheExports();
    void checkerCatchesARunnableCell();

private:
    // Exit code of the checker, with its findings printed.
    int check(const QByteArray &csvBytes, const QByteArray &vcardBytes, const Json &contacts,
              const QByteArray &vcard3Bytes = {});

    QString m_python;
    QString m_script;
    // Holds the files of each check under fixed names, so a later check overwrites those of the
    // one before. The folder is removed with the test object.
    QTemporaryDir m_dir;
};

void ContactExportInteropTest::initTestCase()
{
    // Debian's interpreter, which has the packaged vobject module.
    m_python = QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s});
    // A failure in initTestCase keeps the test functions from running, so a missing tool shows up
    // as one clear message.
    QVERIFY2(!m_python.isEmpty(), "python3 is missing: run scripts/bootstrap");
    m_script = qEnvironmentVariable("KESTRIN_SOURCE_DIR") + u"/tests/tools/check_contact_exports.py"_s;
    QVERIFY2(QFile::exists(m_script), qPrintable(m_script));
    QProcess probe;
    probe.start(m_python, {u"-c"_s, u"import vobject"_s});
    QVERIFY(probe.waitForFinished());
    QVERIFY2(probe.exitCode() == 0, "python3-vobject is missing: run scripts/bootstrap");
    QVERIFY(m_dir.isValid());
}

// Writes the inputs into m_dir, runs the script on them and returns its exit code, or -1 when it
// does not finish within a minute. The tests compare with exactly 0 or 1, so a timeout passes
// neither kind of check.
int ContactExportInteropTest::check(const QByteArray &csvBytes, const QByteArray &vcardBytes,
                                    const Json &contacts, const QByteArray &vcard3Bytes)
{
    const auto write = [this](const QString &name, const QByteArray &bytes) {
        QFile file(m_dir.filePath(name));
        // QVERIFY cannot be used here, as it returns without a value and this lambda returns a
        // file name; qFatal ends the run instead.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    };
    QProcess checker;
    checker.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{m_script, write(u"export.csv"_s, csvBytes), write(u"export.vcf"_s, vcardBytes),
                          write(u"expected.json"_s, QByteArray::fromStdString(contacts.dump()))};
    // The test is for null, not empty: the default argument is null and leaves the vCard 3.0 file
    // out, while empty but non-null bytes would still be written and checked.
    if (!vcard3Bytes.isNull())
        arguments.append(write(u"export3.vcf"_s, vcard3Bytes));
    checker.start(m_python, arguments);
    if (!checker.waitForFinished(60000))
        return -1;
    const QByteArray output = checker.readAll();
    if (!output.isEmpty())
        qInfo().noquote() << QString::fromUtf8(output);
    return checker.exitCode();
}

void ContactExportInteropTest::otherProgramsReadTheExports()
{
    // Mixes the cases that tend to break between programs: separators, quotes and backslashes in a
    // name, texts that a spreadsheet would run as formulas, line breaks, a leading tab, non-ASCII
    // text, ids as text and as numbers, and members that are null, empty or absent.
    const Json contacts = Json::array({
        {{"id", "8f0c6c1e-1b7a-4d59-9a8e-000000000001"},
         {"display_name", "Doe, Jane; \"JJ\" \\ Sr."},
         {"phone", "+1 (555) 555-0100"},
         {"email", "jane@x.test"},
         {"source", "csv_import"},
         {"offers_opt_in", true},
         {"origin_key", nullptr}},
        {{"id", 2},
         {"display_name", "=HYPERLINK(\"http://evil.test\",\"click\")"},
         {"phone", "+15555550100"},
         {"email", "@evil"},
         {"source", "kiosk"},
         {"offers_opt_in", false},
         {"origin_key", "kiosk::k1::u1"}},
        {{"id", 3}, {"display_name", "Ada\nLovelace"}, {"phone", "-1+2"}, {"email", ""}},
        {{"id", 4}, {"phone", "007"}, {"email", "zoë@łódź.test"}, {"display_name", "\tTabbed 東京"}},
        {{"id", 5}},
        // Long enough to fold in vCard 3.0, with escapes and multi-octet characters near the cuts.
        {{"id", 6},
         {"display_name",
          "Zoë Łukasiewicz-Ørsted, Ph.D.; \\ Société Générale de Café Crème\nÉtage 東京都千代田区 😀"},
         {"phone", "+1 555 0100,,12"},
         {"email", "zoë.łukasiewicz-ørsted@société-générale-de-café-crème.example.test"}},
    });
    // The exporters take rows, while the script gets the original JSON array, so both sides start
    // from the same data.
    QList<RowMap> rows;
    for (const Json &contact : contacts)
        rows.append(contact);
    QCOMPARE(check(contactfiles::csvExportText(rows).toUtf8(), contactfiles::vcardText(rows).toUtf8(),
                   contacts, contactfiles::vcard3Bytes(rows)),
             0);
}

// The checker is a real check: a cell written without the guard is reported.
void ContactExportInteropTest::checkerCatchesARunnableCell()
{
    const Json contacts = Json::array({{{"display_name", "=1+1"}}});
    // The same header and the word null for missing values as in a real export; what differs is
    // the name, which lacks the apostrophe in front of the equals sign.
    const QByteArray unguarded = "id,display_name,phone,email,source,offers_opt_in,origin_key\r\n"
                                 "null,=1+1,null,null,null,null,null";
    // The card comes from the exporter, so the CSV cell is what the script has to object to.
    QCOMPARE(check(unguarded, contactfiles::vcardText({contacts[0]}).toUtf8(), contacts), 1);
    // The line break in the name is written raw instead of as a backslash and n, which leaves
    // "second line" as a line without a property name.
    const QByteArray brokenCard = "BEGIN:VCARD\nVERSION:4.0\nFN:=1+1\nsecond line\nEND:VCARD\n";
    QCOMPARE(check(contactfiles::csvExportText({contacts[0]}).toUtf8(), brokenCard, contacts), 1);
    // vCard 3.0: a line ended by a bare line feed, and a line longer than 75 octets.
    const QByteArray csvText = contactfiles::csvExportText({contacts[0]}).toUtf8();
    const QByteArray cardV4 = contactfiles::vcardText({contacts[0]}).toUtf8();
    // The same CSV and 4.0 card pass with an exported 3.0 card, so the failure expected next must
    // come from the 3.0 bytes.
    QCOMPARE(check(csvText, cardV4, contacts, contactfiles::vcard3Bytes({contacts[0]})), 0);
    QCOMPARE(check(csvText, cardV4, contacts,
                   "BEGIN:VCARD\r\nVERSION:3.0\nFN:=1+1\r\nN:=1+1;;;;\r\nEND:VCARD\r\n"),
             1);
    const Json longName = Json::array({{{"display_name", std::string(80, 'a')}}});
    const QByteArray unfolded = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + QByteArray(80, 'a')
        + "\r\nN:" + QByteArray(80, 'a') + ";;;;\r\nEND:VCARD\r\n";
    QCOMPARE(check(contactfiles::csvExportText({longName[0]}).toUtf8(),
                   contactfiles::vcardText({longName[0]}).toUtf8(), longName, unfolded),
             1);
    // The exporter's own card for the same long name passes, so the length of the name alone is no
    // finding.
    QCOMPARE(check(contactfiles::csvExportText({longName[0]}).toUtf8(),
                   contactfiles::vcardText({longName[0]}).toUtf8(), longName,
                   contactfiles::vcard3Bytes({longName[0]})),
             0);
}

QTEST_GUILESS_MAIN(ContactExportInteropTest)
#include "ContactExportInteropTest.moc"
