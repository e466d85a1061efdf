// The one budget of waiting of a process: for the readers of its outputs
// (output.h) and for the file systems its settings name, which a daemon or a
// network serves and which may never answer. Whatever waits, and however
// often, the process waits kWaitBudget in all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cehost.h"

namespace cehost {

// The longest a process waits on the readers of its outputs and on the
// file systems of its inputs, in all.
constexpr std::chrono::milliseconds kWaitBudget{10000};

// What is left of kWaitBudget.
std::chrono::milliseconds budget_left();
// Counts the time from since to now as waited.
void count_wait(std::chrono::steady_clock::time_point since);

// Runs work, which opens or reads what a setting names, on a helper thread,
// and waits for it within what is left of the budget: its result, or the
// exception it threw. Past the budget, throws SetupError ("WHAT did not
// answer within 10 seconds"): the helper is left to its wait, owning all
// that it uses (work is moved into it, so it must hold its descriptors and
// texts by value), and ends with the process.
template <class Work>
auto within_budget(const std::string& what, Work work) -> decltype(work())
{
    using Result = decltype(work());
    struct Shared {
        std::mutex lock;
        std::condition_variable done_signal;
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };
    const auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work = std::move(work)]() mutable {
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard hold(shared->lock);
            shared->result = std::move(result);
            shared->error = error;
            shared->done = true;
            shared->done_signal.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        throw SetupError(what + ": the host gives no thread to wait for it within bounds");
    }
    std::unique_lock hold(shared->lock);
    const auto start = std::chrono::steady_clock::now();
    const bool done = shared->done_signal.wait_for(hold, budget_left(), [&] { return shared->done; });
    count_wait(start);
    if (!done)
        throw SetupError(
            what + " did not answer within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWaitBudget).count()) +
            " seconds: a file system that a daemon or a network serves may never answer");
    if (shared->error) std::rethrow_exception(shared->error);
    return std::move(*shared->result);
}

}  // namespace cehost
