// A program started with exactly the environment and arguments given, and
// what its run left: its exit status, the signal that ended it, what it
// wrote on standard error, its time and memory. The rehearsal starts the
// tool this way, and the suites start every program this way too.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace rehearse {

namespace fs = std::filesystem;

struct Exit {
    int status = -1;       // the exit status, or 128 and the signal that ended it
    int signal = 0;        // the signal that ended it; 0: it exited
    std::string error;     // what it wrote on standard error
    double seconds = 0;    // wall-clock time from start to end
    long max_rss_kib = 0;  // peak resident memory
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs program with exactly the environment and the arguments given, in
// folder cwd when one is given, with no standard input. Standard error is
// captured, or goes to error_to when that is an open descriptor.
Exit run(const fs::path& program, const Environment& environment,
         const std::vector<std::string>& arguments = {}, const fs::path& cwd = {}, int error_to = -1);

}  // namespace rehearse
