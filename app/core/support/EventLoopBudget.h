#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <chrono>

// Long loops on the UI thread (decoding, parsing large files) share the thread with the
// window: they check `due()` as they go and, once a slice of time has passed, `co_await
// pause()` to let the event loop run before they continue.
class EventLoopBudget
{
public:
    explicit EventLoopBudget(std::chrono::milliseconds slice = std::chrono::milliseconds(8));

    bool due() const { return m_sinceResume.elapsed() >= m_slice.count(); }
    QCoro::Task<> pause();

private:
    std::chrono::milliseconds m_slice;
    QElapsedTimer m_sinceResume;
};
