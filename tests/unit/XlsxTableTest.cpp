/*
 * Writes tables to real .xlsx files and has XlsxChecker read them back against an expected sheet,
 * so the file on disk is tested rather than the writer's own state. Rows go into an XlsxTable, its
 * toBytes() into writeFile(), and the returned path into findings(), where an empty string stands
 * for agreement. One test hands the checker a workbook that is wrong on purpose, which shows that
 * an empty result means something. Column widths and refused tables are checked on the table
 * itself, without the checker. initTestCase() has to pass first, because the workbook tests share
 * the checker and the directory.
 */
#include "core/formats/XlsxTable.h"
#include "testlib/XlsxChecker.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Workbooks as a spreadsheet program reads them (see XlsxChecker): every cell and its type.
class XlsxTableTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyValueReadsBackAsTheTextItIs();
    void checkerCatchesAConvertedCell();
    void columnWidths_data();
    void columnWidths();
    void refusedTables_data();
    void refusedTables();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);

    // Also supplies the Python interpreter with which checkerCatchesAConvertedCell() builds its
    // workbook.
    XlsxChecker m_checker;
    // Deletes the directory and the workbooks in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

void XlsxTableTest::initTestCase()
{
    // What is missing doubles as the failure message. When initTestCase() fails, Qt Test runs none
    // of the other test functions, so one clear message replaces a row of failures that follow
    // from it.
    QVERIFY2(m_checker.missing().isEmpty(), qPrintable(m_checker.missing()));
    QVERIFY(m_dir.isValid());
}

// Puts the bytes in the temporary directory under this name and returns the full path. WriteOnly
// truncates, so using a name twice replaces the earlier file.
QString XlsxTableTest::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    // A short write counts as a failure just like a failed open. qFatal() ends the whole run; the
    // QVERIFY macros leave by a plain return, which does not fit a function that returns a string.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    // The file is still open here. Its destructor flushes and closes it on the way out, so the
    // caller gets the path of a complete file.
    return file.fileName();
}

void XlsxTableTest::everyValueReadsBackAsTheTextItIs()
{
    // What a spreadsheet would turn into a number, a date, a boolean or a formula, and text
    // that the file format itself has to escape.
    const Json contacts = Json::array({
        {{"id", "8f0c6c1e-1b7a-4d59-9a8e-000000000001"},
         {"display_name", "Doe, Jane; \"JJ\" <b>&amp;</b>"},
         {"phone", "0123456789"},
         {"email", "jane@x.test"},
         {"source", "csv_import"},
         {"offers_opt_in", true},
         {"origin_key", nullptr}},
        {{"id", 2},
         {"display_name", "=HYPERLINK(\"http://evil.test\",\"click\")"},
         {"phone", "+447700900123"},
         {"email", "@evil"},
         {"source", "-1+2"},
         {"offers_opt_in", false},
         {"origin_key", "kiosk::k1::u1"}},
        {{"id", 3}, {"display_name", "Ada\nLovelace"}, {"phone", "007"}, {"email", ""}, {"source", "1e5"}},
        {{"id", 4},
         {"display_name", "  padded  "},
         {"phone", "2026-12-15"},
         {"email", "zoë@łódź.test"},
         {"source", "TRUE"},
         {"origin_key", "_x0041_x0042_ _X004a_ 東京 🦅"}},
        {{"id", 5},
         {"display_name", std::string(80, 'w')},
         {"phone", "1/2"},
         {"email", "2026-12-15T09:30:00.123456+00:00"},
         {"source",
          "'quoted\ttab \x07"
          "bell"},
         {"origin_key", "12:30"}},
    });
    // The table is fed RowMaps, while the expected sheet below is worked out from the JSON itself.
    QList<RowMap> rows;
    for (const Json &contact : contacts)
        rows.append(contact);
    // Fixes the order of the cells, whatever keys a row has. Contact 4 has no offers_opt_in but
    // does have an origin_key: its sixth cell must be empty and its seventh filled, not moved one
    // to the left.
    const QStringList columns{u"id"_s,     u"display_name"_s,  u"phone"_s,     u"email"_s,
                              u"source"_s, u"offers_opt_in"_s, u"origin_key"_s};
    const XlsxTable table = XlsxTable::fromRows(u"Contacts"_s, columns, rows);

    // Text values exactly as they are; numbers and booleans in their JSON form; absent, null
    // and empty values as empty cells.
    Json expectedRows = Json::array();
    for (const Json &contact : contacts) {
        Json cells = Json::array();
        for (const QString &column : columns) {
            const std::string key = column.toStdString();
            // contains() has to come first, since [] on a const Json must not be given an absent
            // key. Strings are taken as they are because dump() would add quotes and escapes; it
            // is right for the rest, where 2 becomes “2” and true becomes “true”.
            if (!contact.contains(key) || contact[key].is_null() || contact[key] == "")
                cells.push_back(nullptr);
            else
                cells.push_back(contact[key].is_string() ? contact[key] : Json(contact[key].dump()));
        }
        expectedRows.push_back(cells);
    }
    const QString findings = m_checker.findings(writeFile(u"contacts.xlsx"_s, table.toBytes()),
                                                XlsxChecker::expected(u"Contacts"_s, columns, expectedRows));
    QVERIFY2(findings.isEmpty(), qPrintable(findings));

    // A header alone is a valid workbook too.
    const XlsxTable empty = XlsxTable::fromRows(u"Share audit"_s, columns, {});
    const QString emptyFindings
        = m_checker.findings(writeFile(u"empty.xlsx"_s, empty.toBytes()),
                             XlsxChecker::expected(u"Share audit"_s, columns, Json::array()));
    QVERIFY2(emptyFindings.isEmpty(), qPrintable(emptyFindings));
}

// The checker is a real check: a phone stored as a number, as a spreadsheet makes of a CSV,
// and a value that differs are both reported.
void XlsxTableTest::checkerCatchesAConvertedCell()
{
    const QString path = m_dir.filePath(u"converted.xlsx"_s);
    QProcess writer;
    // With -c, the first argument after the script is sys.argv[1], here the path to save to. The
    // sheet has the name, bold header, text format and frozen row set, so that the number 7 in A2
    // is what stands out.
    writer.start(m_checker.python(),
                 {u"-c"_s,
                  u"import openpyxl, sys\n"
                  u"book = openpyxl.Workbook()\n"
                  u"sheet = book.active\n"
                  u"sheet.title = 'Contacts'\n"
                  u"sheet.append(['phone'])\n"
                  u"sheet['A1'].font = openpyxl.styles.Font(bold=True)\n"
                  u"sheet['A1'].number_format = '@'\n"
                  u"sheet.append([7])\n"
                  u"sheet.freeze_panes = 'A2'\n"
                  u"sheet.column_dimensions['A'].width = 10\n"
                  u"book.save(sys.argv[1])\n"_s,
                  path});
    // False if Python did not start or ran for more than a minute. A script that started but
    // raised an exception, for example because openpyxl is absent, shows up in the exit code
    // instead.
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitCode(), 0);
    // One row of one cell. It is A2 in the sheet, as the header takes row 1.
    const Json expected = XlsxChecker::expected(u"Contacts"_s, {u"phone"_s}, Json::array({{"007"}}));
    const QString converted = m_checker.findings(path, expected);
    // One converted cell gives two findings: its type is numeric, and its value has lost the
    // leading zeros.
    QVERIFY2(converted.contains(u"A2 is of type 'n'"_s), qPrintable(converted));
    QVERIFY2(converted.contains(u"A2 reads 7, expected '007'"_s), qPrintable(converted));

    XlsxTable table(u"Contacts"_s, {u"phone"_s});
    table.addRow({u"007"_s});
    const QString written = writeFile(u"phone.xlsx"_s, table.toBytes());
    // The same expectation now passes, so the findings above came from the converted cell and not
    // from a mistake in the expectation.
    const QString findings = m_checker.findings(written, expected);
    QVERIFY2(findings.isEmpty(), qPrintable(findings));
    // The quotes in the message mark text: '007' here, against the bare 7 of the number above.
    const QString differs = m_checker.findings(
        written, XlsxChecker::expected(u"Contacts"_s, {u"phone"_s}, Json::array({{"7"}})));
    QVERIFY2(differs.contains(u"A2 reads '007', expected '7'"_s), qPrintable(differs));
}

// The expected widths are the longest line plus two, at least 6 and at most maxColumnWidth. “ab”
// would come to 4 and is raised to 6.
void XlsxTableTest::columnWidths_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<double>("width");
    // The header "h" alone is one character wide: the narrowest column.
    QTest::newRow("narrow column") << QStringList{u"ab"_s} << 6.0;
    QTest::newRow("longest value plus room") << QStringList{u"abc"_s, u"0123456789"_s} << 12.0;
    // The longer line has 7 characters, which gives 9. Counting the whole value with its line
    // break, 10 characters, would give 12.
    QTest::newRow("longest line of a multi-line value") << QStringList{u"1234567\n12"_s} << 9.0;
    // Four characters count as 8, plus 2.
    QTest::newRow("wide characters count twice") << QStringList{u"東京東京"_s} << 10.0;
    QTest::newRow("capped") << QStringList{QString(200, u'x')} << XlsxTable::maxColumnWidth;
}

void XlsxTableTest::columnWidths()
{
    QFETCH(QStringList, cells);
    QFETCH(double, width);
    XlsxTable table(u"Sheet"_s, {u"h"_s});
    for (const QString &cell : cells)
        table.addRow({cell});
    QCOMPARE(table.columnWidths(), QList<double>{width});
}

void XlsxTableTest::refusedTables_data()
{
    QTest::addColumn<QString>("sheetName");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // One character more than the 32767 a cell can hold. The row number is that of the sheet: the
    // header is row 1, so the first row added is row 2.
    QTest::newRow("value longer than a cell holds")
        << u"Contacts"_s << QString(32768, u'x') << u"Row 2, column note: "_s;
    QTest::newRow("sheet name with a slash") << u"a/b"_s << u"x"_s << u"“a/b” cannot name a sheet"_s;
}

void XlsxTableTest::refusedTables()
{
    QFETCH(QString, sheetName);
    QFETCH(QString, value);
    QFETCH(QString, message);
    XlsxTable table(sheetName, {u"note"_s});
    table.addRow({value});
    try {
        // The refusal must come from here. The constructor and addRow() are outside the try block,
        // so they have to accept the bad name or value without throwing.
        table.toBytes();
        QFAIL("the table was written");
    } catch (const XlsxTable::Error &error) {
        const QString text = QString::fromUtf8(error.what());
        // Only the start is compared, because the expected text for the long value stops at the
        // colon and leaves the reason open.
        QVERIFY2(text.startsWith(message), qPrintable(text));
    }
}

QTEST_GUILESS_MAIN(XlsxTableTest)
#include "XlsxTableTest.moc"
