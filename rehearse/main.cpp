// scripts/rehearse: the clean-up tool run once on a scratch copy of a
// device, or of every device of a fleet, and what it changed.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "changes.h"
#include "escaping.h"
#include "exit_status.h"
#include "fleet.h"
#include "fleet_report.h"
#include "kept_folder.h"
#include "options.h"
#include "parallel.h"
#include "power_cuts.h"
#include "refusal.h"
#include "rehearsal.h"
#include "report.h"
#include "scratch_folders.h"

namespace rehearse {
namespace {

int rehearse_one(const Options& o)
{
    // Made before the copy, so that nothing put at its name later is
    // written through, and removed again unless the device is kept there.
    std::optional<KeptFolder> kept;
    if (!o.keep.empty()) kept.emplace(o.keep, std::vector<fs::path>{o.plan.device});
    Rehearsal r(o.plan, kept ? std::optional(kept->id()) : std::nullopt);
    const auto before = r.listing();
    Findings f;
    f.exit = r.run(machine_trace());
    // Every setting the run gets comes from the arguments (the fault list,
    // the processor, the registry file), so a run the program refuses is a
    // refused rehearsal; the Windows build takes no settings.
    if (o.plan.runner != Runner::wine && f.exit.status == cehost::exit_status::refused) {
        const auto lines = message_lines(f.exit.error);
        throw Refusal(lines.empty() ? std::string("the run was refused") : lines.front());
    }
    const auto after = r.listing();
    f.changes = changes(before, after);
    f.requests = r.requests();
    f.summary = summarize(before, after, f.requests.value_or(std::vector<Request>{}), r.tool_path());
    if (!f.requests) {
        PackageFate& p = f.summary->package;
        p = {};
        p.reason = "not-traced";
        p.words = std::string(runner_name(o.plan.runner)) +
                  " keeps no trace, so what became of the package is not known";
    }
    if (kept) {
        r.keep(kept->fd(), kept->path());
        kept->filled();
    }
    if (o.json) {
        auto j = json_report(f, o.plan.runner);
        j["made_staging"] = r.made_staging();
        bool differs = false;
        if (o.power_cuts) {
            const PowerCuts p = power_cuts(o.plan, o.cuts);
            differs = any_differs(p);
            j["power_cuts"] = json_report(p);
        }
        std::cout << j.dump(2) << "\n";
        return differs ? 1 : 0;
    }
    std::cout << "Rehearsal of " << cehost::printable(o.plan.device.string()) << " with "
              << (o.plan.registry.empty() ? std::string("no registry")
                                          : cehost::printable(o.plan.registry.string()))
              << " on " << runner_name(o.plan.runner) << (o.plan.cpu.empty() ? "" : " (" + o.plan.cpu + ")")
              << ", the tool at " << kStartPath << (r.made_staging() ? " (the staging folder made)" : "")
              << "\n\n"
              << text_report(f, o.plan.runner);
    if (!o.keep.empty())
        std::cout << "\nThe resulting device is kept in " << cehost::printable(o.keep.string()) << "\n";
    if (!o.power_cuts) return 0;
    const PowerCuts p = power_cuts(o.plan, o.cuts);
    std::cout << "\n" << text_report(p);
    return any_differs(p) ? 1 : 0;
}

int rehearse_fleet(const Options& o)
{
    const FleetFolder fleet = read_fleet(o.fleet);
    std::optional<KeptFolder> kept;
    if (!o.keep.empty()) kept.emplace(o.keep, std::vector<fs::path>{o.fleet});
    const auto start = std::chrono::steady_clock::now();
    FleetReport report(o.json, fleet.devices.size());
    for (const auto& w : fleet.warnings) report.warning(w);
    rehearse_fleet(o.plan, fleet, kept ? &*kept : nullptr, [&](const DeviceEnd& end) { report.ended(end); });
    if (kept) kept->filled();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report.finish(seconds, o.expect);
}

}  // namespace
}  // namespace rehearse

int main(int argc, char** argv)
{
    using namespace rehearse;
    // The programs this build made (rehearse/CMakeLists.txt); an empty path: not built here.
    const Programs built{REHEARSE_HOST_BUILD, REHEARSE_DEVICE_IMAGE, REHEARSE_CERUN, REHEARSE_WINDOWS_BUILD};
    remove_scratch_on_signals();
    try {
        const Options o =
            read_options(std::span<char* const>(argv + 1, static_cast<size_t>(argc - 1)), built);
        if (o.jobs) jobs() = o.jobs;
        if (o.help) {
            std::cout << usage();
            return 0;
        }
        if (o.version) {
            std::cout << kVersion;
            return 0;
        }
        return ended(o.fleet.empty() ? rehearse_one(o) : rehearse_fleet(o));
    } catch (const Refusal& e) {
        std::cerr << "rehearse: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "rehearse: " << cehost::printable(e.what()) << "\n";
    }
    return ended(2);
}
