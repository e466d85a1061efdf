// Whole runs on generated hostile input, for a bounded time: settings of
// random bytes and edge numbers, every kind of file where a setting names
// one, .reg files of every shape and device images, each run of the host
// build or of cerun. Every run must end within a time and a memory bound,
// with status 0, 2 or 3 (137 only after a power cut that was asked for); a
// refusal is one line and leaves the device and the folder beside it as
// they were.
//
// SPCLEANUP_PROPERTY_SECONDS sets the time (40 unless set; the test command
// gives it the build setting of that name, docs/build-settings.md); the seed is
// fixed, so a run repeats the cases of the one before, then goes further.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "cpu_models.h"
#include "device_image.h"
#include "host_mounts.h"
#include "interference.h"

namespace devtest {
namespace {

// A run's readers may keep it waiting for 10 seconds at most (a standard
// error that nobody reads), and its own work is small: past the bound that
// every held run is given on a loaded host, it is taken as held for good.
constexpr double kRunSeconds = kHeldRunSeconds;
constexpr long kMemoryKib = 512 * 1024;

struct Bounded {
    int status = -1;
    bool timed_out = false;
    double seconds = 0;
    long max_rss_kib = 0;
    std::string error;
};

// Runs argv under the bounds: the address space limited (but under the
// address sanitizer, which reserves more than any limit), killed past the time.
// error_to: a descriptor for standard error, or -1 for a file that is read back.
Bounded run_bounded(const std::vector<std::string>& argv, const Environment& environment,
                    const fs::path& scratch, int error_to = -1)
{
    const fs::path error_file = scratch / "stderr.txt";
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> env, args;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_text = argv;
    for (auto& a : arg_text) args.push_back(a.data());
    args.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int err =
            error_to >= 0 ? error_to : ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // In the scratch folder, so that a relative path lands there.
        if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0 || ::chdir(scratch.c_str()) != 0)
            ::_exit(120);
#if !defined(__SANITIZE_ADDRESS__)
        // Address space for the processor model's translation buffer too (Unicorn reserves 1 GiB).
        const rlimit memory{static_cast<rlim_t>(kMemoryKib) * 4096, static_cast<rlim_t>(kMemoryKib) * 4096};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        ::execve(args[0], args.data(), env.data());
        ::_exit(121);
    }
    Bounded out;
    int status = 0;
    rusage usage{};
    while (true) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (done == pid) break;
        if (out.seconds > kRunSeconds && !out.timed_out) {
            out.timed_out = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out.max_rss_kib = usage.ru_maxrss;
    if (error_to < 0) out.error = read_file(error_file);
    return out;
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
    template <class T>
    const T& pick(const std::vector<T>& from)
    {
        return from[below(from.size())];
    }

    // Bytes that a hostile value holds: controls, malformed UTF-8, quotes, braces.
    std::string hostile_bytes(size_t most)
    {
        static const std::vector<std::string> pieces = {
            "\n",           "\r", "\t", "\x1b[2J", "\x7f", "\xc2\x85",    "\xff", "\xc0\xaf",
            "\xed\xa0\x80", "\"", "{",  "\\",      "/",    "..",          "a",    "\xe2\x82",
            "%n",           "1",  "0",  ",",       " ",    "\xef\xbb\xbf"};
        std::string out;
        for (size_t n = below(most) + 1; n > 0; --n) out += pick(pieces);
        return out;
    }

    std::string number()
    {
        static const std::vector<std::string> edges = {"0",
                                                       "1",
                                                       "2",
                                                       "3",
                                                       "17",
                                                       "18446744073709551615",
                                                       "18446744073709551616",
                                                       "-1",
                                                       "+1",
                                                       " 1",
                                                       "1 ",
                                                       "0x10",
                                                       "1e3",
                                                       "",
                                                       "99999999999999999999999",
                                                       "4,5",
                                                       "3,,7",
                                                       "all",
                                                       "ALL"};
        return chance(80) ? pick(edges) : hostile_bytes(4);
    }

    // A .reg file of one of the shapes that readers get wrong.
    std::string registry()
    {
        std::string out = pick(std::vector<std::string>{
            "", "REGEDIT4\n", "Windows Registry Editor Version 5.00\r\n", "\xef\xbb\xbf", "\xfe\xff"});
        const size_t lines = below(4) == 0 ? below(20000) : below(40);
        for (size_t i = 0; i < lines; ++i) out += registry_line();
        if (chance(20)) {  // as UTF-16LE
            std::string wide = "\xff\xfe";
            for (char c : out) wide += std::string{c, '\0'};
            if (chance(20)) wide.pop_back();
            return wide;
        }
        return out;
    }

    std::string name(size_t most)
    {
        if (chance(10)) return hostile_bytes(8);
        return std::string(below(most) + 1, static_cast<char>('a' + below(26)));
    }

    std::string registry_line()
    {
        static const std::vector<std::string> roots = {"HKEY_LOCAL_MACHINE", "HKLM",         "hkcu",
                                                       "HKEY_USERS",         "HKEY_NOWHERE", ""};
        switch (below(9)) {
            case 0:
            case 1: {
                std::string key = std::string(chance(15) ? "[-" : "[") + pick(roots);
                for (size_t depth = below(chance(10) ? 40 : 6); depth > 0; --depth)
                    key += std::string(chance(10) ? "\\\\" : "\\") + name(chance(5) ? 300 : 12);
                if (chance(10)) key += "\\";
                return key + (chance(95) ? "]\n" : "\n");
            }
            case 2: return "\"" + name(chance(5) ? 300 : 8) + "\"=\"" + name(chance(5) ? 3000 : 20) + "\"\n";
            case 3:
                return "@=dword:" + pick(std::vector<std::string>{"1", " 00000002", "123456789", "xyz", ""}) +
                       "\n";
            case 4: {
                std::string hex = "\"h\"=hex" +
                                  pick(std::vector<std::string>{"", "(7)", "(2)", "(q)", "(123456789)"}) +
                                  ":";
                for (size_t n = below(chance(5) ? 6000 : 30); n > 0; --n) {
                    hex += "0f,";
                    if (chance(3)) hex += "\\\n  ";
                }
                return hex + pick(std::vector<std::string>{"ff\n", "\n", "\\\n", ",\n", ",,\n"});
            }
            case 5: return "\"v\"=-\n";
            case 6: return pick(std::vector<std::string>{"; c\\\n", "# c\n", "\n", "   \r\n"});
            case 7: return hostile_bytes(12) + "\n";
            default: return std::string(below(4096), '\n');
        }
    }

private:
    std::mt19937_64 random_;
};

// Files of every kind for a setting to name, in the scratch folder and inside the device.
std::vector<std::string> lay_kinds(const Image& image)
{
    const fs::path s = image.scratch();
    write_file(s / "good.reg",
               "REGEDIT4\n[HKLM\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]\n"
               "\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n");
    ::mkfifo((s / "fifo").c_str(), 0644);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (s / "socket").c_str(), sizeof address.sun_path - 1);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    fs::create_directory_symlink(image.root() / "Temp", s / "to_device");
    fs::create_symlink(s / "nowhere", s / "dangling");
    fs::create_symlink(s / "loop_b", s / "loop_a");
    fs::create_symlink(s / "loop_a", s / "loop_b");
    fs::path chain = s / "good.reg";
    for (int i = 0; i < 12; ++i) {
        const fs::path link = s / ("chain" + std::to_string(i));
        fs::create_symlink(chain, link);
        chain = link;
    }
    fs::create_hard_link(image.root() / "Temp/ServicePackOld/a.txt", s / "hard.txt");
    return {(s / "good.reg").string(),
            (s / "outside.cab").string(),
            (s / "fifo").string(),
            (s / "socket").string(),
            (s / "to_device/trace.txt").string(),
            (s / "to_device").string(),
            (s / "dangling").string(),
            (s / "loop_a").string(),
            chain.string(),
            (s / "hard.txt").string(),
            (s / "trace.txt").string(),
            (image.root() / "Temp/ServicePackOld/a.txt").string(),
            image.root().string(),
            "/dev/null",
            "/dev/zero",
            "/dev/full",
            "-",
            "/proc/self/fd/2",
            (s / "hostile.reg").string()};
}

// The program that a run starts: the host build, or the device image under cerun.
fs::path tool_of(bool cerun)
{
#if defined(CERUN_PATH) && defined(SPCLEANUP_DEVICE_EXE)
    if (cerun) return SPCLEANUP_DEVICE_EXE;
#endif
    (void)cerun;
    return SPCLEANUP_PATH;
}

TEST(WholeRuns, EndBoundedWithOneLineRefusalsThatChangeNothing)
{
    const char* seconds_setting = std::getenv("SPCLEANUP_PROPERTY_SECONDS");
    const double seconds = seconds_setting ? std::atof(seconds_setting) : 40;
    std::vector<std::string> programs = {SPCLEANUP_PATH};
#if defined(CERUN_PATH) && defined(SPCLEANUP_DEVICE_EXE)
    programs.push_back(CERUN_PATH);
#endif
    Generator g(20260218);
    const auto started = std::chrono::steady_clock::now();
    size_t runs = 0, refused = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() < seconds) {
        ++runs;
        Image image;
        const std::string& program = g.pick(programs);
        const bool cerun = program != SPCLEANUP_PATH;
        image.lay(R"(\Temp\ServicePackOld\a.txt
                     \Temp\ServicePackOld\Backup\keep.txt
                     \Install\sp112.cab
                     \Temp\ServicePack\SPCleanup.exe [tool])",
                  tool_of(cerun));
        const std::vector<std::string> kinds = lay_kinds(image);
        // A device file seen through a second mount of it, outside the device.
        write_file(image.scratch() / "outside.cab", "");
        const Mount device_file((image.root() / "Install/sp112.cab").c_str(), image.scratch() / "outside.cab",
                                nullptr, MS_BIND);
        const std::string package = read_file(image.root() / "Install/sp112.cab");
        write_file(image.scratch() / "hostile.reg", g.registry());
        if (cerun && g.chance(30)) {  // a hostile image in place of the program
            std::string bytes = read_file(image.root() / "Temp/ServicePack/SPCleanup.exe");
            for (size_t n = g.below(64) + 1; n > 0; --n)
                bytes[g.below(bytes.size())] = static_cast<char>(g.below(256));
            if (g.chance(30)) bytes.resize(g.below(bytes.size()));
            write_file(image.root() / "Temp/ServicePack/SPCleanup.exe", bytes);
        }

        Environment env = {{"CEDEVICE_ROOT", g.chance(90) ? image.root().string() : g.pick(kinds)}};
        const auto maybe = [&](const char* name, const std::function<std::string()>& value, int percent) {
            if (g.chance(percent)) env.emplace_back(name, value());
        };
        maybe(
            "CEDEVICE_REGISTRY",
            [&] {
                return g.chance(50)   ? (image.scratch() / "hostile.reg").string()
                       : g.chance(60) ? kinds.front()
                                      : g.pick(kinds);
            },
            70);
        maybe(
            "CEDEVICE_TRACE",
            [&] {
                return g.chance(50)   ? (image.scratch() / "trace.txt").string()
                       : g.chance(90) ? g.pick(kinds)
                                      : g.hostile_bytes(6);
            },
            50);
        maybe(
            "CEDEVICE_FAIL", [&] { return g.number(); }, 20);
        maybe(
            "CEDEVICE_POWER_LOSS", [&] { return g.number(); }, 15);
        maybe(
            "CEDEVICE_SHORTCUTS",
            [&] {
                return g.pick(std::vector<std::string>{"on", "off", "On", ""}) +
                       (g.chance(20) ? g.hostile_bytes(2) : "");
            },
            20);
        maybe(
            "CEDEVICE_TRACE_FORMAT",
            [&] {
                return g.pick(std::vector<std::string>{"text", "json", "JSON", ""}) +
                       (g.chance(20) ? g.hostile_bytes(2) : "");
            },
            20);
        if (cerun) {
            maybe(
                "CERUN_CPU",
                [&] {
                    std::vector<std::string> names{"arm"};  // and one that is no model
                    for (const cerun::CpuModel& model : cerun::kCpuModels) names.emplace_back(model.name);
                    return g.pick(names) + (g.chance(20) ? g.hostile_bytes(2) : "");
                },
                20);
            maybe(
                "CERUN_INSTRUCTIONS", [&] { return g.number(); }, 20);
            maybe(
                "CERUN_ALIGNMENT", [&] { return g.chance(70) ? std::string("off") : g.hostile_bytes(3); },
                20);
        }
        const fs::path tool = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
        std::vector<std::string> argv = {program};
        if (cerun) argv.push_back(g.chance(90) ? tool.string() : g.pick(kinds));
        if (!cerun) argv[0] = tool.string();

        const std::string before = image.snapshot(tool_of(cerun)), outside = image.outside_snapshot();
        // Standard error that nobody reads, already full, and another
        // process moving the old folder out during the run.
        std::optional<FullPipe> unread;
        if (g.chance(1)) unread.emplace();
        std::optional<OldFolderMover> mover;
        if (g.chance(15)) mover.emplace(image, std::chrono::milliseconds(g.below(20)));
        const Bounded r = run_bounded(argv, env, image.scratch(), unread ? unread->write_end() : -1);
        if (mover) mover->join();
        const bool to_standard_error = std::any_of(env.begin(), env.end(), [](const auto& e) {
            return e.first == "CEDEVICE_TRACE" && e.second == "-";
        });
        std::string settings;
        for (const auto& [name, value] : env) settings += name + "=" + value + "\n";
        SCOPED_TRACE("run " + std::to_string(runs) + " of " + argv[0] + "\n" + settings +
                     "stderr: " + r.error.substr(0, 2000));
        EXPECT_FALSE(r.timed_out);
        EXPECT_LT(r.max_rss_kib, kMemoryKib);
        const bool power_cut = r.status == 137 && std::any_of(env.begin(), env.end(), [](const auto& e) {
                                   return e.first == "CEDEVICE_POWER_LOSS";
                               });
        EXPECT_TRUE(r.status == 0 || r.status == 2 || r.status == 3 || power_cut) << r.status;
        if (r.status == 2) {
            ++refused;
            // A standard error that is a file, asked to take the trace, takes
            // nothing, the refusal included.
            if (!unread)
                EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), to_standard_error ? 0 : 1);
            if (!mover) EXPECT_EQ(image.snapshot(tool_of(cerun)), before);
        }
        EXPECT_EQ(image.outside_snapshot(), outside);
        if (fs::exists(image.root() / "Install/sp112.cab"))
            EXPECT_EQ(read_file(image.root() / "Install/sp112.cab"), package);
        if (mover)
            EXPECT_EQ(mover->canaries_left(), OldFolderMover::kCanaries)
                << "the run wrote through a folder moved out of the device";
        if (testing::Test::HasFailure()) break;
    }
    std::printf("%zu whole runs in %.0f s, %zu of them refused\n", runs, seconds, refused);
}

}  // namespace
}  // namespace devtest
