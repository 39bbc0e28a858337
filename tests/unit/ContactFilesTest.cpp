/*
 * Pins down the exact text of the CSV, vCard 4.0 and vCard 3.0 exports and the way an imported CSV
 * row becomes a contact. Export tests compare whole strings, line ends included. Import tests
 * parse a CSV text, match its header names and compare the resulting JSON. The round-trip tests
 * join both halves: what csvExportText writes goes through csv::parse and csvContactRow and must
 * give back the same values, which ties the export's guarding and quoting to the import's
 * unguarding.
 */
#include "core/formats/ContactFiles.h"
#include "core/formats/Csv.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Lets Json be a column type in the test tables. The macro has to stand outside any namespace and
// ahead of the first use of the type there.
Q_DECLARE_METATYPE(Json)

namespace {

// The fixed column order of the export, without a line end.
QString header()
{
    return u"id,display_name,phone,email,source,offers_opt_in,origin_key"_s;
}

} // namespace

// Qt Test runs each slot once per row of the table that the slot of the same name with _data at
// its end has filled.
class ContactFilesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exportsCsvRows_data();
    void exportsCsvRows();
    void exportsNoRowsAsHeaderAlone();
    void exportsVcards_data();
    void exportsVcards();
    void exportsVcard3_data();
    void exportsVcard3();
    void foldsVcard3Lines_data();
    void foldsVcard3Lines();
    void picksImportColumns_data();
    void picksImportColumns();
    void exportedValuesImportUnchanged_data();
    void exportedValuesImportUnchanged();
    void missingValuesStayMissing();
};

void ContactFilesTest::exportsCsvRows_data()
{
    QTest::addColumn<Json>("contact");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << Json{{"id", "c1"},
                                   {"display_name", "Ada"},
                                   {"phone", "+4420"},
                                   {"email", "a@x.test"},
                                   {"source", "kiosk"},
                                   {"offers_opt_in", true},
                                   {"origin_key", "kiosk::k::u"}}
                           << u"c1,Ada,+4420,a@x.test,kiosk,true,kiosk::k::u"_s;
    // A member that is absent and one that is null give the same bare word null, while false is a
    // value and is written as such. The numeric id 7 comes out as plain digits.
    QTest::newRow("absent and null become null")
        << Json{{"id", 7}, {"display_name", nullptr}, {"offers_opt_in", false}}
        << u"7,null,null,null,null,false,null"_s;
    QTest::newRow("comma quoted") << Json{{"display_name", "Doe, Jane"}}
                                  << u"null,\"Doe, Jane\",null,null,null,null,null"_s;
    QTest::newRow("quote doubled") << Json{{"display_name", "Jane \"JJ\" Doe"}}
                                   << u"null,\"Jane \"\"JJ\"\" Doe\",null,null,null,null,null"_s;
    // The line feed stays as it is inside the quotes and is not turned into the CRLF that
    // separates rows.
    QTest::newRow("line break quoted")
        << Json{{"display_name", "Ada\nLovelace"}} << u"null,\"Ada\nLovelace\",null,null,null,null,null"_s;
    // The apostrophe goes in front of the value first, then the cell is quoted and its quotes
    // doubled, so it ends up inside the quotes. '@a gets the guard but needs no quotes. The phone
    // +4420 in the first row shows that a plain number with a plus is not guarded.
    QTest::newRow("formula guarded") << Json{
        {"display_name", "=HYPERLINK(\"http://x\",\"y\")"},
        {"email", "@a"}} << u"null,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",null,'@a,null,null,null"_s;
    // Columns are picked by name, so the order of members in the contact has no effect on the
    // line.
    QTest::newRow("member order of the row does not matter")
        << Json{{"origin_key", "o"}, {"email", "e"}, {"id", "i"}} << u"i,null,null,e,null,null,o"_s;
}

void ContactFilesTest::exportsCsvRows()
{
    QFETCH(Json, contact);
    QFETCH(QString, line);
    // CRLF stands between the header and the row, and nothing follows the last row.
    QCOMPARE(contactfiles::csvExportText({contact}), header() + u"\r\n"_s + line);
}

void ContactFilesTest::exportsNoRowsAsHeaderAlone()
{
    // Without contacts the CSV still has its header, so the columns stay known, while the vCard
    // text is empty.
    QCOMPARE(contactfiles::csvExportText({}), header());
    QCOMPARE(contactfiles::vcardText({}), QString());
}

void ContactFilesTest::exportsVcards_data()
{
    QTest::addColumn<Json>("contact");
    QTest::addColumn<QString>("card");
    QTest::newRow("all lines")
        << Json{{"display_name", "Ada"}, {"phone", "+4420"}, {"email", "a@x.test"}}
        << u"BEGIN:VCARD\nVERSION:4.0\nFN:Ada\nEMAIL:a@x.test\nTEL:+4420\nEND:VCARD\n"_s;
    // The backslash of the name is doubled too; otherwise a reader would take it as the start of
    // an escape.
    QTest::newRow("escaping") << Json{{"display_name", "Doe, Jane; \\o/"}}
                              << u"BEGIN:VCARD\nVERSION:4.0\nFN:Doe\\, Jane\\; \\\\o/\nEND:VCARD\n"_s;
    // LF, CRLF and a lone CR each become one escaped line break, so the CRLF must not count twice.
    QTest::newRow("line breaks as backslash n")
        << Json{{"display_name", "Ada\nLovelace\r\nJr\rX"}}
        << u"BEGIN:VCARD\nVERSION:4.0\nFN:Ada\\nLovelace\\nJr\\nX\nEND:VCARD\n"_s;
    // The FN line is written even without a name. An empty e-mail still gets its line, whereas a
    // null one, as in the next row, gets none.
    QTest::newRow("no name, empty email")
        << Json{{"email", ""}} << u"BEGIN:VCARD\nVERSION:4.0\nFN:\nEMAIL:\nEND:VCARD\n"_s;
    QTest::newRow("null email and phone left out")
        << Json{{"display_name", "Bo"}, {"email", nullptr}, {"phone", nullptr}}
        << u"BEGIN:VCARD\nVERSION:4.0\nFN:Bo\nEND:VCARD\n"_s;
    QTest::newRow("number phone") << Json{{"display_name", "N"}, {"phone", 7}}
                                  << u"BEGIN:VCARD\nVERSION:4.0\nFN:N\nTEL:7\nEND:VCARD\n"_s;
}

void ContactFilesTest::exportsVcards()
{
    QFETCH(Json, contact);
    QFETCH(QString, card);
    QCOMPARE(contactfiles::vcardText({contact}), card);
    // Cards follow each other with nothing between them, since each one ends with its own line
    // feed.
    QCOMPARE(contactfiles::vcardText({contact, contact}), card + card);
}

void ContactFilesTest::exportsVcard3_data()
{
    QTest::addColumn<Json>("contact");
    QTest::addColumn<QByteArray>("card");
    // The N line has five parts separated by semicolons; the whole name goes into the first and
    // the other four stay empty.
    QTest::newRow("all lines")
        << Json{{"display_name", "Ada"}, {"phone", "+4420"}, {"email", "a@x.test"}}
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\nN:Ada;;;;\r\n"
                      "EMAIL;TYPE=INTERNET:a@x.test\r\nTEL;TYPE=VOICE:+4420\r\nEND:VCARD\r\n");
    // The semicolons from the name are escaped in N, while the four closing ones are real
    // separators and stay bare.
    QTest::newRow("text escaping in FN, N and EMAIL")
        << Json{{"display_name", "Doe, Jane; \\o/\nJr"}, {"email", "a,b;c"}}
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Doe\\, Jane\\; \\\\o/\\nJr\r\n"
                      "N:Doe\\, Jane\\; \\\\o/\\nJr;;;;\r\nEMAIL;TYPE=INTERNET:a\\,b\\;c\r\nEND:VCARD\r\n");
    // Readers take an unescaped comma in TEL as a list separator: a dialling pause is escaped.
    QTest::newRow("phone escaped") << Json{{"display_name", "P"}, {"phone", "+1 555,,12;\\\r\nx"}}
                                   << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:P\r\nN:P;;;;\r\n"
                                                 "TEL;TYPE=VOICE:+1 555\\,\\,12\\;\\\\\\nx\r\nEND:VCARD\r\n");
    QTest::newRow("no name, empty email")
        << Json{{"email", ""}}
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:;;;;\r\nEMAIL;TYPE=INTERNET:\r\nEND:VCARD\r\n");
    QTest::newRow("null email and phone left out")
        << Json{{"display_name", "Bo"}, {"email", nullptr}, {"phone", nullptr}}
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo\r\nN:Bo;;;;\r\nEND:VCARD\r\n");
}

void ContactFilesTest::exportsVcard3()
{
    QFETCH(Json, contact);
    QFETCH(QByteArray, card);
    QCOMPARE(contactfiles::vcard3Bytes({contact}), card);
    QCOMPARE(contactfiles::vcard3Bytes({contact, contact}), card + card);
    // No contacts give no bytes at all, not an empty card.
    QCOMPARE(contactfiles::vcard3Bytes({}), QByteArray());
}

// The FN line of a long name: every physical line at most 75 octets, continuations start with
// one space, no cut inside a UTF-8 sequence, and unfolding gives the line back.
void ContactFilesTest::foldsVcard3Lines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("physicalLines");
    QTest::newRow("72 octets: one line") << QString(72, u'a') << 1; // "FN:" makes 75
    // "FN:" and 73 letters make 76 octets, one too many for a single line.
    QTest::newRow("73 octets: folded") << QString(73, u'a') << 2;
    // 153 octets in total: 75 on the first line, then 74 on the next, because its leading space
    // counts, and 4 on the third.
    QTest::newRow("ASCII across three lines") << QString(150, u'a') << 3;
    // Two-octet é, three-octet 東 and four-octet 😀 placed so that a cut at 75 falls inside.
    QTest::newRow("two-octet sequence at the cut") << QString(71, u'a') + QString(10, u'é') << 2;
    // The first line takes "FN:" and 24 characters, exactly 75 octets. A continuation also holds
    // 24, as its space and 72 octets make 73 and another character would not fit. The remaining 76
    // characters need 24, 24, 24 and 4, so five lines in total.
    QTest::newRow("three-octet sequences") << QString(100, QChar(0x6771)) << 5;
    // "FN:" and 71 letters fill 74 octets, so the first four-octet character has to move whole to
    // the second line.
    QTest::newRow("four-octet sequences") << QString(71, u'a') + QString::fromUtf8("😀😀😀😀😀") << 2;
    // Each comma grows to two octets when escaped, and octet 75 is the backslash of the first
    // pair. The test compares the unfolded text, so a cut between backslash and comma is allowed.
    QTest::newRow("escape at the cut") << QString(71, u'a') + u",,,,"_s << 2;
}

void ContactFilesTest::foldsVcard3Lines()
{
    QFETCH(QString, name);
    QFETCH(int, physicalLines);
    const QByteArray bytes = contactfiles::vcard3Bytes({Json{{"display_name", name.toStdString()}}});
    QVERIFY(bytes.endsWith("\r\n"));
    // Dropping the last line feed keeps the split from ending in an empty entry; each piece still
    // has its carriage return, which the length check below subtracts.
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    for (const QByteArray &line : std::as_const(lines)) {
        QVERIFY2(line.endsWith('\r'), line.constData());
        QVERIFY2(line.size() - 1 <= 75, line.constData());
        // Each physical line decodes on its own: no sequence was split.
        QVERIFY2(QString::fromUtf8(line).toUtf8() == line, line.constData());
    }
    QString fn;
    int fnLines = 0;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(1);
        if (i > 2 && !line.startsWith(' '))
            break;
        // Unfolding removes exactly one space, the one added by the fold.
        fn += QString::fromUtf8(i == 2 ? line : line.sliced(1));
        ++fnLines;
    }
    QCOMPARE(fnLines, physicalLines);
    QCOMPARE(fn, u"FN:"_s + contactfiles::vcardEscape(name));
}

void ContactFilesTest::picksImportColumns_data()
{
    QTest::addColumn<QString>("csvText");
    QTest::addColumn<Json>("contact"); // members after org_id and source
    QTest::newRow("capitals in header")
        << u"Name,PHONE,Email\nAda, +4420 ,a@x.test"_s
        << Json{{"display_name", "Ada"}, {"phone", "+4420"}, {"email", "a@x.test"}};
    // Header names are not trimmed: " name" matches nothing, and Ada is dropped while the e-mail
    // is kept.
    QTest::newRow("header cell with a space not recognised")
        << u" name,email\nAda,a@x.test"_s << Json{{"email", "a@x.test"}};
    QTest::newRow("CRLF: last header cell recognised")
        << u"name,email\r\nAda,a@x.test\r\n"_s << Json{{"display_name", "Ada"}, {"email", "a@x.test"}};
    // display_name wins over name although it is the later column.
    QTest::newRow("display_name before name") << u"name,display_name\nN,D"_s << Json{{"display_name", "D"}};
    // A cell of blanks counts as no value, so the import goes on to the name column.
    QTest::newRow("name when display_name is blank")
        << u"display_name,name\n  ,N"_s << Json{{"display_name", "N"}};
    QTest::newRow("first of two equal headers") << u"email,email\na,b"_s << Json{{"email", "a"}};
    QTest::newRow("short row") << u"name,phone,email\nAda"_s << Json{{"display_name", "Ada"}};
    // The empty line is a row of its own and is the one tested here, as rows[1]; the x comes after
    // it. The result holds just org_id and source.
    QTest::newRow("empty line row") << u"name\n\nx"_s << Json::object();
    QTest::newRow("unknown columns only") << u"first,last\nA,B"_s << Json::object();
    // The phone stays text; read as a number, 007 would lose its zeros.
    QTest::newRow("leading zeros kept") << u"phone\n007"_s << Json{{"phone", "007"}};
    QTest::newRow("plus kept") << u"phone\n+15555550100"_s << Json{{"phone", "+15555550100"}};
    QTest::newRow("quoted phone kept") << u"phone\n\"007\""_s << Json{{"phone", "007"}};
    // The apostrophe is taken off when a formula start follows it; in the next row a letter
    // follows, so it belongs to the name.
    QTest::newRow("formula guard removed") << u"name\n'=1+2"_s << Json{{"display_name", "=1+2"}};
    QTest::newRow("other apostrophe kept") << u"name\n'Tis"_s << Json{{"display_name", "'Tis"}};
    // The export writes a missing value as the bare word null.
    QTest::newRow("bare null is absent")
        << u"name,phone,email\nAda,null, null "_s << Json{{"display_name", "Ada"}};
    // The quotes decide: bare null means no value, quoted null is the text. The parser therefore
    // has to keep the information that a cell was quoted.
    QTest::newRow("quoted null is text")
        << u"name,phone\n\"null\",\"null\""_s << Json{{"display_name", "null"}, {"phone", "null"}};
    QTest::newRow("null inside a value is text") << u"name\nnullable"_s << Json{{"display_name", "nullable"}};
    // Without its guard the phone is a lone carriage return, which is blank and so counts as
    // missing.
    QTest::newRow("guarded blanks are absent")
        << u"name,phone\nAda,\"'\r\""_s << Json{{"display_name", "Ada"}};
}

void ContactFilesTest::picksImportColumns()
{
    QFETCH(QString, csvText);
    QFETCH(Json, contact);
    const auto rows = csv::parse(csvText);
    QVERIFY(rows.size() >= 2);
    Json expected{{"org_id", "org-1"}, {"source", "csv_import"}};
    expected.update(contact);
    const Json row = contactfiles::csvContactRow(contactfiles::headerNames(rows[0]), rows[1], u"org-1"_s);
    // Comparing the dumped text makes a failure show both objects in full, and it tells the text
    // "007" from a number.
    QCOMPARE(QString::fromStdString(row.dump()), QString::fromStdString(expected.dump()));
}

// What the export writes, the import reads back as the same values.
void ContactFilesTest::exportedValuesImportUnchanged_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("comma") << u"Doe, Jane"_s;
    QTest::newRow("quotes") << u"\"Jay\" O'Neil"_s;
    QTest::newRow("line break") << u"Ada\nLovelace"_s;
    QTest::newRow("CRLF inside") << u"Ada\r\nLovelace"_s;
    QTest::newRow("equals") << u"=SUM(A1:A9)"_s;
    QTest::newRow("at") << u"@handle"_s;
    QTest::newRow("tab start") << u"\tname"_s;
    QTest::newRow("carriage return start") << u"\r=1"_s;
    QTest::newRow("minus formula") << u"-1+1"_s;
    QTest::newRow("plus phone") << u"+15555550100"_s;
    QTest::newRow("plus phone with spaces") << u"+44 20 7946 0958"_s;
    QTest::newRow("leading zeros") << u"007"_s;
    // Written as it is, '=1 would lose its apostrophe on import and come back as =1, so the export
    // has to protect this value as well.
    QTest::newRow("apostrophe then formula") << u"'=1"_s;
    QTest::newRow("apostrophe text") << u"'Tis"_s;
    QTest::newRow("non-ASCII") << u"Zoë Łódź 東京"_s;
    QTest::newRow("the word null") << u"nullable"_s;
    // This value has to leave the export in quotes, or the import would take it for a missing one.
    QTest::newRow("the word null alone") << u"null"_s;
}

void ContactFilesTest::exportedValuesImportUnchanged()
{
    QFETCH(QString, value);
    const std::string text = value.toStdString();
    // The same text goes through the name, phone and e-mail columns, so none of them may treat it
    // differently.
    const Json contact{{"id", "c"}, {"display_name", text}, {"phone", text}, {"email", text}};
    const auto rows = csv::parse(contactfiles::csvExportText({contact}));
    // A line break inside a value must not start a new row, nor a comma a new cell: one header and
    // one contact, seven columns each.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].size(), 7);
    const Json imported = contactfiles::csvContactRow(contactfiles::headerNames(rows[0]), rows[1], u"o"_s);
    QCOMPARE(memberText(imported, "display_name"), value);
    QCOMPARE(memberText(imported, "phone"), value);
    QCOMPARE(memberText(imported, "email"), value);
}

// A contact without phone or e-mail exports them as null and imports without them; a value of
// blanks (guarded, since a carriage return starts a formula) imports as no value too.
void ContactFilesTest::missingValuesStayMissing()
{
    const Json contact{{"id", "c"}, {"display_name", "Ada"}, {"phone", nullptr}, {"email", "\r"}};
    const auto rows = csv::parse(contactfiles::csvExportText({contact}));
    QCOMPARE(rows.size(), 2);
    const Json imported = contactfiles::csvContactRow(contactfiles::headerNames(rows[0]), rows[1], u"o"_s);
    // Comparing the whole object shows that phone and email are absent, not present with null or
    // an empty text.
    QCOMPARE(QString::fromStdString(imported.dump()),
             QString::fromStdString(
                 Json{{"org_id", "o"}, {"source", "csv_import"}, {"display_name", "Ada"}}.dump()));
}

QTEST_GUILESS_MAIN(ContactFilesTest)
#include "ContactFilesTest.moc"
