#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "cpu_models.h"
#include "escaping.h"
#include "fleet.h"
#include "refusal.h"
#include "settings.h"

namespace rehearse {

namespace {

fs::path absolute_path(const std::string& given)
{
    if (given.empty()) throw Refusal("an empty path is no path");
    return fs::absolute(given).lexically_normal();
}

// One option of the command line, as the settings' table holds a setting:
// its name, the name of its value in the usage (empty: a flag, which takes
// none), what it sets in the options (throwing Refusal as one line for a
// value it cannot take), and its help line.
struct Option {
    std::string_view name;
    std::string_view value;
    void (*set)(const std::string& value, Options& o);
    std::string_view help;
};

// --cpu's help, with cerun's models from its list.
const std::string& cpu_help()
{
    static const std::string text =
        "cerun's processor model (CERUN_CPU): " + cehost::listed(cerun::model_names());
    return text;
}

// The table, made on first use: --cpu's help is made from the models' list.
std::span<const Option> options_table()
{
    static const Option table[] = {
        {"--runner", "host|cerun|wine",
         [](const std::string& v, Options& o) {
             if (v == "host")
                 o.plan.runner = Runner::host;
             else if (v == "cerun")
                 o.plan.runner = Runner::cerun;
             else if (v == "wine")
                 o.plan.runner = Runner::wine;
             else
                 throw Refusal("--runner: " + cehost::printable(v) + " is not host, cerun or wine");
         },
         "the host build (the default), the device image under cerun, or the Windows build under Wine"},
        {"--cpu", "MODEL", [](const std::string& v, Options& o) { o.plan.cpu = v; }, cpu_help()},
        {"--fail", "LIST",
         [](const std::string& v, Options& o) {
             o.plan.fail = v;
             if (o.plan.fail.empty()) throw Refusal("--fail: the list is empty");
         },
         "requests that fail, as CEDEVICE_FAIL: 3,7 or all"},
        {"--keep", "DIR", [](const std::string& v, Options& o) { o.keep = absolute_path(v); },
         "keeps the resulting device in DIR, which is made"},
        {"--json", "", [](const std::string&, Options& o) { o.json = true; },
         "writes JSON in place of the text: one document, or with --fleet one object a line as each device "
         "ends (docs/rehearsal-json.md)"},
        {"--power-cuts", "", [](const std::string&, Options& o) { o.power_cuts = true; },
         "cuts the power after a request (see --cuts), starts the tool again from wherever its executable "
         "lies, and tells whether the device ends as one run does"},
        {"--cuts", "all|LIST",
         [](const std::string& v, Options& o) {
             if (v == "all") {
                 o.cuts.kind = CutChoice::Kind::all;
                 return;
             }
             try {
                 o.cuts = {CutChoice::Kind::listed, cehost::request_numbers("--cuts", v)};
             } catch (const cehost::SetupError& e) {
                 throw Refusal(e.what());  // one line already, its value shown
             }
         },
         "which cuts --power-cuts makes: every request, or the request numbers listed (3,7); by default "
         "every "
         "request up to 1,000 requests, past that a sample (every request outside the emptying loop, the "
         "first and last of each kind inside it)"},
        {"--fleet", "DIR", [](const std::string& v, Options& o) { o.fleet = absolute_path(v); },
         "rehearses every folder NAME in DIR, with NAME.reg beside it, in parallel: one line a device as it "
         "ends, then the devices grouped by how they end"},
        {"--expect", "CLASS",
         [](const std::string& v, Options& o) {
             if (std::find(kClasses.begin(), kClasses.end(), v) == kClasses.end())
                 throw Refusal("--expect: " + cehost::printable(v) +
                               " is not clean, package-kept, incomplete, failed or refused");
             o.expect = v;
         },
         "with --fleet: a device that ends in another class (clean, package-kept, incomplete, failed, "
         "refused) makes the exit status 1"},
        {"--jobs", "N",
         [](const std::string& v, Options& o) {
             if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos ||
                 std::stoul(v) == 0)
                 throw Refusal("--jobs: " + cehost::printable(v) + " is not a number from 1 to 9999");
             o.jobs = std::stoul(v);
         },
         "runs at most N devices or cuts at once (the default: one a core)"},
        {"--help", "", [](const std::string&, Options& o) { o.help = true; },
         "prints this, whatever else is given"},
        {"--version", "", [](const std::string&, Options& o) { o.version = true; }, "prints the version"},
    };
    return table;
}

const Option* option_named(std::string_view name)
{
    for (const Option& option : options_table())
        if (option.name == name) return &option;
    return nullptr;
}

constexpr size_t kWidth = 77, kHelpColumn = 28;

// An option's lines in the usage: its name and value, then its help wrapped
// from kHelpColumn.
std::string usage_lines(std::string_view name, std::string_view value, std::string_view help)
{
    std::string line = "  " + std::string(name) + (value.empty() ? "" : " " + std::string(value));
    std::string out;
    while (!help.empty()) {
        line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
        bool first = true;
        while (!help.empty()) {
            const size_t space = help.find(' ');
            const std::string_view word = help.substr(0, space);
            if (!first && line.size() + 1 + word.size() > kWidth) break;
            line += (first ? "" : " ") + std::string(word);
            first = false;
            help.remove_prefix(space == std::string_view::npos ? help.size() : space + 1);
        }
        out += line + '\n';
        line.clear();
    }
    return out;
}

// The arguments as options and what is left: DEVICE and REGISTRY.
std::vector<std::string> read_arguments(std::span<char* const> arguments, Options& o)
{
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
        const Option* option = option_named(arg);
        if (option == nullptr) throw Refusal(cehost::printable(arg) + " is no option (see --help)");
        if (option->value.empty() && joined) throw Refusal(cehost::printable(arg) + " takes no value");
        if (!option->value.empty() && !joined && i + 1 >= arguments.size())
            throw Refusal(arg + " needs a value");
        option->set(option->value.empty() ? std::string()
                    : joined              ? *joined
                                          : std::string(arguments[++i]),
                    o);
    }
    return positional;
}

// The options that do not go together, and what they need besides.
void check_together(const Options& o, const std::vector<std::string>& positional)
{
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
}

// The folders and the registry named, which must be there.
void check_paths(Options& o, const std::vector<std::string>& positional)
{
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
}

}  // namespace

std::string usage()
{
    std::string out = R"(usage: scripts/rehearse [OPTIONS] DEVICE [REGISTRY]
       scripts/rehearse [OPTIONS] --fleet DIR

Runs the clean-up tool once on a scratch copy of the device folder DEVICE
(never on DEVICE itself), with REGISTRY (a .reg file) as its registry, the
tool placed at \Temp\ServicePack\SPCleanup.exe as the installation starts it
(the staging folder made where it is missing). Prints what changed, in device
paths, the requests the tool made with each error named, and the exit status
with what it means. Paths are taken from the current folder.

)";
    for (const Option& option : options_table()) out += usage_lines(option.name, option.value, option.help);
    out += usage_lines("--", "",
                       "ends the options: what follows is DEVICE and REGISTRY, whatever it starts with");
    out += R"(
An option's value may follow it or be joined to it with =: --jobs=4.

Exit status: 0 the rehearsal was made (whatever the tool's own status);
1 a power cut ended otherwise than one run and not as documented, or with
--fleet a device was refused (or, with --expect, ended in another class);
2 the rehearsal was refused, the program's refusal of a setting given here
among it, or the fleet folder cannot be read or holds no device (one line
says why).
)";
    return out;
}

const char* const kVersion = "rehearse " REHEARSE_VERSION "\n";

Options read_options(std::span<char* const> arguments, const Programs& built)
{
    Options o;
    o.plan.programs = built;
    // --help wins over everything before --, a bad option among it.
    for (const char* arg : arguments) {
        if (std::string_view(arg) == "--") break;
        if (std::string_view(arg) == "--help" || std::string_view(arg) == "-h") {
            o.help = true;
            return o;
        }
    }
    const std::vector<std::string> positional = read_arguments(arguments, o);
    if (o.version) return o;
    check_together(o, positional);
    check_paths(o, positional);
    if (const std::string missing = missing_for(o.plan); !missing.empty()) throw Refusal(missing);
    return o;
}

}  // namespace rehearse
