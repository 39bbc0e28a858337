#pragma once

#include "core/support/Result.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// Which of overlapping loads of one list is the newest: only the newest may show, or an older
// answer landing last brings back what was there before an action or another organisation's
// rows. A new organisation invalidates every load in flight.
class LoadGeneration
{
public:
    int next() { return ++m_current; }
    bool isCurrent(int generation) const { return generation == m_current; }
    void invalidate() { ++m_current; }

private:
    int m_current = 0;
};

// The actions and loads of one screen. Each runs only while its screen lives: its outcome
// reaches the screen only if the screen is still there, and the busy flag that an action holds
// (so a second click cannot send the same change twice) is cleared before the outcome is shown.
//
// The screen owns this object. `start` callables are kept in the running coroutine's frame until
// the task they started has ended, so a lambda's captures outlive its task; after every await
// nothing here is touched before the screen is known to be alive.
//
// GCC 12 destroys temporaries of a co_await expression twice: inside a coroutine, pass run()
// and load() named callables with std::move and whileAlive() a named task, or call them from a
// plain function and return their task.
class ScreenActions
{
public:
    // `onBusyChanged` enables and disables the screen's controls; it runs only while the screen
    // lives.
    ScreenActions(QWidget *screen, std::function<void(bool)> onBusyChanged)
        : m_screen(screen)
        , m_onBusyChanged(std::move(onBusyChanged))
    {
    }

    bool isBusy() const { return m_busy; }

    // Runs one action that changes something: refused while another runs; busy while
    // `start()`'s Result<T> is awaited; then, if the screen still lives, busy off and
    // `finish(result)`. An exception from `start()` arrives as a failed result.
    template <typename Start, typename Finish> QCoro::Task<> run(Start start, Finish finish)
    {
        if (m_busy)
            co_return;
        const QPointer<QWidget> screen = m_screen;
        setBusy(true);
        auto result = co_await settle(start);
        if (!screen)
            co_return;
        setBusy(false);
        finish(std::move(result));
    }

    // As run(), for actions that may overlap (a screen whose buttons stay enabled while one
    // runs): holds no busy flag and refuses nothing; each outcome reaches `finish` while the
    // screen lives.
    template <typename Start, typename Finish> QCoro::Task<> runAlongside(Start start, Finish finish)
    {
        const QPointer<QWidget> screen = m_screen;
        auto result = co_await settle(start);
        if (!screen)
            co_return;
        finish(std::move(result));
    }

    // Loads what a list shows: `show(value)` only if the screen lives and no newer load of the
    // same generation started meanwhile; a failure (the read threw) goes to `failed(failure)`
    // under the same condition. Does not hold busy.
    template <typename Start, typename Show, typename Failed>
    QCoro::Task<> load(LoadGeneration &generation, Start start, Show show, Failed failed)
    {
        using Value = typename std::invoke_result_t<Start &>::value_type;
        const QPointer<QWidget> screen = m_screen;
        LoadGeneration *generations = &generation;
        const int mine = generation.next();
        std::optional<Value> value;
        std::optional<Failure> failure;
        try {
            value.emplace(co_await start());
        } catch (...) {
            failure = Failure::fromCurrentException();
        }
        if (!screen || !generations->isCurrent(mine))
            co_return;
        if (failure)
            failed(*failure);
        else
            show(std::move(*value));
    }

    // Awaits `task` for the screen: its value while the screen lives, nothing once it is gone.
    // Exceptions pass through.
    template <typename T> QCoro::Task<std::optional<T>> whileAlive(QCoro::Task<T> task)
    {
        const QPointer<QWidget> screen = m_screen;
        T value = co_await std::move(task);
        if (!screen)
            co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }

private:
    // The Result<T> of `start()`'s task; an exception it throws arrives as a failed result.
    // `start` lives in the caller's frame until this ends.
    template <typename Start>
    static QCoro::Task<typename std::invoke_result_t<Start &>::value_type> settle(Start &start)
    {
        using ResultType = typename std::invoke_result_t<Start &>::value_type;
        std::optional<ResultType> result;
        try {
            result.emplace(co_await start());
        } catch (...) {
            result.emplace(ResultType::failed(Failure::fromCurrentException()));
        }
        co_return std::move(*result);
    }

    void setBusy(bool busy)
    {
        m_busy = busy;
        if (m_onBusyChanged)
            m_onBusyChanged(busy);
    }

    QPointer<QWidget> m_screen;
    std::function<void(bool)> m_onBusyChanged;
    bool m_busy = false;
};
