// The request trace: one line per platform request, in call order, as
// "Operation(arguments) -> result".
#pragma once

#include <string>

#include "fd.h"

namespace cehost {

class Trace {
public:
    Trace() = default;
    // A trace to an open file that it owns, or to standard error.
    explicit Trace(UniqueFd file);
    static Trace to_standard_error();

    bool enabled() const { return fd_ >= 0; }
    // Writes one whole line; each is written at once, so that a process that
    // ends abruptly leaves every line of the requests it made. The trace is
    // a side channel: when a line cannot be written, it says so once on
    // standard error and tracing stops; the run goes on as it would. A pipe
    // or terminal that keeps the run waiting past the process's wait budget
    // (output.h), however it takes its lines, ends the trace the same way.
    void write(std::string line);
    // Ends the trace, as write() does for a line it cannot write, when the
    // host has no memory for a line; allocates nothing.
    void stop_for_memory() noexcept;

private:
    void stop(const std::string& why);

    UniqueFd owned_;
    int fd_ = -1;
};

}  // namespace cehost
