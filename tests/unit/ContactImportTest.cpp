/*
 * Feeds small CSV texts and hand-built results through the contactimport functions and compares
 * what comes out with exact strings. Most cases parse a text, run check() with a list of fields by
 * column, and squeeze the kinds of the rows into a short code. The later steps work on the
 * ImportCheck that check() returns: markExisting() changes it in place, dryRunLine() and
 * errorFileText() turn it into text.
 */
#include "core/rules/ContactImport.h"
#include "core/formats/Csv.h"

#include <QLocale>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QList<ContactField> nameEmailPhone()
{
    return {ContactField::DisplayName, ContactField::Email, ContactField::Phone};
}

// One letter per data row: n new, d a repeat of an earlier row (with its index), r refused.
QString kinds(const ImportCheck &check)
{
    QStringList letters;
    for (const ImportRow &row : check.rows) {
        switch (row.kind) {
        case ImportRow::Kind::New:
            letters.append(u"n"_s);
            break;
        case ImportRow::Kind::InFile:
            // The index counts data rows from 0 and leaves out the header, so d0 points at the
            // first row below it.
            letters.append(u"d"_s + QString::number(row.earlier));
            break;
        case ImportRow::Kind::Existing:
            letters.append(u"e"_s);
            break;
        case ImportRow::Kind::Refused:
            letters.append(u"r"_s);
            break;
        }
    }
    return letters.join(u' ');
}

} // namespace

// The import's own rules: the forms duplicates compare in, repeats within a file, refused rows,
// the dry-run line and the error file.
class ContactImportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void normalises_data();
    void normalises();
    void findsRepeatsAndRefusals_data();
    void findsRepeatsAndRefusals();
    void existingMatchesLeaveRepeatsAlone();
    void dryRunLineGroupsNumbers_data();
    void dryRunLineGroupsNumbers();
    void errorFileReadsBackToTheOriginalRows();
};

void ContactImportTest::normalises_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("normalEmail");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("normalPhone");
    QTest::newRow("plain") << u"ann@example.com"_s << u"ann@example.com"_s << u"0170222"_s << u"0170222"_s;
    // Blanks around the address go and its case is folded. Of the phone, the digits and a leading
    // plus stay, which makes +49170222.
    QTest::newRow("case and blanks") << u"  Ann@Example.COM "_s << u"ann@example.com"_s
                                     << u" +49 (170) 22-2 "_s << u"+49170222"_s;
    QTest::newRow("plus only at the start") << u""_s << u""_s << u"49+170"_s << u"49170"_s;
    QTest::newRow("no digits") << u"   "_s << u""_s << u"+ ()"_s << u""_s;
}

void ContactImportTest::normalises()
{
    QFETCH(QString, email);
    QFETCH(QString, normalEmail);
    QFETCH(QString, phone);
    QFETCH(QString, normalPhone);
    QCOMPARE(contactimport::normalEmail(email), normalEmail);
    QCOMPARE(contactimport::normalPhone(phone), normalPhone);
}

void ContactImportTest::findsRepeatsAndRefusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kinds");
    QTest::newRow("e-mail in another case") << u"n,e,p\nA,a@x.io,\nB,A@X.IO ,\n"_s << u"n d0"_s;
    // A and B both reduce to +155501. C has the same digits without the plus and counts as another
    // number.
    QTest::newRow("phone written another way")
        << u"n,e,p\nA,,+1 555 01\nB,,+155501\nC,,155501\n"_s << u"n d0 n"_s;
    // A third row that repeats the second, itself a repeat, points at the first.
    QTest::newRow("chain") << u"n,e,p\nA,a@x.io,\nB,a@x.io,7\nC,,7\n"_s << u"n d0 d0"_s;
    // B has the phone of the refused row above it and is still new, so the values of a refused row
    // are not kept for matching. The blank line takes a place too, hence five letters.
    QTest::newRow("refused rows match nothing")
        << u"n,e,p\n,,\nA,not-an-address,1\nB,,1\n\nC,a b@x.io,\n"_s << u"r r n r r"_s;
    QTest::newRow("a name alone is a contact") << u"n,e,p\nA,,\nA,,\n"_s << u"n n"_s;
}

void ContactImportTest::findsRepeatsAndRefusals()
{
    QFETCH(QString, text);
    QFETCH(QString, kinds);
    const ImportCheck check = contactimport::check(csv::parse(text), nameEmailPhone());
    // The fetched column hides the helper of the same name, so the helper needs the :: prefix.
    QCOMPARE(::kinds(check), kinds);
}

void ContactImportTest::existingMatchesLeaveRepeatsAlone()
{
    ImportCheck check
        = contactimport::check(csv::parse(u"n,e,p\nA,a@x.io,\nB,a@x.io,\n,,\n"_s), nameEmailPhone());
    // Row 0 becomes existing. Row 1 is matched too but keeps pointing at row 0, row 2 stays
    // refused, and index 9 lies past the three rows and must change nothing.
    contactimport::markExisting(check, {{0, u"c1"_s}, {1, u"c1"_s}, {2, u"c1"_s}, {9, u"c9"_s}});
    QCOMPARE(kinds(check), u"e d0 r"_s);
    QCOMPARE(check.rows[0].contactId, u"c1"_s);
    QCOMPARE(check.duplicates(), 2);
}

void ContactImportTest::dryRunLineGroupsNumbers_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<DuplicateChoice>("choice");
    QTest::addColumn<QString>("line");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << DuplicateChoice::Skip
                             << u"1,204 new · 37 duplicates (skip) · 3 rows with errors"_s;
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << DuplicateChoice::Fill
                            << u"1.204 new · 37 duplicates (fill empty fields) · 3 rows with errors"_s;
}

void ContactImportTest::dryRunLineGroupsNumbers()
{
    QFETCH(QLocale, locale);
    QFETCH(DuplicateChoice, choice);
    QFETCH(QString, line);
    ImportCheck check;
    // Rows 0 to 1203 keep the kind a fresh row starts with, which the line counts as new. Of the
    // next 37, the 19 with an even index repeat a row and the 18 odd ones are existing; the line
    // adds both up.
    check.rows.resize(1204 + 37 + 3);
    for (qsizetype i = 1204; i < 1204 + 37; ++i)
        check.rows[i].kind = i % 2 ? ImportRow::Kind::Existing : ImportRow::Kind::InFile;
    for (qsizetype i = 1204 + 37; i < check.rows.size(); ++i)
        check.rows[i].kind = ImportRow::Kind::Refused;
    QCOMPARE(contactimport::dryRunLine(check, choice, locale), line);
}

void ContactImportTest::errorFileReadsBackToTheOriginalRows()
{
    const QString text = u"Name;Notes;E-mail\n\"Smith, Ann\";@SUM(A1);nope\nshort\n"_s;
    const QList<csv::Row> rows = csv::parse(text, u';');
    const ImportCheck check
        = contactimport::check(rows, {ContactField::DisplayName, ContactField::Ignore, ContactField::Email});
    QCOMPARE(kinds(check), u"r n"_s);
    // Here 1 is the first data row, while markExisting() counts from 0. The short row is new in
    // check and is written all the same: the numbers given choose the rows, not their kind.
    const QString file
        = contactimport::errorFileText(check, {{1, u"E-mail is not an address"_s}, {2, u"=refused"_s}});
    // The output has commas and CRLF although the input had semicolons. The short row is padded to
    // three cells so that its message lands under error, and the message is guarded like any cell
    // that starts a formula.
    QCOMPARE(file,
             u"Name,Notes,E-mail,error\r\n"
             u"\"Smith, Ann\",'@SUM(A1),nope,E-mail is not an address\r\n"
             u"short,,,'=refused"_s);
    // Read back and unguarded, every cell is what the file held: ready to fix and import again.
    const QList<csv::Row> back = csv::parse(file);
    QCOMPARE(back.size(), 3);
    QCOMPARE(csv::unguardFormula(back[1][1].text), u"@SUM(A1)"_s);
    QCOMPARE(back[1][0].text, u"Smith, Ann"_s);
}

QTEST_GUILESS_MAIN(ContactImportTest)
#include "ContactImportTest.moc"
