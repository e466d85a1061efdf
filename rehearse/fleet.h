// Many devices rehearsed at once: every folder NAME in a folder is a device,
// NAME.reg beside it its registry. Each gets one line saying what the run
// did to it, and the devices are grouped by how they end.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kept_folder.h"
#include "rehearsal.h"

namespace rehearse {

struct DeviceEnd {
    std::string name;  // the folder's name, shown as the trace shows texts
    int status = 0;
    std::string emptied;  // "3 files emptied, 1 kept"
    std::string parked;   // "executable parked", or where it stayed
    std::string staging;  // "staging removed", or kept and why
    std::string package;  // "package deleted (...)", or kept and why
    std::string refused;  // a rehearsal that could not be made, or a run refused: its line
    // How the device ends, without its counts: the key of its group.
    std::string outcome() const;
    std::string line() const;
};

// The rehearsal of every device in folder; keep: where the resulting
// devices are kept, each in a folder of its name (null: nowhere).
std::vector<DeviceEnd> rehearse_fleet(const Plan& plan, const fs::path& folder, const KeptFolder* keep);

// What a run did to the device, from what changed and the requests.
DeviceEnd summarize(const Rehearsal& r, const std::vector<Request>& requests, int status);

std::string text_report(const std::vector<DeviceEnd>& fleet, double seconds);
nlohmann::json json_report(const std::vector<DeviceEnd>& fleet, double seconds);

}  // namespace rehearse
