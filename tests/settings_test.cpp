// The settings as both programs read them: one table, whose names and
// meanings the usage prints and the README holds; a name that the table does
// not hold refused with the nearest that it does; a fault plan past the run's
// last request told at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_image.h"
#include "exit_status.h"
#include "launchers.h"
#include "runner_settings.h"
#include "scenarios.h"
#include "settings.h"

namespace devtest {
namespace {

// Every setting the programs know, the emulation's then cerun's.
const std::vector<cehost::SettingText> kKnown = cerun::known_settings().all();

// Runs of whitespace as one space, so that a text and its wrapped form compare equal.
std::string collapsed(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

size_t lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The usage holds the version, every setting's name and its meaning from the
// table, and every exit status.
void expect_usage(const std::string& text, const std::string& program)
{
    EXPECT_TRUE(text.starts_with(program + " " SPCLEANUP_VERSION "\n")) << text;
    const std::string flat = collapsed(text);
    for (const cehost::SettingText& setting : kKnown) {
        EXPECT_NE(flat.find(" " + std::string(setting.name) + " "), std::string::npos) << setting.name;
        EXPECT_NE(flat.find(std::string(setting.description)), std::string::npos) << setting.name;
    }
    for (const char* status : {"\n  0\n", "\n  2\n", "\n  3\n", "\n  137\n"})
        EXPECT_NE(text.find(status), std::string::npos) << status;
}

TEST(Settings, CerunAnswersHelpWithTheUsageAndVersionWithOneLine)
{
#if defined(CERUN_PATH)
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        Image image;
        const fs::path out = image.scratch() / "out.txt";
        const Exit exit =
            run("/bin/sh", {}, {"-c", std::string(CERUN_PATH) + " " + option + " >" + out.string()});
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.error, "");
        if (option == std::string("--help"))
            expect_usage(read_file(out), "cerun");
        else
            EXPECT_EQ(read_file(out), "cerun " SPCLEANUP_VERSION "\n");
    }
#else
    GTEST_SKIP() << "cerun is not built";
#endif
}

// An option cerun does not take is refused, never opened as a program; --
// lets a program's path start with a dash; a command line is text.
TEST(Settings, CerunRefusesAnOptionItDoesNotTakeAndAnArgumentThatIsNotText)
{
#if defined(CERUN_PATH)
    const std::string options =
        " is not an option: cerun takes --help, --version, or the program's PATH (after -- where it starts "
        "with -)\n";
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "cerun: --bogus" + options},
        {{"-h"}, "cerun: -h" + options},
        {{"--Help", "x"}, "cerun: --Help" + options},
        {{"-\x1b[2J"}, "cerun: -{U+001B}[2J" + options},
        {{"--", "--help"}, "cerun: --help: cannot be opened: No such file or directory\n"},
        {{"-"}, "cerun: -: cannot be opened: No such file or directory\n"},
        {{"/none.exe", "a", "b\xff"},
         "cerun: argument 2, b{U+DCFF}, is not UTF-8 text, which a command line holds\n"},
    };
    for (const auto& c : cases) {
        const Exit exit = run(CERUN_PATH, {}, c.arguments);
        EXPECT_EQ(exit.status, 2) << c.error;
        EXPECT_EQ(exit.error, c.error);
    }
    const Exit exit = run(CERUN_PATH, {}, {"--"});
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.error.starts_with("cerun: no program named\n\n")) << exit.error;
#else
    GTEST_SKIP() << "cerun is not built";
#endif
}

// Who names no device learns how: the refusal's line, then the usage.
TEST(Settings, ShowsTheUsageWhereNoDeviceIsNamed)
{
    for (const Launcher* launcher : every_launcher()) {
        SCOPED_TRACE(launcher->name);
        Emulation on(*launcher);
        Rig rig(scenarios()[0], on);
        const Exit exit = rig.run({{"CEDEVICE_ROOT", ""}});
        const std::string program = launcher->runner.empty() ? "spcleanup" : "cerun";
        EXPECT_EQ(exit.status, 2);
        const std::string first = program +
                                  ": CEDEVICE_ROOT is not set: name the host folder that is the device's "
                                  "root\n\n";
        EXPECT_TRUE(exit.error.starts_with(first)) << exit.error;
        expect_usage(exit.error.substr(std::min(first.size(), exit.error.size())), program);
        EXPECT_EQ(rig.tree(), rig.before());
    }
#if defined(CERUN_PATH)
    const Exit exit = run(CERUN_PATH, {});
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.error.starts_with("cerun: no program named\n\n")) << exit.error;
    expect_usage(exit.error.substr(std::min<size_t>(25, exit.error.size())), "cerun");
#endif
}

// A setting set to the empty text is unset, and the host build reads none
// of cerun's own settings: values that cerun refuses change nothing there.
TEST(Settings, AnEmptySettingIsUnsetAndTheHostBuildReadsNoneOfCeruns)
{
    const Scenario& typical = scenarios()[0];
    for (const Launcher* launcher : every_launcher()) {
        SCOPED_TRACE(launcher->name);
        Emulation on(*launcher);
        Rig rig(typical, on);
        // Each but those that name the rig's device, its registry and its trace.
        Environment empty;
        for (const cehost::SettingText& setting : kKnown)
            if (setting.name != "CEDEVICE_ROOT" && setting.name != "CEDEVICE_REGISTRY" &&
                setting.name != "CEDEVICE_TRACE")
                empty.emplace_back(std::string(setting.name), "");
        const Exit exit = rig.run(empty);
        EXPECT_EQ(exit.status, 0) << exit.error;
        EXPECT_EQ(rig.tree(), canonical(typical.after));
    }
    Emulation on(host_build());
    Rig rig(typical, on);
    const Exit exit = rig.run({{"CERUN_CPU", "pentium"},
                               {"CERUN_INSTRUCTIONS", "0"},
                               {"CERUN_RUN_INSTRUCTIONS", "x"},
                               {"CERUN_ALIGNMENT", "maybe"}});
    EXPECT_EQ(exit.status, 0) << exit.error;
    EXPECT_EQ(exit.error, "");
    EXPECT_EQ(rig.tree(), canonical(typical.after));
}

// A misspelt setting would run a clean, real run where a rehearsal of faults
// was meant: a name outside the table that looks like one of it (the same
// letters in another case or with other separators, two edits from one, or
// starting with a program's own word) is refused before anything changes,
// with the nearest name that the table holds.
TEST(Settings, RefusesAnUnknownNameWithTheNearestKnownOne)
{
    struct Case {
        std::string name, shown, nearest;
    };
    const std::vector<Case> cases = {
        {"CEDEVICE_POWERLOSS", "CEDEVICE_POWERLOSS", "CEDEVICE_POWER_LOSS"},
        {"CEDEVICE_FAILS", "CEDEVICE_FAILS", "CEDEVICE_FAIL"},
        {"CEDEVICE_FAILURES", "CEDEVICE_FAILURES", "CEDEVICE_FAIL"},
        {"CEDEVICE_REGISTERY", "CEDEVICE_REGISTERY", "CEDEVICE_REGISTRY"},
        {"CEDEVICE_TRACE_FILE", "CEDEVICE_TRACE_FILE", "CEDEVICE_TRACE"},
        // As near to CEDEVICE_FAIL (two edits) as to CEDEVICE_TRACE, which shares the longer start.
        {"CEDEVICE_TRAIL", "CEDEVICE_TRAIL", "CEDEVICE_TRACE"},
        {"CEDEVICE_SHORTCUT", "CEDEVICE_SHORTCUT", "CEDEVICE_SHORTCUTS"},
        {"cedevice_fail", "cedevice_fail", "CEDEVICE_FAIL"},  // the environment's names have case
        {"CERUN_CPUS", "CERUN_CPUS", "CERUN_CPU"},
        {"CERUN_RUNINSTRUCTIONS", "CERUN_RUNINSTRUCTIONS", "CERUN_RUN_INSTRUCTIONS"},
        {"CERUN_ALIGN", "CERUN_ALIGN", "CERUN_ALIGNMENT"},
        {"Cerun_Instructions", "Cerun_Instructions", "CERUN_INSTRUCTIONS"},
        {"CEDEVICE_", "CEDEVICE_", "CEDEVICE_ROOT"},  // the first of the nearest, in the table's order
        {"CEDEVICE_\x1b[2J\xff", "CEDEVICE_{U+001B}[2J{U+DCFF}", "CEDEVICE_ROOT"},  // shown as one line
        {"CEDEVICE_" + std::string(100000, 'X'), "CEDEVICE_" + std::string(100000, 'X'), "CEDEVICE_ROOT"},
        // Outside the exact prefix: separators, case, a letter lost or changed.
        {"CEDEVCE_POWER_LOSS", "CEDEVCE_POWER_LOSS", "CEDEVICE_POWER_LOSS"},
        {"CE_DEVICE_FAIL", "CE_DEVICE_FAIL", "CEDEVICE_FAIL"},
        {"CEDEVICEFAIL", "CEDEVICEFAIL", "CEDEVICE_FAIL"},
        {"CEDEVICE-FAIL", "CEDEVICE-FAIL", "CEDEVICE_FAIL"},
        {"CEDEVICE.TRACE", "CEDEVICE.TRACE", "CEDEVICE_TRACE"},
        {"CERUNCPU", "CERUNCPU", "CERUN_CPU"},
        {"CE_RUN_CPU", "CE_RUN_CPU", "CERUN_CPU"},
        {"CEDEV\xc4\xb0"
         "CE_FAIL",
         "CEDEV\xc4\xb0"
         "CE_FAIL",
         "CEDEVICE_FAIL"},  // a dotted capital I
        {"CDEVICE_ROOT", "CDEVICE_ROOT", "CEDEVICE_ROOT"},
        {"EDEVICE_SHORTCUTS", "EDEVICE_SHORTCUTS", "CEDEVICE_SHORTCUTS"},
        {"CRUN_ALIGNMENT", "CRUN_ALIGNMENT", "CERUN_ALIGNMENT"},
        {"CDEVCE_FAIL", "CDEVCE_FAIL", "CEDEVICE_FAIL"},  // two letters lost
        // Two edits from TRACE and from FAIL alike: the longer shared start tells.
        {"CEDEVICE_TRAIL", "CEDEVICE_TRAIL", "CEDEVICE_TRACE"},
    };
    for (const Launcher* launcher : every_launcher()) {
        Emulation on(*launcher);
        const std::string program = launcher->runner.empty() ? "spcleanup" : "cerun";
        for (const Case& c : cases) {
            SCOPED_TRACE(launcher->name + ": " + c.shown.substr(0, 40));
            Rig rig(scenarios()[0], on);
            // Beside a plan that is well-formed, and with an empty value too.
            for (const std::string value : {"all", ""}) {
                const Exit exit = rig.run({{"CEDEVICE_FAIL", "3"}, {c.name, value}});
                EXPECT_EQ(exit.status, 2);
                EXPECT_EQ(exit.error,
                          program + ": " + c.shown + " is not a setting; the nearest is " + c.nearest + "\n");
                EXPECT_EQ(rig.tree(), rig.before());
                EXPECT_EQ(rig.trace(), "");
            }
        }
    }
}

// The names a shell, a desktop, a build, a CI runner or a container sets,
// with this test's own environment, are never refused: a name must come
// within two edits of a setting's twelve or more letters (eight for
// CERUN_CPU), or start with a program's own word, to be.
TEST(Settings, NoUnrelatedNameIsRefused)
{
    std::vector<std::string> names = {"PATH",
                                      "HOME",
                                      "USER",
                                      "LOGNAME",
                                      "SHELL",
                                      "PWD",
                                      "OLDPWD",
                                      "TERM",
                                      "LANG",
                                      "LANGUAGE",
                                      "LC_ALL",
                                      "LC_CTYPE",
                                      "LC_MESSAGES",
                                      "TZ",
                                      "EDITOR",
                                      "VISUAL",
                                      "PAGER",
                                      "MAIL",
                                      "HOSTNAME",
                                      "SHLVL",
                                      "PS1",
                                      "_",
                                      "TMPDIR",
                                      "TEMP",
                                      "TMP",
                                      "DISPLAY",
                                      "WAYLAND_DISPLAY",
                                      "XAUTHORITY",
                                      "XDG_RUNTIME_DIR",
                                      "XDG_CONFIG_HOME",
                                      "XDG_DATA_HOME",
                                      "XDG_CACHE_HOME",
                                      "XDG_SESSION_TYPE",
                                      "XDG_CURRENT_DESKTOP",
                                      "DBUS_SESSION_BUS_ADDRESS",
                                      "SSH_AUTH_SOCK",
                                      "SSH_CONNECTION",
                                      "SSH_CLIENT",
                                      "SSH_TTY",
                                      "GPG_TTY",
                                      "COLORTERM",
                                      "TERM_PROGRAM",
                                      "LS_COLORS",
                                      "LESS",
                                      "LESSOPEN",
                                      "MANPATH",
                                      "INFOPATH",
                                      "HISTFILE",
                                      "HISTSIZE",
                                      "CC",
                                      "CXX",
                                      "CPP",
                                      "CFLAGS",
                                      "CXXFLAGS",
                                      "CPPFLAGS",
                                      "LDFLAGS",
                                      "LIBS",
                                      "MAKEFLAGS",
                                      "MFLAGS",
                                      "CMAKE_BUILD_TYPE",
                                      "CMAKE_GENERATOR",
                                      "CMAKE_PREFIX_PATH",
                                      "CTEST_OUTPUT_ON_FAILURE",
                                      "CTEST_PARALLEL_LEVEL",
                                      "GTEST_FILTER",
                                      "GTEST_COLOR",
                                      "GTEST_OUTPUT",
                                      "PKG_CONFIG_PATH",
                                      "LD_LIBRARY_PATH",
                                      "LD_PRELOAD",
                                      "ASAN_OPTIONS",
                                      "UBSAN_OPTIONS",
                                      "LSAN_OPTIONS",
                                      "MSAN_OPTIONS",
                                      "CCACHE_DIR",
                                      "DISTCC_HOSTS",
                                      "PYTHONPATH",
                                      "PYTHONHOME",
                                      "PYTHONDONTWRITEBYTECODE",
                                      "VIRTUAL_ENV",
                                      "GOPATH",
                                      "GOROOT",
                                      "GOFLAGS",
                                      "CARGO_HOME",
                                      "RUSTUP_HOME",
                                      "RUSTFLAGS",
                                      "JAVA_HOME",
                                      "CLASSPATH",
                                      "NODE_PATH",
                                      "NODE_OPTIONS",
                                      "NPM_CONFIG_PREFIX",
                                      "CI",
                                      "GITHUB_ACTIONS",
                                      "GITHUB_WORKSPACE",
                                      "GITHUB_RUN_ID",
                                      "RUNNER_OS",
                                      "RUNNER_TEMP",
                                      "GITLAB_CI",
                                      "CI_JOB_ID",
                                      "CI_PROJECT_DIR",
                                      "CI_COMMIT_SHA",
                                      "BUILD_NUMBER",
                                      "JENKINS_HOME",
                                      "WORKSPACE",
                                      "DEBIAN_FRONTEND",
                                      "DEBFULLNAME",
                                      "DEBEMAIL",
                                      "APT_CONFIG",
                                      "container",
                                      "HOSTTYPE",
                                      "MACHTYPE",
                                      "OSTYPE",
                                      "NUMBER_OF_PROCESSORS",
                                      "PROCESSOR_ARCHITECTURE",
                                      "NPROC",
                                      "OMP_NUM_THREADS",
                                      "CUDA_VISIBLE_DEVICES",
                                      "DEVICE",
                                      "CPU",
                                      "TRACE",
                                      "FAIL_FAST",
                                      "DEBUG",
                                      "VERBOSE",
                                      "REGISTRY",
                                      "REGISTRY_AUTH_FILE",
                                      "DOCKER_HOST",
                                      "DOCKER_CONFIG",
                                      "KUBECONFIG",
                                      "CERT_FILE",
                                      "CERT_PATH",
                                      "SSL_CERT_FILE",
                                      "SSL_CERT_DIR",
                                      "CURL_CA_BUNDLE",
                                      "REQUESTS_CA_BUNDLE",
                                      "CEPH_CONF",
                                      "CEPH_ARGS",
                                      "HTTP_PROXY",
                                      "HTTPS_PROXY",
                                      "NO_PROXY",
                                      "http_proxy",
                                      "https_proxy",
                                      "no_proxy",
                                      "GIT_DIR",
                                      "GIT_WORK_TREE",
                                      "GIT_AUTHOR_NAME",
                                      "GIT_COMMITTER_EMAIL",
                                      "GIT_EDITOR",
                                      "GIT_PAGER",
                                      "WINEPREFIX",
                                      "WINEDEBUG",
                                      "WINEDLLOVERRIDES",
                                      "WINEARCH",
                                      "SPCLEANUP_DEVICE_TOOLCHAIN",
                                      "SOURCE_DATE_EPOCH",
                                      "INVOCATION_ID",
                                      "JOURNAL_STREAM",
                                      "SYSTEMD_EXEC_PID",
                                      "MOTD_SHOWN",
                                      "SUDO_USER",
                                      "SUDO_UID",
                                      "SUDO_COMMAND",
                                      "DEVICE_ROOT_CA"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view pair = *entry;
        names.emplace_back(pair.substr(0, pair.find('=')));
    }
    for (const std::string& name : names) {
        if (std::any_of(kKnown.begin(), kKnown.end(),
                        [&](const cehost::SettingText& s) { return s.name == name; }))
            continue;
        EXPECT_FALSE(cehost::looks_like_a_setting(name, kKnown)) << name;
    }
    // And the whole of a busy environment does not stop a run.
    Emulation on(host_build());
    Rig rig(scenarios()[0], on);
    Environment busy;
    for (const char* name : {"PATH", "HOME", "CFLAGS", "CUDA_VISIBLE_DEVICES", "DEVICE", "TRACE", "CPU"})
        busy.emplace_back(name, "x");
    const Exit exit = rig.run(busy);
    EXPECT_EQ(exit.status, 0) << exit.error;
}

TEST(Settings, NearestNameTiesGoToTheTablesOrder)
{
    // Every name of the table is its own nearest, whatever its case.
    for (const cehost::SettingText& setting : kKnown) {
        EXPECT_EQ(cehost::nearest_setting(setting.name, kKnown), setting.name);
        std::string lower(setting.name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(cehost::nearest_setting(lower, kKnown), setting.name);
    }
}

// A fault or a cut that the run never reached is told in one line at its
// end, with the exit status unchanged; one it reached, or "all", is not.
TEST(Settings, TellsAFaultOrCutTheRunNeverReached)
{
    for (const Launcher* launcher : every_launcher()) {
        Emulation on(*launcher);
        size_t requests = 0;
        {
            Rig rig(scenarios()[0], on);
            ASSERT_EQ(rig.run().status, 0);
            requests = lines(rig.trace());
            ASSERT_GT(requests, 3u);
        }
        const std::string n = std::to_string(requests), past = std::to_string(requests + 1);
        const std::string made = ": never reached; the run made " + n + " requests\n";
        struct Case {
            Environment env;
            int status;
            std::string error;
        };
        const std::vector<Case> cases = {
            {{{"CEDEVICE_FAIL", n + "," + past + ",99999"}}, 0, "CEDEVICE_FAIL=" + past + ",99999" + made},
            {{{"CEDEVICE_POWER_LOSS", past}}, 0, "CEDEVICE_POWER_LOSS=" + past + made},
            {{{"CEDEVICE_FAIL", "99999"}, {"CEDEVICE_POWER_LOSS", "18446744073709551615"}},
             0,
             "CEDEVICE_FAIL=99999 CEDEVICE_POWER_LOSS=18446744073709551615" + made},
            {{{"CEDEVICE_FAIL", n}}, 0, ""},  // the last request: failing it makes no more
            {{{"CEDEVICE_FAIL", "all"}}, 0, ""},
            {{{"CEDEVICE_POWER_LOSS", n}}, 137, ""},
        };
        for (const Case& c : cases) {
            std::string settings;
            for (const auto& [name, value] : c.env) settings += name + "=" + value + " ";
            SCOPED_TRACE(launcher->name + ": " + settings);
            Rig rig(scenarios()[0], on);
            const Exit exit = rig.run(c.env);
            EXPECT_EQ(exit.status, c.status);
            EXPECT_EQ(exit.error, c.error);
            if (c.env[0].second != "all") EXPECT_EQ(lines(rig.trace()), requests);  // the same road
        }
    }
}

// The README's settings table is the code's: the same names, in the same
// order, each with the table's meaning word for word (backticks aside) and
// the programs that read it.
TEST(Settings, TheReadmesTableIsTheCodes)
{
    std::ifstream readme(README_PATH);
    ASSERT_TRUE(readme) << README_PATH;
    std::vector<std::vector<std::string>> rows;
    bool in_section = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## ")) in_section = line == "## Settings";
        if (!in_section || !line.starts_with("| `")) continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');) {
            std::string text;
            for (const char c : cell)
                if (c != '`') text += c;
            const size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
            cells.push_back(begin == std::string::npos ? "" : text.substr(begin, end - begin + 1));
        }
        rows.push_back(cells);
    }
    const cehost::KnownSettings& known = cerun::known_settings();
    ASSERT_EQ(rows.size(), kKnown.size()) << "the README's ## Settings table";
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kKnown[i].name);
        ASSERT_EQ(rows[i].size(), 3u) << "| name | read by | meaning |";
        EXPECT_EQ(rows[i][0], kKnown[i].name);
        EXPECT_EQ(rows[i][1], i < known.device.size() ? "both" : "cerun");
        EXPECT_EQ(rows[i][2], kKnown[i].description);
    }
}

// The README's exit status table gives the named set of the code, and the
// program's own result beside it.
TEST(Settings, TheReadmesExitStatusesAreTheCodes)
{
    std::ifstream readme(README_PATH);
    ASSERT_TRUE(readme) << README_PATH;
    std::vector<std::string> statuses;
    bool in_section = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## ")) in_section = line == "## Exit status";
        if (!in_section || !line.starts_with("| ") || line.starts_with("| status")) continue;
        statuses.push_back(line.substr(2, line.find(" |") - 2));
    }
    namespace status = cehost::exit_status;
    const std::vector<std::string> expected = {std::to_string(status::answered),
                                               std::to_string(status::refused), std::to_string(status::fault),
                                               std::to_string(status::power_cut), "any other"};
    EXPECT_EQ(statuses, expected);
}

}  // namespace
}  // namespace devtest
