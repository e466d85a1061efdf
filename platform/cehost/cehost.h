// The host emulation's own interface: what the start-up and the tests use to
// put a device in place. The tool never sees it.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "ceplatform.h"

namespace cehost {

// Requests made to fail, and the request after which the power goes.
struct Faults {
    std::set<std::uint64_t> fail;  // 1-based request numbers
    bool fail_all = false;
    std::uint64_t power_loss_after = 0;  // 0: never
};

// How the trace renders each request: its text line, or its machine form
// (trace_json.h), one JSON object a line.
enum class TraceFormat { text, json };

struct DeviceConfig {
    std::string root;           // host folder that is the device's root "\"
    std::string registry_file;  // .reg file; empty: an empty registry
    std::string trace_file;     // one line per request; empty: none; "-": standard error
    TraceFormat trace_format = TraceFormat::text;
    std::string program;                     // host path of the running program; empty: this process's
    Faults faults;                           // requests that fail, and where the power goes
    bool shortcuts = true;                   // off: no kept folder, no reuse of a search's findings (tests)
    bool program_needs_device_path = false;  // refuse a program outside the device (cerun)
};

// A refused configuration. what() is one line: "FILE:LINE: what is wrong"
// for a bad .reg file, otherwise a plain sentence.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A refusal that the usage answers, since whoever starts a program this way
// needs to learn how: no device folder named (or, for cerun, no program).
class UsageNeeded : public SetupError {
public:
    using SetupError::SetupError;
};

// Puts a device in place for the platform operations for as long as it lives.
// One at a time: a second session while one is open throws SetupError.
// When it ends, a fault or power cut that the plan put at a request the run
// never reached is told in one line on standard error.
class Session {
public:
    explicit Session(const DeviceConfig& config);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// The last-error code of the calling thread's last failed request.
DWORD last_error();

}  // namespace cehost
