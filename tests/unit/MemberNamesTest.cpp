/*
 * Checks the lookup from user ids to e-mail addresses and the replacement of ids inside a line of
 * text. roster() knows two members, while a third id plays someone who has left. An unknown id
 * gets a readable substitute from nameOf, nothing from emailOf, and stays untouched in withEmails.
 */
#include "core/rules/MemberNames.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString ana = u"a1111111-0000-4000-8000-000000000001"_s;
const QString ben = u"b2222222-0000-4000-8000-000000000002"_s;
const QString gone = u"c3333333-0000-4000-8000-000000000003"_s;

MemberNames roster()
{
    return MemberNames({{ana, u"ana@x.test"_s}, {ben, u"ben@x.test"_s}});
}

} // namespace

class MemberNamesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void namesMembersAndFormerMembers();
    void linesNameTheMembersTheyMention_data();
    void linesNameTheMembersTheyMention();
};

void MemberNamesTest::namesMembersAndFormerMembers()
{
    QCOMPARE(roster().nameOf(ana), u"ana@x.test"_s);
    QCOMPARE(roster().emailOf(ana), std::optional<QString>(u"ana@x.test"_s));
    // The substitute carries the first eight characters of the id, so two former members can still
    // be told apart.
    QCOMPARE(roster().nameOf(gone), u"former member c3333333"_s);
    QCOMPARE(roster().emailOf(gone), std::nullopt);
    // An empty roster behaves the same way: everyone is a former member.
    QCOMPARE(MemberNames().nameOf(ana), u"former member a1111111"_s);
}

void MemberNamesTest::linesNameTheMembersTheyMention_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no id") << u"Drained 0 CRM outbox rows"_s << u"Drained 0 CRM outbox rows"_s;
    QTest::newRow("member at the end")
        << u"Saved member push policy for "_s + ana << u"Saved member push policy for ana@x.test"_s;
    // Ids match whatever their case.
    QTest::newRow("member at the start, upper case") << ana.toUpper() + u" left"_s << u"ana@x.test left"_s;
    // Ids of things other than members, and of members who left, stay ids.
    QTest::newRow("two members and other ids")
        << u"card %1 → %2, %3 and %4"_s.arg(gone, ben, ana, ben)
        << u"card %1 → ben@x.test, ana@x.test and ben@x.test"_s.arg(gone);
    // The id must stand alone: with a letter directly before and after it, it is part of something
    // longer and is not replaced.
    QTest::newRow("an id inside a longer run") << u"x"_s + ana + u"f"_s << u"x"_s + ana + u"f"_s;
}

void MemberNamesTest::linesNameTheMembersTheyMention()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QCOMPARE(roster().withEmails(line), shown);
}

QTEST_GUILESS_MAIN(MemberNamesTest)
#include "MemberNamesTest.moc"
