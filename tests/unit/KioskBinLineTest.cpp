/*
 * Checks how one JSON line from a kiosk is parsed and turned into keys and a contact row.
 * KioskBinLine::parse takes the text and refuses bad or too deeply nested input by throwing
 * supabase::Error; KioskBinLine::read takes the parsed line and an organisation id and fills key,
 * originKey and contact. Most tables build the Json directly and so exercise read alone. The
 * nesting tests go through parse, the last of them on a thread with a small stack.
 */
#include "core/formats/KioskBinLine.h"

#include <supabase/Error.h>

#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

// Lets Json values be test columns, which Qt Test stores and fetches by metatype.
Q_DECLARE_METATYPE(Json)

class KioskBinLineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineKeys_data();
    void lineKeys();
    void contactFields_data();
    void contactFields();
    void contactRowMembersInOrder();
    void packJsonCopiesTheLineWithItsBin_data();
    void packJsonCopiesTheLineWithItsBin();
    void parseBoundsNesting_data();
    void parseBoundsNesting();
    void deepLineOnAWindowsSizedStack();
};

void KioskBinLineTest::lineKeys_data()
{
    QTest::addColumn<Json>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("originKey"); // null: none
    // The key joins origin_user, kiosk_id, session_id and the answer's id with bars. The origin
    // key puts the kiosk before the user.
    QTest::newRow("all parts, answer id") << Json{{"origin_user", "u1"},
                                                  {"kiosk_id", "k1"},
                                                  {"session_id", "s1"},
                                                  {"answer", {{"id", "q1"}, {"field", "email"}}}}
                                          << u"u1|k1|s1|q1"_s << u"kiosk::k1::u1"_s;
    // The missing session leaves an empty place between two bars, so the other parts keep their
    // positions, and the answer's field stands in for its missing id.
    QTest::newRow("field when no id")
        << Json{{"origin_user", "u1"}, {"kiosk_id", "k1"}, {"answer", {{"field", "email"}}}}
        << u"u1|k1||email"_s << u"kiosk::k1::u1"_s;
    // Without an origin_user there is no origin key, even though the kiosk is known.
    QTest::newRow("nothing names the question")
        << Json{{"kiosk_id", "k1"}, {"session_id", "s"}} << u"|k1|s|"_s << QString();
    QTest::newRow("answer members on the line")
        << Json{{"session_id", "s"}, {"id", 3}} << u"||s|3"_s << QString();
    // Once answer is an object, the question is looked up there alone. The id on the line does not
    // count, even though the answer has none.
    QTest::newRow("id on the line ignored when answer is an object")
        << Json{{"id", "line-id"}, {"answer", {{"field", "phone"}}}} << u"|||phone"_s << QString();
    QTest::newRow("numbers as decimal text")
        << Json{{"origin_user", 12}, {"kiosk_id", 7}, {"session_id", 99}, {"id", 1}} << u"12|7|99|1"_s
        << u"kiosk::7::12"_s;
    // A null origin_user and an empty one, in the next case, both count as missing.
    QTest::newRow("null origin_user")
        << Json{{"origin_user", nullptr}, {"kiosk_id", "k"}} << u"|k||"_s << QString();
    QTest::newRow("empty origin_user")
        << Json{{"origin_user", ""}, {"kiosk_id", "k"}} << u"|k||"_s << QString();
    // Only the user decides whether an origin key exists: a missing kiosk_id just leaves its part
    // empty.
    QTest::newRow("no kiosk_id") << Json{{"origin_user", "u"}} << u"u|||"_s << u"kiosk::::u"_s;
}

void KioskBinLineTest::lineKeys()
{
    QFETCH(Json, line);
    QFETCH(QString, key);
    QFETCH(QString, originKey);
    const KioskBinLine parsed = KioskBinLine::read(line, u"org"_s);
    QCOMPARE(parsed.key, key);
    QCOMPARE(parsed.originKey.value_or(QString()), originKey);
    // A null and an empty QString compare equal, so the comparison above would accept a key that
    // is present but empty. This one tells it from no key at all.
    QCOMPARE(parsed.originKey.has_value(), !originKey.isNull());
    QCOMPARE(memberText(parsed.contact, "origin_key", QString()), originKey);
}

void KioskBinLineTest::contactFields_data()
{
    QTest::addColumn<Json>("line");
    QTest::addColumn<Json>("fields"); // display_name, phone, email and offers_opt_in of the row
    // The answer's value goes into the member its field names. offers_opt_in is written in each
    // case, as false unless consent was given.
    QTest::newRow("field and value") << Json{{"answer", {{"field", "email"}, {"value", "a@x.test"}}}}
                                     << Json{{"email", "a@x.test"}, {"offers_opt_in", false}};
    QTest::newRow("direct member wins over field and value")
        << Json{{"answer", {{"field", "email"}, {"value", "v@x.test"}, {"email", "e@x.test"}}}}
        << Json{{"email", "e@x.test"}, {"offers_opt_in", false}};
    QTest::newRow("several fields on the line")
        << Json{{"display_name", "Ada"}, {"phone", "+4420"}, {"field", "email"}, {"value", "a@x.test"}}
        << Json{{"display_name", "Ada"}, {"phone", "+4420"}, {"email", "a@x.test"}, {"offers_opt_in", false}};
    // An empty name is left out of the row, not written as empty text.
    QTest::newRow("empty name not written")
        << Json{{"display_name", ""}, {"phone", "1"}} << Json{{"phone", "1"}, {"offers_opt_in", false}};
    // A null member counts as absent, so the field and value pair still supplies the name.
    QTest::newRow("null direct member falls back to value")
        << Json{{"display_name", nullptr}, {"field", "display_name"}, {"value", "Bo"}}
        << Json{{"display_name", "Bo"}, {"offers_opt_in", false}};
    QTest::newRow("null value gives nothing")
        << Json{{"field", "phone"}, {"value", nullptr}} << Json{{"offers_opt_in", false}};
    QTest::newRow("number value as text") << Json{{"field", "phone"}, {"value", 5550100}}
                                          << Json{{"phone", "5550100"}, {"offers_opt_in", false}};
    // With an answer object present, the email and even the consent on the line itself are passed
    // over.
    QTest::newRow("top-level members unused with an answer object") << Json{{"email", "top@x.test"},
                                                                            {"kind", "consent_offers"},
                                                                            {"granted", true},
                                                                            {"answer", {{"id", "q"}}}}
                                                                    << Json{{"offers_opt_in", false}};
    QTest::newRow("consent granted") << Json{{"answer", {{"kind", "consent_offers"}, {"granted", true}}}}
                                     << Json{{"offers_opt_in", true}};
    // Only the JSON value true grants consent; the text "true" does not.
    QTest::newRow("consent granted as text")
        << Json{{"answer", {{"kind", "consent_offers"}, {"granted", "true"}}}}
        << Json{{"offers_opt_in", false}};
    QTest::newRow("consent refused") << Json{{"kind", "consent_offers"}, {"granted", false}}
                                     << Json{{"offers_opt_in", false}};
    // Granted alone is not enough: the kind must be consent_offers as well.
    QTest::newRow("granted without consent kind")
        << Json{{"kind", "question"}, {"granted", true}} << Json{{"offers_opt_in", false}};
}

void KioskBinLineTest::contactFields()
{
    QFETCH(Json, line);
    QFETCH(Json, fields);
    const RowMap contact = KioskBinLine::read(line, u"org"_s).contact;
    Json found = Json::object();
    for (const char *name : {"display_name", "phone", "email", "offers_opt_in"}) {
        // Members the row lacks are left out of found, so the comparison also catches a field that
        // should not have been written.
        if (contact.contains(name))
            found[name] = contact.at(name);
    }
    QCOMPARE(QString::fromStdString(found.dump()), QString::fromStdString(fields.dump()));
}

void KioskBinLineTest::contactRowMembersInOrder()
{
    // The line names email before display_name and phone, while the row lists them the other way
    // round: the row's order is its own and does not follow the input.
    const Json line{{"origin_user", "u"},  {"kiosk_id", "k"}, {"email", "e@x.test"},
                    {"display_name", "D"}, {"phone", "1"},    {"bin", "mailing"}};
    const RowMap contact = KioskBinLine::read(line, u"org-9"_s).contact;
    QStringList members;
    for (auto it = contact.begin(); it != contact.end(); ++it)
        members.append(QString::fromStdString(it.key()));
    QCOMPARE(members,
             (QStringList{u"org_id"_s, u"source"_s, u"display_name"_s, u"phone"_s, u"email"_s, u"pack_json"_s,
                          u"offers_opt_in"_s, u"origin_key"_s}));
    QCOMPARE(memberText(contact, "org_id"), u"org-9"_s);
    QCOMPARE(memberText(contact, "source"), u"kiosk"_s);
}

void KioskBinLineTest::packJsonCopiesTheLineWithItsBin_data()
{
    QTest::addColumn<Json>("line");
    QTest::addColumn<Json>("pack");
    // The bin comes from the answer when that is an object, otherwise from the line, and is custom
    // when the chosen place has none. The rest of the line is copied unchanged.
    QTest::newRow("no bin anywhere: custom, added at the end")
        << Json{{"kiosk_id", "k"}, {"extra", {1, 2}}}
        << Json{{"kiosk_id", "k"}, {"extra", {1, 2}}, {"bin", "custom"}};
    QTest::newRow("answer bin replaces the line's bin in place")
        << Json{{"bin", "line"}, {"answer", {{"bin", "mailing"}, {"id", "q"}}}, {"z", 1}}
        << Json{{"bin", "mailing"}, {"answer", {{"bin", "mailing"}, {"id", "q"}}}, {"z", 1}};
    // The line's waitlist is not a fallback here: an answer object without a bin gives custom, and
    // that overwrites the line's own.
    QTest::newRow("answer without bin gives custom even when the line has one")
        << Json{{"bin", "waitlist"}, {"answer", {{"id", "q"}}}}
        << Json{{"bin", "custom"}, {"answer", {{"id", "q"}}}};
    // An answer that is mere text is not an object, so the line's own bin is used.
    QTest::newRow("line bin when no answer object")
        << Json{{"answer", "text"}, {"bin", "waitlist"}} << Json{{"answer", "text"}, {"bin", "waitlist"}};
    QTest::newRow("null bin is custom") << Json{{"bin", nullptr}} << Json{{"bin", "custom"}};
}

void KioskBinLineTest::packJsonCopiesTheLineWithItsBin()
{
    QFETCH(Json, line);
    QFETCH(Json, pack);
    const RowMap contact = KioskBinLine::read(line, u"org"_s).contact;
    QCOMPARE(QString::fromStdString(contact.at("pack_json").dump()), QString::fromStdString(pack.dump()));
}

namespace {

// A line whose answer holds `levels` arrays inside one another (the line and the answer object
// add two more).
QString nestedLine(int levels)
{
    // With levels 2 the extra member is [[]], which makes the whole line four levels deep.
    return u"{\"origin_user\":\"u\",\"answer\":{\"email\":\"e@x.test\",\"extra\":"_s + QString(levels, u'[')
        + QString(levels, u']') + u"}}"_s;
}

} // namespace

void KioskBinLineTest::parseBoundsNesting_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error"); // empty: parsed
    // The two objects count towards the limit: with the 64 levels named in the message, 62 arrays
    // make exactly 64 and pass, while 63 in the next case make 65 and are refused.
    QTest::newRow("at the limit") << nestedLine(KioskBinLine::maxDepth - 2) << QString();
    QTest::newRow("one level beyond")
        << nestedLine(KioskBinLine::maxDepth - 1) << u"JSON nested deeper than 64 levels"_s;
    QTest::newRow("20 KB of brackets") << nestedLine(10000) << u"JSON nested deeper than 64 levels"_s;
    // Brackets inside a string are text and add no depth, however many there are.
    QTest::newRow("brackets inside a string")
        << u"{\"answer\":{\"display_name\":\""_s + QString(10000, u'[') + u"\"}}"_s << QString();
    // Malformed text is reported through the same exception type, with the JSON library's own
    // message at its start.
    QTest::newRow("not JSON") << u"{\"answer\":"_s << u"[json.exception.parse_error.101]"_s;
}

void KioskBinLineTest::parseBoundsNesting()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    try {
        const Json value = KioskBinLine::parse(line);
        QVERIFY2(error.isEmpty(), "a line that should have been refused was parsed");
        QVERIFY(value.is_object());
    } catch (const supabase::Error &refused) {
        QVERIFY2(!error.isEmpty(), qPrintable(refused.text()));
        // Only the start is compared, because the JSON library's message goes on with details of
        // the position.
        QVERIFY2(refused.text().startsWith(error), qPrintable(refused.text()));
    }
}

void KioskBinLineTest::deepLineOnAWindowsSizedStack()
{
    // The console's UI thread on Windows has a 1 MB stack. Parsing, reading and writing out a
    // 20 KB line of brackets there ends in a refusal, not a stack overflow.
    QString outcome;
    // The lambda catches the refusal itself, since an exception leaving a thread's function would
    // end the program. It writes outcome by reference, which needs no lock because the test reads
    // it only after wait has returned.
    std::unique_ptr<QThread> thread(QThread::create([&outcome] {
        try {
            const Json value = KioskBinLine::parse(nestedLine(10000));
            // Reached only if the line is accepted; reading and writing it out would then have to
            // fit the same small stack.
            outcome = QString::fromStdString(KioskBinLine::read(value, u"org"_s).contact.dump());
        } catch (const supabase::Error &refused) {
            outcome = refused.text();
        }
    }));
    // Has to come before start, as a running thread keeps the stack it was given. Setting the size
    // makes the test the same on platforms with larger defaults.
    thread->setStackSize(1024 * 1024);
    thread->start();
    QVERIFY(thread->wait(60000));
    QCOMPARE(outcome, u"JSON nested deeper than 64 levels"_s);
}

QTEST_GUILESS_MAIN(KioskBinLineTest)
#include "KioskBinLineTest.moc"
