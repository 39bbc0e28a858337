#pragma once

#include "core/support/StateError.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

// Runs a task to its end on a local event loop and hands back its result or rethrows its
// exception. Unlike QCoro::waitFor it neither hangs on a task that throws nor waits forever:
// after `timeout` it throws std::runtime_error.
template <typename T>
T waitForTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State
    {
        bool done = false;
        std::exception_ptr error;
        std::optional<Value> value;
        QEventLoop *loop = nullptr;
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    auto run = [](QCoro::Task<T> running, std::shared_ptr<State> shared) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                shared->value.emplace(true);
            } else {
                shared->value.emplace(co_await std::move(running));
            }
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->done = true;
        if (shared->loop)
            shared->loop->quit();
    };
    run(std::move(task), state);
    if (!state->done) {
        // A timer that ends with this call: QTimer::singleShot's would stay pending, one object
        // per wait, until it fires, so that a long run of short waits piles them up.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeout);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->done)
        throw std::runtime_error("task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The exception `task` ends with; null when it succeeded.
template <typename T> std::exception_ptr errorOf(QCoro::Task<T> task)
{
    try {
        // Only whether it threw: a value (a Result too) is not looked at.
        static_cast<void>(waitForTask(std::move(task)));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The text a user would see for the error `task` ends with; empty when it succeeded.
template <typename T> QString errorTextOf(QCoro::Task<T> task)
{
    const std::exception_ptr error = errorOf(std::move(task));
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorText();
    }
}
