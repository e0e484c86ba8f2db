#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace vellumark::test {

// The value or the error of a finished task.
template<typename T, typename Error>
struct TaskOutcome
{
    std::optional<T> value;
    std::optional<Error> error;
};

// Runs a task to its end in a nested event loop, catching the error it
// throws. (QCoro::waitFor alone never returns when the task throws.)
template<typename Error, typename T>
TaskOutcome<T, Error> runTask(QCoro::Task<T> task)
{
    auto wrapper = [](QCoro::Task<T> inner) -> QCoro::Task<TaskOutcome<T, Error>> {
        TaskOutcome<T, Error> outcome;
        try {
            outcome.value = co_await std::move(inner);
        } catch (const Error& error) {
            outcome.error = error;
        }
        co_return outcome;
    };
    return QCoro::waitFor(wrapper(std::move(task)));
}

// Runs a task to its end and rethrows what it threw, so that EXPECT_THROW works.
template<typename T>
T runOrThrow(QCoro::Task<T> task)
{
    struct Outcome
    {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto wrapper = [](QCoro::Task<T> inner) -> QCoro::Task<Outcome> {
        Outcome outcome;
        try {
            outcome.value = co_await std::move(inner);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    };
    Outcome outcome = QCoro::waitFor(wrapper(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

inline void runOrThrow(QCoro::Task<void> task)
{
    // A task's value cannot be an exception_ptr itself.
    struct Outcome
    {
        std::exception_ptr error;
    };
    auto wrapper = [](QCoro::Task<void> inner) -> QCoro::Task<Outcome> {
        Outcome outcome;
        try {
            co_await std::move(inner);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    };
    const Outcome outcome = QCoro::waitFor(wrapper(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

} // namespace vellumark::test
