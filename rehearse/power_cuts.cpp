#include "power_cuts.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "exact_json.h"
#include "parallel.h"
#include "refusal.h"
#include "restore.h"
#include "text.h"

namespace rehearse {

namespace {

using Shape = std::set<std::tuple<std::string, bool, bool>>;  // path, folder, read-only

Shape shape(const std::vector<Entry>& listing)
{
    Shape out;
    for (const auto& e : listing) out.emplace(e.path, e.folder, e.read_only);
    return out;
}

bool same_but_case(const std::string& a, const std::string& b)
{
    return a != b && cehost::equal_folded(cehost::from_host(a), cehost::from_host(b));
}

// The documented exceptions: the restart removes an entry that one run
// keeps, and that entry's path differs only in case from another that the
// device held before, which a device cannot hold. It is the staging
// folder's empty twin, or a twin of the package file.
std::string exception_for(const Shape& missing, const Shape& extra, const std::vector<Entry>& before)
{
    if (!extra.empty() || missing.empty()) return {};
    std::string which;
    for (const auto& [path, folder, read_only] : missing) {
        bool twin = false;
        for (const auto& e : before) twin = twin || same_but_case(e.path, path);
        if (!twin) return {};
        const bool staging = folder && cehost::equal_folded(cehost::from_host(path), u"Temp/ServicePack");
        const std::string one = staging
                                    ? "the staging folder's empty case twin, which the restart removes too"
                                    : "a case twin of the package file, which the restart deletes too";
        if (which.find(one) == std::string::npos) which += (which.empty() ? "" : "; ") + one;
    }
    return which;
}

std::string listed(const Shape& entries)
{
    std::string out;
    for (const auto& [path, folder, _] : entries)
        out += (out.empty() ? "" : ", ") + device_path(path, folder);
    return out;
}

}  // namespace

std::vector<size_t> cut_plan(const std::vector<Request>& requests)
{
    std::vector<size_t> out;
    const size_t n = requests.size();
    if (n <= kCutBound) {
        for (size_t i = 1; i <= n; ++i) out.push_back(i);
        return out;
    }
    // The emptying loop: the requests between the first search's start and its close.
    size_t first = n, close = n;
    for (size_t i = 0; i < n && first == n; ++i)
        if (requests[i].op() == cehost::Op::find_first && !requests[i].error()) first = i;
    if (first < n && !requests[first].record.results.empty()) {
        const auto handle = requests[first].record.results[0].number;
        for (size_t i = first + 1; i < n && close == n; ++i)
            if (requests[i].op() == cehost::Op::find_close && !requests[i].record.args.empty() &&
                requests[i].record.args[0].number == handle)
                close = i;
    }
    std::map<std::pair<cehost::Op, DWORD>, std::pair<size_t, size_t>> kinds;  // first and last inside
    std::set<size_t> kept;
    for (size_t i = 0; i < n; ++i) {
        if (i <= first || i >= close) {
            kept.insert(i + 1);
            continue;
        }
        const auto kind = std::make_pair(requests[i].op(), requests[i].record.status);
        auto [at, made] = kinds.try_emplace(kind, i, i);
        if (!made) at->second.second = i;
    }
    for (const auto& [_, span] : kinds) kept.insert({span.first + 1, span.second + 1});
    return {kept.begin(), kept.end()};
}

namespace {

// The uninterrupted run that each cut is held to.
struct OneRun {
    std::vector<Entry> before, after;
    std::vector<Request> requests;
};

OneRun uninterrupted_run(const Plan& plan)
{
    OneRun out;
    Rehearsal one(plan);
    out.before = one.listing();
    const auto exit = one.run(machine_trace());
    if (exit.status != 0)
        throw Refusal("the uninterrupted run ended with status " + std::to_string(exit.status) +
                      ", so no cut can be held to it");
    out.requests = one.requests().value_or(std::vector<Request>{});
    out.after = one.listing();
    return out;
}

// The requests to cut after, by number, as choice asks; rule set to it in words.
std::vector<size_t> chosen_cuts(const CutChoice& choice, const std::vector<Request>& requests,
                                std::string& rule)
{
    const size_t made = requests.size();
    std::vector<size_t> numbers;
    switch (choice.kind) {
        case CutChoice::Kind::all:
            for (size_t i = 1; i <= made; ++i) numbers.push_back(i);
            rule = "after each of the " + std::to_string(made) + " requests in turn (--cuts all)";
            break;
        case CutChoice::Kind::listed:
            for (const auto n : choice.listed) {
                if (n > made)
                    throw Refusal("--cuts: " + std::to_string(n) +
                                  " is past the run's last request; it made " + std::to_string(made));
                numbers.push_back(static_cast<size_t>(n));
            }
            rule = "after the " + std::to_string(numbers.size()) + " requests listed, of " +
                   std::to_string(made);
            break;
        case CutChoice::Kind::rule:
            numbers = cut_plan(requests);
            rule = numbers.size() == made
                       ? "after each of the " + std::to_string(made) + " requests in turn"
                       : "after " + std::to_string(numbers.size()) + " of the " + std::to_string(made) +
                             " requests (past " + std::to_string(kCutBound) +
                             ", every request outside the emptying loop and the first and last of each kind "
                             "inside it; --cuts all for every one)";
            break;
    }
    return numbers;
}

// The cut's verdict and why, from the tree its restart left against one run's.
void judge(Cut& cut, const Shape& expected, const Shape& got, const std::vector<Entry>& before)
{
    Shape missing, extra;
    for (const auto& e : expected)
        if (!got.contains(e)) missing.insert(e);
    for (const auto& e : got)
        if (!expected.contains(e)) extra.insert(e);
    if (missing.empty() && extra.empty() && cut.restart_status == 0) {
        cut.verdict = Verdict::same;
    } else if (const std::string which = exception_for(missing, extra, before);
               !which.empty() && cut.restart_status == 0) {
        cut.verdict = Verdict::exception;
        cut.why = which;
    } else {
        cut.verdict = Verdict::differs;
        if (cut.restart_status != 0)
            cut.why = "the restart ended with status " + std::to_string(cut.restart_status);
        if (!missing.empty())
            cut.why += (cut.why.empty() ? "" : "; ") + std::string("one run keeps ") + listed(missing);
        if (!extra.empty())
            cut.why += (cut.why.empty() ? "" : "; ") + std::string("the restart leaves ") + listed(extra);
    }
}

// Cuts the power on r after cut.after, starts the tool again and records
// both runs' ends in cut; returns the device as the restart left it.
std::vector<Entry> cut_and_restart(Rehearsal& r, Cut& cut)
{
    cut.cut_status = r.run(machine_trace({{"CEDEVICE_POWER_LOSS", std::to_string(cut.after)}})).status;
    // The cut run's own last request: the same operation as the
    // uninterrupted run's, but a search may find its entries in
    // another order on another copy.
    if (const auto made = r.requests(); made && !made->empty()) cut.request = made->back().shown();
    const auto at = r.tool_path();
    cut.restarted_from = at ? device_path(*at) : "nowhere";
    if (at) cut.restarted_at = device_path_bytes(*at);
    cut.restart_status = r.run(machine_trace()).status;
    return r.listing();
}

}  // namespace

PowerCuts power_cuts(const Plan& plan, const CutChoice& choice)
{
    PowerCuts out;
    const OneRun one = uninterrupted_run(plan);
    out.requests = one.requests.size();
    const std::vector<size_t> numbers = chosen_cuts(choice, one.requests, out.rule);
    const Shape expected = shape(one.after);
    out.cuts.resize(numbers.size());
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    std::mutex progress_lock;
    std::atomic<size_t> next{0}, done{0};
    parallel_for(std::min(jobs(), numbers.size()), [&](size_t) {
        // One scratch device a worker, put back after each cut.
        std::optional<Rehearsal> r;
        std::optional<Restorer> held;
        const auto fresh = [&] {
            held.reset();
            r.reset();
            r.emplace(plan);
            try {
                held.emplace(r->root());
            } catch (const fs::filesystem_error&) {
                // Laid afresh for each cut instead.
            }
        };
        fresh();
        for (size_t i; (i = next++) < numbers.size();) {
            Cut& cut = out.cuts[i];
            cut.after = numbers[i];
            const auto now = cut_and_restart(*r, cut);
            judge(cut, expected, shape(now), one.before);
            if (!held || !held->restore(now)) fresh();
            if (progress) {
                const std::lock_guard lock(progress_lock);
                std::cerr << "\r\033[Kpower cuts: " << ++done << " of " << numbers.size() << std::flush;
            }
        }
    });
    if (progress) std::cerr << "\r\033[K" << std::flush;
    return out;
}

bool any_differs(const PowerCuts& p)
{
    return std::any_of(p.cuts.begin(), p.cuts.end(),
                       [](const Cut& c) { return c.verdict == Verdict::differs; });
}

std::string text_report(const PowerCuts& p)
{
    std::string out = "Power cuts, " + p.rule + ":\n";
    size_t same = 0, exceptions = 0, differs = 0;
    for (const auto& c : p.cuts) {
        out += "  cut after " + std::to_string(c.after) + " (" + c.request + "), restarted from " +
               c.restarted_from + ": ";
        switch (c.verdict) {
            case Verdict::same: out += "ends as one run\n", ++same; break;
            case Verdict::exception: out += "documented exception: " + c.why + "\n", ++exceptions; break;
            case Verdict::differs: out += "DIFFERS: " + c.why + "\n", ++differs; break;
        }
    }
    out += std::to_string(same) + " end as one run, " + std::to_string(exceptions) +
           " documented exceptions, " + std::to_string(differs) + " differ\n";
    return out;
}

nlohmann::json json_report(const PowerCuts& p)
{
    nlohmann::json cuts = nlohmann::json::array();
    for (const auto& c : p.cuts) {
        nlohmann::json j{
            {"after_request", c.after},
            {"request", c.request},
            {"restarted_from", c.restarted_at ? exact_name(*c.restarted_at) : nlohmann::json(nullptr)},
            {"cut_status", c.cut_status},
            {"restart_status", c.restart_status},
            {"outcome", c.verdict == Verdict::same        ? "same"
                        : c.verdict == Verdict::exception ? "documented exception"
                                                          : "differs"}};
        if (!c.why.empty()) j["why"] = c.why;
        cuts.push_back(j);
    }
    return {{"requests", p.requests}, {"rule", p.rule}, {"cuts", cuts}};
}

}  // namespace rehearse
