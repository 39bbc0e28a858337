#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace supabase {

// Every failure of the client: an HTTP error from the backend (status > 0) or a transport
// failure (status 0). Server codes stay open strings, as the backend adds new ones.
class Error : public std::runtime_error
{
public:
    Error(int status, QString code, QString message, QString details = {}, QString hint = {});

    int status() const { return m_status; }
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QString &details() const { return m_details; }
    const QString &hint() const { return m_hint; }

    // The text shown to a user or written to a status line.
    QString text() const;

    // The error of a failed response, read from its body: PostgREST's {code, message, details,
    // hint}, a gateway's {message, hint} or {msg}. A body without a message gives its own text
    // (when short and not markup) or "HTTP <status>"; details then hold the body.
    static Error fromResponse(int status, const QByteArray &body, const QByteArray &errorCodeHeader = {});
    // What a read of at most one row gives when `rows` (more than one) matched.
    static Error multipleRows(qsizetype rows);

private:
    int m_status;
    QString m_code;
    QString m_message;
    QString m_details;
    QString m_hint;
};

// An error of the auth service (/auth/v1): its message is shown to the user unchanged.
class AuthError : public Error
{
public:
    using Error::Error;

    // Both shapes of the auth service's error body: {code, message} (API version 2024-01-01)
    // and {code: <status>, error_code, msg}; also the OAuth-style {error, error_description}.
    // The code falls back to the x-sb-error-code header.
    static AuthError fromResponse(int status, const QByteArray &body, const QByteArray &errorCodeHeader = {});
};

} // namespace supabase
