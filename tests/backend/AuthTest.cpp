/*
 * Drives a running backend over HTTP and compares the status, headers and body of its auth replies
 * with fixed expectations. Requests go through m_backend, either by way of post() or directly when
 * a test needs a raw payload, another verb or a bearer token. Slots ending in _data fill a table,
 * and Qt Test runs the slot of the same name once per row. State lives on the server and outlasts
 * a slot, so tests that create users or codes take a fresh address from uniqueEmail(). Two tests
 * age database rows through sql() instead of waiting for time to pass.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// The auth endpoints: grants, one-time codes, logout, the current user, the admin API, and the
// error shapes that depend on X-Supabase-Api-Version.
class AuthTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();

    // Sends a JSON body with no bearer token: the empty braces fill the argument where other calls
    // pass an access token or the service key. Without a version header among `headers`, errors
    // come back in the old shape, with the error name under error_code instead of code.
    LocalBackend::Response post(const QString &path, const Json &json,
                                const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return m_backend.request("POST", path, body(json), {}, headers);
    }

private Q_SLOTS:
    void passwordGrantIssuesASession()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("auth"));
        // The grant below sends Passw0rd!, so the helper has to create the user with that password
        // and already confirmed; an unconfirmed address is refused, as
        // unconfirmedAddressCannotSignIn shows.
        const QString userId = m_backend.createUser(email);
        // The address is matched without regard to case.
        const auto response = post(QStringLiteral("/auth/v1/token?grant_type=password"),
                                   Json{{"email", email.toUpper().toStdString()}, {"password", "Passw0rd!"}});
        QCOMPARE(response.status, 200);
        const Json session = response.json();
        QCOMPARE(text(session, "token_type"), QStringLiteral("bearer"));
        QCOMPARE(session.at("expires_in").get<int>(), 3600);
        QVERIFY(!text(session, "refresh_token").isEmpty());
        QCOMPARE(text(session.at("user"), "id"), userId);
        // The request carried the address in upper case, so this also checks that the reply gives
        // the stored spelling, not the one sent.
        QCOMPARE(text(session.at("user"), "email"), email);

        // A signed JWT is header, payload and signature joined by dots. A failed QCOMPARE returns
        // from the slot, so parts[1] below is read only when it exists.
        const QStringList parts = text(session, "access_token").split(QLatin1Char('.'));
        QCOMPARE(parts.size(), 3);
        // Decodes the payload without checking the signature. JWTs use the URL alphabet of Base64,
        // hence the option; with the standard alphabet, '-' and '_' would be decoded wrongly.
        const Json claims = Json::parse(
            QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding).toStdString());
        QCOMPARE(text(claims, "sub"), userId);
        QCOMPARE(text(claims, "role"), QStringLiteral("authenticated"));
        QCOMPARE(text(claims, "aud"), QStringLiteral("authenticated"));
        QCOMPARE(text(claims, "email"), email);
        QVERIFY(!text(claims, "session_id").isEmpty());
        // The lifetime inside the token has to match expires_in from the reply: with iat at 1000,
        // exp must be 4600. The next check ties exp to expires_at, so a client may plan its
        // refresh by either.
        QCOMPARE(claims.at("exp").get<qint64>() - claims.at("iat").get<qint64>(), 3600);
        QCOMPARE(claims.at("exp").get<qint64>(), session.at("expires_at").get<qint64>());

        // Reading claims does not prove that the server accepts the token, so it is used once as a
        // bearer token and must lead back to the same user.
        const auto user
            = m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, text(session, "access_token"));
        QCOMPARE(user.status, 200);
        QCOMPARE(text(user.json(), "id"), userId);
    }

    // An empty version means that the header is not sent at all, which selects the old error
    // shape. The expected status, code and message are the same in both shapes; only their places
    // in the reply differ.
    void errorShapeFollowsApiVersion_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password, old shape")
            << QStringLiteral("owner@kestrin.demo") << QStringLiteral("nope") << QByteArray() << 400
            << QStringLiteral("invalid_credentials") << QStringLiteral("Invalid login credentials");
        QTest::newRow("wrong password, 2024-01-01 shape")
            << QStringLiteral("owner@kestrin.demo") << QStringLiteral("nope")
            << QByteArrayLiteral("2024-01-01") << 400 << QStringLiteral("invalid_credentials")
            << QStringLiteral("Invalid login credentials");
        // An unknown address must get the same answer as a wrong password, so the reply does not
        // tell which addresses have an account.
        QTest::newRow("unknown address")
            << QStringLiteral("nobody@kestrin.test") << QStringLiteral("Passw0rd!")
            << QByteArrayLiteral("2024-01-01") << 400 << QStringLiteral("invalid_credentials")
            << QStringLiteral("Invalid login credentials");
        // The null QString becomes an empty JSON string, so the password field is present but
        // blank. It counts as wrong credentials, not as a malformed request.
        QTest::newRow("empty password")
            << QStringLiteral("owner@kestrin.demo") << QString() << QByteArray() << 400
            << QStringLiteral("invalid_credentials") << QStringLiteral("Invalid login credentials");
    }

    void errorShapeFollowsApiVersion()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QByteArray, version);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QList<QPair<QByteArray, QByteArray>> headers;
        // The header is left out instead of being sent empty, so the old shape is tested as a
        // client that knows nothing of versions would see it.
        if (!version.isEmpty())
            headers.append({"X-Supabase-Api-Version", version});
        const auto response
            = post(QStringLiteral("/auth/v1/token?grant_type=password"),
                   Json{{"email", email.toStdString()}, {"password", password.toStdString()}}, headers);
        QCOMPARE(response.status, status);
        // This header carries the error name in both shapes, so a client can read it without
        // knowing which body it got.
        QCOMPARE(response.header("x-sb-error-code"), code.toUtf8());
        const Json error = response.json();
        if (version.isEmpty()) {
            // In the old shape code is the numeric status, for example 400, while the name is in
            // error_code and the text in msg. In the dated shape code holds the name itself, for
            // example invalid_credentials, and the text moves to message.
            QCOMPARE(error.at("code").get<int>(), status);
            QCOMPARE(text(error, "error_code"), code);
            QCOMPARE(text(error, "msg"), message);
            QVERIFY(response.header("X-Supabase-Api-Version").isEmpty());
        } else {
            QCOMPARE(text(error, "code"), code);
            QCOMPARE(text(error, "message"), message);
            // The server echoes the version it applied; the old shape above must come without this
            // header.
            QCOMPARE(response.header("X-Supabase-Api-Version"), version);
        }
    }

    // Payloads are raw bytes because some of them are not valid JSON, which post() could not
    // express.
    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("not JSON") << QStringLiteral("/auth/v1/token?grant_type=password")
                                  << QByteArray("{\"email\":") << 400 << QStringLiteral("bad_json");
        // This is valid JSON, but the endpoint needs an object at the top level, so it gets the
        // same code as text that does not parse.
        QTest::newRow("JSON array") << QStringLiteral("/auth/v1/otp") << QByteArray("[1]") << 400
                                    << QStringLiteral("bad_json");
        QTest::newRow("unknown grant") << QStringLiteral("/auth/v1/token?grant_type=magic")
                                       << QByteArray("{}") << 400 << QStringLiteral("invalid_credentials");
        // A field of the wrong type fails while the body is read, before credentials are compared,
        // hence bad_json and not invalid_credentials.
        QTest::newRow("email of wrong type")
            << QStringLiteral("/auth/v1/token?grant_type=password")
            << QByteArray("{\"email\":5,\"password\":\"x\"}") << 400 << QStringLiteral("bad_json");
        // The quotes and spaces make the token fail a check of its form. The next row has a
        // well-formed token that passes this check and fails only at the lookup, so the two codes
        // show which stage refused.
        QTest::newRow("refresh token with SQL") << QStringLiteral("/auth/v1/token?grant_type=refresh_token")
                                                << QByteArray("{\"refresh_token\":\"x' or '1'='1\"}") << 400
                                                << QStringLiteral("validation_failed");
        QTest::newRow("unknown refresh token") << QStringLiteral("/auth/v1/token?grant_type=refresh_token")
                                               << QByteArray("{\"refresh_token\":\"abcdefghijkl\"}") << 400
                                               << QStringLiteral("refresh_token_not_found");
        QTest::newRow("verify without type")
            << QStringLiteral("/auth/v1/verify") << QByteArray("{\"email\":\"a@b.c\",\"token\":\"123456\"}")
            << 400 << QStringLiteral("validation_failed");
    }

    void malformedRequestsAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, payload);
        QFETCH(int, status);
        QFETCH(QString, code);
        // The version header is sent for every row because the check below reads code as a string;
        // in the old shape that field would hold the number 400.
        const auto response
            = m_backend.request("POST", path, payload, {}, {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(response.status, status);
        QCOMPARE(text(response.json(), "code"), code);
    }

    void gatewayNeedsAnApiKey()
    {
        // Other tests name no apikey and still get past the gateway, so request() supplies one
        // itself. The empty value given here takes its place and counts as no key.
        auto response = m_backend.request("POST", QStringLiteral("/auth/v1/token?grant_type=password"), "{}",
                                          {}, {{"apikey", ""}});
        QCOMPARE(response.status, 401);
        QCOMPARE(text(response.json(), "message"), QStringLiteral("No API key found in request"));
        // The key is a well-formed token with a plausible role, and only its signature is wrong.
        // That must give a different message from a missing key, and the REST path shows that the
        // check is not limited to the auth endpoints.
        const QString forged
            = signToken(QStringLiteral("another-secret-that-is-long-enough-to-use"), Json{{"role", "anon"}});
        response = m_backend.request("GET", QStringLiteral("/rest/v1/biz_kiosks"), {}, {},
                                     {{"apikey", forged.toUtf8()}});
        QCOMPARE(response.status, 401);
        QCOMPARE(text(response.json(), "message"), QStringLiteral("Invalid API key"));
    }

    // A refresh token works once; a spent one is accepted only inside the reuse interval,
    // and reuse after it ends the whole session.
    void refreshTokenRotation()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("refresh"));
        m_backend.createUser(email);
        const Json first = m_backend.signIn(email);
        const QString spent = text(first, "refresh_token");
        // Asks for the dated error shape, so the checks below find the error name under code.
        const auto refresh = [&](const QString &token) {
            return post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                        Json{{"refresh_token", token.toStdString()}},
                        {{"X-Supabase-Api-Version", "2024-01-01"}});
        };
        auto response = refresh(spent);
        QCOMPARE(response.status, 200);
        const Json second = response.json();
        const QString current = text(second, "refresh_token");
        QVERIFY(current != spent);
        QVERIFY(text(second, "access_token") != text(first, "access_token"));

        // Inside the interval (10 s here) the spent token yields the current one, not a new one.
        response = refresh(spent);
        QCOMPARE(response.status, 200);
        // Getting the current token again lets a client recover when the reply to its first
        // refresh was lost. A third token here would mean that the retry had rotated the session
        // once more.
        QCOMPARE(text(response.json(), "refresh_token"), current);

        // Move the spending back in time, past the interval: reuse is refused and ends the session.
        m_backend.sql(
            QStringLiteral("update auth.refresh_tokens set updated_at = now() - interval '1 minute' "
                           "where token = '%1'")
                .arg(spent));
        // The interval is measured from updated_at, now one minute back against 10 s allowed. The
        // order of the next two calls matters: reusing the spent token is what ends the session,
        // and only then does the current token, never spent itself, become unknown.
        response = refresh(spent);
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("refresh_token_already_used"));
        response = refresh(current);
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("refresh_token_not_found"));
        // The second access token has not reached its expiry, yet it is refused: the user endpoint
        // looks at the session behind a token, not just at the token.
        response
            = m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, text(second, "access_token"));
        QCOMPARE(response.status, 403);
    }

    void oneTimeCodeSignIn()
    {
        // No user is created first; create_user in the request below lets the code sign up a new
        // address.
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("otp"));
        auto response = post(QStringLiteral("/auth/v1/otp"),
                             Json{{"email", email.toStdString()}, {"create_user", true}});
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("{}"));
        // The reply is an empty object and gives nothing away, so the code has to be fetched
        // through the helper.
        const QString code = m_backend.lastCode(email);
        QCOMPARE(code.size(), 6);

        // Asking again at once is refused by the send-rate limit.
        response = post(QStringLiteral("/auth/v1/otp"), Json{{"email", email.toStdString()}},
                        {{"X-Supabase-Api-Version", "2024-01-01"}});
        // The refused request must also leave the first code valid, since that code is used to
        // sign in below.
        QCOMPARE(response.status, 429);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("over_email_send_rate_limit"));

        // Picks a code that is certain to be wrong: 482913 gives 000000, and a real code of 000000
        // gives 111111.
        const QString wrong
            = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        const auto verify = [&](const QString &token) {
            return post(
                QStringLiteral("/auth/v1/verify"),
                Json{{"type", "email"}, {"email", email.toStdString()}, {"token", token.toStdString()}},
                {{"X-Supabase-Api-Version", "2024-01-01"}});
        };
        // A wrong code is answered with otp_expired, the same as one that is too old. The miss
        // must not use up the real code, which is verified next.
        response = verify(wrong);
        QCOMPARE(response.status, 403);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("otp_expired"));

        response = verify(code);
        QCOMPARE(response.status, 200);
        QCOMPARE(text(response.json().at("user"), "email"), email);
        // Receiving the code proves control of the address, so signing in with it also confirms
        // the address.
        QVERIFY(response.json().at("user").contains("email_confirmed_at"));

        // A code works once.
        response = verify(code);
        QCOMPARE(response.status, 403);
    }

    // Wrong codes are counted per address across codes: asking for a new code (one a second on
    // the tests' instance) does not buy new guesses. After 15 misses even the right code waits.
    void codeGuessesAreBudgetedAcrossCodes()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("otp-budget"));
        const auto verify = [&](const QString &token) {
            return post(
                QStringLiteral("/auth/v1/verify"),
                Json{{"type", "email"}, {"email", email.toStdString()}, {"token", token.toStdString()}});
        };
        QString code;
        // Three codes with five misses each make the 15 misses that use up the budget.
        for (int round = 0; round < 3; ++round) {
            // Waits a little over the one-second send limit, or the request for the next code
            // would itself be answered with 429. The first round has nothing to wait for.
            if (round > 0)
                QTest::qWait(1100);
            QCOMPARE(post(QStringLiteral("/auth/v1/otp"),
                          Json{{"email", email.toStdString()}, {"create_user", true}})
                         .status,
                     200);
            code = m_backend.lastCode(email);
            const QString wrong
                = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
            // Each of the 15 misses must still be a plain 403; a 429 here would mean that the
            // budget ran out too early.
            for (int miss = 0; miss < 5; ++miss)
                QCOMPARE(verify(wrong).status, 403);
        }
        QTest::qWait(1100);
        QCOMPARE(post(QStringLiteral("/auth/v1/otp"), Json{{"email", email.toStdString()}}).status, 200);
        // The code is fresh and correct, so 429 can come only from the misses counted against the
        // address. If a new code reset the count, this would sign in with 200.
        const auto refused = verify(m_backend.lastCode(email));
        QCOMPARE(refused.status, 429);
        QCOMPARE(text(refused.json(), "error_code"), QStringLiteral("over_request_rate_limit"));
    }

    void expiredCodeIsRefused()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("otp-expired"));
        m_backend.createUser(email);
        QCOMPARE(post(QStringLiteral("/auth/v1/otp"), Json{{"email", email.toStdString()}}).status, 200);
        const QString code = m_backend.lastCode(email);
        // Makes the code two hours older in the database so that the test need not wait. The row
        // is found by address, which is unique to this test, so codes of other tests stay as they
        // are.
        m_backend.sql(
            QStringLiteral("update auth.one_time_tokens set created_at = created_at - interval '2 hours' "
                           "where relates_to = '%1'")
                .arg(email));
        const auto response
            = post(QStringLiteral("/auth/v1/verify"),
                   Json{{"type", "email"}, {"email", email.toStdString()}, {"token", code.toStdString()}});
        QCOMPARE(response.status, 403);
        QCOMPARE(text(response.json(), "error_code"), QStringLiteral("otp_expired"));
    }

    void codeForUnknownAddressWithoutSignUp()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("nosignup"));
        const auto response = post(QStringLiteral("/auth/v1/otp"),
                                   Json{{"email", email.toStdString()}, {"create_user", false}},
                                   {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(response.status, 422);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("otp_disabled"));
        // The error alone would not show that the request had no effect; no code may have been
        // issued for the address either.
        QVERIFY(m_backend.lastCode(email).isEmpty());
    }

    void logoutEndsTheSession()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("logout"));
        m_backend.createUser(email);
        const Json session = m_backend.signIn(email);
        const QString token = text(session, "access_token");
        auto response = m_backend.request("POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, token);
        QCOMPARE(response.status, 204);
        QVERIFY(response.body.isEmpty());
        // The token is still correctly signed and within its lifetime. The code session_not_found,
        // unlike bad_jwt, shows that it was refused because its session is gone.
        response = m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, token,
                                     {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(response.status, 403);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("session_not_found"));
        // Logout has to end the refresh token too, otherwise a client could use it to get a new
        // access token. No version header is sent here, so the name is read from error_code.
        response = post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                        Json{{"refresh_token", text(session, "refresh_token").toStdString()}});
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "error_code"), QStringLiteral("refresh_token_not_found"));
    }

    void userTokenIsChecked_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // The rows need this backend's own anon key and signing secret, so that each token is
        // wrong in one respect only.
        const auto backend = LocalBackend::shared();
        // A missing token gives 401, while the rows below, which do present one, give 403.
        QTest::newRow("no header") << QByteArray() << 401 << QStringLiteral("no_authorization");
        QTest::newRow("garbage") << QByteArray("Bearer not.a.jwt") << 403 << QStringLiteral("bad_jwt");
        QTest::newRow("anon key has no subject")
            << ("Bearer " + backend.anonKey().toUtf8()) << 403 << QStringLiteral("bad_jwt");
        // Signed with the right secret and given a subject, so the expiry 60 seconds ago is the
        // only reason left to refuse it.
        QTest::newRow("expired") << ("Bearer "
                                     + signToken(backend.jwtSecret(),
                                                 Json{{"sub", "d0000000-0000-4000-8000-000000000001"},
                                                      {"role", "authenticated"},
                                                      {"exp", now() - 60}})
                                           .toUtf8())
                                 << 403 << QStringLiteral("bad_jwt");
        // Has the same subject and role as the expired row but no expiry, so only the signature
        // can be at fault.
        QTest::newRow("other secret")
            << ("Bearer "
                + signToken(QStringLiteral("another-secret-that-is-long-enough-to-use"),
                            Json{{"sub", "d0000000-0000-4000-8000-000000000001"}, {"role", "authenticated"}})
                      .toUtf8())
            << 403 << QStringLiteral("bad_jwt");
    }

    void userTokenIsChecked()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        QFETCH(QString, code);
        QList<QPair<QByteArray, QByteArray>> headers{{"X-Supabase-Api-Version", "2024-01-01"}};
        // The token argument of request() stays empty below, so this header is the one source of
        // authorization. For the first row it is added with an empty value, which the server must
        // treat as absent.
        headers.append({"Authorization", authorization});
        const auto response = m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, {}, headers);
        QCOMPARE(response.status, status);
        QCOMPARE(text(response.json(), "code"), code);
    }

    void adminApiNeedsTheServiceRole()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("admin-api"));
        const Json payload{
            {"email", email.toStdString()}, {"password", "Passw0rd!"}, {"email_confirm", true}};
        // Sends the API key but no bearer token, which is not enough for the admin endpoints.
        auto response = m_backend.request("POST", QStringLiteral("/auth/v1/admin/users"), body(payload), {},
                                          {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(response.status, 403);
        QCOMPARE(text(response.json(), "code"), QStringLiteral("not_admin"));

        // A signed-in user is refused as well: a valid session does not make its holder an admin.
        const Member member = makeMember(m_backend, {}, {});
        response
            = m_backend.request("POST", QStringLiteral("/auth/v1/admin/users"), body(payload), member.token);
        QCOMPARE(response.status, 403);

        // The same payload succeeds with the service key. This also shows that the two refused
        // attempts created nothing, since an address already taken gives 422, as the repeat below
        // checks.
        response = m_backend.request("POST", QStringLiteral("/auth/v1/admin/users"), body(payload),
                                     m_backend.serviceKey());
        QCOMPARE(response.status, 200);
        QCOMPARE(text(response.json(), "email"), email);
        response = m_backend.request("POST", QStringLiteral("/auth/v1/admin/users"), body(payload),
                                     m_backend.serviceKey());
        QCOMPARE(response.status, 422);
    }

    void unconfirmedAddressCannotSignIn()
    {
        const QString email = LocalBackend::uniqueEmail(QStringLiteral("unconfirmed"));
        // Unlike the payload in adminApiNeedsTheServiceRole, this one leaves out email_confirm, so
        // the user is created unconfirmed.
        const Json payload{{"email", email.toStdString()}, {"password", "Passw0rd!"}};
        QCOMPARE(m_backend
                     .request("POST", QStringLiteral("/auth/v1/admin/users"), body(payload),
                              m_backend.serviceKey())
                     .status,
                 200);
        // Reuses the payload that created the user, so the password is certainly right and the
        // missing confirmation is the only obstacle. The reply names it instead of giving
        // invalid_credentials.
        const auto response = post(QStringLiteral("/auth/v1/token?grant_type=password"), payload);
        QCOMPARE(response.status, 400);
        QCOMPARE(text(response.json(), "error_code"), QStringLiteral("email_not_confirmed"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(AuthTest)
#include "AuthTest.moc"
