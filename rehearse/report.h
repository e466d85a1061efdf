// A rehearsal's findings, as lines for a reader and as one JSON document.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "changes.h"
#include "rehearsal.h"
#include "requests.h"
#include "summary.h"

namespace rehearse {

// What one run found.
struct Findings {
    std::vector<Change> changes;
    std::optional<std::vector<Request>> requests;  // nullopt: the runner keeps no trace
    Exit exit;
    std::optional<Summary> summary;  // nullopt: the run was not made to its end
};

// What an exit status of the tool's run means, on that runner.
std::string status_meaning(int status, Runner runner);

// Standard error of a run as lines, each as the program wrote it where that
// is plain text, else shown as the trace shows texts.
std::vector<std::string> message_lines(const std::string& error);

std::string text_report(const Findings& f, Runner runner);
nlohmann::json json_report(const Findings& f, Runner runner);
nlohmann::json json_change(const Change& c);
nlohmann::json json_request(const Request& r);

}  // namespace rehearse
