#pragma once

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
};

} // namespace supabase
