#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "escaping.h"
#include "fleet.h"
#include "refusal.h"
#include "settings.h"

namespace rehearse {

const char* const kUsage = R"(usage: scripts/rehearse [OPTIONS] DEVICE [REGISTRY]
       scripts/rehearse [OPTIONS] --fleet DIR

Runs the clean-up tool once on a scratch copy of the device folder DEVICE
(never on DEVICE itself), with REGISTRY (a .reg file) as its registry, the
tool placed at \Temp\ServicePack\SPCleanup.exe as the installation starts it
(the staging folder made where it is missing). Prints what changed, in device
paths, the requests the tool made with each error named, and the exit status
with what it means. Paths are taken from the current folder.

  --runner host|cerun|wine  the host build (the default), the device image
                            under cerun, or the Windows build under Wine
  --cpu MODEL               cerun's processor model (CERUN_CPU)
  --fail LIST               requests that fail, as CEDEVICE_FAIL: 3,7 or all
  --keep DIR                keeps the resulting device in DIR, which is made
  --json                    writes JSON in place of the text: one document, or
                            with --fleet one object a line as each device
                            ends (docs/rehearsal-json.md)
  --power-cuts              cuts the power after a request (see --cuts),
                            starts the tool again from wherever its
                            executable lies, and tells whether the device
                            ends as one run does
  --cuts all|LIST           which cuts --power-cuts makes: every request, or
                            the request numbers listed (3,7); by default
                            every request up to 1,000 requests, past that a
                            sample (every request outside the emptying loop,
                            the first and last of each kind inside it)
  --fleet DIR               rehearses every folder NAME in DIR, with NAME.reg
                            beside it, in parallel: one line a device as it
                            ends, then the devices grouped by how they end
  --expect CLASS            with --fleet: a device that ends in another class
                            (clean, package-kept, incomplete, failed,
                            refused) makes the exit status 1
  --jobs N                  runs at most N devices or cuts at once (the
                            default: one a core)
  --help                    prints this, whatever else is given
  --version                 prints the version
  --                        ends the options: what follows is DEVICE and
                            REGISTRY, whatever it starts with

An option's value may follow it or be joined to it with =: --jobs=4.

Exit status: 0 the rehearsal was made (whatever the tool's own status);
1 a power cut ended otherwise than one run and not as documented, or with
--fleet a device was refused (or, with --expect, ended in another class);
2 the rehearsal was refused, the program's refusal of a setting given here
among it, or the fleet folder cannot be read or holds no device (one line
says why).
)";

const char* const kVersion = "rehearse " REHEARSE_VERSION "\n";

namespace {

fs::path absolute_path(const std::string& given)
{
    if (given.empty()) throw Refusal("an empty path is no path");
    return fs::absolute(given).lexically_normal();
}

}  // namespace

Options read_options(std::span<char* const> arguments)
{
    Options o;
    // --help wins over everything before --, a bad option among it.
    for (const char* arg : arguments) {
        if (std::string_view(arg) == "--") break;
        if (std::string_view(arg) == "--help" || std::string_view(arg) == "-h") {
            o.help = true;
            return o;
        }
    }
    std::vector<std::string> positional;
    bool options_ended = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = arguments[i];
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // --name=value is --name value.
        std::optional<std::string> joined;
        if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            joined = arg.substr(equals + 1);
            arg.resize(equals);
        }
        const auto value = [&]() -> std::string {
            if (joined) return *std::exchange(joined, std::nullopt);
            if (i + 1 >= arguments.size()) throw Refusal(arg + " needs a value");
            return arguments[++i];
        };
        const auto flag = [&] {
            if (joined) throw Refusal(cehost::printable(arg) + " takes no value");
        };
        if (arg == "--version") {
            flag();
            o.version = true;
        } else if (arg == "--runner") {
            const std::string runner = value();
            if (runner == "host")
                o.plan.runner = Runner::host;
            else if (runner == "cerun")
                o.plan.runner = Runner::cerun;
            else if (runner == "wine")
                o.plan.runner = Runner::wine;
            else
                throw Refusal("--runner: " + cehost::printable(runner) + " is not host, cerun or wine");
        } else if (arg == "--cpu") {
            o.plan.cpu = value();
        } else if (arg == "--fail") {
            o.plan.fail = value();
            if (o.plan.fail.empty()) throw Refusal("--fail: the list is empty");
        } else if (arg == "--keep") {
            o.keep = absolute_path(value());
        } else if (arg == "--fleet") {
            o.fleet = absolute_path(value());
        } else if (arg == "--jobs") {
            const std::string n = value();
            if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(n) == 0)
                throw Refusal("--jobs: " + cehost::printable(n) + " is not a number from 1 to 9999");
            o.jobs = std::stoul(n);
        } else if (arg == "--expect") {
            const std::string c = value();
            if (std::find(kClasses.begin(), kClasses.end(), c) == kClasses.end())
                throw Refusal("--expect: " + cehost::printable(c) +
                              " is not clean, package-kept, incomplete, failed or refused");
            o.expect = c;
        } else if (arg == "--cuts") {
            const std::string c = value();
            if (c == "all")
                o.cuts.kind = CutChoice::Kind::all;
            else
                try {
                    o.cuts = {CutChoice::Kind::listed, cehost::request_numbers("--cuts", c)};
                } catch (const cehost::SetupError& e) {
                    throw Refusal(e.what());  // one line already, its value shown
                }
        } else if (arg == "--json") {
            flag();
            o.json = true;
        } else if (arg == "--power-cuts") {
            flag();
            o.power_cuts = true;
        } else {
            throw Refusal(cehost::printable(arg) + " is no option (see --help)");
        }
    }
    if (o.version) return o;
    if (o.fleet.empty() && positional.empty()) throw Refusal("no DEVICE given (see --help)");
    if (!o.fleet.empty() && !positional.empty()) throw Refusal("--fleet takes no DEVICE or REGISTRY");
    if (positional.size() > 2) throw Refusal("one DEVICE and at most one REGISTRY, not more");
    if (!o.plan.cpu.empty() && o.plan.runner != Runner::cerun)
        throw Refusal("--cpu is cerun's: give --runner cerun");
    if (o.plan.runner == Runner::wine && (!o.plan.fail.empty() || o.power_cuts || !o.fleet.empty()))
        throw Refusal(
            "--runner wine: the Windows build injects no faults and no power cuts, and rehearses one device");
    if (o.power_cuts && !o.plan.fail.empty()) throw Refusal("--power-cuts and --fail do not go together");
    if (o.power_cuts && !o.fleet.empty()) throw Refusal("--power-cuts rehearses one device, not a fleet");
    if (o.cuts.kind != CutChoice::Kind::rule && !o.power_cuts) throw Refusal("--cuts goes with --power-cuts");
    if (o.expect && o.fleet.empty()) throw Refusal("--expect goes with --fleet");

    const auto folder = [](const fs::path& path, const char* what) {
        if (!fs::is_directory(path))
            throw Refusal(std::string(what) + " " + cehost::printable(path.string()) + " is not a folder");
    };
    if (!o.fleet.empty()) folder(o.fleet, "--fleet:");
    if (positional.size() >= 1) {
        o.plan.device = absolute_path(positional[0]);
        folder(o.plan.device, "DEVICE:");
    }
    if (positional.size() == 2) {
        o.plan.registry = absolute_path(positional[1]);
        if (!fs::is_regular_file(o.plan.registry))
            throw Refusal("REGISTRY: " + cehost::printable(o.plan.registry.string()) +
                          (fs::exists(o.plan.registry) ? " is not a regular file" : " does not exist"));
    }
    if (std::error_code ec; fs::temp_directory_path(ec).empty() || ec) {
        const char* tmpdir = std::getenv("TMPDIR");
        throw Refusal("the temporary folder " + cehost::printable(tmpdir ? tmpdir : "") +
                      " is not a folder; set TMPDIR to one");
    }
    if (const std::string missing = missing_for(o.plan.runner); !missing.empty()) throw Refusal(missing);
    return o;
}

}  // namespace rehearse
