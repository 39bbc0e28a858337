#pragma once

#include <supabase/Json.h>

#include <QString>
#include <QUrl>

#include <memory>

// The local stand-in as tests see it. CTest starts one shared instance per run (fixture
// "backend") and points KESTRIN_LOCAL_BACKEND at its folder; `env` there holds the values.
// Helpers are blocking and use the service role, which bypasses row-level security: they
// set up data, they are never the code under test.
class LocalBackend
{
public:
    // The shared instance of this test run; QFAIL-worthy exception when it is not running.
    static LocalBackend shared();
    // A private instance (own cluster and server) for tests that change the schema; stopped
    // when the returned object is destroyed.
    static std::unique_ptr<LocalBackend> startPrivate(bool seed = false);
    ~LocalBackend();
    LocalBackend(LocalBackend &&) noexcept;

    QUrl url() const { return m_url; }
    QString anonKey() const { return m_anonKey; }
    QString serviceKey() const { return m_serviceKey; }
    QString jwtSecret() const { return m_jwtSecret; }
    QString databaseUrl() const { return m_databaseUrl; }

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
    // Runs SQL as the database superuser; returns psql's unaligned output.
    QString sql(const QString &statement);

    // The newest one-time code the development mailbox holds for `email`.
    QString lastCode(const QString &email);

private:
    LocalBackend() = default;
    QUrl m_url;
    QString m_anonKey;
    QString m_serviceKey;
    QString m_jwtSecret;
    QString m_databaseUrl;
    QString m_privateDir; // set for private instances: stopped and removed on destruction
};
