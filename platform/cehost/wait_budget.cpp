#include "wait_budget.h"

#include <algorithm>
#include <atomic>

namespace cehost {

namespace {

// Time spent waiting so far, by every output and input of the process.
std::atomic<std::chrono::steady_clock::rep> g_waited{0};

}  // namespace

std::chrono::milliseconds budget_left()
{
    using namespace std::chrono;
    const auto waited = steady_clock::duration(g_waited.load());
    return std::max(milliseconds(0), ceil<milliseconds>(kWaitBudget - waited));
}

void count_wait(std::chrono::steady_clock::time_point since)
{
    g_waited += (std::chrono::steady_clock::now() - since).count();
}

}  // namespace cehost
