#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// A service's own refusal ("Admin required"); shown as "Bad state: " and the message.
class StateError : public std::runtime_error
{
public:
    explicit StateError(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The text of any error as a user sees it: a backend error's text, "Bad state: " + message
// for a StateError, what() otherwise.
QString errorText(const std::exception &error);
QString currentErrorText(); // of the exception being handled (call inside catch)
