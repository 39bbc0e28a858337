#pragma once

#include "testlib/LocalBackend.h"

#include <QByteArray>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QThread>
#include <QUrl>

// Small helpers shared by the stand-in's own tests.
namespace backendtest {

using supabase::Json;

inline QByteArray body(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

inline QString text(const Json &json, const char *key)
{
    return QString::fromStdString(json.at(key).get<std::string>());
}

// Percent-encodes one query value (PostgREST syntax characters included).
inline QString encode(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// An HS256 token signed with `secret`, for tokens the server would never issue itself.
inline QString signToken(const QString &secret, const Json &claims)
{
    const QByteArray header = QByteArrayLiteral("{\"alg\":\"HS256\",\"typ\":\"JWT\"}")
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray payload = QByteArray::fromStdString(claims.dump())
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray input = header + '.' + payload;
    const QByteArray signature
        = QMessageAuthenticationCode::hash(input, secret.toUtf8(), QCryptographicHash::Sha256)
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(input + '.' + signature);
}

inline qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A signed-in user with an organisation role, made fresh for one test.
struct Member
{
    QString email;
    QString userId;
    QString token; // access token
};

inline Member makeMember(LocalBackend &backend, const QString &orgId, const QString &role,
                         const QString &prefix = QStringLiteral("member"))
{
    Member member;
    member.email = LocalBackend::uniqueEmail(prefix);
    member.userId = backend.createUser(member.email);
    if (!orgId.isEmpty())
        backend.addMember(orgId, member.userId, role);
    member.token = text(backend.signIn(member.email), "access_token");
    return member;
}

// A transaction that runs `statements` in a database session of its own (as the database owner)
// and then keeps its locks for `holdSeconds` before it commits: what a request that arrives at
// the same moment meets. The constructor returns once the statements have run.
class HeldTransaction
{
public:
    HeldTransaction(LocalBackend &backend, const QString &statements, int holdSeconds = 2)
        : m_marker(QStringLiteral("held_%1").arg(QRandomGenerator::global()->generate()))
    {
        const QString script = QStringLiteral("begin; %1; select pg_sleep(%2) as %3; commit;")
                                   .arg(statements, QString::number(holdSeconds), m_marker);
        m_process.start(QStringLiteral("psql"),
                        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                         QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), backend.databaseUrl(),
                         QStringLiteral("-c"), script});
        if (!m_process.waitForStarted())
            throw std::runtime_error("psql did not start");
        for (int i = 0; i < 200; ++i) {
            if (backend.sql(
                    QStringLiteral("select count(*) from pg_stat_activity where pid <> pg_backend_pid() "
                                   "and wait_event = 'PgSleep' and query like '%%1%'")
                        .arg(m_marker))
                == QLatin1String("1"))
                return;
            if (m_process.state() == QProcess::NotRunning)
                break;
            QThread::msleep(25);
        }
        throw std::runtime_error("the held transaction failed: "
                                 + m_process.readAllStandardError().toStdString());
    }
    ~HeldTransaction() { m_process.waitForFinished(30000); }
    // Waits for the commit; true when every statement succeeded.
    bool committed()
    {
        m_process.waitForFinished(30000);
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QString m_marker;
    QProcess m_process;
};

} // namespace backendtest
