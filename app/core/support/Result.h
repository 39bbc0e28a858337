#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <utility>

// Why an operation did not happen. The kind is for the code that decides what to do next
// (reload after a conflict, offer a retry after a network failure); the text is for people.
enum class FailureKind {
    NotPermitted, // the caller may not do this (a refused token, a missing role, "Admin required")
    NotFound, // what the operation names is not there (any more)
    Conflict, // the backend holds something that contradicts it (a duplicate, already done)
    InvalidInput, // the input was refused as it stands (a rule of the form or of the backend)
    Network, // no answer, or none that can be read: the outcome is unknown
    Cancelled, // the user or the program's end stopped it
    Other, // anything else the backend or the system reported
};

// A failure as the caller receives it: its kind and the text a screen shows as it is.
struct Failure
{
    FailureKind kind = FailureKind::Other;
    QString message;

    bool operator==(const Failure &) const = default;

    // The failure of an exception: a backend error by its HTTP status (0 is a transport
    // failure, "cancelled" a closed client), a StateError as not permitted, with errorText()'s
    // text. Call fromCurrentException() only inside a catch block.
    static Failure fromException(const std::exception &error);
    static Failure fromCurrentException();
};

// What an operation that changes something tells its caller: done, with the value it made
// (an invite link, the path written), or a Failure. Result<> carries no value.
template <typename T = void> class [[nodiscard]] Result
{
public:
    static Result done(T value) { return Result(std::move(value)); }
    static Result failed(FailureKind kind, QString message)
    {
        return Result(Failure{kind, std::move(message)});
    }
    static Result failed(Failure failure) { return Result(std::move(failure)); }

    bool isDone() const { return m_value.has_value(); }
    bool isFailed() const { return !m_value.has_value(); }
    // The value; only when done.
    const T &value() const
    {
        Q_ASSERT(m_value.has_value());
        return *m_value;
    }
    T &value()
    {
        Q_ASSERT(m_value.has_value());
        return *m_value;
    }
    // The failure's kind (Other when done) and text (empty when done).
    FailureKind kind() const { return m_failure.kind; }
    const QString &message() const { return m_failure.message; }
    const Failure &failure() const { return m_failure; }

    bool operator==(const Result &) const = default;

private:
    explicit Result(T value)
        : m_value(std::move(value))
    {
    }
    explicit Result(Failure failure)
        : m_failure(std::move(failure))
    {
    }

    std::optional<T> m_value;
    Failure m_failure;
};

template <> class [[nodiscard]] Result<void>
{
public:
    static Result done() { return Result(); }
    static Result failed(FailureKind kind, QString message)
    {
        return Result(Failure{kind, std::move(message)});
    }
    static Result failed(Failure failure) { return Result(std::move(failure)); }

    bool isDone() const { return !m_failed; }
    bool isFailed() const { return m_failed; }
    FailureKind kind() const { return m_failure.kind; }
    const QString &message() const { return m_failure.message; }
    const Failure &failure() const { return m_failure; }

    bool operator==(const Result &) const = default;

private:
    Result() = default;
    explicit Result(Failure failure)
        : m_failed(true)
        , m_failure(std::move(failure))
    {
    }

    bool m_failed = false;
    Failure m_failure;
};
