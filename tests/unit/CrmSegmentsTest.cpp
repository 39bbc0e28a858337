/*
 * Checks how contacts are sorted into segments, with rows written as Json literals. Three
 * table-driven tests pin down single decisions: the bin that pack_json yields, whether an inbox
 * item is hot, and which segments one contact falls into. The last two tests put these together
 * over lists of contacts and items. Hot leads differ from the rest: they are judged by the items
 * and joined to contacts through contact_id, while the other segments look at the contact alone.
 */
#include "core/rules/CrmSegments.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Makes Json known to Qt's meta-type system, so that a test table can hold it as a column and
// QFETCH can take it out again.
Q_DECLARE_METATYPE(Json)

namespace {

Json contact(const char *id, Json extra = Json::object())
{
    Json row{{"id", id}};
    // Keys in extra are added beside the id; an id among them would replace the one given.
    row.update(extra);
    return row;
}

QStringList ids(const QList<RowMap> &rows)
{
    QStringList list;
    for (const RowMap &row : rows)
        list.append(memberText(row, "id"));
    return list;
}

} // namespace

class CrmSegmentsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void binOf_data();
    void binOf();
    void hotItems_data();
    void hotItems();
    void contactSegments_data();
    void contactSegments();
    void countsAndMembers();
    void unknownSegmentGivesEveryContact();
};

void CrmSegmentsTest::binOf_data()
{
    QTest::addColumn<Json>("row");
    QTest::addColumn<QString>("bin"); // null QString: absent
    QTest::newRow("no pack_json") << Json{{"id", 1}} << QString();
    QTest::newRow("pack_json not an object") << Json{{"pack_json", "mailing"}} << QString();
    QTest::newRow("pack bin") << Json{{"pack_json", {{"bin", "mailing"}}}} << u"mailing"_s;
    // The outer bin wins even when the answer names another one. The answer's bin counts when the
    // outer one is absent or null.
    QTest::newRow("pack bin before answer bin")
        << Json{{"pack_json", {{"bin", "custom"}, {"answer", {{"bin", "mailing"}}}}}} << u"custom"_s;
    QTest::newRow("answer bin") << Json{{"pack_json", {{"answer", {{"bin", "waitlist"}}}}}} << u"waitlist"_s;
    QTest::newRow("null pack bin falls to answer")
        << Json{{"pack_json", {{"bin", nullptr}, {"answer", {{"bin", "waitlist"}}}}}} << u"waitlist"_s;
    QTest::newRow("answer not an object") << Json{{"pack_json", {{"answer", "x"}}}} << QString();
    QTest::newRow("number bin") << Json{{"pack_json", {{"bin", 42}}}} << u"42"_s;
    QTest::newRow("case kept") << Json{{"pack_json", {{"bin", "Mailing"}}}} << u"Mailing"_s;
}

void CrmSegmentsTest::binOf()
{
    QFETCH(Json, row);
    QFETCH(QString, bin);
    const std::optional<QString> result = crmsegments::binOf(row);
    // The table writes an absent bin as a null QString, so a bin that is present but empty would
    // have to be expected as u""_s.
    QCOMPARE(result.has_value(), !bin.isNull());
    if (result)
        QCOMPARE(*result, bin);
}

void CrmSegmentsTest::hotItems_data()
{
    QTest::addColumn<Json>("item");
    QTest::addColumn<bool>("hot");
    QTest::newRow("A") << Json{{"qualification", "A"}} << true;
    QTest::newRow("a") << Json{{"qualification", "a"}} << true;
    QTest::newRow("Hot") << Json{{"qualification", "Hot"}} << true;
    QTest::newRow("VERY HOT") << Json{{"qualification", "VERY HOT"}} << true;
    // The word hot is found anywhere in the text and in any case, so shotgun counts too. The
    // letter A must be the whole value: A+ and an a followed by a blank are not hot.
    QTest::newRow("shotgun") << Json{{"qualification", "shotgun"}} << true;
    QTest::newRow("A+") << Json{{"qualification", "A+"}} << false;
    QTest::newRow("B") << Json{{"qualification", "B"}} << false;
    QTest::newRow("absent") << Json{{"contact_id", "c"}} << false;
    QTest::newRow("null") << Json{{"qualification", nullptr}} << false;
    QTest::newRow("a with space") << Json{{"qualification", "a "}} << false;
}

void CrmSegmentsTest::hotItems()
{
    QFETCH(Json, item);
    QFETCH(bool, hot);
    QCOMPARE(crmsegments::isHotItem(item), hot);
}

void CrmSegmentsTest::contactSegments_data()
{
    QTest::addColumn<Json>("row");
    QTest::addColumn<QStringList>("segments");
    QTest::newRow("opted in") << Json{{"offers_opt_in", true}} << QStringList{crmsegments::offerResponders};
    QTest::newRow("opt-in as text") << Json{{"offers_opt_in", "true"}} << QStringList{};
    QTest::newRow("kiosk source") << Json{{"source", "kiosk"}} << QStringList{crmsegments::kioskWalkIns};
    QTest::newRow("Kiosk with capital") << Json{{"source", "Kiosk"}} << QStringList{};
    QTest::newRow("waitlist bin") << Json{{"pack_json", {{"bin", "waitlist"}}}}
                                  << QStringList{crmsegments::waitlist};
    QTest::newRow("Mailing with capital") << Json{{"pack_json", {{"bin", "Mailing"}}}} << QStringList{};
    // The outer bin is custom, so the mailing inside the answer does not put the contact into that
    // segment as well.
    QTest::newRow("several") << Json{{"offers_opt_in", true},
                                     {"source", "kiosk"},
                                     {"pack_json", {{"bin", "custom"}, {"answer", {{"bin", "mailing"}}}}}}
                             << QStringList{crmsegments::offerResponders, crmsegments::kioskWalkIns};
    QTest::newRow("mailing kiosk") << Json{{"source", "kiosk"}, {"pack_json", {{"bin", "mailing"}}}}
                                   << QStringList{crmsegments::kioskWalkIns, crmsegments::mailing};
}

void CrmSegmentsTest::contactSegments()
{
    QFETCH(Json, row);
    QFETCH(QStringList, segments);
    QStringList found;
    // Asking for the names in turn gives the found list the order of names(), and the expected
    // lists must follow it.
    for (const QString &name : crmsegments::names()) {
        if (crmsegments::inContactSegment(name, row))
            found.append(name);
    }
    QCOMPARE(found, segments);
}

// "Hot leads" counts items, its rows are contacts: two hot items about one contact count 2
// and give one row; a hot item without contact_id, or about a contact not loaded, counts only.
void CrmSegmentsTest::countsAndMembers()
{
    const QList<RowMap> contacts{
        contact("c3", {{"source", "kiosk"}, {"pack_json", {{"bin", "mailing"}}}}),
        contact("c2", {{"offers_opt_in", true}, {"pack_json", {{"answer", {{"bin", "waitlist"}}}}}}),
        contact("c1", {{"source", "kiosk"}, {"offers_opt_in", false}}),
    };
    const QList<RowMap> inbox{
        Json{{"contact_id", "c2"}, {"qualification", "hot"}},
        Json{{"contact_id", "c2"}, {"qualification", "A"}},
        Json{{"contact_id", "c1"}, {"qualification", "B"}},
        Json{{"qualification", "hot"}},
        Json{{"contact_id", "c-not-loaded"}, {"qualification", "hot"}},
    };
    const QList<SegmentCount> counts = crmsegments::countSegments(contacts, inbox);
    QStringList names;
    QList<int> numbers;
    for (const SegmentCount &count : counts) {
        names.append(count.name);
        numbers.append(count.count);
    }
    QCOMPARE(names,
             (QStringList{u"Offer responders"_s, u"Kiosk walk-ins"_s, u"Waitlist"_s, u"Mailing"_s,
                          u"Hot leads"_s}));
    // By segment: c2 opted in (1), c3 and c1 came from the kiosk (2), c2 waits through its
    // answer's bin (1), c3 has the mailing bin (1), and all inbox items but the one with B are hot
    // (4).
    QCOMPARE(numbers, (QList<int>{1, 2, 1, 1, 4}));

    QCOMPARE(ids(crmsegments::segmentMembers(crmsegments::hotLeads, contacts, inbox)), QStringList{u"c2"_s});
    // Members keep the order of the contact list, c3 before c1, and are not sorted by id.
    QCOMPARE(ids(crmsegments::segmentMembers(crmsegments::kioskWalkIns, contacts, inbox)),
             (QStringList{u"c3"_s, u"c1"_s}));
    QCOMPARE(ids(crmsegments::segmentMembers(crmsegments::waitlist, contacts, inbox)), QStringList{u"c2"_s});

    // Without data the five segments are still returned, so a caller gets zeros and not an empty
    // list.
    const QList<SegmentCount> empty = crmsegments::countSegments({}, {});
    QCOMPARE(empty.size(), 5);
    for (const SegmentCount &count : empty)
        QCOMPARE(count.count, 0);
}

void CrmSegmentsTest::unknownSegmentGivesEveryContact()
{
    const QList<RowMap> contacts{contact("b"), contact("a", {{"source", "kiosk"}})};
    // Segment names are compared with their case: this one differs from "Hot leads" in its first
    // letter, so it is unknown, and both contacts come back in their order.
    QCOMPARE(ids(crmsegments::segmentMembers(u"hot leads"_s, contacts, {})), (QStringList{u"b"_s, u"a"_s}));
    // Numeric ids compare by their text form with the items' contact_id.
    const QList<RowMap> numbered{Json{{"id", 17}}};
    QCOMPARE(crmsegments::segmentMembers(crmsegments::hotLeads, numbered,
                                         {Json{{"contact_id", "17"}, {"qualification", "a"}}})
                 .size(),
             1);
}

QTEST_GUILESS_MAIN(CrmSegmentsTest)
#include "CrmSegmentsTest.moc"
