/*
 * Sends malformed requests to the shared backend's REST and auth routes and checks the status, the
 * shape of the error body and, in several tests, that the server still answers afterwards. One
 * organisation with one admin is set up first; that admin's real token serves both as a valid
 * bearer and as the source from which broken tokens are derived. Most cases come from data tables
 * whose auth column says which of the two error shapes to expect. Each malformed input is kept
 * valid in its other parts as far as possible, so that a refusal points to the one thing that was
 * changed.
 */
#include "BackendTestHelpers.h"

#include <QTest>

using namespace backendtest;

// Input an attacker or a broken client sends: deeply nested JSON, tokens whose parts have the
// wrong types or trailing bytes, names that are not UTF-8. The stand-in answers each with a
// refusal in the service's own shape, never with a 500, internal exception text or a crash.
class HostileInputTest : public QObject
{
    Q_OBJECT

private:
    LocalBackend m_backend = LocalBackend::shared();
    Member m_member;
    QString m_org;

    // A token whose header and payload are given as raw text, signed with the stand-in's secret.
    QString rawToken(const QByteArray &header, const QByteArray &payload) const
    {
        // Each part is encoded on its own and the signature is taken over the encoded text with
        // its dot, so the parts must be encoded before signing. The signature is genuine, which
        // leaves the content of the header or payload as the reason for a refusal.
        const auto part = [](const QByteArray &bytes) {
            return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const QByteArray input = part(header) + '.' + part(payload);
        const QByteArray signature = QMessageAuthenticationCode::hash(input, m_backend.jwtSecret().toUtf8(),
                                                                      QCryptographicHash::Sha256);
        return QString::fromLatin1(input + '.' + part(signature));
    }

    // The claims of a real session with one member replaced.
    QByteArray claimsWith(const char *name, const Json &value) const
    {
        // Splitting at the dots gives header, payload and signature, so index 1 is the payload.
        // The other claims stay those of a live session.
        const QStringList parts = m_member.token.split(QLatin1Char('.'));
        Json claims = Json::parse(
            QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding).toStdString());
        // A discarded value marks a claim to be removed. Null could not serve as the marker, since
        // it is a JSON value that a claim can hold.
        if (value.is_discarded())
            claims.erase(name);
        else
            claims[name] = value;
        return QByteArray::fromStdString(claims.dump());
    }

    // Checks what every refusal has in common and leaves the exact status to the caller. A failing
    // QVERIFY returns from this helper only: the test is marked as failed, but its caller carries
    // on with the next line.
    static void verifyShape(const LocalBackend::Response &response, bool auth)
    {
        QVERIFY2(response.status != 0, "the stand-in dropped the connection");
        QVERIFY2(response.status < 500, response.body.constData());
        const Json body = response.json();
        QVERIFY(body.is_object());
        if (auth) {
            QVERIFY(body.contains("error_code") && body.contains("msg")); // no X-Supabase-Api-Version sent
        } else {
            QVERIFY(body.at("code").is_string());
            QVERIFY(body.at("message").is_string());
        }
        // Messages of the nlohmann JSON library's exceptions contain this text, so finding it
        // would mean that an internal error was passed on to the client.
        QVERIFY2(!response.body.contains("json.exception"), response.body.constData());
    }

    // A separate request after the refusal also notices a server that answered and then went down.
    void verifyStillServing()
    {
        const auto health = m_backend.request("GET", QStringLiteral("/auth/v1/health"));
        QCOMPARE(health.status, 200);
    }

private Q_SLOTS:
    // Qt Test runs this before the data functions as well, and badTokensAreRefused_data depends on
    // that: claimsWith takes the token of m_member apart.
    void initTestCase()
    {
        m_org = m_backend.createOrg(QStringLiteral("Hostile Org"));
        m_member = makeMember(m_backend, m_org, QStringLiteral("admin"), QStringLiteral("hostile"));
    }

    // Each row nests an array at a place where a route reads a JSON body. A level costs two bytes,
    // one bracket each way, so 10000 levels make 20 KB and 1000000 make 2 MB.
    void deepJsonIsRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bearer"); // empty: the anon key
        QTest::addColumn<QByteArray>("prefix"); // the body is prefix + nesting + suffix
        QTest::addColumn<QByteArray>("suffix");
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("auth");

        const QString otp = QStringLiteral("/auth/v1/otp");
        const QByteArray otpPrefix = "{\"email\":\"deep@kestrin.test\",\"data\":";
        QTest::newRow("otp data, 20 KB")
            << QByteArray("POST") << otp << QString() << otpPrefix << QByteArray("}") << 10000 << true;
        QTest::newRow("otp data, 2 MB") << QByteArray("POST") << otp << QString()
                                        << QByteArray("{\"email\":\"deeper@kestrin.test\",\"data\":")
                                        << QByteArray("}") << 1000000 << true;
        QTest::newRow("password grant")
            << QByteArray("POST") << QStringLiteral("/auth/v1/token?grant_type=password") << QString()
            << QByteArray("{\"email\":") << QByteArray("}") << 1000000 << true;
        QTest::newRow("insert with the anon key")
            << QByteArray("POST") << QStringLiteral("/rest/v1/biz_contacts") << QString()
            << QByteArray("{\"display_name\":") << QByteArray("}") << 1000000 << false;
        // With no prefix or suffix the nested array is the whole body, so the depth starts at the
        // top level and not inside a member.
        QTest::newRow("insert of an array") << QByteArray("POST") << QStringLiteral("/rest/v1/biz_contacts")
                                            << QString() << QByteArray() << QByteArray() << 1000000 << false;
        // The text member is only a marker for a signed-in request; the test puts the real token
        // in its place.
        QTest::newRow("update") << QByteArray("PATCH") << QStringLiteral("/rest/v1/biz_contacts?id=eq.1")
                                << QStringLiteral("member") << QByteArray("{\"pack_json\":")
                                << QByteArray("}") << 1000000 << false;
        QTest::newRow("procedure arguments")
            << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/biz_org_roster") << QStringLiteral("member")
            << QByteArray("{\"p_org\":") << QByteArray("}") << 1000000 << false;
    }

    void deepJsonIsRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, bearer);
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, suffix);
        QFETCH(int, levels);
        QFETCH(bool, auth);
        // The brackets balance, three levels giving [[[]]], so the body is well-formed JSON and
        // only its depth is out of order.
        const QByteArray nested = QByteArray(levels, '[') + QByteArray(levels, ']');
        const auto response = m_backend.request(method, path, prefix + nested + suffix,
                                                bearer.isEmpty() ? QString() : m_member.token);
        verifyShape(response, auth);
        QCOMPARE(response.status, 400);
        verifyStillServing();
    }

    // A logic tree nested far beyond the limit is refused before it is followed down.
    void deepLogicTreesAreRefused()
    {
        // The parameter's own bracket needs closing too, hence one more closing bracket than there
        // are inner groups. With two levels the query would read or=(or(or(id.is.null))).
        const int levels = 1000;
        const QString query = QStringLiteral("/rest/v1/biz_contacts?or=(")
            + QStringLiteral("or(").repeated(levels) + QStringLiteral("id.is.null")
            + QStringLiteral(")").repeated(levels + 1);
        const auto response = m_backend.request("GET", query, {}, m_member.token);
        verifyShape(response, false);
        QCOMPARE(response.status, 400);
        verifyStillServing();
    }

    // The counterpart to deepJsonIsRefused: without it, a limit so low that it turned ordinary
    // bodies away would go unnoticed.
    void ordinaryNestingIsAccepted()
    {
        // Real payloads nest a few levels; a few dozen still pass.
        const QByteArray nested = QByteArray(40, '[') + QByteArray(40, ']');
        const auto response
            = m_backend.request("POST", QStringLiteral("/rest/v1/biz_contacts"),
                                "{\"org_id\":\"" + m_org.toUtf8()
                                    + "\",\"display_name\":\"Nested\",\"pack_json\":" + nested + "}",
                                m_member.token);
        QCOMPARE(response.status, 201);
    }

    // The first three rows break the header and keep the claims usable; the others keep a proper
    // header and break the payload. Both go through rawToken, so all of them are correctly signed.
    void badTokensAreRefused_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("payload");

        const QByteArray hs256 = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
        QTest::newRow("alg a number") << QByteArray("{\"alg\":1}") << claimsWith("role", "authenticated");
        QTest::newRow("alg missing") << QByteArray("{\"typ\":\"JWT\"}")
                                     << claimsWith("role", "authenticated");
        QTest::newRow("header an array") << QByteArray("[]") << claimsWith("role", "authenticated");
        QTest::newRow("sub a number") << hs256 << claimsWith("sub", 42);
        QTest::newRow("sub an object") << hs256 << claimsWith("sub", Json::object());
        QTest::newRow("session_id a number") << hs256 << claimsWith("session_id", 7);
        QTest::newRow("role a list") << hs256 << claimsWith("role", Json::array({"service_role"}));
        // The text holds a time far in the future, so the token is refused for the type of the
        // claim and not for being expired.
        QTest::newRow("exp text") << hs256 << claimsWith("exp", "4102444800");
        // The discarded value makes claimsWith drop the claim altogether.
        QTest::newRow("no exp") << hs256 << claimsWith("exp", Json(Json::value_t::discarded));
        QTest::newRow("not valid for an hour") << hs256 << claimsWith("nbf", now() + 3600);
        QTest::newRow("another audience") << hs256 << claimsWith("aud", "another-project");
        // A list is a permitted form for the audience claim, so this row is about its content,
        // unlike the list given as a role above.
        QTest::newRow("audiences without ours") << hs256 << claimsWith("aud", Json::array({"a", "b"}));
        // Written out as raw text, with a numeric expiry far ahead, so that expiry cannot be the
        // reason for the refusal.
        QTest::newRow("deep claims") << hs256
                                     << QByteArray("{\"exp\":4102444800,\"x\":") + QByteArray(300, '[')
                + QByteArray(300, ']') + "}";
    }

    void badTokensAreRefused()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, payload);
        const QString token = rawToken(header, payload);

        // REST: 401 with PostgREST's body. Auth: GoTrue's 403 bad_jwt for any token it cannot read.
        const auto rest
            = m_backend.request("GET", QStringLiteral("/rest/v1/biz_contacts?select=id"), {}, token);
        verifyShape(rest, false);
        QCOMPARE(rest.status, 401);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: any code of that family is accepted.
        QVERIFY(rest.json().at("code").get<std::string>().rfind("PGRST3", 0) == 0);

        // The part up to the last slash of /auth/v1/ is nine characters long, so index 9 is the
        // first letter of the endpoint: u for user, which is read with GET, and l for logout,
        // which takes POST. A path added here has to fit that choice.
        for (const char *path : {"/auth/v1/user", "/auth/v1/logout?scope=local"}) {
            const auto auth
                = m_backend.request(path[9] == 'u' ? "GET" : "POST", QString::fromLatin1(path), {}, token);
            verifyShape(auth, true);
            QCOMPARE(auth.status, 403);
            QCOMPARE(text(auth.json(), "error_code"), QStringLiteral("bad_jwt"));
        }
        verifyStillServing();
    }

    void tokenPartsAreStrictBase64_data()
    {
        // Header and payload are covered by the signature; the signature's own text is not, so
        // only a strict reading of it keeps a token to the one spelling its issuer wrote.
        QTest::addColumn<QString>("tail");
        // One equals sign is the regular padding for a 43-character signature, so even a correctly
        // padded spelling has to be refused, since tokens are written without padding.
        QTest::newRow("padding") << QStringLiteral("=");
        QTest::newRow("garbage after padding") << QStringLiteral("=AAAA");
        QTest::newRow("garbage after double padding") << QStringLiteral("==x");
    }

    void tokenPartsAreStrictBase64()
    {
        QFETCH(QString, tail);
        QStringList parts = m_member.token.split(QLatin1Char('.'));
        // The genuine token works; the same token with characters after its signature does not.
        QCOMPARE(m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, m_member.token).status, 200);
        // Header and payload stay untouched, so the signed text is the same as before. A reader
        // that skipped the extra characters would recover the right signature and let the token
        // through.
        parts[2] += tail;
        const QString token = parts.join(QLatin1Char('.'));
        const auto rest
            = m_backend.request("GET", QStringLiteral("/rest/v1/biz_contacts?select=id"), {}, token);
        verifyShape(rest, false);
        QCOMPARE(rest.status, 401);
        const auto auth = m_backend.request("GET", QStringLiteral("/auth/v1/user"), {}, token);
        verifyShape(auth, true);
        QCOMPARE(auth.status, 403);
    }

    void nonCanonicalSignatureIsRefused()
    {
        // A signature of 32 bytes is 43 characters whose last carries two unused bits: setting
        // them spells the same bytes, but not in the one form the issuer wrote.
        QStringList parts = m_member.token.split(QLatin1Char('.'));
        // A reference into the list, so changing the last character below also changes what join
        // puts together.
        QString &signature = parts[2];
        QCOMPARE(signature.size(), 43);
        const QString alphabet
            = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
        // A character's position in the alphabet is its six-bit value. 43 characters carry 258
        // bits and the signature needs 256, which leaves the two lowest bits of the last one
        // unused.
        const int last = alphabet.indexOf(signature.back());
        // The issued form has both spare bits at zero; the next step relies on this to get a
        // different character.
        QCOMPARE(last & 3, 0);
        // Turns 8, at position 60, into 9, at position 61, for example. With the two low bits
        // clear the result is always the next position, so it stays inside the alphabet.
        signature.back() = alphabet.at(last | 1);
        const QString token = parts.join(QLatin1Char('.'));
        QCOMPARE(
            m_backend.request("GET", QStringLiteral("/rest/v1/biz_contacts?select=id"), {}, token).status,
            401);
    }

    // The byte FF never occurs in UTF-8. Rows with it in a query value or parameter name expect
    // 400, while those with it in the path, as a table, procedure or endpoint name, expect 404
    // because nothing has that name.
    void bytesThatAreNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("auth");
        QTest::newRow("select") << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?select=%FF")
                                << true << 400 << false;
        QTest::newRow("embedded select")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?select=id,%FF%FE(id)") << true
            << 400 << false;
        QTest::newRow("order") << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?order=%FF.desc")
                               << true << 400 << false;
        QTest::newRow("filter column")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?%FF=eq.1") << true << 400 << false;
        QTest::newRow("filter operator")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?id=%FF.1") << true << 400 << false;
        QTest::newRow("filter value")
            << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?display_name=eq.%FF") << true << 400
            << false;
        QTest::newRow("limit") << QByteArray("GET") << QStringLiteral("/rest/v1/biz_contacts?limit=%FF")
                               << true << 400 << false;
        QTest::newRow("table") << QByteArray("GET") << QStringLiteral("/rest/v1/%FF") << true << 404 << false;
        QTest::newRow("procedure") << QByteArray("POST") << QStringLiteral("/rest/v1/rpc/%FF") << true << 404
                                   << false;
        QTest::newRow("auth path") << QByteArray("GET") << QStringLiteral("/auth/v1/%FF") << false << 404
                                   << true;
        QTest::newRow("logout scope")
            << QByteArray("POST") << QStringLiteral("/auth/v1/logout?scope=%FF") << true << 400 << true;
        QTest::newRow("grant type") << QByteArray("POST") << QStringLiteral("/auth/v1/token?grant_type=%FF")
                                    << false << 400 << true;
    }

    // The round trip at the end finds raw bytes in the answer: decoding replaces an invalid
    // sequence with a substitute character, so encoding the text again would no longer give the
    // same bytes.
    void bytesThatAreNotUtf8()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(bool, auth);
        // POST rows send an empty object, which is a readable body, so the URL remains the only
        // part that cannot be decoded.
        const auto response
            = m_backend.request(method, path, method == "POST" ? QByteArray("{}") : QByteArray(),
                                signedIn ? m_member.token : QString());
        verifyShape(response, auth);
        QCOMPARE(response.status, status);
        // The body is UTF-8 JSON even where it quotes the request.
        QVERIFY(QString::fromUtf8(response.body).toUtf8() == response.body);
    }
};

QTEST_GUILESS_MAIN(HostileInputTest)
#include "HostileInputTest.moc"
