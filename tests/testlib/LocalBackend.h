#pragma once

#include <supabase/Json.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

// The local stand-in as tests see it. CTest starts one shared instance per run (fixture
// "backend") and points KESTRIN_LOCAL_BACKEND at its folder; `env` there holds the values.
// Helpers are blocking and use the service role, which bypasses row-level security: they
// set up data, they are never the code under test. Failures throw std::runtime_error.
class LocalBackend
{
public:
    // Settings of a private instance.
    struct Options
    {
        bool seed = false;
        int jwtExpirySeconds = 3600; // lifetime of access tokens
        int refreshReuseSeconds = 10; // how long a spent refresh token is still accepted
        int latencyMs = 0; // added to every response
        int clockSkewSeconds = 30; // leeway REST grants an expired access token, as PostgREST does
    };

    // The shared instance of this test run; QFAIL-worthy exception when it is not running.
    static LocalBackend shared();
    // A private instance (own cluster and server) for tests that change the schema, need
    // other token lifetimes or stop the server; stopped when the returned object is destroyed.
    static std::unique_ptr<LocalBackend> startPrivate(bool seed = false);
    static std::unique_ptr<LocalBackend> startPrivate(const Options &options);
    ~LocalBackend();
    LocalBackend(LocalBackend &&) noexcept;

    // Private instances only: stop the HTTP server (requests then fail to connect, as when
    // offline) and start it again on the same URL; the database and its data stay.
    void stopServer();
    void startServer();

    QUrl url() const { return m_url; }
    QString anonKey() const { return m_anonKey; }
    QString serviceKey() const { return m_serviceKey; }
    QString jwtSecret() const { return m_jwtSecret; }
    QString databaseUrl() const { return m_databaseUrl; }
    // The folder of a private instance (empty for the shared one): another process reaches the
    // same instance through shared() with KESTRIN_LOCAL_BACKEND set to it.
    QString folder() const { return m_privateDir; }

    // A fresh address no other test uses: "<prefix>-<random>@kestrin.test".
    static QString uniqueEmail(const QString &prefix);

    // Creates a confirmed user with a password (auth admin API); returns the user id.
    QString createUser(const QString &email, const QString &password = QStringLiteral("Passw0rd!"));
    // Creates an organisation; `extra` adds columns (plan_tier, seat_limit, ...). Returns its id.
    QString createOrg(const QString &name, const supabase::Json &extra = supabase::Json::object());
    void addMember(const QString &orgId, const QString &userId, const QString &role,
                   const QString &status = QStringLiteral("active"));

    // REST as the service role: rows of `table` matching `query` (PostgREST syntax).
    supabase::Json select(const QString &table, const QString &query = {});
    void insert(const QString &table, const supabase::Json &rowOrRows);
    // Runs SQL as the database superuser; returns psql's unaligned, tuples-only output
    // (one line per row, columns separated by '|'), trimmed.
    QString sql(const QString &statement);

    // The newest one-time code the development mailbox holds for `email`; empty when none.
    // (The mailbox, GET /_dev/mail?email=…, lists messages oldest first, newest last.)
    QString lastCode(const QString &email);

    // One HTTP exchange with the stand-in, for tests of the wire protocol itself.
    struct Response
    {
        int status = 0; // 0: no connection
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
        supabase::Json json() const; // the body parsed; throws when it is not JSON
    };
    // `pathAndQuery` is sent as given (percent-encode it yourself), e.g. "/rest/v1/t?id=eq.1".
    // `apikey` is the anon key; `bearer` defaults to it (pass serviceKey() or an access token).
    // `headers` are added as given; a header named "apikey" or "Authorization" replaces the default.
    Response request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                     const QString &bearer = {},
                     const QList<QPair<QByteArray, QByteArray>> &headers = {}) const;
    // Password sign-in; the session object (access_token, refresh_token, user, ...).
    supabase::Json signIn(const QString &email, const QString &password = QStringLiteral("Passw0rd!")) const;

private:
    LocalBackend() = default;
    void readEnv(const QString &dir);
    void runScript(const QStringList &arguments) const;
    QUrl m_url;
    QString m_anonKey;
    QString m_serviceKey;
    QString m_jwtSecret;
    QString m_databaseUrl;
    QString m_privateDir; // set for private instances: stopped and removed on destruction
};
