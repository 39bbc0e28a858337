#pragma once

#include "services/StateError.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <utility>

// Runs `task` to its end like QCoro::waitFor and yields the exception it ended with (null when
// it succeeded). QCoro 0.8's waitFor never returns when the awaited task throws.
template <typename T> std::exception_ptr errorOf(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto run = [&task, &error]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(run());
    return error;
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
