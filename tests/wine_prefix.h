// A throwaway Wine prefix whose C: drive is a device: the tree laid under its
// drive_c, the registry imported with Wine's own editor, SPCleanup.exe
// started with C:\ as the current folder. Only C: is left, so that nothing
// outside the prefix can be reached through a drive.
#pragma once

#include <set>
#include <string>

#include "device_image.h"
#include "scenarios.h"

namespace devtest {

class Wine {
public:
    // Makes the prefix; throws when Wine is missing or wineboot fails.
    explicit Wine(const fs::path& tool);
    ~Wine();
    Wine(const Wine&) = delete;
    Wine& operator=(const Wine&) = delete;

    fs::path drive_c() const { return scratch_ / "prefix" / "drive_c"; }
    fs::path outside() const { return scratch_ / "outside"; }

    // Back to the prefix as wineboot left it, and a fresh folder beside it.
    void reset();
    // Removes the previous record and imports this one (nullptr: none).
    void import_registry(const char* registry);
    // Starts the tool from a device path.
    Exit start(const std::string& device_path) const;
    // The device as a tree text, without the prefix's own folders.
    std::string snapshot() const;

    Outcome run_scenario(const Scenario& s);

private:
    fs::path tool_, wine_, wineserver_, scratch_;
    Environment env_;
    std::set<std::string> baseline_;
};

}  // namespace devtest
