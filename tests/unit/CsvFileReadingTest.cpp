/*
 * Runs raw file bytes through csvfile::read() and checks the guesses it makes: encoding,
 * delimiter, header and a contact field for each column. The Windows-1252 decoder, the delimiter
 * detection and the header mapping are then tested alone. A CsvFileReading keeps the decoded text,
 * so its delimiter can be changed later without the bytes, and header and fields follow. The last
 * test goes one step on and turns parsed rows into the Json of a contact. Some bytes come from
 * fixture files, found through an environment variable that must be set before the run.
 */
#include "core/formats/CsvFileReading.h"
#include "core/formats/ContactFiles.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("KESTRIN_SOURCE_DIR") + u"/tests/data/import/"_s + name);
    // qFatal ends the whole program, not one test. The files are read while the table is built,
    // and a failed open would otherwise hand on empty bytes, which are a valid case of their own.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

QStringList fieldNames(const QList<ContactField> &fields)
{
    QStringList names;
    for (const ContactField field : fields)
        names.append(contactfiles::fieldName(field));
    return names;
}

} // namespace

// How a picked contact file is read before anything is written: encoding, delimiter and the
// columns' fields, over files saved the way spreadsheets save them (tests/data/import).
class CsvFileReadingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsFiles_data();
    void readsFiles();
    void decodesWindows1252_data();
    void decodesWindows1252();
    void detectsDelimiters_data();
    void detectsDelimiters();
    void mapsHeaders_data();
    void mapsHeaders();
    void changedDelimiterMapsAgain();
    void mappedRowsReadValuesAsTheImportDoes();
};

void CsvFileReadingTest::readsFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QChar>("delimiter");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("firstRow");
    // True as soon as one guess needs the user's word. A UTF-8 byte-order mark, CRLF or capitals
    // in a known header do not count, as the rows with false show.
    QTest::addColumn<bool>("needsDecision");

    // Spreadsheet "CSV UTF-8": byte-order mark, CRLF; the headers are synonyms the import
    // itself does not read.
    QTest::newRow("UTF-8 with BOM and CRLF")
        << fixture(u"utf8-bom-crlf.csv"_s) << u"UTF-8 with BOM"_s << QChar(u',')
        << QStringList{u"Full name"_s, u"E-mail"_s, u"Mobile"_s}
        << QStringList{u"display_name"_s, u"email"_s, u"phone"_s}
        << QStringList{u"Zoë Łódź"_s, u"zoe@example.test"_s, u"+48 22 123 45 67"_s} << true;
    // "CSV (semicolon separated)" of a French or German system: code page 1252.
    QTest::newRow("Windows-1252 with semicolons")
        << fixture(u"windows-1252-semicolon.csv"_s) << u"Windows-1252"_s << QChar(u';')
        << QStringList{u"Nom"_s, u"Téléphone"_s, u"Courriel"_s}
        << QStringList{u"display_name"_s, u"phone"_s, u"email"_s}
        << QStringList{u"Renée Dupré"_s, u"+33 1 23 45 67 89"_s, u"renee@example.test"_s} << true;
    // "Unicode text": UTF-16 LE with its mark, tab separated.
    QTest::newRow("UTF-16 LE tab separated")
        << fixture(u"unicode-text-utf16le-tab.txt"_s) << u"UTF-16 LE"_s << QChar(u'\t')
        << QStringList{u"Name"_s, u"Phone number"_s, u"Email address"_s}
        << QStringList{u"display_name"_s, u"phone"_s, u"email"_s}
        << QStringList{u"田中 東京"_s, u"+81 3 1234 5678"_s, u"tanaka@example.test"_s} << true;
    QTest::newRow("quoted fields hold the other delimiters")
        << fixture(u"quoted-delimiters.csv"_s) << u"UTF-8"_s << QChar(u';')
        << QStringList{u"Name"_s, u"Phone"_s, u"Email"_s}
        << QStringList{u"display_name"_s, u"phone"_s, u"email"_s}
        << QStringList{u"Doe, Jane; \"JJ\""_s, u"+1 555, ext. 2"_s, u"jane@example.test"_s} << true;
    QTest::newRow("single column") << fixture(u"single-column.csv"_s) << u"UTF-8"_s << QChar(u',')
                                   << QStringList{u"E-mail"_s} << QStringList{u"email"_s}
                                   << QStringList{u"ann@example.test"_s} << true;

    // What the import takes as it is today needs no decision.
    QTest::newRow("plain UTF-8 comma file")
        << QByteArray("name,phone,email\nAda,+44,a@x.test\n") << u"UTF-8"_s << QChar(u',')
        << QStringList{u"name"_s, u"phone"_s, u"email"_s}
        << QStringList{u"display_name"_s, u"phone"_s, u"email"_s}
        << QStringList{u"Ada"_s, u"+44"_s, u"a@x.test"_s} << false;
    // The literal is split after the mark because D is a hex digit: written in one piece, the last
    // escape would run on into the D. The header keeps its capitals, and just the mapping ignores
    // them.
    QTest::newRow("BOM, CRLF, capitals, display_name")
        << QByteArray("\xEF\xBB\xBF"
                      "Display_Name,EMAIL\r\nZo\xC3\xAB,z@x.test\r\n")
        << u"UTF-8 with BOM"_s << QChar(u',') << QStringList{u"Display_Name"_s, u"EMAIL"_s}
        << QStringList{u"display_name"_s, u"email"_s} << QStringList{u"Zoë"_s, u"z@x.test"_s} << false;
    QTest::newRow("single known column")
        << QByteArray("email\r\na@x.test\r\n") << u"UTF-8"_s << QChar(u',') << QStringList{u"email"_s}
        << QStringList{u"email"_s} << QStringList{u"a@x.test"_s} << false;
    QTest::newRow("empty file") << QByteArray() << u"UTF-8"_s << QChar(u',') << QStringList() << QStringList()
                                << QStringList() << false;
    // One unknown column, a semicolon or another encoding is enough to ask.
    QTest::newRow("an unknown column")
        << QByteArray("name,company\nAda,ACME\n") << u"UTF-8"_s << QChar(u',')
        << QStringList{u"name"_s, u"company"_s} << QStringList{u"display_name"_s, u"ignore"_s}
        << QStringList{u"Ada"_s, u"ACME"_s} << true;
    // The blank stays in the header cell. The field is found all the same, but the cell is not the
    // exact name, so the user is asked.
    QTest::newRow("a header cell with a blank")
        << QByteArray("name, email\nAda,a@x.test\n") << u"UTF-8"_s << QChar(u',')
        << QStringList{u"name"_s, u" email"_s} << QStringList{u"display_name"_s, u"email"_s}
        << QStringList{u"Ada"_s, u"a@x.test"_s} << true;
    QTest::newRow("known columns, semicolons")
        << QByteArray("name;email\nAda;a@x.test\n") << u"UTF-8"_s << QChar(u';')
        << QStringList{u"name"_s, u"email"_s} << QStringList{u"display_name"_s, u"email"_s}
        << QStringList{u"Ada"_s, u"a@x.test"_s} << true;
    // The length is given because a plain C string would end at the first zero byte: 2 bytes of
    // mark and 7 characters of 2 bytes make 16. The text has no line break at its end, and the
    // last row must still be read.
    QTest::newRow("UTF-16 BE") << QByteArray("\xFE\xFF\0n\0a\0m\0e\0\n\0Z\0\xEB", 16) << u"UTF-16 BE"_s
                               << QChar(u',') << QStringList{u"name"_s} << QStringList{u"display_name"_s}
                               << QStringList{u"Zë"_s} << true;
    // In UTF-8, 0xEB opens a sequence of three bytes, and the line break after it cannot continue
    // one. The bytes are therefore not valid UTF-8 and are read as Windows-1252, where 0xEB is ë.
    QTest::newRow("Latin-1 byte in a comma file")
        << QByteArray("name\nZo\xEB\n") << u"Windows-1252"_s << QChar(u',') << QStringList{u"name"_s}
        << QStringList{u"display_name"_s} << QStringList{u"Zoë"_s} << true;
}

void CsvFileReadingTest::readsFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(QChar, delimiter);
    QFETCH(QStringList, header);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, firstRow);
    QFETCH(bool, needsDecision);

    const CsvFileReading reading = csvfile::read(bytes);
    QCOMPARE(csvfile::encodingName(reading.encoding), encoding);
    QCOMPARE(reading.delimiter, delimiter);
    QCOMPARE(reading.header, header);
    QCOMPARE(fieldNames(reading.fields), fields);
    QCOMPARE(reading.needsDecision(), needsDecision);
    // The mark tells the encoding and must not reach the text, or it would stick to the first
    // header cell.
    QVERIFY(!reading.text.startsWith(QChar(0xFEFF)));
    // The header counts as a row here, so 2 asks for the header and the first data row, and
    // rows[1] is the latter. An empty file gives no rows at all.
    const QList<csv::Row> rows = reading.leadingRows(2);
    QCOMPARE(rows.size(), firstRow.isEmpty() ? 0 : 2);
    if (!firstRow.isEmpty())
        QCOMPARE(csv::texts(rows[1]), firstRow);
}

void CsvFileReadingTest::decodesWindows1252_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("a;b\r\n") << u"a;b\r\n"_s;
    // Between 0x80 and 0x9F the code page has signs of its own, so 0x80 becomes € (U+20AC). From
    // 0xA0 on, byte and code point are equal: 0xE9 is é (U+00E9).
    QTest::newRow("the table: euro, quotes, dashes, Š, Ÿ")
        << QByteArray("\x80\x82\x84\x85\x8A\x8C\x91\x92\x93\x94\x96\x97\x99\x9C\x9F") << u"€‚„…ŠŒ‘’“”–—™œŸ"_s;
    // Five byte values have no character in the code page. Each becomes the control character of
    // the same number, 0x81 giving U+0081, so the text keeps one character per byte.
    QTest::newRow("undefined bytes as C1 controls")
        << QByteArray("\x81\x8D\x8F\x90\x9D") << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("Latin-1 above 0x9F") << QByteArray("\xA0\xA3\xC4\xDF\xE9\xFC\xFF") << u"\u00A0£Äßéüÿ"_s;
    // Both lengths are explicit: without them each side would end at the zero byte, and the test
    // would compare no more than the a.
    QTest::newRow("no byte is dropped") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\u0000b", 3);
}

void CsvFileReadingTest::decodesWindows1252()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(csvfile::decodeWindows1252(bytes), text);
    QCOMPARE(csvfile::decode(bytes, TextEncoding::Windows1252), text);
}

void CsvFileReadingTest::detectsDelimiters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("delimiter");
    QTest::newRow("comma") << u"a,b\n1,2\n"_s << QChar(u',');
    QTest::newRow("semicolon") << u"a;b\n1;2\n"_s << QChar(u';');
    QTest::newRow("tab") << u"a\tb\n1\t2\n"_s << QChar(u'\t');
    // Split by comma, the header has one cell and the rows two; split by semicolon, all three
    // lines have two.
    QTest::newRow("semicolon, commas in bare values")
        << u"Nom;Tel\nDoe, Jane;1\nRoe, Rick;2\n"_s << QChar(u';');
    QTest::newRow("comma, semicolons in quoted values")
        << u"name,note\n\"a;b;c\",\"x;y\"\n\"d;e\",f\n"_s << QChar(u',');
    QTest::newRow("semicolon, quoted header with a comma")
        << u"\"Name, full\";\"Phone\"\n\"A, B\";\"1\"\n"_s << QChar(u';');
    QTest::newRow("tab, a comma in the header")
        << u"Name\tPhone, mobile\tEmail\nAda\t+1\ta@x\n"_s << QChar(u'\t');
    // These are three rows on five lines. A line break inside quotes belongs to its cell, and so
    // does the semicolon between y and z.
    QTest::newRow("quoted line break inside a row") << u"a;b\n\"x\ny;z\";1\n\"p\nq\";2\n"_s << QChar(u';');
    // By comma the header has three cells but each row one; by semicolon all three lines have two.
    // That agreement outweighs the larger number of cells in the header.
    QTest::newRow("rows decide over the header's columns") << u"a,b,c;d\n1;2\n3;4\n"_s << QChar(u';');
    QTest::newRow("header alone") << u"name;phone;email"_s << QChar(u';');
    QTest::newRow("single column") << u"email\na@x.test\n"_s << QChar(u',');
    QTest::newRow("empty") << QString() << QChar(u',');
}

void CsvFileReadingTest::detectsDelimiters()
{
    QFETCH(QString, text);
    QFETCH(QChar, delimiter);
    QCOMPARE(csvfile::detectDelimiter(text), delimiter);
}

void CsvFileReadingTest::mapsHeaders_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("field");
    // A header is matched as a whole, not by a word inside it: Phone and Phone number are known,
    // while Phone 2, email2 and First name are ignored. Case, blanks at the ends and an underscore
    // in place of a blank make no difference.
    const QList<std::pair<QString, QString>> cases{
        {u"display_name"_s, u"display_name"_s},
        {u"Name"_s, u"display_name"_s},
        {u"Full name"_s, u"display_name"_s},
        {u"FULL_NAME"_s, u"display_name"_s},
        {u"Nom"_s, u"display_name"_s},
        {u"Nom complet"_s, u"display_name"_s},
        {u"Imię i nazwisko"_s, u"display_name"_s},
        {u"phone"_s, u"phone"_s},
        {u"Phone number"_s, u"phone"_s},
        {u"Tel"_s, u"phone"_s},
        {u"Tel."_s, u"phone"_s},
        {u"Mobile"_s, u"phone"_s},
        {u"Mobile Phone"_s, u"phone"_s},
        {u"Téléphone"_s, u"phone"_s},
        {u"TÉLÉPHONE"_s, u"phone"_s},
        {u"Telefon"_s, u"phone"_s},
        {u"Teléfono"_s, u"phone"_s},
        {u"Phone 1 - Value"_s, u"phone"_s},
        {u"email"_s, u"email"_s},
        {u"E-mail"_s, u"email"_s},
        {u"E-Mail-Adresse"_s, u"email"_s},
        {u"Email address"_s, u"email"_s},
        {u"  EMAIL  "_s, u"email"_s},
        {u"Mail"_s, u"email"_s},
        {u"Courriel"_s, u"email"_s},
        {u"Adresse e-mail"_s, u"email"_s},
        {u"E-mail 1 - Value"_s, u"email"_s},
        {u"First name"_s, u"ignore"_s},
        {u"Company"_s, u"ignore"_s},
        {u"Notes"_s, u"ignore"_s},
        {u"Phone 2"_s, u"ignore"_s},
        {u"email2"_s, u"ignore"_s},
        {QString(), u"ignore"_s},
    };
    for (const auto &[header, field] : cases)
        QTest::newRow(qPrintable(header.isEmpty() ? u"(empty)"_s : header)) << header << field;
}

void CsvFileReadingTest::mapsHeaders()
{
    QFETCH(QString, header);
    QFETCH(QString, field);
    QCOMPARE(contactfiles::fieldName(contactfiles::fieldForHeader(header)), field);
}

// The user corrects a wrong guess: the header is read again and its fields preselected anew.
void CsvFileReadingTest::changedDelimiterMapsAgain()
{
    CsvFileReading reading = csvfile::read(fixture(u"windows-1252-semicolon.csv"_s));
    // With the wrong delimiter the whole header is one cell, which matches no known name, so a
    // single ignored column is left. Switching back must bring the three fields again from the
    // text kept in the reading.
    reading.setDelimiter(u',');
    QCOMPARE(reading.header, QStringList{u"Nom;Téléphone;Courriel"_s});
    QCOMPARE(fieldNames(reading.fields), QStringList{u"ignore"_s});
    reading.setDelimiter(u';');
    QCOMPARE(fieldNames(reading.fields), (QStringList{u"display_name"_s, u"phone"_s, u"email"_s}));
    const QList<csv::Row> rows = reading.leadingRows(10);
    QCOMPARE(rows.size(), 4);
    // The phone of this row is empty. QString() fits it because a null and an empty QString
    // compare equal.
    QCOMPARE(csv::texts(rows[3]), (QStringList{u"Café € Crème"_s, QString(), u"cafe@example.test"_s}));
}

void CsvFileReadingTest::mappedRowsReadValuesAsTheImportDoes()
{
    // One field for each column, by position. Two columns are names, so the rows can show which
    // one wins: Ada in the first row, where the earlier cell is blank, and Bo over Al in the
    // second.
    const QList<ContactField> fields{ContactField::Ignore, ContactField::DisplayName, ContactField::Phone,
                                     ContactField::DisplayName, ContactField::Email};
    const QList<csv::Row> rows = csv::parse(u"x;  ;'=1+2;Ada ;null\nx;Bo;\"null\";Al;\"null\""_s, u';');
    QCOMPARE(rows.size(), 2);
    // A blank first name column gives way to the next; a guarded formula loses its guard; the
    // bare word null is no value, quoted it is the text.
    QCOMPARE(QString::fromStdString(contactfiles::mappedContactRow(fields, rows[0], u"o"_s).dump()),
             QString::fromStdString(
                 Json{{"org_id", "o"}, {"source", "csv_import"}, {"display_name", "Ada"}, {"phone", "=1+2"}}
                     .dump()));
    // Comparing the dumps tells a missing key from one set to null, so the bare null of the first
    // row must leave email out altogether.
    QCOMPARE(QString::fromStdString(contactfiles::mappedContactRow(fields, rows[1], u"o"_s).dump()),
             QString::fromStdString(Json{
                 {"org_id", "o"},
                 {"source", "csv_import"},
                 {"display_name", "Bo"},
                 {"phone", "null"},
                 {"email", "null"}}.dump()));
    // A short row fills what it has.
    const csv::Row shortRow{{u"x"_s, false}, {u"Cy"_s, false}};
    // Two cells meet five fields, and the three columns without a cell add no key.
    QCOMPARE(QString::fromStdString(contactfiles::mappedContactRow(fields, shortRow, u"o"_s).dump()),
             QString::fromStdString(
                 Json{{"org_id", "o"}, {"source", "csv_import"}, {"display_name", "Cy"}}.dump()));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below brings in the
// meta-object code, which a Q_OBJECT class declared in a source file needs.
QTEST_GUILESS_MAIN(CsvFileReadingTest)
#include "CsvFileReadingTest.moc"
