#include "trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.h"

namespace cehost {

Trace::Trace(UniqueFd file) : owned_(std::move(file)), fd_(owned_.get()) {}

Trace Trace::to_standard_error()
{
    Trace trace;
    trace.fd_ = STDERR_FILENO;
    return trace;
}

void Trace::stop(const std::string& why)
{
    fd_ = -1;
    owned_.reset();
    message("CEDEVICE_TRACE: cannot write the trace: " + why + "; tracing stops");
}

void Trace::stop_for_memory() noexcept
{
    fd_ = -1;
    owned_.reset();
    constexpr std::string_view message =
        "CEDEVICE_TRACE: cannot write the trace: the host ran out of memory; tracing stops\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
}

void Trace::write(std::string line)
{
    if (fd_ < 0) return;
    line += '\n';
    // A pipe or terminal is written without blocking, and waited on within
    // the process's one budget (output.h): a slow reader ends the trace,
    // never holds the run.
    const Written written = owned_ ? write_bounded(fd_, line) : StandardError::get().write_raw(line);
    if (written == Written::out_of_time)
        return stop("its reader kept the run waiting for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWaitBudget).count()) +
                    " seconds");
    if (written == Written::failed) return stop(std::strerror(errno));
}

}  // namespace cehost
