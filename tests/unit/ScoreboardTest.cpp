/*
 * Checks how share and follow-up rows are counted and ranked per member, and how member ids are
 * then replaced by names. rowsOf() builds the input rows from short lists of keys, and describe()
 * flattens the result into one line, so a whole ranking, order included, is compared as a single
 * string.
 */
#include "core/rules/Scoreboard.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Rows whose `column` holds each of `keys` in turn; "-" stands for a row without the value.
QList<RowMap> rowsOf(const char *column, const QStringList &keys)
{
    QList<RowMap> rows;
    for (const QString &key : keys) {
        // The size is read before the append, so ids run 0, 1, 2.
        RowMap row{{"id", rows.size()}};
        if (key != u"-"_s)
            row[column] = key.toStdString();
        rows.append(row);
    }
    return rows;
}

// Writes each row as "rep shares/follow-ups", for example "A 3/0; B 1/2". No rows give an empty
// string.
QString describe(const QList<ScoreboardRow> &rows)
{
    QStringList lines;
    for (const ScoreboardRow &row : rows)
        lines.append(u"%1 %2/%3"_s.arg(row.rep).arg(row.shareCount).arg(row.followUpCount));
    return lines.join(u"; "_s);
}

} // namespace

class ScoreboardTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ranks_data();
    void ranks();
    void showsEmailsWhereTheRosterKnowsThem();
};

void ScoreboardTest::ranks_data()
{
    QTest::addColumn<QStringList>("shares"); // actor of each share-audit row
    QTest::addColumn<QStringList>("meetings"); // actor of each meeting request
    QTest::addColumn<QStringList>("inbox"); // owner of each inbox item
    QTest::addColumn<QString>("ranking");

    QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{} << QString();
    // B is met first, but A's three shares outrank B's one.
    QTest::newRow("three by A, one by B, two meetings by B")
        << QStringList{u"B"_s, u"A"_s, u"A"_s, u"A"_s} << QStringList{u"B"_s, u"B"_s} << QStringList{}
        << u"A 3/0; B 1/2"_s;
    // Rows without the column are pooled under "unknown": two shares, and one meeting plus one
    // inbox item make two follow-ups.
    QTest::newRow("rows without a member count as unknown")
        << QStringList{u"-"_s, u"A"_s, u"-"_s} << QStringList{u"-"_s} << QStringList{u"-"_s}
        << u"unknown 2/2; A 1/0"_s;
    // C and D both have no shares, so the order first met decides. Meetings are counted before the
    // inbox, which puts C ahead of D despite D's two follow-ups.
    QTest::newRow("follow-ups only rank after every member with shares")
        << QStringList{u"A"_s} << QStringList{u"C"_s} << QStringList{u"D"_s, u"A"_s, u"D"_s}
        << u"A 1/1; C 0/1; D 0/2"_s;
    QTest::newRow("equal share counts keep the order first met, follow-ups play no part")
        << QStringList{u"B"_s, u"A"_s} << QStringList{u"A"_s, u"A"_s} << QStringList{} << u"B 1/0; A 1/2"_s;
}

void ScoreboardTest::ranks()
{
    QFETCH(QStringList, shares);
    QFETCH(QStringList, meetings);
    QFETCH(QStringList, inbox);
    QFETCH(QString, ranking);
    QCOMPARE(describe(scoreboard::rank(rowsOf("actor_user_id", shares), rowsOf("actor_user_id", meetings),
                                       rowsOf("owner_user_id", inbox))),
             ranking);
}

void ScoreboardTest::showsEmailsWhereTheRosterKnowsThem()
{
    // This id is not in the roster, so it is shown as "former member" with its first eight
    // characters. The "unknown" row is not in the roster either but keeps its label.
    const QString gone = u"d0000000-1111-2222-3333-444444444444"_s;
    const QList<ScoreboardRow> rows{{u"u1"_s, 2, 0}, {u"unknown"_s, 1, 0}, {gone, 0, 3}};
    const MemberNames roster({{u"u1"_s, u"ana@x.test"_s}, {u"u2"_s, u"ben@x.test"_s}});
    QCOMPARE(describe(scoreboard::withNames(rows, roster)),
             u"ana@x.test 2/0; unknown 1/0; former member d0000000 0/3"_s);
}

QTEST_GUILESS_MAIN(ScoreboardTest)
#include "ScoreboardTest.moc"
