/*
 * Checks how an HTTP status, a response body and an optional code header become one error object.
 * Each table row gives the three inputs and the code, message, details and hint expected from
 * them. The same row then goes through Error and AuthError, so both have to read a body alike.
 */
#include <supabase/Error.h>

#include <QTest>

using supabase::AuthError;
using supabase::Error;

// Error bodies of the auth service (both shapes), PostgREST and the gateways, read into Error.
class BackendErrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("codeHeader");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("hint");

        QTest::newRow("auth, API version 2024-01-01")
            << 400 << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
            << QByteArray("invalid_credentials") << QStringLiteral("invalid_credentials")
            << QStringLiteral("Invalid login credentials") << QString() << QString();
        // The number in "code" only repeats the HTTP status; the error's code is the text in
        // "error_code".
        QTest::newRow("auth, legacy shape")
            << 400
            << QByteArray(
                   R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})")
            << QByteArray() << QStringLiteral("invalid_credentials")
            << QStringLiteral("Invalid login credentials") << QString() << QString();
        // With a numeric "code" and no "error_code" the body names no usable code, so otp_disabled
        // comes from the header.
        QTest::newRow("auth, legacy without error_code takes the header")
            << 422 << QByteArray(R"({"code":422,"msg":"Signups not allowed for otp"})")
            << QByteArray("otp_disabled") << QStringLiteral("otp_disabled")
            << QStringLiteral("Signups not allowed for otp") << QString() << QString();
        // Here "error" supplies the code and "error_description" the message.
        QTest::newRow("auth, OAuth style")
            << 400
            << QByteArray(
                   R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})")
            << QByteArray() << QStringLiteral("invalid_grant")
            << QStringLiteral("Invalid Refresh Token: Already Used") << QString() << QString();
        // A null member reads as an empty string, the same as one that is absent. The escaped
        // quotes in the message must come out as plain quotes.
        QTest::newRow("postgrest, details and null hint")
            << 409
            << QByteArray(
                   "{\"code\":\"23505\",\"details\":\"Key (id)=(1) already exists.\",\"hint\":null,"
                   "\"message\":\"duplicate key value violates unique constraint \\\"biz_kiosks_pkey\\\"\"}")
            << QByteArray() << QStringLiteral("23505")
            << QStringLiteral("duplicate key value violates unique constraint \"biz_kiosks_pkey\"")
            << QStringLiteral("Key (id)=(1) already exists.") << QString();
        // The raw strings need a delimiter of their own because the body contains a closing
        // parenthesis followed by a quote, which would end a plain raw string early.
        QTest::newRow("postgrest, hint and null details")
            << 404
            << QByteArray(
                   R"json({"code":"PGRST202","details":null,"hint":"Perhaps you meant to call the function )json"
                   R"json(public.biz_org_roster(p_org_id)","message":"Could not find the function )json"
                   R"json(public.biz_org_roster(org_id) in the schema cache"})json")
            << QByteArray() << QStringLiteral("PGRST202")
            << QStringLiteral("Could not find the function public.biz_org_roster(org_id) in the schema cache")
            << QString()
            << QStringLiteral("Perhaps you meant to call the function public.biz_org_roster(p_org_id)");
        // Details and hint are absent here instead of null, with the same empty result.
        QTest::newRow("postgrest, minimal verbosity")
            << 403 << QByteArray(R"({"code":"42501","message":"permission denied for table biz_kiosks"})")
            << QByteArray() << QStringLiteral("42501")
            << QStringLiteral("permission denied for table biz_kiosks") << QString() << QString();
        // Neither body nor header has a code, so it stays empty; the status 401 is not put in its
        // place.
        QTest::newRow("gateway, msg only")
            << 401 << QByteArray(R"({"msg":"Invalid JWT"})") << QByteArray() << QString()
            << QStringLiteral("Invalid JWT") << QString() << QString();
        QTest::newRow("gateway, message and hint")
            << 401
            << QByteArray(
                   R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})")
            << QByteArray() << QString() << QStringLiteral("Invalid API key") << QString()
            << QStringLiteral("Double check your Supabase `anon` or `service_role` API key.");
        // A body that is not JSON serves as both message and details, without its trailing line
        // feed.
        QTest::newRow("plain text body") << 500 << QByteArray("upstream connect error\n") << QByteArray()
                                         << QString() << QStringLiteral("upstream connect error")
                                         << QStringLiteral("upstream connect error") << QString();
        // Markup makes no readable message, so the message falls back to the status, "HTTP 502",
        // and the page itself is kept in the details.
        QTest::newRow("HTML page") << 502 << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>")
                                   << QByteArray() << QString() << QStringLiteral("HTTP 502")
                                   << QStringLiteral("<html><body><h1>502 Bad Gateway</h1></body></html>")
                                   << QString();
        // The fallback message is the same as for a page, but there is nothing to keep as details.
        QTest::newRow("empty body") << 503 << QByteArray() << QByteArray() << QString()
                                    << QStringLiteral("HTTP 503") << QString() << QString();
    }

    void fromResponse()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, codeHeader);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, details);
        QFETCH(QString, hint);

        const Error error = Error::fromResponse(status, body, codeHeader);
        QCOMPARE(error.status(), status);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.details(), details);
        QCOMPARE(error.hint(), hint);
        // In these rows text() and what() both give the bare message, even where a code, details
        // or a hint exist; what() is compared as UTF-8.
        QCOMPARE(error.text(), message);
        QCOMPARE(QString::fromUtf8(error.what()), message);

        // The auth service's errors read the same and stay catchable as AuthError.
        try {
            // Throwing the result checks its type as well as its content: an object that is no
            // AuthError would pass this handler by and leave the test as an uncaught exception.
            throw AuthError::fromResponse(status, body, codeHeader);
        } catch (const AuthError &authError) {
            QCOMPARE(authError.code(), code);
            QCOMPARE(authError.message(), message);
        }
    }
};

QTEST_GUILESS_MAIN(BackendErrorTest)
#include "BackendErrorTest.moc"
