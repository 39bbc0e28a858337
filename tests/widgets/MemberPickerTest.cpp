/*
 * Types into a MemberPicker with simulated keys and checks what it offers, which member id it
 * holds as chosen and which signals it sends. The tests start from the same three members and
 * build their own picker, so no state passes between them. A choice is kept as an id, while the
 * field shows the address; much of what is checked here is that the two stay in step. The last
 * test needs no widget and asks the MemberListModel directly.
 */
#include "gui/widgets/MemberPicker.h"
#include "testlib/MemberPickerInput.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The cases below lean on these details: Ada and Carla share a domain, Bob's address has capitals,
// and “admin” occurs as a role but in no address. Ada must stay first, because aChoiceEnds() drops
// her with mid(1).
QList<RosterMember> threeMembers()
{
    return {{QStringLiteral("a1111111-0000"), QStringLiteral("ada@north.test"), QStringLiteral("owner"),
             QStringLiteral("active")},
            {QStringLiteral("b2222222-0000"), QStringLiteral("Bob.Stone@south.test"), QStringLiteral("admin"),
             QStringLiteral("active")},
            {QStringLiteral("c3333333-0000"), QStringLiteral("carla@north.test"), QStringLiteral("employee"),
             QStringLiteral("disabled")}};
}

} // namespace

// The picker on its own: what it offers for a text, how the keyboard chooses, and when a choice
// ends.
class MemberPickerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void offersWhatContainsTheText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("noMatch");
        // Capitals typed against lower-case addresses, and the matches keep the order of the
        // roster.
        QTest::newRow("domain, two members")
            << "NORTH" << QStringList{u"ada@north.test"_s, u"carla@north.test"_s} << false;
        QTest::newRow("mixed case address") << "bob.s" << QStringList{u"Bob.Stone@south.test"_s} << false;
        // Bob is an admin, but only addresses are searched, so nothing is offered.
        QTest::newRow("a role is not an address") << "admin" << QStringList{} << true;
        QTest::newRow("nobody") << "zed" << QStringList{} << true;
    }

    void offersWhatContainsTheText()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        QFETCH(bool, noMatch);
        MemberPicker picker(QStringLiteral("Member"));
        picker.setMembers(threeMembers());
        picker.show();
        QTest::keyClicks(picker.field(), typed);
        QCOMPARE(picking::shown(&picker), shown);
        QCOMPARE(picker.saysNoMatch(), noMatch);
        // Typing alone never chooses here, even when “bob.s” leaves a single member in the list.
        QVERIFY(!picker.chosen());
    }

    // Down on an empty field lists everyone; Down again and Enter choose. Enter on a whole address
    // chooses without the list.
    void keyboardChooses()
    {
        MemberPicker picker(QStringLiteral("Member"));
        // This text is what the list shows. It does not reach the field, which gets the bare
        // address, as checked below.
        picker.setMembers(threeMembers(), [](const RosterMember &member) -> QString {
            return member.email + QStringLiteral(" (") + member.role + u')';
        });
        picker.show();
        QSignalSpy chosen(&picker, &MemberPicker::memberChosen);
        QVERIFY(picking::choose(&picker, QString(), QStringLiteral("carla@north.test (employee)")));
        QCOMPARE(chosen.size(), 1);
        // The first argument of the first signal: the id, not the address or the label.
        QCOMPARE(chosen.first().first().toString(), QStringLiteral("c3333333-0000"));
        QCOMPARE(picker.field()->text(), QStringLiteral("carla@north.test"));
        QCOMPARE(picker.field()->toolTip(), QStringLiteral("c3333333-0000"));

        picker.field()->clear();
        QTest::keyClicks(picker.field(), QStringLiteral("BOB.STONE@SOUTH.TEST"));
        // With the list hidden, Return cannot pick an entry from it, so the choice has to come
        // from the whole address in the field.
        picker.completer()->popup()->hide();
        QTest::keyClick(picker.field(), Qt::Key_Return);
        QCOMPARE(picker.chosen(), std::optional<QString>(QStringLiteral("b2222222-0000")));
        // The two choices sent one signal each.
        QCOMPARE(chosen.size(), 2);
    }

    // Editing the address of the member chosen, or that member leaving the list, ends the choice.
    void aChoiceEnds()
    {
        MemberPicker picker(QStringLiteral("Member"));
        picker.setMembers(threeMembers());
        picker.show();
        QSignalSpy cleared(&picker, &MemberPicker::choiceCleared);
        picker.setChosen(QStringLiteral("a1111111-0000"));
        QCOMPARE(picker.field()->text(), QStringLiteral("ada@north.test"));
        // A single deleted character is enough: the text is no longer Ada's address, so her id
        // must not stay chosen behind it.
        QTest::keyClick(picker.field(), Qt::Key_Backspace);
        QCOMPARE(cleared.size(), 1);
        QVERIFY(!picker.chosen());

        picker.setChosen(QStringLiteral("a1111111-0000"));
        // Leaves Ada out, whose id is the one chosen. The picker has to notice this while taking
        // the new list.
        picker.setMembers(threeMembers().mid(1));
        QVERIFY(!picker.chosen());
        // The address goes too, so the field does not name somebody who is no longer on offer.
        QVERIFY(picker.field()->text().isEmpty());
    }

    // An id in the list gives the address; an unknown one gives a label with the start of the id.
    // Here the first eight characters end at the first hyphen, so this example does not tell which
    // of the two sets the cut.
    void namesAFormerMemberByTheIdStart()
    {
        MemberListModel model;
        model.setMembers(threeMembers());
        QCOMPARE(model.nameOf(QStringLiteral("b2222222-0000")), QStringLiteral("Bob.Stone@south.test"));
        QCOMPARE(model.nameOf(QStringLiteral("d4444444-5555-6666")),
                 QStringLiteral("former member d4444444"));
    }
};

QTEST_MAIN(MemberPickerTest)
#include "MemberPickerTest.moc"
