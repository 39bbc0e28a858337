/*
 * Sends requests that a lenient backend would accept and checks the exact status and error code
 * that come back. Most tests use the shared instance and one organisation with three contacts,
 * created in initTestCase. QtTest runs the slots in the order they are declared, and the tests
 * that count contacts rely on exactly those three, so a test that adds some has to remove them
 * again. The tests that add functions or change server settings use a separate instance, started
 * on first use and then kept for the rest of the run.
 */
#include "BackendTestHelpers.h"

#include <QElapsedTimer>
#include <QTest>

using namespace backendtest;

// Where the hosted service is strict, the stand-in is too, so that a client bug shows here
// first: unfiltered writes, statement timeouts, embedding depth, guessing codes and passwords,
// and the Prefer and HEAD variants that clients send.
class StrictnessTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    std::unique_ptr<LocalBackend> m_private; // for tests that change the schema or settings
    QString m_org;
    Member m_admin;

    // Starts the instance at the first call, so a run that selects none of its tests does not pay
    // for it. The tests that call this share the one instance, and what one of them changes in it
    // stays for the next. The reference is valid as long as the test object lives.
    LocalBackend &privateBackend()
    {
        if (!m_private)
            m_private = LocalBackend::startPrivate();
        return *m_private;
    }

    // Sends the request with the member's own token, so the answer is the one that member would
    // get, not the one given to the service key.
    LocalBackend::Response as(const Member &member, const QByteArray &method, const QString &pathAndQuery,
                              const QByteArray &payload = {},
                              const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return m_backend.request(method, pathAndQuery, payload, member.token, headers);
    }

    // Asks the database directly instead of the REST interface under test. The result is text,
    // hence the comparison with the string 3.
    QString contactCount()
    {
        return m_backend.sql(QStringLiteral("select count(*) from public.biz_contacts where org_id = '")
                             + m_org + QStringLiteral("'"));
    }

    LocalBackend::Response verifyCode(const QString &email, const QString &code)
    {
        return m_backend.request(
            "POST", QStringLiteral("/auth/v1/verify"),
            body(Json{{"type", "email"}, {"email", email.toStdString()}, {"token", code.toStdString()}}));
    }

    // Gives an empty string when the request is refused, so callers check for that before using
    // the code. wrongCode in particular indexes the first character.
    QString requestCode(const QString &email)
    {
        const auto response
            = m_backend.request("POST", QStringLiteral("/auth/v1/otp"),
                                body(Json{{"email", email.toStdString()}, {"create_user", true}}));
        if (response.status != 200)
            return {};
        return m_backend.lastCode(email);
    }

    // Changes only the first character, so the result keeps its length and is certain to differ:
    // 042317 becomes 142317, and 512345 becomes 012345.
    static QString wrongCode(const QString &code)
    {
        QString wrong = code;
        wrong[0] = code[0] == u'0' ? u'1' : u'0';
        return wrong;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Strict Org"));
        m_admin = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("strict-admin"));
        // The number of rows matters: the refused writes must leave 3, and the ranges in
        // countAndRange are worked out for a total of 3.
        m_backend.insert(QStringLiteral("biz_contacts"),
                         Json::array({Json{{"org_id", m_org.toStdString()}, {"display_name", "Ann"}},
                                      Json{{"org_id", m_org.toStdString()}, {"display_name", "Bob"}},
                                      Json{{"org_id", m_org.toStdString()}, {"display_name", "Cy"}}}));
    }

    void unfilteredWritesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("message");
        QTest::newRow("update") << QByteArray("PATCH") << QStringLiteral("UPDATE requires a WHERE clause");
        QTest::newRow("delete") << QByteArray("DELETE") << QStringLiteral("DELETE requires a WHERE clause");
    }

    void unfilteredWritesAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, message);
        // The path has no query at all, so nothing limits the write. DELETE is sent without a
        // body.
        const auto response = as(m_admin, method, QStringLiteral("/rest/v1/biz_contacts"),
                                 method == "PATCH" ? body(Json{{"display_name", "Everyone"}}) : QByteArray());
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("21000"));
        QCOMPARE(text(response.json(), "message"), message);
        QCOMPARE(contactCount(), QStringLiteral("3"));
        // An update leaves the number of rows as it was, so the count above would not notice one.
        // This looks for the new name instead.
        QCOMPARE(m_backend.sql(QStringLiteral("select count(*) from public.biz_contacts where org_id = '")
                               + m_org + QStringLiteral("' and display_name = 'Everyone'")),
                 QStringLiteral("0"));
    }

    void embeddingDepthIsLimited()
    {
        // Organisation and membership point at each other, so the chain can be made as deep as asked.
        const auto chain = [](int levels) {
            QString select = QStringLiteral("id");
            // Builds from the inside out, ending with level 1 as the outermost embed. Odd levels
            // are memberships, because the chain hangs off an organisation and the two tables have
            // to alternate. For 2 levels the result is
            // id,biz_memberships(id,biz_organizations(id)).
            for (int level = levels; level > 0; --level)
                select = QStringLiteral("id,")
                    + (level % 2 ? QStringLiteral("biz_memberships(") : QStringLiteral("biz_organizations("))
                    + select + u')';
            return select;
        };
        // Eight levels are the deepest accepted and nine the first refused, so the two requests
        // pin the limit from both sides.
        auto response = as(m_admin, "GET",
                           QStringLiteral("/rest/v1/biz_organizations?select=") + chain(8)
                               + QStringLiteral("&id=eq.") + m_org);
        QCOMPARE(response.status, 200);
        response = as(m_admin, "GET",
                      QStringLiteral("/rest/v1/biz_organizations?select=") + chain(9)
                          + QStringLiteral("&id=eq.") + m_org);
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("PGRST100"));
    }

    void statementTimeoutFollowsTheRole()
    {
        LocalBackend &backend = privateBackend();
        // One function reports the timeout in force for the calling role, the other holds a
        // statement open for a chosen time. Both are additions to the public schema, which is why
        // the shared instance is not used.
        backend.sql(QStringLiteral(
            "create function public.kestrin_statement_timeout() returns text language sql stable as "
            "$$ select current_setting('statement_timeout') $$; "
            "create function public.kestrin_sleep(seconds float8) returns void language sql as "
            "$$ select pg_sleep(seconds) $$;"));
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("timeout"));
        backend.createUser(email);
        const QString user = text(backend.signIn(email), "access_token");

        // On an error the body is returned in place of the setting, so a failed comparison shows
        // what the server said.
        const auto timeout = [&](const QString &bearer) {
            const auto response = backend.request(
                "POST", QStringLiteral("/rest/v1/rpc/kestrin_statement_timeout"), "{}", bearer);
            return response.status == 200 ? QString::fromStdString(response.json().get<std::string>())
                                          : QString::fromUtf8(response.body);
        };
        // The hosted project's role settings (ALTER ROLE … SET statement_timeout).
        QCOMPARE(timeout(backend.anonKey()), QStringLiteral("3s"));
        QCOMPARE(timeout(user), QStringLiteral("8s"));
        // In PostgreSQL a statement_timeout of 0 means that there is no limit.
        QCOMPARE(timeout(backend.serviceKey()), QStringLiteral("0"));

        // Four seconds exceed the 3 allowed to the anonymous role, so the statement is cancelled,
        // which PostgreSQL reports as 57014. The call of 0.1 seconds afterwards shows that the
        // function itself works for that role, and 204 is the answer for a function that returns
        // void.
        const auto sleep = backend.request("POST", QStringLiteral("/rest/v1/rpc/kestrin_sleep"),
                                           body(Json{{"seconds", 4}}), backend.anonKey());
        QCOMPARE(text(sleep.json(), "code"), QStringLiteral("57014"));
        QCOMPARE(backend
                     .request("POST", QStringLiteral("/rest/v1/rpc/kestrin_sleep"),
                              body(Json{{"seconds", 0.1}}), backend.anonKey())
                     .status,
                 204);
    }

    void unknownAddressCostsOneHashComparison()
    {
        LocalBackend &backend = privateBackend();
        // PostgreSQL does not count function calls by default, and the setting pl would leave out
        // functions written in C. ALTER SYSTEM cannot run inside a transaction block, so the
        // reload that makes the setting take effect is sent as a separate call.
        backend.sql(QStringLiteral("alter system set track_functions = 'all'"));
        backend.sql(QStringLiteral("select pg_reload_conf()"));
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("cost"));
        // A function that has not been called yet has no row in the view, which makes the sum
        // null. The coalesce turns that into 0.
        const auto comparisons = [&] {
            return backend
                .sql(QStringLiteral(
                    "select coalesce(sum(calls), 0) from pg_stat_user_functions where funcname = "
                    "'crypt'"))
                .toInt();
        };
        const auto signIn = [&](const QString &address) {
            return backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                   body(Json{{"email", address.toStdString()}, {"password", "not-it"}}));
        };
        // Statistics reach the view when the server's session flushes them, within seconds.
        const auto settled = [&](int expected) {
            // Polls every 250 ms until the expected count is reached or 30 seconds have passed,
            // and returns what was last seen. A count that stays too low therefore ends up in the
            // failed comparison rather than in an endless wait.
            QElapsedTimer waited;
            waited.start();
            int seen = comparisons();
            while (seen < expected && waited.elapsed() < 30000) {
                QTest::qWait(250);
                seen = comparisons();
            }
            return seen;
        };
        // Starting from 0 calls, creating the account brings the count to 1, the wrong password
        // for it to 2 and the unknown address to 3. Each step waits for its own count before the
        // next begins, so a late statistic is not credited to the wrong sign-in. If an unknown
        // address were refused without hashing, the count would stay at 2 and the last comparison
        // would fail.
        const int before = comparisons() + 1; // the account's own password is hashed once
        backend.createUser(email);
        QCOMPARE(settled(before), before);
        QCOMPARE(signIn(email).status, 400);
        QCOMPARE(settled(before + 1), before + 1);
        QCOMPARE(signIn(LocalBackend::uniqueEmail(QStringLiteral("nobody"))).status, 400);
        QCOMPARE(settled(before + 2), before + 2);
    }

    void codeIsVoidAfterFiveMisses_data()
    {
        QTest::addColumn<int>("misses");
        QTest::addColumn<int>("status");
        // The two rows enclose the limit: after four misses the right code still works, after five
        // it no longer does.
        QTest::newRow("four misses") << 4 << 200;
        QTest::newRow("five misses") << 5 << 403;
    }

    void codeIsVoidAfterFiveMisses()
    {
        QFETCH(int, misses);
        QFETCH(int, status);
        // A new address for each row, so that the misses of one row do not count towards the next.
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("misses"));
        const QString code = requestCode(email);
        QVERIFY(!code.isEmpty());
        for (int i = 0; i < misses; ++i)
            QCOMPARE(verifyCode(email, wrongCode(code)).status, 403);
        const auto response = verifyCode(email, code);
        QCOMPARE(response.status, status);
        // Misses and the voided code both give 403, so the error code is checked too.
        if (status == 403)
            QCOMPARE(text(response.json(), "error_code"), QStringLiteral("otp_expired"));
    }

    void passwordGuessesAreLimitedPerAddress()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("guess"));
        const QString other = LocalBackend::uniqueEmail(QStringLiteral("guess-other"));
        m_backend.createUser(email);
        m_backend.createUser(other);
        const auto signIn = [&](const QString &address, const char *password) {
            return m_backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                     body(Json{{"email", address.toStdString()}, {"password", password}}));
        };
        // Ten wrong passwords are still answered as plain failures. The eleventh attempt is the
        // first to be limited, and it carries the right password, so the refusal cannot come from
        // the password.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(signIn(email, "guess").status, 400);
        // Now even the right password is refused for a while, and the refusal says why.
        const auto limited = signIn(email, "Passw0rd!");
        QCOMPARE(limited.status, 429);
        QCOMPARE(text(limited.json(), "error_code"), QStringLiteral("over_request_rate_limit"));
        // Other addresses are not held up.
        QCOMPARE(signIn(other, "guess").status, 400);
        QCOMPARE(signIn(other, "Passw0rd!").status, 200);
    }

    void missingColumnsTakeTheirDefault()
    {
        // The second object leaves out offers_opt_in although the columns parameter in the path
        // names it. That is the case the missing=default preference decides.
        const Json rows = Json::array(
            {Json{{"org_id", m_org.toStdString()}, {"display_name", "Dee"}, {"offers_opt_in", true}},
             Json{{"org_id", m_org.toStdString()}, {"display_name", "Eve"}}});
        const QString path
            = QStringLiteral("/rest/v1/biz_contacts?columns=%22org_id%22,%22display_name%22,"
                             "%22offers_opt_in%22&select=display_name,offers_opt_in,created_at");
        // Without the preference a missing column is null, which offers_opt_in does not allow.
        auto response = as(m_admin, "POST", path, body(rows), {{"Prefer", "return=representation"}});
        // Both rows go into one insert, so the null in the second refuses the first as well. 23502
        // is PostgreSQL's code for a violated not-null constraint.
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("23502"));

        response
            = as(m_admin, "POST", path, body(rows), {{"Prefer", "return=representation,missing=default"}});
        QCOMPARE(response.status, 201);
        const Json written = response.json();
        QCOMPARE(written.size(), size_t(2));
        QCOMPARE(text(written[0], "display_name"), QStringLiteral("Dee"));
        QCOMPARE(written[0].at("offers_opt_in").get<bool>(), true);
        QCOMPARE(text(written[1], "display_name"), QStringLiteral("Eve"));
        QCOMPARE(written[1].at("offers_opt_in").get<bool>(), false);
        // The columns parameter does not list created_at, so the database fills it in whatever the
        // preference says.
        QVERIFY(written[1].at("created_at").is_string());

        // An explicit null is a value, not a missing column.
        response
            = as(m_admin, "POST", path,
                 body(Json::array({Json{
                     {"org_id", m_org.toStdString()}, {"display_name", "Fay"}, {"offers_opt_in", nullptr}}})),
                 {{"Prefer", "missing=default"}});
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("23502"));
        // Brings the organisation back to its three contacts, on which the ranges in countAndRange
        // depend. Fay needs no removal, as that insert was refused.
        m_backend.sql(QStringLiteral("delete from public.biz_contacts where org_id = '") + m_org
                      + QStringLiteral("' and display_name in ('Dee', 'Eve')"));
    }

    void countAndRange_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("rows"); // -1: no body
        // Ranges count from 0 and include both ends, so all three contacts are 0-2. The part after
        // the slash is the total, or an asterisk when the request did not ask for a count.
        QTest::newRow("all, counted")
            << QByteArray("GET") << QString() << QByteArray("count=exact") << 200 << QByteArray("0-2/3") << 3;
        // Skipping one and taking two gives positions 1 and 2 out of 3. With the total known the
        // answer is marked as partial with 206, while the same page without a count is a plain
        // 200.
        QTest::newRow("a page, counted") << QByteArray("GET") << QStringLiteral("&limit=2&offset=1")
                                         << QByteArray("count=exact") << 206 << QByteArray("1-2/3") << 2;
        QTest::newRow("a page, not counted") << QByteArray("GET") << QStringLiteral("&limit=2&offset=1")
                                             << QByteArray() << 200 << QByteArray("1-2/*") << 2;
        // An offset equal to the total is still a valid, empty page. Only an offset greater than
        // the total, as in the next row, is an error with 416.
        QTest::newRow("past the end") << QByteArray("GET") << QStringLiteral("&offset=3")
                                      << QByteArray("count=exact") << 206 << QByteArray("*/3") << 0;
        QTest::newRow("beyond the end") << QByteArray("GET") << QStringLiteral("&offset=7")
                                        << QByteArray("count=exact") << 416 << QByteArray("*/3") << -1;
        QTest::newRow("head, counted") << QByteArray("HEAD") << QString() << QByteArray("count=exact") << 200
                                       << QByteArray("0-2/3") << -1;
        QTest::newRow("head of a page") << QByteArray("HEAD") << QStringLiteral("&limit=1")
                                        << QByteArray("count=exact") << 206 << QByteArray("0-0/3") << -1;
        QTest::newRow("head, not counted")
            << QByteArray("HEAD") << QString() << QByteArray() << 200 << QByteArray("0-2/*") << -1;
    }

    void countAndRange()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, query);
        QFETCH(QByteArray, prefer);
        QFETCH(int, status);
        QFETCH(QByteArray, range);
        QFETCH(int, rows);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!prefer.isEmpty())
            headers.append({QByteArray("Prefer"), prefer});
        // The query from the data row is appended after the organisation's id, which is why each
        // non-empty one starts with an ampersand.
        const auto response
            = as(m_admin, method,
                 QStringLiteral("/rest/v1/biz_contacts?select=display_name&order=display_name&org_id=eq.")
                     + m_org + query,
                 {}, headers);
        QCOMPARE(response.status, status);
        QCOMPARE(response.header("Content-Range"), range);
        // HEAD must give the status and Content-Range of a GET but no content. For GET, a row
        // count of -1 stands for the refused range, where the body is an error object and not a
        // list.
        if (method == "HEAD")
            QVERIFY(response.body.isEmpty());
        else if (rows >= 0)
            QCOMPARE(response.json().size(), size_t(rows));
        else
            QCOMPARE(text(response.json(), "code"), QStringLiteral("PGRST103"));
    }

    void countOnAWriteIsRefused()
    {
        // The request has a filter, so it cannot be refused as an unfiltered write, and the code
        // is PGRST100 rather than 21000. What remains to object to is the count preference.
        const auto response
            = as(m_admin, "PATCH", QStringLiteral("/rest/v1/biz_contacts?display_name=eq.Ann"),
                 body(Json{{"phone", "1"}}), {{"Prefer", "count=exact"}});
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("PGRST100"));
    }
};

QTEST_GUILESS_MAIN(StrictnessTest)
#include "StrictnessTest.moc"
