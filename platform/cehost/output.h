// The one way every line leaves either program: the trace and every message
// on standard error. Nothing is written blocking: an output that a reader
// takes slowly, or not at all, keeps the process waiting for kWaitBudget in
// all, whatever its outputs and however they are taken; after that each
// write that would wait fails at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "wait_budget.h"

namespace cehost {

enum class Written { whole, failed, out_of_time };

// Writes bytes whole to fd, which is open without blocking (O_NONBLOCK), or
// a socket when is_socket; waits for its reader only within what is left of
// kWaitBudget. errno tells why, when failed.
Written write_bounded(int fd, std::string_view bytes, bool is_socket = false);

// Standard error as the process writes it: its own open file description,
// opened anew without blocking where it is a pipe or a terminal (so that
// the one it shares with others keeps its flags), written as a socket where
// it is one, and, for any other kind that could wait (a device), written
// from a helper thread that the process waits on for what is left of
// kWaitBudget at most. A file takes each line as it comes, except when
// CEDEVICE_TRACE asks for the trace there: that file is refused the trace
// and gets nothing at all, so that no byte lands in a file that the process
// cannot tell from a device file.
class StandardError {
public:
    static StandardError& get();
    // Writes one message line (a '\n' is added); false when it could not.
    bool write(std::string_view line);
    // The trace's own writes, which come with their line end.
    Written write_raw(std::string_view bytes);
    // From now on nothing is written to standard error: for a standard
    // error that is a file, which the trace was refused.
    void silence() { silent_ = true; }

private:
    StandardError();
    enum class Way { nonblocking, socket, file, helper } way_ = Way::file;
    int fd_ = 2;
    bool silent_ = false;
};

// A message on standard error, through StandardError.
void message(std::string_view line);

}  // namespace cehost
