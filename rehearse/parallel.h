// Work items spread over the machine's cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace rehearse {

// How many threads parallel_for() uses: the machine's cores unless set.
inline size_t& jobs()
{
    static size_t n = std::max(1u, std::thread::hardware_concurrency());
    return n;
}

// Calls work(i) for every i below count, on jobs() threads; each i is taken
// once. The first exception a work item throws ends the taking of items and
// is thrown again here once every thread has ended.
template <class Work>
void parallel_for(size_t count, Work work)
{
    const size_t threads = std::max<size_t>(1, std::min(jobs(), count));
    std::atomic<size_t> next{0};
    std::mutex failed_lock;
    std::exception_ptr failed;
    {
        std::vector<std::jthread> pool;
        for (size_t t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                try {
                    for (size_t i; (i = next++) < count;) work(i);
                } catch (...) {
                    next = count;
                    std::lock_guard hold(failed_lock);
                    if (!failed) failed = std::current_exception();
                }
            });
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace rehearse
