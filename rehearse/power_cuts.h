// The power cut after a request, then the tool started again from wherever
// its executable now lies; each end held against the end of one
// uninterrupted run. Which requests are cut follows one rule (cut_plan()),
// and each cut runs on a scratch copy put back as it was after the cut
// before it (restore.h).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "rehearsal.h"
#include "requests.h"

namespace rehearse {

// Up to this many requests, the rule cuts after every one.
inline constexpr size_t kCutBound = 1000;

enum class Verdict { same, exception, differs };

struct Cut {
    size_t after = 0;                         // the request the power was cut after
    std::string request;                      // that request's line, errors named
    std::string restarted_from;               // device path, escaped
    std::optional<std::string> restarted_at;  // the same with its host bytes; nullopt: nowhere
    int cut_status = 0, restart_status = 0;
    Verdict verdict = Verdict::same;
    std::string why;  // for an exception: which documented one; for a difference: what differs
};

struct PowerCuts {
    size_t requests = 0;  // of the uninterrupted run
    std::string rule;     // which requests were cut, in words
    std::vector<Cut> cuts;
};

// The requests to cut after, by number, from the uninterrupted run's
// requests: every one up to kCutBound requests; past it, every request
// outside the emptying loop (the span of the run's first search, from the
// first request after its start to the last before its close) and, inside
// it, the first and the last request of each kind (operation and status).
std::vector<size_t> cut_plan(const std::vector<Request>& requests);

// Throws Refusal for a listed cut past the run's requests.
PowerCuts power_cuts(const Plan& plan, const CutChoice& choice);
// Whether a cut ends otherwise than one run, and not as documented.
bool any_differs(const PowerCuts& p);

std::string text_report(const PowerCuts& p);
nlohmann::json json_report(const PowerCuts& p);

}  // namespace rehearse
