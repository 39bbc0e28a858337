/*
 * Runs a Qt Test suite that sends requests to a local backend and checks the status, body, headers
 * and, where a write matters, the stored rows. initTestCase runs first and creates one
 * organisation, an admin member and three contacts; the other slots read these through m_org and
 * m_admin. Most requests go through get() or send(), which attach the admin's token; slots that
 * need another token or a raw body call the backend directly. Rows written by one slot stay for
 * the later ones, so queries narrow by organisation, name or id before they count. Each slot
 * ending in _data supplies the rows for the slot of the same name.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// The PostgREST subset: reads with embedding, filters, order and limit, writes with their
// Prefer variants, singular responses, and the refusal of what the stand-in does not speak.
class RestTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    // Id of the organisation made in initTestCase, empty until then. It is new for each run, which
    // keeps counts filtered by it independent of rows that other organisations hold.
    QString m_org;
    // The only member of m_org. Its token signs the calls made by get() and send(), so these see
    // what an admin may see and not what the service role may.
    Member m_admin;

    // Takes the path and query as they go out: the caller must run encode() over a value that may
    // hold reserved characters such as & or quotes.
    LocalBackend::Response get(const QString &pathAndQuery,
                               const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return m_backend.request("GET", pathAndQuery, {}, m_admin.token, headers);
    }
    // The body is serialised from a Json value, so it is well formed by construction. A test that
    // needs broken JSON has to pass its bytes to m_backend.request itself.
    LocalBackend::Response send(const QByteArray &method, const QString &pathAndQuery, const Json &json,
                                const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return m_backend.request(method, pathAndQuery, body(json), m_admin.token, headers);
    }
    // Has no leading ? or &, so that it fits both into a URL and into the filter argument of
    // m_backend.select; callers add the separator.
    QString orgFilter() const { return QStringLiteral("org_id=eq.") + m_org; }

private Q_SLOTS:
    void initTestCase()
    {
        // The name and the seat limit of 7 are read back through the embedding test, so a change
        // here has to be made there too.
        m_org
            = m_backend.createOrg(QStringLiteral("Rest Org"), Json{{"plan_tier", "pro"}, {"seat_limit", 7}});
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("rest-admin"));
        // The three contacts are built so that each sort key gives its own sequence: by name Ann,
        // Bob, Cy; by date Ann, Cy, Bob; by phone Bob, Ann, with Cy's null at one end. The
        // expected lists in orderAndLimit_data and logicTrees_data are worked out from these
        // values. No row sets source, so all three tie on it.
        m_backend.insert(QStringLiteral("biz_contacts"),
                         Json::array({Json{{"org_id", m_org.toStdString()},
                                           {"display_name", "Ann"},
                                           {"phone", "3"},
                                           {"created_at", "2026-01-01T10:00:00Z"}},
                                      Json{{"org_id", m_org.toStdString()},
                                           {"display_name", "Bob"},
                                           {"phone", "1"},
                                           {"created_at", "2026-01-03T10:00:00Z"}},
                                      Json{{"org_id", m_org.toStdString()},
                                           {"display_name", "Cy"},
                                           {"phone", nullptr},
                                           {"created_at", "2026-01-02T10:00:00Z"}}}));
    }

    // Reads the same foreign key from both ends: a membership points to one organisation, so the
    // embedded value is an object, while an organisation has many memberships and embeds an array.
    void embeddingFollowsTheForeignKey()
    {
        const auto response
            = get(QStringLiteral("/rest/v1/biz_memberships?select=org_id,role,status,"
                                 "biz_organizations(id,name,plan_tier,seat_limit,status)&user_id=eq.")
                  + m_admin.userId + QStringLiteral("&status=eq.active"));
        QCOMPARE(response.status, 200);
        const Json rows = response.json();
        // QCOMPARE leaves the slot when it fails, so this check also guards the rows[0] accesses
        // below.
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(text(rows[0], "role"), QStringLiteral("admin"));
        const Json org = rows[0].at("biz_organizations");
        QVERIFY(org.is_object());
        QCOMPARE(text(org, "name"), QStringLiteral("Rest Org"));
        QCOMPARE(org.at("seat_limit").get<int>(), 7);

        // One-to-many the other way round gives an array; an alias renames the key.
        const auto reverse = get(
            QStringLiteral("/rest/v1/biz_organizations?select=name,members:biz_memberships(role)&id=eq.")
            + m_org);
        QCOMPARE(reverse.status, 200);
        // The array has one entry because the admin is the sole member of m_org. A test that adds
        // members should create its own organisation, as functionRowsAreCappedAndPagedLikeATables
        // does.
        QCOMPARE(reverse.json()[0].at("members").size(), size_t(1));
    }

    // Each row holds the text after order= and the names in the sequence it must give. The text is
    // put into the URL unencoded, so it must stay free of reserved characters.
    void orderAndLimit_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("names");
        // Bob is dated 3 January, Cy the 2nd and Ann the 1st.
        QTest::newRow("desc") << QStringLiteral("created_at.desc")
                              << QStringList{QStringLiteral("Bob"), QStringLiteral("Cy"),
                                             QStringLiteral("Ann")};
        // PostgreSQL puts nulls first in a descending sort unless told otherwise, so this row
        // passes only if the modifier reaches the database: 3, 1, null gives Ann, Bob, Cy.
        QTest::newRow("desc, nulls last")
            << QStringLiteral("phone.desc.nullslast")
            << QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")};
        QTest::newRow("desc, nulls first")
            << QStringLiteral("phone.desc.nullsfirst")
            << QStringList{QStringLiteral("Cy"), QStringLiteral("Ann"), QStringLiteral("Bob")};
        QTest::newRow("asc by default")
            << QStringLiteral("display_name")
            << QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")};
        // The first key ties for all three contacts, so the second one decides and gives the names
        // in reverse. If only the first column were used, the sequence would be left to chance.
        QTest::newRow("two columns") << QStringLiteral("source.asc.nullsfirst,display_name.desc")
                                     << QStringList{QStringLiteral("Cy"), QStringLiteral("Bob"),
                                                    QStringLiteral("Ann")};
    }

    void orderAndLimit()
    {
        QFETCH(QString, order);
        QFETCH(QStringList, names);
        // The in-list keeps out the other contacts of the organisation, such as those
        // awkwardValuesAreData inserts; without it the result would depend on which tests had run.
        auto response = get(QStringLiteral("/rest/v1/biz_contacts?select=display_name&") + orgFilter()
                            + QStringLiteral("&display_name=in.(Ann,Bob,Cy)&order=") + order);
        QCOMPARE(response.status, 200);
        QStringList got;
        for (const auto &row : response.json())
            got << text(row, "display_name");
        // Compares whole lists, so a wrong sequence fails as well as a missing or extra name.
        QCOMPARE(got, names);
        // The same query with a limit, placed before order to show that the position of the
        // parameters does not matter. Three rows match, so a result of two can only come from the
        // limit.
        response = get(QStringLiteral("/rest/v1/biz_contacts?select=display_name&") + orgFilter()
                       + QStringLiteral("&display_name=in.(Ann,Bob,Cy)&limit=2&order=") + order);
        QCOMPARE(response.json().size(), size_t(2));
    }

    // and=, or= and their not. forms, nested, with quoted values and in-lists inside: what a
    // keyset page ("created before X, or at X with a smaller key") needs.
    void logicTrees_data()
    {
        // The queries are written in plain text and encoded by logicTrees. That slot splits them
        // at &, so a value in this table must not contain one. Expected names are alphabetical
        // because the request orders by display_name.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("or") << QStringLiteral("or=(display_name.eq.Ann,display_name.eq.Cy)")
                            << QStringList{QStringLiteral("Ann"), QStringLiteral("Cy")};
        // Cy is dated 2 January. Ann, on the 1st, passes the first branch; Bob, on the 3rd, passes
        // neither; Cy has the equal date but her name is not smaller than itself, so the row the
        // page ended on is not repeated.
        QTest::newRow("keyset after Cy")
            << QStringLiteral("or=(created_at.lt.\"2026-01-02T10:00:00+00:00\",and(created_at.eq."
                              "\"2026-01-02T10:00:00+00:00\",display_name.lt.Cy))")
            << QStringList{QStringLiteral("Ann")};
        // The same keyset with lte in place of lt, so Cy passes the second branch at the tie. The
        // timestamps are unquoted and end in Z, which must parse to the same instant as the quoted
        // +00:00 form.
        QTest::newRow("keyset at Cy, unquoted")
            << QStringLiteral("or=(created_at.lt.2026-01-02T10:00:00Z,and(created_at.eq.2026-01-02T10:00:00Z,"
                              "display_name.lte.Cy))")
            << QStringList{QStringLiteral("Ann"), QStringLiteral("Cy")};
        // Ann falls to the first condition and Cy, whose phone is null, to the second; the
        // negation leaves Bob.
        QTest::newRow("not.or") << QStringLiteral("not.or=(display_name.eq.Ann,phone.is.null)")
                                << QStringList{QStringLiteral("Bob")};
        // Cy drops out for her null phone and Bob for his name. Here not stands between column and
        // operator, whereas the row above puts it before the tree.
        QTest::newRow("and with a negated filter")
            << QStringLiteral("and=(phone.not.is.null,display_name.neq.Bob)")
            << QStringList{QStringLiteral("Ann")};
        // The comma between Ann and Cy belongs to the inner list and must not end the item of the
        // outer or. The list yields Ann and Cy, the phone condition adds Bob.
        QTest::newRow("in-list inside or")
            << QStringLiteral("or=(display_name.in.(Ann,\"Cy\"),phone.eq.1)")
            << QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")};
        // Not (neither Ann nor Bob) amounts to Ann or Bob. No contact has the phone "none", so the
        // second branch adds nothing and the result rests on the negated tree.
        QTest::newRow("nested not.and")
            << QStringLiteral("or=(not.and(display_name.neq.Ann,display_name.neq.Bob),phone.eq.none)")
            << QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")};
        // The first tree admits Ann and Bob, the second Bob and Cy. Repeated or= parameters are
        // joined by and, which leaves Bob; if the later one replaced the earlier, Cy would appear
        // as well.
        QTest::newRow("two trees, both hold")
            << QStringLiteral("or=(display_name.eq.Ann,display_name.eq.Bob)&or=(phone.eq.1,phone.is.null)")
            << QStringList{QStringLiteral("Bob")};
    }

    void logicTrees()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        QString encoded;
        // Only what follows the first = is encoded. The key, such as or or not.or, and the =
        // itself stay plain so that the server still sees a parameter name; encoding the whole
        // string would turn the separators into data.
        for (const QString &pair : query.split(QLatin1Char('&'))) {
            const auto equals = pair.indexOf(QLatin1Char('='));
            encoded += QLatin1Char('&') + pair.left(equals + 1) + encode(pair.mid(equals + 1));
        }
        const auto response
            = get(QStringLiteral("/rest/v1/biz_contacts?select=display_name&") + orgFilter()
                  + QStringLiteral("&display_name=in.(Ann,Bob,Cy)&order=display_name") + encoded);
        QCOMPARE(response.status, 200);
        QStringList got;
        for (const auto &row : response.json())
            got << text(row, "display_name");
        QCOMPARE(got, names);
    }

    // A function that returns a table is read like one: capped at 1000 rows, and filtered,
    // ordered and limited by the query, so that its rows can be paged.
    void functionRowsAreCappedAndPagedLikeATables()
    {
        // A separate organisation takes the 1000 extra members, so that counts on m_org elsewhere
        // stay true.
        const QString org = m_backend.createOrg(QStringLiteral("Crowded Org"));
        const Member owner = makeMember(m_backend, org, QStringLiteral("owner"), QStringLiteral("crowded"));
        // Inserts users and memberships in one statement: the inner insert returns the new ids and
        // the outer one uses them. The random UUID keeps the addresses unique when the same
        // database is used again. With the owner this makes 1001 members, one more than the cap.
        m_backend.sql(QStringLiteral("with u as (insert into auth.users (email) select 'crowd-' || "
                                     "gen_random_uuid() || '@kestrin.test' from generate_series(1, 1000) "
                                     "returning id) insert into public.biz_memberships (org_id, user_id) "
                                     "select '%1', id from u")
                          .arg(org));
        // Built by hand since an organisation id needs no JSON escaping. The calls below go to
        // m_backend.request because send() would attach the token of the admin, who is not a
        // member here.
        const QByteArray args = "{\"p_org\":\"" + org.toUtf8() + "\"}";
        const QString roster = QStringLiteral("/rest/v1/rpc/biz_org_roster");
        auto response = m_backend.request("POST", roster, args, owner.token);
        QCOMPARE(response.status, 200);
        // 1001 members exist, so exactly 1000 shows the cap at work and not just a full result.
        QCOMPARE(response.json().size(), size_t(1000));

        // The arguments go in the body and the paging in the query string, so the same body serves
        // every page.
        response = m_backend.request("POST", roster + QStringLiteral("?order=user_id.desc&limit=2"), args,
                                     owner.token);
        QCOMPARE(response.status, 200);
        const Json firstTwo = response.json();
        QCOMPARE(firstTwo.size(), size_t(2));
        // Comparing the ids as strings is valid: PostgreSQL prints UUIDs in lower case at a fixed
        // length, and digits sort before letters, so text and UUID order agree.
        QVERIFY(text(firstTwo[0], "user_id") > text(firstTwo[1], "user_id"));
        // The next page: after the last row of the one before.
        response = m_backend.request("POST",
                                     roster + QStringLiteral("?order=user_id.desc&limit=1&or=")
                                         + encode(QStringLiteral("(user_id.lt.\"")
                                                  + text(firstTwo[1], "user_id") + QStringLiteral("\")")),
                                     args, owner.token);
        // This page asked for ids below the last one seen, in the same descending order. Its row
        // must therefore lie strictly under firstTwo[1]; an equal id would mean that a page
        // repeats a row.
        QCOMPARE(response.status, 200);
        QCOMPARE(response.json().size(), size_t(1));
        QVERIFY(text(response.json()[0], "user_id") < text(firstTwo[1], "user_id"));
        // The owner is one of 1001 members and could lie beyond the first 1000, so the filter has
        // to act on the function's rows before the cap does.
        response = m_backend.request("POST", roster + QStringLiteral("?user_id=eq.") + owner.userId, args,
                                     owner.token);
        QCOMPARE(response.json().size(), size_t(1));
        QCOMPARE(text(response.json()[0], "email"), owner.email);
    }

    // Values travel as parameters: quotes, commas, parentheses and SQL come back unchanged, and
    // eq and in find them.
    void awkwardValuesAreData_data()
    {
        // Each value holds characters that mean something to SQL, to the in-list grammar, to JSON
        // or to the URL.
        QTest::addColumn<QString>("value");
        QTest::newRow("quote") << QStringLiteral("O'Brien");
        QTest::newRow("SQL") << QStringLiteral("x'); drop table public.biz_contacts; --");
        QTest::newRow("comma and parentheses") << QStringLiteral("Smith, John (Jr.)");
        QTest::newRow("double quotes and backslash") << QStringLiteral("say \"hi\" \\ bye");
        // Unencoded, this text would end the filter at & and start a second parameter. Encoded, it
        // has to be read as one value after the first eq., although it begins with eq. itself.
        QTest::newRow("PostgREST syntax") << QStringLiteral("eq.1&or=(id.eq.2)");
        QTest::newRow("unicode") << QStringLiteral("Zoë · ☕ — “quoted”");
    }

    // Stores the value once, then looks it up in three ways that parse differently: a plain eq, a
    // quoted element of an in-list and a quoted value in a logic tree. Each must find the one row
    // just written.
    void awkwardValuesAreData()
    {
        QFETCH(QString, value);
        const std::string stored = value.toStdString();
        // Asks for the row back so that the generated id is known; the lookups compare against it.
        auto response
            = send("POST", QStringLiteral("/rest/v1/biz_contacts?select=id,display_name"),
                   Json{{"org_id", m_org.toStdString()}, {"display_name", stored}, {"source", "csv_import"}},
                   {{"Prefer", "return=representation"}});
        QCOMPARE(response.status, 201);
        QCOMPARE(text(response.json()[0], "display_name"), value);
        const QString id = text(response.json()[0], "id");

        // A plain eq takes the rest of the parameter as its value, so URL encoding is enough and
        // no quoting is added.
        response = get(QStringLiteral("/rest/v1/biz_contacts?select=id&display_name=eq.") + encode(value));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.json().size(), size_t(1));
        QCOMPARE(text(response.json()[0], "id"), id);

        // in.(...) with PostgREST's quoting: quote the element, escape " and \ inside.
        QString quoted = value;
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""));
        // The second element matches no contact. It is there so that the parser has to tell the
        // comma between elements from one inside the quoted value, as in Smith, John (Jr.).
        response = get(QStringLiteral("/rest/v1/biz_contacts?select=display_name&display_name=in.")
                       + encode(QStringLiteral("(\"") + quoted + QStringLiteral("\",\"not there\")")));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.json().size(), size_t(1));
        QCOMPARE(text(response.json()[0], "display_name"), value);

        // The same quoting inside a logic tree.
        response = get(QStringLiteral("/rest/v1/biz_contacts?select=id&or=")
                       + encode(QStringLiteral("(display_name.eq.\"") + quoted
                                + QStringLiteral("\",and(display_name.eq.\"not there\",id.is.null))")));
        // The nested and() branch matches nothing, so the one row must come from the quoted value.
        // A value cut short at a comma or parenthesis would break the tree.
        QCOMPARE(response.status, 200);
        QCOMPARE(response.json().size(), size_t(1));
        QCOMPARE(text(response.json()[0], "id"), id);
        // Asks the database directly whether the table still exists and holds rows; with the "SQL"
        // value, text run as a statement would show here.
        QCOMPARE(m_backend.sql(QStringLiteral("select count(*) > 0 from public.biz_contacts")),
                 QStringLiteral("t"));
    }

    // Names from the request are checked against the catalogue: nothing reaches SQL unchecked.
    void awkwardIdentifiersAreRefused_data()
    {
        // The status depends on what is being named: an unknown table is a 404, while a bad
        // column, order item or embedding on a known table is a 400.
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("table with SQL")
            << QStringLiteral("/rest/v1/") + encode(QStringLiteral("biz_contacts; drop table biz_kiosks"))
            << 404 << QStringLiteral("PGRST205");
        QTest::newRow("quoted table")
            << QStringLiteral("/rest/v1/") + encode(QStringLiteral("biz_contacts\" --")) << 404
            << QStringLiteral("PGRST205");
        // The table auth.users exists, as the roster test inserts into it, but the dot is not
        // taken as a schema qualifier: the whole text is looked up as one table name and not
        // found.
        QTest::newRow("other schema") << QStringLiteral("/rest/v1/") + encode(QStringLiteral("auth.users"))
                                      << 404 << QStringLiteral("PGRST205");
        QTest::newRow("column with SQL")
            << QStringLiteral("/rest/v1/biz_contacts?select=") + encode(QStringLiteral("id;select 1")) << 400
            << QStringLiteral("42703");
        // The = inside the name travels encoded, so the name ends at the plain = before eq.1. The
        // whole text is then looked up as a column, hence 42703, PostgreSQL's code for an
        // undefined column.
        QTest::newRow("filter column with quote") << QStringLiteral("/rest/v1/biz_contacts?")
                + encode(QStringLiteral("id\"=1 or \"x"))
                + QStringLiteral("=eq.1") << 400 << QStringLiteral("42703");
        // Refused as a syntax error, PGRST100, and not as an unknown column like the two rows
        // above.
        QTest::newRow("order column with SQL")
            << QStringLiteral("/rest/v1/biz_contacts?order=") + encode(QStringLiteral("(select 1)")) << 400
            << QStringLiteral("PGRST100");
        QTest::newRow("embedding an unrelated table")
            << QStringLiteral("/rest/v1/biz_contacts?select=id,biz_crm_jobs(id)") << 400
            << QStringLiteral("PGRST200");
    }

    void awkwardIdentifiersAreRefused()
    {
        QFETCH(QString, pathAndQuery);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto response = get(pathAndQuery);
        QCOMPARE(response.status, status);
        QCOMPARE(text(response.json(), "code"), code);
        QVERIFY(response.json().contains("message"));
        // to_regclass gives null for a missing relation instead of raising an error, so the query
        // answers t or f in either case. It is repeated after every row, though the first is the
        // one that names this table.
        QCOMPARE(m_backend.sql(QStringLiteral("select to_regclass('public.biz_kiosks') is not null")),
                 QStringLiteral("t"));
    }

    // An alias is free text and has no catalogue entry to be checked against, unlike the
    // identifiers above. It must come back letter for letter as the JSON key, with the column
    // after the colon supplying the value.
    void aliasIsOnlyAKey()
    {
        const auto response
            = get(QStringLiteral("/rest/v1/biz_contacts?select=")
                  + encode(QStringLiteral("who; drop table biz_kiosks --:display_name")) + QStringLiteral("&")
                  + orgFilter() + QStringLiteral("&display_name=eq.Ann"));
        QCOMPARE(response.status, 200);
        QCOMPARE(text(response.json()[0], "who; drop table biz_kiosks --"), QStringLiteral("Ann"));
    }

    void unsupportedSyntaxIsRefused_data()
    {
        // Every row must end in an error. A feature the backend lacks has to be refused openly,
        // because a filter or option that was silently dropped would let a caller take a wrong
        // result for a right one.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Stands for both an empty body and an absent Prefer header.
        const QByteArray none;
        // The tree itself is well formed, so the refusal comes from the column lookup and carries
        // 42703 instead of the syntax code PGRST100.
        QTest::newRow("or on an unknown column")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?or=(nope.eq.1,id.is.null)") << none
            << none << 400 << QStringLiteral("42703");
        QTest::newRow("or on a column with SQL") << QByteArray("GET")
                                                 << QStringLiteral("/rest/v1/biz_contacts?or=")
                + encode(QStringLiteral("(id\"=1 or \"x.eq.1,and(id;select 1.is.null))"))
                                                 << none << none << 400 << QStringLiteral("42703");
        QTest::newRow("unclosed or") << QByteArray("GET")
                                     << QStringLiteral("/rest/v1/biz_contacts?or=(id.is.null") << none << none
                                     << 400 << QStringLiteral("PGRST100");
        QTest::newRow("empty or") << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?or=()")
                                  << none << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("or item without operator")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?or=(display_name)") << none << none
            << 400 << QStringLiteral("PGRST100");
        // The opening quote takes in the closing parenthesis as part of the value, so neither the
        // value nor the tree ever ends.
        QTest::newRow("unterminated quoted value in or")
            << QByteArray("GET")
            << QStringLiteral("/rest/v1/biz_contacts?or=") + encode(QStringLiteral("(display_name.eq.\"Ann)"))
            << none << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("text after the or list")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?or=(id.is.null)x") << none << none
            << 400 << QStringLiteral("PGRST100");
        QTest::newRow("full-text operator in or")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?or=(display_name.fts.ann)") << none
            << none << 400 << QStringLiteral("PGRST100");
        // One or and eight and() make nine levels. The nine closing parentheses balance them and
        // the innermost condition is valid, so only the depth is left to refuse.
        QTest::newRow("or nested nine levels")
            << QByteArray("GET")
            << QStringLiteral("/rest/v1/biz_contacts?or=(") + QStringLiteral("and(").repeated(8)
                + QStringLiteral("id.is.null") + QStringLiteral(")").repeated(9)
            << none << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("or on an insert")
            << QByteArray("POST") << QStringLiteral("/rest/v1/biz_contacts?or=(id.is.null)")
            << QByteArray("{}") << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("full-text operator")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?display_name=fts.ann") << none
            << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("unknown operator")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?display_name=equals.x") << none
            << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("missing operator")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?display_name=Ann") << none << none
            << 400 << QStringLiteral("PGRST100");
        // Filtering on a column of an embedded table is real PostgREST syntax, but not in this
        // subset.
        QTest::newRow("embedded filter")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_memberships?biz_organizations.name=eq.x")
            << none << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("cast in select")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?select=id::text") << none << none
            << 400 << QStringLiteral("PGRST100");
        QTest::newRow("JSON path") << QByteArray("GET")
                                   << QStringLiteral("/rest/v1/biz_contacts?select=pack_json->bin") << none
                                   << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("bad order modifier")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?order=id.sideways") << none << none
            << 400 << QStringLiteral("PGRST100");
        QTest::newRow("bad limit") << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?limit=-1")
                                   << none << none << 400 << QStringLiteral("PGRST100");
        QTest::newRow("unclosed in list")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?id=in.(a,b") << none << none << 400
            << QStringLiteral("PGRST100");
        QTest::newRow("count preference")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts") << none
            << QByteArray("count=planned") << 400 << QStringLiteral("PGRST100");
        QTest::newRow("malformed JSON")
            << QByteArray("POST") << QStringLiteral("/rest/v1/biz_contacts") << QByteArray("{\"org_id\":")
            << none << 400 << QStringLiteral("PGRST102");
        // The rows of one insert must share the same keys; here the first has only email and the
        // second only phone.
        QTest::newRow("keys differ between rows")
            << QByteArray("POST") << QStringLiteral("/rest/v1/biz_contacts")
            << QByteArray("[{\"email\":\"a\"},{\"phone\":\"1\"}]") << none << 400
            << QStringLiteral("PGRST102");
        // An unknown column in the body gives PGRST204, while the same name in a filter gives
        // 42703.
        QTest::newRow("unknown column in body")
            << QByteArray("POST") << QStringLiteral("/rest/v1/biz_contacts") << QByteArray("{\"nope\":1}")
            << none << 400 << QStringLiteral("PGRST204");
        // The id filter is no valid UUID either, yet PGRST102 is expected: the shape of the body
        // is refused before the filter value reaches the database.
        QTest::newRow("PATCH with a list")
            << QByteArray("PATCH") << QStringLiteral("/rest/v1/biz_contacts?id=eq.x") << QByteArray("[]")
            << none << 400 << QStringLiteral("PGRST102");
        QTest::newRow("unknown function") << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/biz_nothing")
                                          << QByteArray("{}") << none << 404 << QStringLiteral("PGRST202");
        // A function is looked up by its name together with its argument names, so one surplus
        // argument means 404. The value "x" for p_org is never read as a UUID.
        QTest::newRow("function argument unknown")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/biz_org_roster")
            << QByteArray("{\"p_org\":\"x\",\"p_more\":1}") << none << 404 << QStringLiteral("PGRST202");
        // The argument is a well-formed UUID, so the filter column is the one thing wrong with the
        // request.
        QTest::newRow("function result filtered by an unknown column")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/biz_org_roster?nope=eq.1")
            << QByteArray("{\"p_org\":\"00000000-0000-4000-8000-000000000000\"}") << none << 400
            << QStringLiteral("42703");
        // Filters, order and limit work on function rows, as the roster test shows; choosing
        // columns does not, even for a column that exists.
        QTest::newRow("select on a function")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/biz_org_roster?select=email")
            << QByteArray("{\"p_org\":\"00000000-0000-4000-8000-000000000000\"}") << none << 400
            << QStringLiteral("PGRST100");
        QTest::newRow("query on a function that returns no table")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/biz_claim_kiosk?limit=1")
            << QByteArray("{\"p_claim_code\":\"X\",\"p_org\":\"00000000-0000-4000-8000-000000000000\"}")
            << none << 400 << QStringLiteral("PGRST100");
        // The column exists and the syntax is right. PostgreSQL itself fails to convert the text,
        // and its own code 22P02 is passed on with a 400.
        QTest::newRow("value the column cannot read")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?id=eq.not-a-uuid") << none << none
            << 400 << QStringLiteral("22P02");
    }

    void unsupportedSyntaxIsRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, pathAndQuery);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, prefer);
        QFETCH(int, status);
        QFETCH(QString, code);
        QList<QPair<QByteArray, QByteArray>> headers;
        // An empty value means that no Prefer header is sent at all, rather than one without
        // content.
        if (!prefer.isEmpty())
            headers.append({"Prefer", prefer});
        // The payload goes out as raw bytes, since some rows hold text that a Json value could not
        // represent.
        const auto response = m_backend.request(method, pathAndQuery, payload, m_admin.token, headers);
        QCOMPARE(response.status, status);
        const Json error = response.json();
        QCOMPARE(text(error, "code"), code);
        // Clients may read all four keys, so they must be present in every error; contains() also
        // accepts a key whose value is null.
        QVERIFY(error.contains("message") && error.contains("details") && error.contains("hint"));
    }

    // Posts the same row three times with a different Prefer or select each time. Nothing makes
    // the title unique, so each call inserts another template.
    void insertVariants()
    {
        // The empty object and the empty array are chosen because they are easily confused with
        // each other or turned into null on the way through the database.
        const Json row{{"org_id", m_org.toStdString()},
                       {"title", "Insert me"},
                       {"card_kind", "event"},
                       {"design_json", Json::object()},
                       {"allowed_fields", Json::array()}};
        auto response = send("POST", QStringLiteral("/rest/v1/biz_card_templates"), row);
        QCOMPARE(response.status, 201);
        // Without a Prefer header the reply is minimal: the 201 alone reports success.
        QVERIFY(response.body.isEmpty());

        response = send(
            "POST",
            QStringLiteral("/rest/v1/biz_card_templates?select=title,card_kind,design_json,allowed_fields"),
            row, {{"Prefer", "return=representation"}});
        QCOMPARE(response.status, 201);
        const Json created = response.json();
        // A single inserted row still comes back inside an array; only the object media type,
        // tested in singularResponses, changes that.
        QVERIFY(created.is_array());
        QVERIFY(created[0].at("design_json") == Json::object());
        QVERIFY(created[0].at("allowed_fields") == Json::array());
        QCOMPARE(text(created[0], "card_kind"), QStringLiteral("event"));

        // The rows written come back shaped like a read, embedding included.
        response
            = send("POST", QStringLiteral("/rest/v1/biz_card_templates?select=title,biz_organizations(name)"),
                   row, {{"Prefer", "return=representation"}});
        QCOMPARE(response.status, 201);
        QCOMPARE(text(response.json()[0].at("biz_organizations"), "name"), QStringLiteral("Rest Org"));

        // Several rows at once.
        response = send("POST", QStringLiteral("/rest/v1/biz_event_cards"),
                        Json::array({Json{{"org_id", m_org.toStdString()}, {"title", "E1"}},
                                     Json{{"org_id", m_org.toStdString()}, {"title", "E2"}}}));
        QCOMPARE(response.status, 201);
        // The count is exact because no other slot writes event cards for this organisation.
        QCOMPARE(m_backend.select(QStringLiteral("biz_event_cards"), orgFilter()).size(), size_t(2));
    }

    void updateVariants()
    {
        // Takes part of the organisation id into the code, so that runs against the same database
        // use different codes.
        const QString code = QStringLiteral("REST-") + m_org.left(8);
        m_backend.insert(
            QStringLiteral("biz_kiosks"),
            Json{{"org_id", m_org.toStdString()}, {"claim_code", code.toStdString()}, {"status", "claimed"}});
        // Already contains the ?, so further parameters are appended with &. It names the
        // organisation as well as the code, so the updates stay within this test's own kiosk.
        const QString filter
            = QStringLiteral("/rest/v1/biz_kiosks?claim_code=eq.") + code + QLatin1Char('&') + orgFilter();
        const Json playlist{{"venue", "Hall"}, {"questions", Json::array({Json{{"id", "q1"}}})}};
        // Covers a text, a nested document, an explicit null and a timestamp in one update.
        auto response = send("PATCH", filter,
                             Json{{"status", "programmed"},
                                  {"playlist_json", playlist},
                                  {"programmed_template_id", nullptr},
                                  {"last_seen_at", "2026-12-01T09:30:00.123Z"}});
        QCOMPARE(response.status, 204);
        QVERIFY(response.body.isEmpty());
        // A 204 has no body, so what was stored has to be read back separately.
        const Json stored
            = m_backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + code)[0];
        QVERIFY(stored.at("playlist_json") == playlist);
        QCOMPARE(text(stored, "status"), QStringLiteral("programmed"));
        // A session's programming marks the kiosk seen at the backend's time; the kiosk's own
        // check-in (the service role) writes the time it sends.
        QVERIFY(text(stored, "last_seen_at") != QStringLiteral("2026-12-01T09:30:00.123+00:00"));
        // The same filter and column as before with only the token changed, so a different outcome
        // can be due to nothing but the role.
        QCOMPARE(m_backend
                     .request("PATCH", filter, body(Json{{"last_seen_at", "2026-12-01T09:30:00.123Z"}}),
                              m_backend.serviceKey())
                     .status,
                 204);
        // The instant sent with Z comes back with +00:00 and its milliseconds kept. The inequality
        // above is written in this returned form too; with the Z spelling it would hold for the
        // format alone and prove nothing.
        QCOMPARE(
            text(m_backend.select(QStringLiteral("biz_kiosks"), QStringLiteral("claim_code=eq.") + code)[0],
                 "last_seen_at"),
            QStringLiteral("2026-12-01T09:30:00.123+00:00"));

        // Asking for the rows turns the 204 into a 200, and select trims each row to the one
        // column, so the whole body can be compared.
        response = send("PATCH", filter + QStringLiteral("&select=label"), Json{{"label", "Door"}},
                        {{"Prefer", "return=representation"}});
        QCOMPARE(response.status, 200);
        QVERIFY(response.json() == Json::array({Json{{"label", "Door"}}}));

        // Nothing matched: minimal is still 204, representation an empty array.
        response
            = send("PATCH", QStringLiteral("/rest/v1/biz_kiosks?claim_code=eq.NONE"), Json{{"label", "x"}});
        // A filter that matches nothing is no error for an update. A caller who has to know
        // whether a row changed must ask for the representation and look for the empty array.
        QCOMPARE(response.status, 204);
        response = send("PATCH", QStringLiteral("/rest/v1/biz_kiosks?claim_code=eq.NONE"),
                        Json{{"label", "x"}}, {{"Prefer", "return=representation"}});
        QCOMPARE(response.status, 200);
        QVERIFY(response.json() == Json::array());
    }

    // Sends one row twice with a single value changed, and tells insert from merge by the status:
    // 201 for the new row, 200 for the merged one.
    void upsertMergesOnTheConflictKey()
    {
        // The key is the pair of columns, so a member has one policy row in each organisation.
        const QString path = QStringLiteral("/rest/v1/biz_member_push_policy?on_conflict=org_id,user_id");
        const QList<QPair<QByteArray, QByteArray>> merge{{"Prefer", "resolution=merge-duplicates"}};
        Json row{{"org_id", m_org.toStdString()}, {"user_id", m_admin.userId.toStdString()},
                 {"allow_identity", true},        {"allow_offers", false},
                 {"allow_context", true},         {"updated_at", "2026-12-01T00:00:00Z"}};
        auto response = send("POST", path, row, merge);
        QCOMPARE(response.status, 201);
        // Only this value differs in the second call, so reading true afterwards shows that the
        // stored row was updated and not merely kept.
        row["allow_offers"] = true;
        response = send("POST", path, row, merge);
        QCOMPARE(response.status, 200);
        const Json rows = m_backend.select(QStringLiteral("biz_member_push_policy"), orgFilter());
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].at("allow_offers").get<bool>(), true);

        // Here the key is a single column. The 201 shows that the organisation had no such row
        // before.
        response = send("POST", QStringLiteral("/rest/v1/biz_org_publish_policy?on_conflict=org_id"),
                        Json{{"org_id", m_org.toStdString()},
                             {"identity_cooldown_hours", 1000},
                             {"offers_cooldown_hours", 5},
                             {"updated_at", "2026-12-01T00:00:00Z"}},
                        merge);
        QCOMPARE(response.status, 201);

        // A conflict target that is not unique is the database's 400.
        response = send("POST", QStringLiteral("/rest/v1/biz_contacts?on_conflict=email"),
                        Json{{"org_id", m_org.toStdString()}, {"email", "x@y.z"}}, merge);
        QCOMPARE(response.status, 400);
        // PostgreSQL accepts a conflict target only if a unique index or constraint covers it, and
        // reports 42P10 otherwise.
        QCOMPARE(text(response.json(), "code"), QStringLiteral("42P10"));
    }

    // With the object media type a result must have exactly one row. That row is returned bare,
    // without an array; no rows and several rows are both a 406.
    void singularResponses()
    {
        const QList<QPair<QByteArray, QByteArray>> object{{"Accept", "application/vnd.pgrst.object+json"}};
        auto response
            = get(QStringLiteral("/rest/v1/biz_organizations?select=id,name&id=eq.") + m_org, object);
        QCOMPARE(response.status, 200);
        // The name is read straight from the body, where an ordinary read would need [0] first.
        QCOMPARE(text(response.json(), "name"), QStringLiteral("Rest Org"));

        response = get(QStringLiteral("/rest/v1/biz_contacts?") + orgFilter(), object);
        QCOMPARE(response.status, 406);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("PGRST116"));
        // The number of contacts depends on which slots have run before, so only the word is
        // checked. The empty case further down has a fixed count and is compared in full.
        QVERIFY(text(response.json(), "details").contains(QLatin1String("rows")));

        response = get(QStringLiteral("/rest/v1/biz_contacts?display_name=eq.nobody"), object);
        QCOMPARE(response.status, 406);
        QCOMPARE(text(response.json(), "details"), QStringLiteral("The result contains 0 rows"));

        // A write that would change several rows under the object type is rolled back.
        response = m_backend.request("PATCH", QStringLiteral("/rest/v1/biz_contacts?") + orgFilter(),
                                     body(Json{{"source", "rolled back"}}), m_admin.token, object);
        QCOMPARE(response.status, 406);
        // The 406 alone would not show whether the update had been kept. Looking for the new value
        // proves that none of the matching contacts still carries it.
        QCOMPARE(m_backend.select(QStringLiteral("biz_contacts"), QStringLiteral("source=eq.rolled%20back"))
                     .size(),
                 size_t(0));
    }

    void tokensAreChecked_data()
    {
        // Every row fails with 401, and the code tells the reason: a token that is not accepted,
        // one that has expired, or a valid one without the right to read.
        QTest::addColumn<QString>("bearer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const auto backend = LocalBackend::shared();
        QTest::newRow("garbage") << QStringLiteral("not-a-token") << 401 << QStringLiteral("PGRST301");
        // The token is well formed and its role is a known one, so the signature is what gets it
        // refused.
        QTest::newRow("other secret")
            << signToken(QStringLiteral("another-secret-that-is-long-enough-to-use"),
                         Json{{"role", "authenticated"}, {"sub", "x"}})
            << 401 << QStringLiteral("PGRST301");
        // Signed with the right secret and expired an hour ago. It has its own code, so a client
        // can tell that it needs a new token.
        QTest::newRow("expired") << signToken(
            backend.jwtSecret(), Json{{"role", "authenticated"}, {"sub", "x"}, {"exp", now() - 3600}})
                                 << 401 << QStringLiteral("PGRST303");
        // The signature and the expiry time are good, so the role claim alone leads to the
        // refusal: a correct signature does not let a token choose just any database role.
        QTest::newRow("unknown role")
            << signToken(backend.jwtSecret(), Json{{"role", "postgres"}, {"exp", now() + 3600}}) << 401
            << QStringLiteral("PGRST301");
        // This key is accepted as a token; the refusal comes from the database, whose 42501 means
        // insufficient privilege.
        QTest::newRow("anon reads nothing") << backend.anonKey() << 401 << QStringLiteral("42501");
    }

    void tokensAreChecked()
    {
        QFETCH(QString, bearer);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Calls the backend directly because get() would send the admin's token in place of the
        // one under test.
        const auto response = m_backend.request("GET", QStringLiteral("/rest/v1/biz_contacts"), {}, bearer);
        QCOMPARE(response.status, status);
        QCOMPARE(text(response.json(), "code"), code);
        // HTTP requires a 401 to say how to authenticate, so the header must be there in all these
        // cases.
        QVERIFY(!response.header("WWW-Authenticate").isEmpty());
    }

    void serverReportsItsHandlingTime()
    {
        const auto response = get(QStringLiteral("/rest/v1/biz_organizations?select=id&id=eq.") + m_org);
        // The duration changes with each request, so only the metric's name and the start of its
        // value are compared.
        QVERIFY(response.header("Server-Timing").startsWith("app;dur="));
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in a .cpp file, and its generated code
// needs to see that definition.
QTEST_GUILESS_MAIN(RestTest)
#include "RestTest.moc"
