#pragma once

#include <QObject>
#include <QTimer>

#include <coroutine>

// Awaits the timer's next timeout. QCoro's signal awaiter binds QTimer's private-signal tag to
// a null reference (undefined behaviour, reported by UBSan); a connection without arguments
// does not. Unlike `co_await timer`, it also waits when the timer is started only later.
class NextTimeout
{
public:
    explicit NextTimeout(QTimer &timer)
        : m_timer(timer)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_connection = QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, waiting] {
            QObject::disconnect(m_connection);
            waiting.resume();
        });
    }
    void await_resume() const noexcept { }

private:
    QTimer &m_timer;
    QMetaObject::Connection m_connection;
};
