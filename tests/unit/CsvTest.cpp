/*
 * Checks the CSV reader, the writer and the formula guard with tables of cases: a slot ending in
 * _data fills rows that Qt Test hands one by one to the slot of the same name. Parsed rows are
 * mostly reduced to plain text before they are compared, and the full rows are used where quoting
 * itself matters. Reading goes through csv::parse in one call and through csv::Reader in slices,
 * and both must agree. Writer and guard tables are also run backwards, so a change to one
 * direction that the other does not follow fails here.
 */
#include "core/formats/Csv.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Rows = QList<QStringList>;
// Lets a whole list of rows serve as a test column, since Qt Test stores and fetches column values
// by their metatype.
Q_DECLARE_METATYPE(Rows)

namespace {

// Drops the quoted flag each parsed field carries, so that a case can state its rows as plain
// strings. A wrong flag goes unnoticed in tests that compare through this.
Rows texts(const QList<csv::Row> &rows)
{
    Rows list;
    for (const csv::Row &row : rows)
        list.append(csv::texts(row));
    return list;
}

} // namespace

class CsvTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reads_data();
    void reads();
    void readsTheSameInAnySlices();
    void readsOtherDelimiters_data();
    void readsOtherDelimiters();
    void tellsQuotedFields();
    void writes_data();
    void writes();
    void guardsFormulas_data();
    void guardsFormulas();
    void guardedValuesReadBack_data();
    void guardedValuesReadBack();
};

void CsvTest::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rows>("rows");
    // Empty text gives no row at all, while a lone line feed, further down, gives one row holding
    // one empty field.
    QTest::newRow("empty text") << QString() << Rows{};
    QTest::newRow("one field") << QStringLiteral("a") << Rows{{u"a"_s}};
    // A line break ends a row instead of separating two, so this text and the next one, without
    // its last break, both give two rows.
    QTest::newRow("final line feed adds no row")
        << QStringLiteral("a,b\nc,d\n") << Rows{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}};
    QTest::newRow("no final line feed")
        << QStringLiteral("a,b\nc,d") << Rows{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}};
    QTest::newRow("CRLF ends a row") << QStringLiteral("name,email\r\nAda,ada@x.test\r\n")
                                     << Rows{{u"name"_s, u"email"_s}, {u"Ada"_s, u"ada@x.test"_s}};
    QTest::newRow("CRLF without final break") << QStringLiteral("name,email\r\nAda,ada@x.test")
                                              << Rows{{u"name"_s, u"email"_s}, {u"Ada"_s, u"ada@x.test"_s}};
    // An empty line gives a row of one empty field, not a row without fields, and it is not
    // skipped.
    QTest::newRow("empty line inside is a row")
        << QStringLiteral("h\n\nx\n") << Rows{{u"h"_s}, {u""_s}, {u"x"_s}};
    QTest::newRow("empty CRLF line inside is a row")
        << QStringLiteral("h\r\n\r\nx") << Rows{{u"h"_s}, {u""_s}, {u"x"_s}};
    QTest::newRow("lone line feed") << QStringLiteral("\n") << Rows{{u""_s}};
    // Three commas make four fields: the empty ones at the start and the end count too.
    QTest::newRow("empty fields") << QStringLiteral(",a,,") << Rows{{u""_s, u"a"_s, u""_s, u""_s}};
    QTest::newRow("quoted comma") << QStringLiteral("\"Doe, Jane\",x") << Rows{{u"Doe, Jane"_s, u"x"_s}};
    // Inside quotes a doubled quote stands for one. Of the three quotes at the end, the first two
    // give the quote after hi and the third closes the field.
    QTest::newRow("doubled quote") << QStringLiteral("\"say \"\"hi\"\"\"") << Rows{{u"say \"hi\""_s}};
    QTest::newRow("line feed inside quotes")
        << QStringLiteral("\"a\nb\",c\nd") << Rows{{u"a\nb"_s, u"c"_s}, {u"d"_s}};
    // The break inside the quotes keeps both its characters, and the one after the closing quote
    // ends the row.
    QTest::newRow("CRLF inside quotes kept") << QStringLiteral("\"a\r\nb\"\r\n") << Rows{{u"a\r\nb"_s}};
    QTest::newRow("quoted empty field") << QStringLiteral("\"\",x") << Rows{{u""_s, u"x"_s}};
    QTest::newRow("lone carriage return is text") << QStringLiteral("a\rb") << Rows{{u"a\rb"_s}};
    QTest::newRow("unquoted numbers stay text") << QStringLiteral("007,+15555550100,1.50,-0")
                                                << Rows{{u"007"_s, u"+15555550100"_s, u"1.50"_s, u"-0"_s}};
    QTest::newRow("spaces kept") << QStringLiteral(" name , x ") << Rows{{u" name "_s, u" x "_s}};
    // A quote opens a quoted field only as the field's first character. Here it follows the 5, so
    // it is text and the comma after it still separates.
    QTest::newRow("quote inside unquoted field is text")
        << QStringLiteral("5\" disk,x") << Rows{{u"5\" disk"_s, u"x"_s}};
    // A missing closing quote is no error: the comma and the line feed that follow become part of
    // the one field.
    QTest::newRow("unterminated quote runs to the end") << QStringLiteral("\"a,b\nc") << Rows{{u"a,b\nc"_s}};
    QTest::newRow("non-ASCII") << QStringLiteral("Zoë,Łódź,東京") << Rows{{u"Zoë"_s, u"Łódź"_s, u"東京"_s}};
}

void CsvTest::reads()
{
    QFETCH(QString, text);
    QFETCH(Rows, rows);
    QCOMPARE(texts(csv::parse(text)), rows);
}

// The import reads a slice at a time between turns of the event loop: every cut must give
// the same rows, including cuts inside quotes and between carriage return and line feed.
void CsvTest::readsTheSameInAnySlices()
{
    // One short text gathers the places where a cut could go wrong: doubled quotes, a CRLF inside
    // quotes and outside, an empty line, and a quoted empty field right before the final break.
    const QString text = QStringLiteral("name,phone\r\n\"Doe, \"\"J\"\"\r\nx\",007\r\n\r\nB,\"\"\r\n");
    const QList<csv::Row> whole = csv::parse(text);
    QCOMPARE(texts(whole),
             (Rows{{u"name"_s, u"phone"_s}, {u"Doe, \"J\"\r\nx"_s, u"007"_s}, {u""_s}, {u"B"_s, u""_s}}));
    for (qsizetype slice = 1; slice <= 7; ++slice) {
        csv::Reader reader(text);
        int steps = 0;
        while (!reader.readSome(slice))
            ++steps;
        // readSome returns true once the text is used up, so steps counts the calls that left work
        // over. The text is longer than the largest slice, and a count of zero would mean that
        // nothing was really sliced.
        QVERIFY(steps > 0);
        QCOMPARE(reader.position(), text.size());
        // Compares the full rows, not their texts, so a cut must not change the quoted flag of a
        // field either.
        QCOMPARE(reader.takeRows(), whole);
    }
}

void CsvTest::readsOtherDelimiters_data()
{
    QTest::addColumn<QChar>("delimiter");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("semicolon: commas are text") << QChar(u';') << u"Nom;Tel\r\nDoe, Jane;+33 1,2\r\n"_s
                                                << Rows{{u"Nom"_s, u"Tel"_s}, {u"Doe, Jane"_s, u"+33 1,2"_s}};
    // The last line is a single semicolon and gives two empty fields, as a lone comma would with
    // the default delimiter.
    QTest::newRow("semicolon: quoted semicolon")
        << QChar(u';') << u"\"a;b\";\"c\"\"d\"\n;"_s << Rows{{u"a;b"_s, u"c\"d"_s}, {u""_s, u""_s}};
    QTest::newRow("tab: empty cells and quoted tab")
        << QChar(u'\t') << u"name\tphone\temail\r\nAda\t\t\"a\tb\"\r\n"_s
        << Rows{{u"name"_s, u"phone"_s, u"email"_s}, {u"Ada"_s, u""_s, u"a\tb"_s}};
    QTest::newRow("comma stays the default") << QChar(u',') << u"a;b,c\td"_s << Rows{{u"a;b"_s, u"c\td"_s}};
}

void CsvTest::readsOtherDelimiters()
{
    QFETCH(QChar, delimiter);
    QFETCH(QString, text);
    QFETCH(Rows, rows);
    QCOMPARE(texts(csv::parse(text, delimiter)), rows);
    csv::Reader reader(text, delimiter);
    // The reader takes the delimiter through its own constructor, so the sliced path is run here
    // as well as csv::parse.
    while (!reader.readSome(3)) { }
    QCOMPARE(texts(reader.takeRows()), rows);
}

// The flag tells the bare word null from the same word in quotes, and an empty field from a quoted
// empty one, which the text alone cannot do. In the last field the quotes come after the a, so
// they stay in the text and the flag is false.
void CsvTest::tellsQuotedFields()
{
    const QList<csv::Row> rows = csv::parse(u"null,\"null\",\"\",,a\"b\"\n"_s);
    QCOMPARE(rows.size(), 1);
    const csv::Row expected{
        {u"null"_s, false}, {u"null"_s, true}, {QString(), true}, {QString(), false}, {u"a\"b\""_s, false}};
    QCOMPARE(rows.first(), expected);
}

void CsvTest::writes_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QString>("text");
    // The writer puts CRLF between rows and none after the last, so a single row has no break.
    QTest::newRow("header only, no final break") << Rows{{u"id"_s, u"email"_s}} << QStringLiteral("id,email");
    QTest::newRow("rows joined by CRLF")
        << Rows{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}} << QStringLiteral("a,b\r\nc,d");
    QTest::newRow("comma quoted") << Rows{{u"Doe, Jane"_s}} << QStringLiteral("\"Doe, Jane\"");
    QTest::newRow("quote doubled") << Rows{{u"say \"hi\""_s}} << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::newRow("line feed quoted") << Rows{{u"a\nb"_s}} << QStringLiteral("\"a\nb\"");
    QTest::newRow("carriage return quoted") << Rows{{u"a\rb"_s}} << QStringLiteral("\"a\rb\"");
    // A semicolon or a tab separates cells in other locales' spreadsheets.
    QTest::newRow("semicolon quoted") << Rows{{u"x;y"_s, u"z"_s}} << QStringLiteral("\"x;y\",z");
    QTest::newRow("tab quoted") << Rows{{u"a"_s, u"x\ty"_s}} << QStringLiteral("a,\"x\ty\"");
    // Left bare, this value would split at the semicolon in a spreadsheet that separates cells
    // there, and the second cell would begin with an equals sign. The quotes keep it one cell.
    QTest::newRow("formula after a semicolon quoted")
        << Rows{{u"Bob;=cmd|' /C calc'!A0"_s}} << QStringLiteral("\"Bob;=cmd|' /C calc'!A0\"");
    QTest::newRow("others bare") << Rows{{u"a b"_s, u"x:y"_s, u"'q"_s, u""_s}}
                                 << QStringLiteral("a b,x:y,'q,");
    QTest::newRow("no rows") << Rows{} << QString();
    // A bare empty field would leave the text as a and CRLF, which reads back as one row because
    // the final break adds none. Writing the empty field as two quotes keeps the second row.
    QTest::newRow("last row one empty field") << Rows{{u"a"_s}, {u""_s}} << QStringLiteral("a\r\n\"\"");
    QTest::newRow("only one empty field") << Rows{{u""_s}} << QStringLiteral("\"\"");
}

void CsvTest::writes()
{
    QFETCH(Rows, rows);
    QFETCH(QString, text);
    QCOMPARE(csv::writeRows(rows), text);
    if (!rows.isEmpty())
        QCOMPARE(texts(csv::parse(text)), rows);
}

void CsvTest::guardsFormulas_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("equals") << QStringLiteral("=HYPERLINK(\"x\")") << QStringLiteral("'=HYPERLINK(\"x\")");
    QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QStringLiteral("'@SUM(A1)");
    QTest::newRow("tab") << QStringLiteral("\t=1") << QStringLiteral("'\t=1");
    QTest::newRow("carriage return") << QStringLiteral("\r=1") << QStringLiteral("'\r=1");
    // A leading plus or minus is guarded only when the rest does not look like a number or phone:
    // -2+3, -x and a lone plus get the apostrophe, +15555550100 and -12.5 stay as they are.
    QTest::newRow("plus formula") << QStringLiteral("+1+cmd|' /C calc'!A0")
                                  << QStringLiteral("'+1+cmd|' /C calc'!A0");
    QTest::newRow("minus formula") << QStringLiteral("-2+3") << QStringLiteral("'-2+3");
    QTest::newRow("minus word") << QStringLiteral("-x") << QStringLiteral("'-x");
    QTest::newRow("plus alone") << QStringLiteral("+") << QStringLiteral("'+");
    QTest::newRow("international phone") << QStringLiteral("+15555550100") << QStringLiteral("+15555550100");
    QTest::newRow("phone with punctuation")
        << QStringLiteral("+1 (555) 555-0100") << QStringLiteral("+1 (555) 555-0100");
    QTest::newRow("negative decimal") << QStringLiteral("-12.5") << QStringLiteral("-12.5");
    QTest::newRow("plain text") << QStringLiteral("Ada Lovelace") << QStringLiteral("Ada Lovelace");
    QTest::newRow("equals later") << QStringLiteral("a=b") << QStringLiteral("a=b");
    QTest::newRow("apostrophe text") << QStringLiteral("'Tis") << QStringLiteral("'Tis");
    // An apostrophe that already stands before a formula gets a second one. Otherwise unguarding
    // would strip the value's own: '=1 is written ''=1 and reads back as '=1.
    QTest::newRow("apostrophe hiding a formula") << QStringLiteral("'=1") << QStringLiteral("''=1");
    QTest::newRow("empty") << QString() << QString();
}

void CsvTest::guardsFormulas()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(csv::guardFormula(value), written);
    QCOMPARE(csv::unguardFormula(written), value);
}

// Values another program wrote: only the guard's own apostrophe is removed.
void CsvTest::guardedValuesReadBack_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("value");
    QTest::newRow("apostrophe before text stays") << QStringLiteral("'Tis") << QStringLiteral("'Tis");
    // The guard leaves phones bare, so an apostrophe before one cannot be the guard's and has to
    // stay.
    QTest::newRow("apostrophe before phone stays") << QStringLiteral("'+4420") << QStringLiteral("'+4420");
    QTest::newRow("apostrophe alone stays") << QStringLiteral("'") << QStringLiteral("'");
    QTest::newRow("guard removed") << QStringLiteral("'=A1") << QStringLiteral("=A1");
    QTest::newRow("one of two removed") << QStringLiteral("''-x") << QStringLiteral("'-x");
}

void CsvTest::guardedValuesReadBack()
{
    QFETCH(QString, read);
    QFETCH(QString, value);
    QCOMPARE(csv::unguardFormula(read), value);
}

QTEST_GUILESS_MAIN(CsvTest)
#include "CsvTest.moc"
