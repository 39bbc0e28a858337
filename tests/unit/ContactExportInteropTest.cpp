#include "core/formats/ContactFiles.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The exported files as other programs read them: the CSV through Python's csv module, the
// vCard file through vobject (Debian's python3-vobject), by tests/tools/check_contact_exports.py.
class ContactExportInteropTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void otherProgramsReadTheExports();
    void checkerCatchesARunnableCell();

private:
    // Exit code of the checker, with its findings printed.
    int check(const QByteArray &csvBytes, const QByteArray &vcardBytes, const Json &contacts);

    QString m_python;
    QString m_script;
    QTemporaryDir m_dir;
};

void ContactExportInteropTest::initTestCase()
{
    // Debian's interpreter, which has the packaged vobject module.
    m_python = QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s});
    QVERIFY2(!m_python.isEmpty(), "python3 is missing: run scripts/bootstrap");
    m_script = qEnvironmentVariable("KESTRIN_SOURCE_DIR") + u"/tests/tools/check_contact_exports.py"_s;
    QVERIFY2(QFile::exists(m_script), qPrintable(m_script));
    QProcess probe;
    probe.start(m_python, {u"-c"_s, u"import vobject"_s});
    QVERIFY(probe.waitForFinished());
    QVERIFY2(probe.exitCode() == 0, "python3-vobject is missing: run scripts/bootstrap");
    QVERIFY(m_dir.isValid());
}

int ContactExportInteropTest::check(const QByteArray &csvBytes, const QByteArray &vcardBytes,
                                    const Json &contacts)
{
    const auto write = [this](const QString &name, const QByteArray &bytes) {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    };
    QProcess checker;
    checker.setProcessChannelMode(QProcess::MergedChannels);
    checker.start(m_python,
                  {m_script, write(u"export.csv"_s, csvBytes), write(u"export.vcf"_s, vcardBytes),
                   write(u"expected.json"_s, QByteArray::fromStdString(contacts.dump()))});
    if (!checker.waitForFinished(60000))
        return -1;
    const QByteArray output = checker.readAll();
    if (!output.isEmpty())
        qInfo().noquote() << QString::fromUtf8(output);
    return checker.exitCode();
}

void ContactExportInteropTest::otherProgramsReadTheExports()
{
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
    });
    QList<RowMap> rows;
    for (const Json &contact : contacts)
        rows.append(contact);
    QCOMPARE(
        check(contactfiles::csvExportText(rows).toUtf8(), contactfiles::vcardText(rows).toUtf8(), contacts),
        0);
}

// The checker is a real check: a cell written without the guard is reported.
void ContactExportInteropTest::checkerCatchesARunnableCell()
{
    const Json contacts = Json::array({{{"display_name", "=1+1"}}});
    const QByteArray unguarded = "id,display_name,phone,email,source,offers_opt_in,origin_key\r\n"
                                 "null,=1+1,null,null,null,null,null";
    QCOMPARE(check(unguarded, contactfiles::vcardText({contacts[0]}).toUtf8(), contacts), 1);
    const QByteArray brokenCard = "BEGIN:VCARD\nVERSION:4.0\nFN:=1+1\nsecond line\nEND:VCARD\n";
    QCOMPARE(check(contactfiles::csvExportText({contacts[0]}).toUtf8(), brokenCard, contacts), 1);
}

QTEST_GUILESS_MAIN(ContactExportInteropTest)
#include "ContactExportInteropTest.moc"
