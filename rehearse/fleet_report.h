// A fleet's result as it streams: one line a device as it ends (text, or one
// JSON object a line), a warning line for each entry that is no device, the
// devices grouped by how they end, and the totals of each class; progress on
// standard error where it is a terminal. docs/rehearsal-json.md gives the
// JSON lines and their schema.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet.h"

namespace rehearse {

class FleetReport {
public:
    FleetReport(bool json, size_t devices);
    void warning(const Member& entry);
    void ended(const DeviceEnd& end);
    // Writes the groups and the totals; the exit status: 0 when every device
    // was rehearsed (and, with expect, ended in that class), else 1.
    int finish(double seconds, const std::optional<std::string>& expect);

private:
    struct Group {
        std::string_view outcome_class;
        std::string words;  // how its devices end, as its first device spells its paths
        std::vector<std::string> names;
    };
    void write(const std::string& line);

    bool json_;
    bool progress_;
    size_t devices_, done_ = 0, warnings_ = 0;
    std::map<std::string_view, size_t> classes_;
    std::map<std::pair<size_t, std::string>, Group> groups_;  // by class's place and key
};

// One device's line of text, and its JSON object.
std::string text_line(const DeviceEnd& end);
nlohmann::json json_device(const DeviceEnd& end);

}  // namespace rehearse
