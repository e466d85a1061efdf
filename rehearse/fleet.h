// Many devices rehearsed at once, the devices being what the fleet folder's
// rule makes them (fleet_folder.h); each device's end is handed on as soon as
// it is known, so that a report streams.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fleet_folder.h"
#include "kept_folder.h"
#include "rehearsal.h"
#include "summary.h"

namespace rehearse {

// The classes a device ends in (docs/rehearsal-json.md): clean (the old
// folder emptied, the executable parked, the staging folder removed, the
// package deleted), package-kept (all of that but the package kept, for its
// reason), incomplete (a file kept in the old folder, the executable not
// parked or the staging folder kept), failed (the tool's run ended with
// another status than 0), refused (the device could not be rehearsed).
inline constexpr std::array<std::string_view, 5> kClasses = {"clean", "package-kept", "incomplete", "failed",
                                                             "refused"};

struct DeviceEnd {
    Member member;
    std::optional<Reason> refusal;
    int status = 0;  // the tool's run
    std::optional<Summary> summary;
    std::string_view outcome_class() const;
};

// Rehearses every device of fleet on jobs() threads, handing each end to
// ended as it is known (one call at a time); keep: where the resulting
// devices are kept, each in a folder of its name (null: nowhere).
void rehearse_fleet(const Plan& plan, const FleetFolder& fleet, const KeptFolder* keep,
                    const std::function<void(DeviceEnd)>& ended);

}  // namespace rehearse
