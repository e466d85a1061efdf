#include "fleet.h"

#include <mutex>

#include "parallel.h"
#include "refusal.h"
#include "report.h"
#include "trace.h"

namespace rehearse {

std::string_view DeviceEnd::outcome_class() const
{
    if (refusal) return "refused";
    if (status != 0 || !summary) return "failed";
    if (summary->old_files_kept > 0 || !summary->parked || !summary->staging_removed) return "incomplete";
    return summary->package.deleted ? "clean" : "package-kept";
}

namespace {

// Rehearses one device into end; the reason it is refused, where it is.
std::optional<Reason> rehearse_device(const Plan& plan, const fs::path& keep, DeviceEnd& end)
{
    Plan one = plan;
    one.device = end.member.folder;
    one.registry = end.member.registry;
    try {
        std::optional<Rehearsal> r;
        try {
            r.emplace(one);
        } catch (const Refusal& e) {
            return Reason{"not-copied", e.what()};
        }
        const auto before = r->listing();
        const auto exit = r->run(machine_trace());
        end.status = exit.status;
        if (exit.status == 2) {
            const auto lines = message_lines(exit.error);
            return Reason{"run-refused", lines.empty() ? "exit status 2" : lines.front()};
        }
        const auto requests = r->requests().value_or(std::vector<Request>{});
        end.summary = summarize(before, r->listing(), requests, r->tool_path());
        if (!keep.empty()) r->keep(keep / end.member.name);
    } catch (const Refusal& e) {
        return Reason{"host", e.what()};
    } catch (const fs::filesystem_error& e) {
        return Reason{"host", cehost::printable(e.what())};
    }
    return std::nullopt;
}

}  // namespace

void rehearse_fleet(const Plan& plan, const FleetFolder& fleet, const fs::path& keep,
                    const std::function<void(DeviceEnd)>& ended)
{
    std::mutex one_at_a_time;
    parallel_for(fleet.devices.size(), [&](size_t i) {
        DeviceEnd end;
        end.member = fleet.devices[i];
        end.refusal = end.member.refusal;
        if (!end.refusal) end.refusal = rehearse_device(plan, keep, end);
        if (end.refusal) end.summary.reset();
        const std::lock_guard lock(one_at_a_time);
        ended(std::move(end));
    });
}

}  // namespace rehearse
