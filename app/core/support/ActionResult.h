#pragma once

#include <QString>

#include <utility>

// What an operation that changes something tells its caller: done, or the text to show
// instead ("No org", a backend error's text).
class ActionResult
{
public:
    static ActionResult done() { return {}; }
    static ActionResult failed(QString message) { return ActionResult(std::move(message)); }

    bool isDone() const { return !m_failed; }
    bool isFailed() const { return m_failed; }
    // The failure's text; empty when done.
    const QString &message() const { return m_message; }

    bool operator==(const ActionResult &) const = default;

private:
    ActionResult() = default;
    explicit ActionResult(QString message)
        : m_failed(true)
        , m_message(std::move(message))
    {
    }

    bool m_failed = false;
    QString m_message;
};
