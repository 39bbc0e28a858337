#pragma once

#include "support/LocalBackend.h"

#include <QByteArray>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QString>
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

} // namespace backendtest
