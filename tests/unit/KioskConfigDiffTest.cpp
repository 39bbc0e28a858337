/*
 * Checks the list of changes between the configuration a kiosk has and the one about to replace
 * it. Most cases start from one full document and derive the other with a small JSON patch, then
 * name the expected changes as field label, present text and next text. A missing value reads as a
 * dash, and generated offer members are left out. Found and expected changes are compared as lines
 * of text, in order.
 */
#include "core/rules/KioskConfigDiff.h"

#include <QTest>

using namespace Qt::StringLiterals;
using kioskconfigdiff::FieldChange;

// Both types are used as test columns, which Qt Test stores and fetches by metatype.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(QList<FieldChange>)

namespace {

// A configuration as the kiosk form builds it, with the form's defaults.
const char *const programmed = R"({
  "kiosk_id": "k1", "mode": "send_only", "card_id": "venue",
  "profile": {"display_name": "Front Desk", "company_name": "Demo Venue", "phone": "+15555550100"},
  "offer": {"offer_id": "off_1_a", "body": "10% off", "expires_at_ms": 1797811200000,
            "allow_reshare": false, "created_at_ms": 1790035200000},
  "purpose": {"prompt": "Do you want to request a table?", "yes_label": "Yes", "no_label": "No"},
  "requests": [{"id": "q1", "kind": "question", "prompt": "Want email updates?", "required": false,
                "requested_fields": ["display_name", "email"], "bin": "mailing"}],
  "broadcast": false, "card_kind": "company"})";

// `programmed` with the members of `patch` merged in (null removes one).
Json edited(const char *patch)
{
    Json document = Json::parse(programmed);
    // A merge patch goes into objects member by member but replaces an array whole. That is why a
    // case that changes one question has to repeat the complete requests list.
    document.merge_patch(Json::parse(patch));
    return document;
}

} // namespace

class KioskConfigDiffTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void differences_data()
    {
        QTest::addColumn<Json>("current");
        QTest::addColumn<Json>("next");
        QTest::addColumn<QList<FieldChange>>("changes");

        const Json same = Json::parse(programmed);
        QTest::newRow("same") << same << same << QList<FieldChange>{};
        // The offer's id and creation time are drawn anew at each build; the expiry counts by day.
        QTest::newRow("rebuilt later the same day")
            << same << edited(R"({"offer": {"offer_id": "off_2_b", "created_at_ms": 1790038800000,
                                    "expires_at_ms": 1797814800000}})")
            << QList<FieldChange>{};
        // The expiry moves by 86,400,000 ms, from 2026-12-21 to 2026-12-22, and so is reported;
        // the hour added in the case above stays within the day and is not. The patch names the
        // offer first, yet the company is expected first, as in the document.
        QTest::newRow("offer, profile and question")
            << same << edited(R"({"offer": {"body": "20% off", "expires_at_ms": 1797897600000},
                          "profile": {"company_name": "Bar Co"},
                          "requests": [{"id": "q1", "kind": "question", "prompt": "Newsletter?",
                                        "required": false, "requested_fields": ["display_name", "email"],
                                        "bin": "mailing"}]})")
            << QList<FieldChange>{{u"Company"_s, u"Demo Venue"_s, u"Bar Co"_s},
                                  {u"Offer body"_s, u"10% off"_s, u"20% off"_s},
                                  {u"Offer expires"_s, u"2026-12-21"_s, u"2026-12-22"_s},
                                  {u"Guest question 1"_s, u"Want email updates?"_s, u"Newsletter?"_s}};
        // The null removes the offer whole, and each field the kiosk had shown gets a change of
        // its own that ends in a dash. Its id and creation time give none. Resharing was false,
        // which reads as no and is distinct from missing.
        QTest::newRow("fields added and dropped")
            << same
            << edited(
                   R"({"offer": null, "profile": {"email": "desk@venue.example"}, "mode": "send_receive"})")
            << QList<FieldChange>{{u"Mode"_s, u"send_only"_s, u"send_receive"_s},
                                  {u"Email"_s, u"—"_s, u"desk@venue.example"_s},
                                  {u"Offer body"_s, u"10% off"_s, u"—"_s},
                                  {u"Offer expires"_s, u"2026-12-21"_s, u"—"_s},
                                  {u"Offer may be reshared"_s, u"no"_s, u"—"_s}};
        // A question added whole reads as its prompt; keys without a name of their own by path.
        QTest::newRow("a second question, an unnamed key")
            << same
            << edited(R"({"requests": [{"id": "q1", "kind": "question", "prompt": "Want email updates?",
                                        "required": false, "requested_fields": ["display_name", "email"],
                                        "bin": "mailing"},
                                       {"id": "q2", "kind": "question", "prompt": "Size?", "required": true,
                                        "requested_fields": ["email"], "bin": "mailing"}],
                          "purpose": {"yes_label": "Sure"}})")
            << QList<FieldChange>{{u"purpose · yes_label"_s, u"Yes"_s, u"Sure"_s},
                                  {u"Guest question 2"_s, u"—"_s, u"Size?"_s}};
        // A question present on both sides is compared field by field, each labelled with its
        // number and key. Truth values read as yes or no, and a list is joined with commas.
        QTest::newRow("a question's fields")
            << same
            << edited(R"({"requests": [{"id": "q1", "kind": "question", "prompt": "Want email updates?",
                                        "required": true, "requested_fields": ["email"], "bin": "mailing"}]})")
            << QList<FieldChange>{
                   {u"Guest question 1 · required"_s, u"no"_s, u"yes"_s},
                   {u"Guest question 1 · requested_fields"_s, u"display_name, email"_s, u"email"_s}};

        // Never programmed: every field the new one sets is a change, the generated ones aside.
        const Json small = Json::parse(R"({"kiosk_id": "k1", "profile": {}, "broadcast": false,
                                           "offer": {"offer_id": "o", "created_at_ms": 1}})");
        // The small document's offer holds only generated members and its profile is empty, so
        // neither adds a change. Broadcast does, although it is false: a value that was never set
        // differs from one set to no.
        const QList<FieldChange> fromNothing{{u"Kiosk id"_s, u"—"_s, u"k1"_s},
                                             {u"Broadcast"_s, u"—"_s, u"no"_s}};
        QTest::newRow("null column") << Json(nullptr) << small << fromNothing;
        QTest::newRow("empty object") << Json::object() << small << fromNothing;
        // A value that is no configuration, like this number, is treated as nothing programmed and
        // does not fail.
        QTest::newRow("not an object") << Json(42) << small << fromNothing;
        // Some writers store the document as JSON text.
        QTest::newRow("JSON text") << Json(std::string(programmed)) << same << QList<FieldChange>{};
    }

    void differences()
    {
        QFETCH(Json, current);
        QFETCH(Json, next);
        QFETCH(QList<FieldChange>, changes);
        const QList<FieldChange> found = kioskconfigdiff::differences(current, next);
        // Each change becomes one line, such as "Company: Demo Venue → Bar Co", so that a failure
        // prints readable text. The lists are compared in order, so the sequence of changes is
        // checked as well.
        QStringList seen;
        for (const FieldChange &change : found)
            seen.append(change.field + u": "_s + change.now + u" → "_s + change.next);
        QStringList expected;
        for (const FieldChange &change : changes)
            expected.append(change.field + u": "_s + change.now + u" → "_s + change.next);
        QCOMPARE(seen, expected);
    }
};

QTEST_APPLESS_MAIN(KioskConfigDiffTest)
#include "KioskConfigDiffTest.moc"
