#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Work that cannot be cut into slices (a library call that builds a whole file) runs on a
// thread of Qt's pool while the window goes on; the awaiting coroutine resumes on its own
// thread with the result, and an exception thrown by the work is rethrown there. The work must
// not touch anything the UI thread uses: hand it copies.
template <typename Work> auto onWorkerThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    std::exception_ptr failure;
    auto guarded = [work = std::move(work), &failure]() -> std::optional<Result> {
        try {
            return work();
        } catch (...) {
            failure = std::current_exception();
            return std::nullopt;
        }
    };
    std::optional<Result> result = co_await QtConcurrent::run(std::move(guarded));
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}
