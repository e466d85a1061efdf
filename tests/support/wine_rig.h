// The Windows build under Wine as an implementation of the rig: a Wine
// prefix (rehearse/wine_prefix.h) whose C: drive is the device, with a
// folder beside it as lay_outside leaves it.
#pragma once

#include <set>
#include <string>

#include "device_image.h"
#include "rig.h"
#include "scenarios.h"
#include "wine_prefix.h"

namespace devtest {

class Wine : public Implementation {
public:
    // Makes the prefix; throws when Wine is missing or wineboot fails.
    explicit Wine(const fs::path& tool) : tool_(tool) {}

    fs::path drive_c() const { return prefix_.drive_c(); }

    const std::string& name() const override { return name_; }
    const fs::path& tool() const override { return tool_; }
    // Back to the prefix as wineboot left it, and a fresh folder beside it.
    void reset() override;
    fs::path root() const override { return drive_c(); }
    fs::path outside() const override { return prefix_.scratch() / "outside"; }
    void set_registry(const char* registry) override { prefix_.set_registry(registry); }
    Exit start(const std::string& device_path, const Environment& extra,
               const std::vector<std::string>& arguments, int error_to) override
    {
        return prefix_.start(device_path, extra, arguments, error_to);
    }
    std::optional<std::string> trace() const override { return std::nullopt; }
    // The device as a tree text, without the prefix's own folders.
    std::string snapshot() const override;

private:
    rehearse::WinePrefix prefix_;
    std::string name_ = "SPCleanup.exe under Wine";
    fs::path tool_;
};

}  // namespace devtest
