/*
 * Checks the request that a QueryBuilder prepares, without sending anything. The data-driven
 * prepare() test runs a small build function per row and compares method, path, encoded query,
 * Prefer, Content-Type and body with that row's expectations. Further slots cover function calls,
 * the quoting of list elements, and the step from prepared request to full URL. Expected queries
 * are spelled out in percent-encoded form, so the order of parameters matters as much as their
 * content.
 */
#include <supabase/QueryBuilder.h>

#include <QTest>

#include <functional>

using supabase::Json;
using supabase::QueryBuilder;

using Build = std::function<void(QueryBuilder &)>;
// Lets QTest keep a build function in a data column, where addColumn and QFETCH handle values
// through the meta-type system.
Q_DECLARE_METATYPE(Build)

// The request builder's pure output: what goes on the wire before anything is sent.
class QueryBuilderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row holds the calls to make, then the expected method, encoded query, Prefer value and
    // body. The row's name is what a failing run prints, so it states the behaviour under test.
    void prepare_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<QByteArray>("body");

        // An empty array means both "no Prefer header" and "no body": header() returns an empty
        // array for a missing header, so one value serves for either column.
        const QByteArray none;
        QTest::newRow("select all") << Build([](QueryBuilder &q) { q.select(); }) << QByteArray("GET")
                                    << QStringLiteral("select=*") << none << none;
        QTest::newRow("select with embedding") << Build([](QueryBuilder &q) {
            q.select(QStringLiteral("org_id,role,org:biz_organizations!inner(id,name)"));
        }) << QByteArray("GET") << QStringLiteral("select=org_id,role,org:biz_organizations!inner(id,name)")
                                               << none << none;
        // Characters that have a meaning in a URL are percent-encoded inside the value. A bare &
        // would start a new parameter and a bare + could be read as a space, so "a+b&c" has to
        // become "a%2Bb%26c".
        QTest::newRow("eq with reserved characters") << Build([](QueryBuilder &q) {
            q.select().eq(QStringLiteral("email"), QStringLiteral("a+b&c=d e#f%g?h/i"));
        }) << QByteArray("GET") << QStringLiteral("select=*&email=eq.a%2Bb%26c%3Dd%20e%23f%25g%3Fh%2Fi")
                                                     << none << none;
        // An eq value gets no quotes of its own: the comma stays literal and the quotes in the
        // text are merely encoded as %22. The é is encoded as its two UTF-8 bytes, C3 A9. Without
        // a select() call there is no select parameter either.
        QTest::newRow("eq keeps commas, quotes and non-ASCII literal")
            << Build([](QueryBuilder &q) { q.eq(QStringLiteral("name"), QStringLiteral("Smith, \"Jo\" é")); })
            << QByteArray("GET") << QStringLiteral("name=eq.Smith,%20%22Jo%22%20%C3%A9") << none << none;
        // Elements with no special characters go into the parentheses bare, separated by commas.
        QTest::newRow("in plain") << Build([](QueryBuilder &q) {
            q.in(QStringLiteral("id"), {QStringLiteral("a1"), QStringLiteral("b2")});
        }) << QByteArray("GET") << QStringLiteral("id=in.(a1,b2)")
                                  << none << none;
        // Two layers apply in turn. List quoting comes first: x\y becomes "x\\y", with the
        // backslash doubled. Percent-encoding follows and gives %22x%5C%5Cy%22. The commas between
        // elements stay literal, and the one inside "a,b" is protected by its quotes.
        QTest::newRow("in quoted") << Build([](QueryBuilder &q) {
            q.in(QStringLiteral("tag"),
                 {QStringLiteral("a,b"), QStringLiteral("say \"hi\""), QStringLiteral("x\\y")});
        }) << QByteArray("GET")
                                   << QStringLiteral(
                                          "tag=in.(%22a,b%22,%22say%20%5C%22hi%5C%22%22,%22x%5C%5Cy%22)")
                                   << none << none;
        // An empty list still writes its filter. Leaving it out would turn "no ids" into "no
        // restriction" and match other rows.
        QTest::newRow("in empty list") << Build([](QueryBuilder &q) { q.in(QStringLiteral("id"), {}); })
                                       << QByteArray("GET") << QStringLiteral("id=in.()") << none << none;
        // The second argument of order() chooses ascending or descending, and the third puts nulls
        // first. Repeated calls add to one order parameter in call order, so created_at is the
        // primary sort key and name breaks its ties.
        QTest::newRow("order several columns")
            << Build([](QueryBuilder &q) {
                   q.select()
                       .order(QStringLiteral("created_at"), false)
                       .order(QStringLiteral("name"), true, true);
               })
            << QByteArray("GET")
            << QStringLiteral("select=*&order=created_at.desc.nullslast,name.asc.nullsfirst") << none << none;
        // limit() is called before order() here, yet the query lists select, filters, order and
        // limit in that sequence. The output follows a fixed layout, not the order of these calls.
        QTest::newRow("filters, order and limit in order") << Build([](QueryBuilder &q) {
            q.select(QStringLiteral("id"))
                .eq(QStringLiteral("org_id"), QStringLiteral("o1"))
                .limit(5)
                .order(QStringLiteral("id"));
        }) << QByteArray("GET") << QStringLiteral("select=id&org_id=eq.o1&order=id.asc.nullslast&limit=5")
                                                           << none << none;
        // Both ends of range() are included: 1000 to 1999 is 1999 - 1000 + 1 = 1000 rows, hence
        // limit=1000 with offset=1000.
        QTest::newRow("range as offset and limit") << Build([](QueryBuilder &q) {
            q.select(QStringLiteral("id")).order(QStringLiteral("id")).range(1000, 1999);
        }) << QByteArray("GET") << QStringLiteral("select=id&order=id.asc.nullslast&limit=1000&offset=1000")
                                                   << none << none;
        // Keyset paging: the query asks for rows that come after a known last row. With both keys
        // descending, a row qualifies if its created_at is lower, or if created_at is equal and
        // its id is lower. The second key is what separates rows sharing a timestamp. The + of the
        // time zone has to be sent as %2B to survive as a plus.
        QTest::newRow("after, two keys descending")
            << Build([](QueryBuilder &q) {
                   q.select(QStringLiteral("id"))
                       .after({{QStringLiteral("created_at"), false}, {QStringLiteral("id"), false}},
                              Json{{"created_at", "2026-12-15T09:00:00.123456+00:00"}, {"id", "a1"}});
               })
            << QByteArray("GET")
            << QStringLiteral("select=id&or=(created_at.lt.%222026-12-15T09:00:00.123456%2B00:00%22,"
                              "and(created_at.eq.%222026-12-15T09:00:00.123456%2B00:00%22,id.lt.%22a1%22))")
            << none << none;
        // A key given without a direction is ascending, so "after" means gt. A single key needs no
        // nested and(), and the number 7 is written in quotes just like a text value.
        QTest::newRow("after, one numeric key ascending") << Build([](QueryBuilder &q) {
            q.after({{QStringLiteral("n")}}, Json{{"n", 7}});
        }) << QByteArray("GET") << QStringLiteral("or=(n.gt.%227%22)")
                                                          << none << none;
        // Within an or=(...) tree, commas and parentheses are syntax. The value holds both, so it
        // must be quoted, or its closing parenthesis would end the tree early. Its own quotes and
        // backslash are escaped inside the quotes, in the equality branch as well as in the gt
        // branch.
        QTest::newRow("after quotes and escapes the value")
            << Build([](QueryBuilder &q) {
                   q.after({{QStringLiteral("name")}, {QStringLiteral("id")}},
                           Json{{"name", "say \"hi\", x\\y)"}, {"id", "b"}});
               })
            << QByteArray("GET")
            << QStringLiteral("or=(name.gt.%22say%20%5C%22hi%5C%22,%20x%5C%5Cy)%22,"
                              "and(name.eq.%22say%20%5C%22hi%5C%22,%20x%5C%5Cy)%22,id.gt.%22b%22))")
            << none << none;
        // The text matches itself: '%' and '_' are escaped for ilike, inside a quoted value; the
        // tree sits under "and" beside the keyset's "or".
        QTest::newRow("any contains, beside a keyset")
            << Build([](QueryBuilder &q) {
                   // The text 5%_ goes through three steps. Escaping for ilike gives 5\%\_,
                   // quoting doubles the backslashes to 5\\%\\_ and puts the value between the *
                   // wildcards in quotes, and percent-encoding turns each backslash into %5C and
                   // the % into %25. One or() branch is written per column.
                   q.anyContains({QStringLiteral("email"), QStringLiteral("role")}, QStringLiteral("5%_"))
                       .after({{QStringLiteral("n")}}, Json{{"n", 7}});
               })
            << QByteArray("GET")
            << QStringLiteral(
                   "and=(or(email.ilike.%22*5%5C%5C%25%5C%5C_*%22,role.ilike.%22*5%5C%5C%25%5C%5C_*%22))"
                   "&or=(n.gt.%227%22)")
            << none << none;
        // Filters on different columns appear as separate parameters, in the order they were
        // called. The null test is written as is.null, which differs from eq with the text "null".
        QTest::newRow("gt and is null")
            << Build([](QueryBuilder &q) {
                   q.select(QStringLiteral("id"))
                       .isNull(QStringLiteral("accepted_at"))
                       .gt(QStringLiteral("expires_at"), QStringLiteral("2026-12-15T09:00:00.000+00:00"));
               })
            << QByteArray("GET")
            << QStringLiteral("select=id&accepted_at=is.null&expires_at=gt.2026-12-15T09:00:00.000%2B00:00")
            << none << none;
        // returning() comes last in the chain, yet its select parameter stands before the filter.
        // It also asks for the deleted rows through Prefer.
        QTest::newRow("delete returning, no body") << Build([](QueryBuilder &q) {
            q.remove().eq(QStringLiteral("id"), QStringLiteral("i1")).returning(QStringLiteral("id"));
        }) << QByteArray("DELETE") << QStringLiteral("select=id&id=eq.i1")
                                                   << QByteArray("return=representation") << none;
        // The body keeps the keys in the order they were given, b before a; a Json type that
        // sorted its keys would fail this row. With nothing to return, the query is empty and
        // Prefer asks for a minimal answer.
        QTest::newRow("insert") << Build([](QueryBuilder &q) {
            q.insert(Json{{"b", 2}, {"a", "x"}});
        }) << QByteArray("POST") << QString()
                                << QByteArray("return=minimal") << QByteArray(R"({"b":2,"a":"x"})");
        // Naming columns to return adds a select parameter and switches Prefer from return=minimal
        // to return=representation.
        QTest::newRow("insert returning") << Build([](QueryBuilder &q) {
            q.insert(Json{{"a", 1}}).returning(QStringLiteral("id,a"));
        }) << QByteArray("POST") << QStringLiteral("select=id,a")
                                          << QByteArray("return=representation") << QByteArray(R"({"a":1})");
        // A select() after insert() must not turn the request back into a GET. It keeps the POST
        // and its body, and has the same effect as returning().
        QTest::newRow("insert then select returns rows") << Build([](QueryBuilder &q) {
            q.insert(Json{{"a", 1}}).select();
        }) << QByteArray("POST") << QStringLiteral("select=*")
                                                         << QByteArray("return=representation")
                                                         << QByteArray(R"({"a":1})");
        // The filter travels in the URL and the new values in the body. The filter is what limits
        // which rows the PATCH changes.
        QTest::newRow("update with filter") << Build([](QueryBuilder &q) {
            q.update(Json{{"role", "admin"}}).eq(QStringLiteral("user_id"), QStringLiteral("u1"));
        }) << QByteArray("PATCH") << QStringLiteral("user_id=eq.u1")
                                            << QByteArray("return=minimal")
                                            << QByteArray(R"({"role":"admin"})");
        // returning() without an argument asks for all columns, select=*.
        QTest::newRow("update returning") << Build([](QueryBuilder &q) {
            q.update(Json{{"status", "inactive"}}).eq(QStringLiteral("id"), QStringLiteral("7")).returning();
        }) << QByteArray("PATCH") << QStringLiteral("select=*&id=eq.7")
                                          << QByteArray("return=representation")
                                          << QByteArray(R"({"status":"inactive"})");
        // An upsert is a POST like an insert. What sets it apart is the on_conflict parameter,
        // naming the columns that identify an existing row, and the merge-duplicates part that
        // comes first in Prefer.
        QTest::newRow("upsert on conflict") << Build([](QueryBuilder &q) {
            q.upsert(Json{{"org_id", "o"}, {"user_id", "u"}, {"can_push", true}},
                     QStringLiteral("org_id,user_id"));
        }) << QByteArray("POST") << QStringLiteral("on_conflict=org_id,user_id")
                                            << QByteArray("resolution=merge-duplicates,return=minimal")
                                            << QByteArray(R"({"org_id":"o","user_id":"u","can_push":true})");
        // Asking for rows replaces just the return part of Prefer; the resolution part has to
        // stay, or the request would be a plain insert. The select parameter goes before
        // on_conflict.
        QTest::newRow("upsert returning") << Build([](QueryBuilder &q) {
            q.upsert(Json{{"org_id", "o"}}, QStringLiteral("org_id")).returning();
        }) << QByteArray("POST") << QStringLiteral("select=*&on_conflict=org_id")
                                          << QByteArray("resolution=merge-duplicates,return=representation")
                                          << QByteArray(R"({"org_id":"o"})");
    }

    // Runs one row: a fresh builder goes through the row's build function, then prepare() turns
    // its state into a request whose parts are compared one by one.
    void prepare()
    {
        QFETCH(Build, build);
        QFETCH(QByteArray, method);
        QFETCH(QString, query);
        QFETCH(QByteArray, prefer);
        QFETCH(QByteArray, body);

        // Null is enough for the first argument, since the test stops at prepare() and sends
        // nothing.
        QueryBuilder builder(nullptr, QStringLiteral("biz_items"));
        build(builder);
        const supabase::PreparedRequest request = builder.prepare();

        QCOMPARE(request.method, method);
        QCOMPARE(request.path, QStringLiteral("/rest/v1/biz_items"));
        QCOMPARE(request.encodedQuery(), query);
        QCOMPARE(header(request, "Prefer"), prefer);
        QCOMPARE(request.body, body);
        // The expected Content-Type is derived from the row's method: GET and DELETE rows have no
        // body and so no type, while the POST and PATCH rows carry JSON.
        QCOMPARE(header(request, "Content-Type"),
                 method == "GET" || method == "DELETE" ? QByteArray() : QByteArray("application/json"));
    }

    // A set-returning function read as a table: POSTed arguments, the query shapes its rows, and
    // nothing of a write's Prefer.
    void callReadsAFunctionsRows()
    {
        QueryBuilder builder(nullptr, QStringLiteral("biz_org_roster"));
        // after() is called later than order(), but its or= condition still comes first in the
        // query. The arguments of the function appear in the body alone.
        builder.call(Json{{"p_org", "o1"}})
            .order(QStringLiteral("created_at"))
            .after({{QStringLiteral("created_at")}}, Json{{"created_at", "t"}})
            .limit(5);
        const auto request = builder.prepare();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/rest/v1/rpc/biz_org_roster"));
        QCOMPARE(request.encodedQuery(),
                 QStringLiteral("or=(created_at.gt.%22t%22)&order=created_at.asc.nullslast&limit=5"));
        // header() returns an empty array when no such header exists, so this checks that no
        // Prefer value is sent.
        QCOMPARE(header(request, "Prefer"), QByteArray());
        QCOMPARE(request.body, QByteArray("{\"p_org\":\"o1\"}"));
        QCOMPARE(header(request, "Content-Type"), QByteArray("application/json"));
    }

    void quoteInElement_data()
    {
        // Values here are before percent-encoding. An element stays bare unless it holds a
        // character that is special in a list; then it is wrapped in quotes, with inner quotes and
        // backslashes escaped. So C:\dir becomes "C:\\dir".
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << QStringLiteral("abc-123") << QStringLiteral("abc-123");
        QTest::newRow("uuid") << QStringLiteral("2f1e0c1a-0000-4000-8000-000000000001")
                              << QStringLiteral("2f1e0c1a-0000-4000-8000-000000000001");
        QTest::newRow("comma") << QStringLiteral("a,b") << QStringLiteral("\"a,b\"");
        QTest::newRow("parentheses") << QStringLiteral("f(x)") << QStringLiteral("\"f(x)\"");
        QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \\\"hi\\\"\"");
        QTest::newRow("backslash") << QStringLiteral("C:\\dir") << QStringLiteral("\"C:\\\\dir\"");
        QTest::newRow("space") << QStringLiteral("two words") << QStringLiteral("\"two words\"");
        // An empty element has to be written as a pair of quotes. Left bare, a list holding just
        // that element would read in.(), the same as an empty list.
        QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
        QTest::newRow("dot stays bare") << QStringLiteral("a.b@c.d") << QStringLiteral("a.b@c.d");
    }

    void quoteInElement()
    {
        QFETCH(QString, value);
        QFETCH(QString, quoted);
        QCOMPARE(QueryBuilder::quoteInElement(value), quoted);
    }

    // QUrl must not re-normalise the query: %2B read back as '+' would become a space.
    void urlKeepsTheEncoding_data()
    {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("local")
            << QUrl(QStringLiteral("http://127.0.0.1:54321"))
            << QByteArray(
                   "http://127.0.0.1:54321/rest/v1/biz_items?select=*&email=eq.a%2Bb%26c&tag=in.(%22a,b%22)");
        // A base address that ends in a slash must not lead to a double slash before rest/v1.
        QTest::newRow("trailing slash")
            << QUrl(QStringLiteral("https://abc.supabase.co/"))
            << QByteArray("https://abc.supabase.co/rest/v1/"
                          "biz_items?select=*&email=eq.a%2Bb%26c&tag=in.(%22a,b%22)");
    }

    void urlKeepsTheEncoding()
    {
        QFETCH(QUrl, base);
        QFETCH(QByteArray, expected);
        QueryBuilder builder(nullptr, QStringLiteral("biz_items"));
        builder.select()
            .eq(QStringLiteral("email"), QStringLiteral("a+b&c"))
            .in(QStringLiteral("tag"), {QStringLiteral("a,b")});
        // Compares the encoded bytes, because a decoded form of the URL would hide whether %2B and
        // %26 had survived.
        QCOMPARE(builder.prepare().url(base).toEncoded(), expected);
    }

private:
    // Returns the value of the first header with this name, ignoring case as HTTP does, or an
    // empty array if there is none. A caller cannot tell a missing header from one with an empty
    // value.
    static QByteArray header(const supabase::PreparedRequest &request, const QByteArray &name)
    {
        for (const auto &[key, value] : request.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(QueryBuilderTest)
#include "QueryBuilderTest.moc"
