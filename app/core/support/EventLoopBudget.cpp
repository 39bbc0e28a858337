/*
 * Times the work done between two yields to the event loop.
 */
#include "core/support/EventLoopBudget.h"

#include <QCoro/QCoroTimer>

EventLoopBudget::EventLoopBudget(std::chrono::milliseconds slice)
    : m_slice(slice)
{
    m_sinceResume.start();
}

QCoro::Task<> EventLoopBudget::pause()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Restarted only after resuming, so time spent on other events is not charged to the next
    // slice.
    m_sinceResume.restart();
}
