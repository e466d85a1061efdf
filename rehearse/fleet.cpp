#include "fleet.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "escaping.h"
#include "parallel.h"
#include "refusal.h"
#include "report.h"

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
std::optional<Reason> rehearse_device(const Plan& plan, const KeptFolder* keep, KeptTool& tool,
                                      DeviceEnd& end)
{
    Plan one = plan;
    one.device = end.member.folder;
    one.registry = end.member.registry;
    try {
        std::optional<Rehearsal> r;
        try {
            r.emplace(one, keep ? std::optional(keep->id()) : std::nullopt);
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
        if (keep) {
            const std::string& name = end.member.name;
            const cehost::UniqueFd to = keep->make(name);
            if (!to)
                return Reason{"not-kept", "--keep: cannot make " +
                                              cehost::printable((keep->path() / name).string()) + " (" +
                                              std::generic_category().message(errno) + ")"};
            // A device not kept whole is not kept.
            const auto unkeep = [&] {
                remove_below(to.get());
                ::unlinkat(keep->fd(), name.c_str(), AT_REMOVEDIR);
            };
            try {
                r->keep(to.get(), keep->path() / name, &tool);
            } catch (const Refusal& e) {
                unkeep();
                return Reason{"not-kept", e.what()};
            } catch (...) {
                unkeep();
                throw;
            }
        }
    } catch (const Refusal& e) {
        return Reason{"host", e.what()};
    } catch (const fs::filesystem_error& e) {
        return Reason{"host", cehost::printable(e.what())};
    }
    return std::nullopt;
}

}  // namespace

void rehearse_fleet(const Plan& plan, const FleetFolder& fleet, const KeptFolder* keep,
                    const std::function<void(DeviceEnd)>& ended)
{
    std::mutex one_at_a_time;
    KeptTool tool;
    parallel_for(fleet.devices.size(), [&](size_t i) {
        DeviceEnd end;
        end.member = fleet.devices[i];
        end.refusal = end.member.refusal;
        if (!end.refusal) end.refusal = rehearse_device(plan, keep, tool, end);
        if (end.refusal) end.summary.reset();
        const std::lock_guard lock(one_at_a_time);
        ended(std::move(end));
    });
}

}  // namespace rehearse
