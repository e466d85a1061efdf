// What the trace may be written to, by its one rule: a new file that the run
// makes where the device and the trace's folder both lie on local file
// systems, a named pipe that has a reader, or a terminal. Every existing file
// is refused and left whole, however it is reached: a second mount of a
// device file, a file in an overlay's lower folder, the image file behind a
// loop mount, a link; so is a new file through a view that may be the
// device's (an overlay, FUSE), and every other kind, a pseudo-terminal's
// master among them, and standard error when it is a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_image.h"
#include "host_mounts.h"
#include "programs.h"

namespace devtest {
namespace {

const fs::path kTool = SPCLEANUP_PATH;
constexpr char kDeviceFile[] = "Windows/Base.cab";

// One trace target's set-up, in the scratch folder beside the device.
struct Target {
    std::string trace;                        // CEDEVICE_TRACE
    int error_to = -1;                        // standard error, when the set-up gives one
    fs::path kept;                            // a file that the run must leave whole; empty: none
    std::function<std::string()> read;        // the trace taken, for a target that takes it
    std::vector<std::shared_ptr<void>> held;  // mounts, descriptors: undone when the case ends
};

std::string output_of(const char* command)
{
    std::string out;
    if (FILE* p = ::popen(command, "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        if (::pclose(p) != 0) out.clear();
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// An overlay of lower and upper (work its work folder) mounted at merged,
// the folders made where they are not; nullptr, with the reason in skip,
// where this host cannot mount one.
std::shared_ptr<Mount> overlay_mount(const fs::path& lower, const fs::path& upper, const fs::path& work,
                                     const fs::path& merged, std::string& skip)
{
    for (const fs::path& folder : {lower, upper, work}) fs::create_directories(folder);
    const std::string options =
        "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
    try {
        return std::make_shared<Mount>("overlay", merged, "overlay", 0, options.c_str());
    } catch (const std::exception& e) {
        skip = std::string("this host cannot mount an overlay: ") + e.what();
        return nullptr;
    }
}

// An ext4 file system of size bytes ("16M") made in the image file disk and
// mounted at mounted through a loop device; what it returns holds the mount
// and the loop device. nullopt, with the reason in skip, where this host
// cannot make one.
std::optional<std::vector<std::shared_ptr<void>>> loop_mount(const fs::path& disk, const std::string& size,
                                                             const fs::path& mounted, std::string& skip)
{
    const std::string device =
        output_of(("truncate -s " + size + " '" + disk.string() + "' && mkfs.ext4 -q '" + disk.string() +
                   "' && losetup -f --show '" + disk.string() + "'")
                      .c_str());
    if (device.empty()) {
        skip = "this host cannot make a loop device";
        return std::nullopt;
    }
    auto detach = std::shared_ptr<void>(
        nullptr, [device](void*) { [[maybe_unused]] int r = std::system(("losetup -d " + device).c_str()); });
    try {
        return std::vector<std::shared_ptr<void>>{
            detach, std::make_shared<Mount>(device.c_str(), mounted, "ext4", 0)};
    } catch (const std::exception& e) {
        skip = std::string("this host cannot mount a loop device: ") + e.what();
        return std::nullopt;
    }
}

std::shared_ptr<void> closing(int fd)
{
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
}

// A pseudo-terminal: its master, and the path of its other end.
std::pair<int, std::string> pseudo_terminal()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    return {master, ::ptsname(master)};
}

std::string drain(int fd)
{
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Every path in the folder, by whatever view it is reached.
std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) out.insert(entry.path().string());
    return out;
}

struct Case {
    const char* name;
    // Sets the target up; root is the device folder (it may be replaced by
    // a view of it). nullopt: the host cannot make this set-up (the reason
    // in skip).
    std::function<std::optional<Target>(const Image&, fs::path& root, std::string& skip)> set_up;
    const char* refusal;  // the start of the refusal, or nullptr: the trace is taken
};

const Case kCases[] = {
    {"a new file",
     [](const Image& image, fs::path&, std::string&) -> std::optional<Target> {
         const fs::path file = image.scratch() / "trace.txt";
         return Target{file.string(), -1, {}, [file] { return read_file(file); }, {}};
     },
     nullptr},
    {"an existing trace file",
     [](const Image& image, fs::path&, std::string&) -> std::optional<Target> {
         write_file(image.scratch() / "trace.txt", "GetFileAttributesW(\"\\x\") -> 0x20\n");
         return Target{(image.scratch() / "trace.txt").string(), -1, image.scratch() / "trace.txt", {}, {}};
     },
     "exists: the trace is only ever written to a new file"},
    {"a link to nowhere",
     [](const Image& image, fs::path&, std::string&) -> std::optional<Target> {
         fs::create_symlink(image.scratch() / "made.txt", image.scratch() / "dangling");
         return Target{(image.scratch() / "dangling").string(), -1, {}, {}, {}};
     },
     "is a symbolic link"},
    {"a link to a file outside",
     [](const Image& image, fs::path&, std::string&) -> std::optional<Target> {
         write_file(image.scratch() / "other.txt", "other");
         fs::create_symlink(image.scratch() / "other.txt", image.scratch() / "other.lnk");
         return Target{(image.scratch() / "other.lnk").string(), -1, image.scratch() / "other.txt", {}, {}};
     },
     "is a symbolic link"},
    {"a device file through a second mount of it",
     [](const Image& image, fs::path& root, std::string&) -> std::optional<Target> {
         const fs::path view = image.scratch() / "outside.cab";
         write_file(view, "");
         auto bound = std::make_shared<Mount>((root / kDeviceFile).c_str(), view, nullptr, MS_BIND);
         return Target{view.string(), -1, root / kDeviceFile, {}, {bound}};
     },
     "exists: the trace is only ever written to a new file"},
    {"a file of an overlay's lower folder, the device its merged folder",
     [](const Image& image, fs::path& root, std::string& skip) -> std::optional<Target> {
         const fs::path merged = image.scratch() / "merged", upper = image.scratch() / "upper",
                        work = image.scratch() / "work";
         const auto overlay = overlay_mount(root, upper, work, merged, skip);
         if (!overlay) return std::nullopt;
         const fs::path lower = root / kDeviceFile;
         root = merged;
         return Target{lower.string(), -1, lower, {}, {overlay}};
     },
     "exists: the trace is only ever written to a new file"},
    // A view of the device that the kernel cannot tell from another folder:
    // a new file there would be made inside the device.
    {"a new file through an overlay whose upper folder is the device",
     [](const Image& image, fs::path& root, std::string& skip) -> std::optional<Target> {
         const fs::path merged = image.scratch() / "merged", lower = image.scratch() / "lower",
                        work = image.scratch() / "work";
         const auto overlay = overlay_mount(lower, root, work, merged, skip);
         if (!overlay) return std::nullopt;
         return Target{(merged / "Temp/ServicePack/trace.txt").string(), -1, {}, {}, {overlay}};
     },
     "is a new file in a place the emulation cannot vouch for: the trace's folder lies on an overlay"},
    {"a new file in the upper folder of an overlay that is the device",
     [](const Image& image, fs::path& root, std::string& skip) -> std::optional<Target> {
         const fs::path merged = image.scratch() / "merged", upper = image.scratch() / "upper",
                        work = image.scratch() / "work";
         fs::create_directories(upper / "Temp/ServicePack");
         const auto overlay = overlay_mount(root, upper, work, merged, skip);
         if (!overlay) return std::nullopt;
         root = merged;
         return Target{(upper / "Temp/ServicePack/trace.txt").string(), -1, {}, {}, {overlay}};
     },
     "is a new file in a place the emulation cannot vouch for: the device folder lies on an overlay"},
    // One overlay holding both, as a container's root does: its own paths
    // place the trace outside the device.
    {"a new file in the overlay that holds the device, outside it",
     [](const Image& image, fs::path& root, std::string& skip) -> std::optional<Target> {
         const fs::path merged = image.scratch() / "merged", lower = image.scratch() / "lower",
                        upper = image.scratch() / "upper", work = image.scratch() / "work";
         const auto overlay = overlay_mount(lower, upper, work, merged, skip);
         if (!overlay) return std::nullopt;
         fs::copy(root, merged / "device", fs::copy_options::recursive);
         root = merged / "device";
         const fs::path file = merged / "trace.txt";
         return Target{file.string(), -1, {}, [file] { return read_file(file); }, {overlay}};
     },
     nullptr},
    {"a new file through a FUSE view of the device",
     [](const Image& image, fs::path& root, std::string& skip) -> std::optional<Target> {
         auto view = FuseView::make(root, image.scratch() / "fuse", skip);
         if (!view) return std::nullopt;
         return Target{(image.scratch() / "fuse/Temp/ServicePack/trace.txt").string(),
                       -1,
                       {},
                       {},
                       {std::make_shared<FuseView>(std::move(*view))}};
     },
     "is a new file in a place the emulation cannot vouch for: the trace's folder lies on FUSE"},
    {"the image file behind the device's loop mount",
     [](const Image& image, fs::path& root, std::string& skip) -> std::optional<Target> {
         const fs::path disk = image.scratch() / "disk.img", mounted = image.scratch() / "loop";
         // Room for the device as laid (the tool's build among it, which a
         // sanitizer makes several times larger) and the file system's own.
         std::uintmax_t bytes = 0;
         for (const auto& entry : fs::recursive_directory_iterator(root))
             if (entry.is_regular_file()) bytes += entry.file_size();
         const std::string size = std::to_string(bytes / (1 << 20) * 2 + 16) + "M";
         auto loop = loop_mount(disk, size, mounted, skip);
         if (!loop) return std::nullopt;
         fs::copy(root, mounted / "device", fs::copy_options::recursive);
         root = mounted / "device";
         return Target{disk.string(), -1, disk, {}, std::move(*loop)};
     },
     "exists: the trace is only ever written to a new file"},
    // A file system whose storage is a file of the device: a new file in
    // it changes that file's bytes.
    {"a new file in a loop mount of an image file that lies in the device",
     [](const Image& image, fs::path& root, std::string& skip) -> std::optional<Target> {
         const fs::path disk = root / "Windows/disk.img", mounted = image.scratch() / "loop";
         auto loop = loop_mount(disk, "16M", mounted, skip);
         if (!loop) return std::nullopt;
         return Target{(mounted / "trace.txt").string(), -1, disk, {}, std::move(*loop)};
     },
     "is a new file in a place the emulation cannot vouch for: the trace's folder lies on ext4 on a loop "
     "device"},
    {"a pseudo-terminal's master",
     [](const Image&, fs::path&, std::string&) -> std::optional<Target> {
         return Target{"/dev/ptmx", -1, {}, {}, {}};
     },
     "is a character device, not a new file, a named pipe or a terminal"},
    {"the null device",
     [](const Image&, fs::path&, std::string&) -> std::optional<Target> {
         return Target{"/dev/null", -1, {}, {}, {}};
     },
     "is a character device, not a new file, a named pipe or a terminal"},
    {"a pseudo-terminal",
     [](const Image&, fs::path&, std::string&) -> std::optional<Target> {
         const auto [master, path] = pseudo_terminal();
         return Target{path, -1, {}, [master] { return drain(master); }, {closing(master)}};
     },
     nullptr},
    {"standard error as a pseudo-terminal",
     [](const Image&, fs::path&, std::string&) -> std::optional<Target> {
         const auto [master, path] = pseudo_terminal();
         const int end = ::open(path.c_str(), O_WRONLY | O_NOCTTY);
         return Target{"-", end, {}, [master] { return drain(master); }, {closing(master), closing(end)}};
     },
     nullptr},
    {"standard error as a file outside",
     [](const Image& image, fs::path&, std::string&) -> std::optional<Target> {
         write_file(image.scratch() / "errors.txt", "before\n");
         const int fd = ::open((image.scratch() / "errors.txt").c_str(), O_WRONLY | O_APPEND);
         return Target{"-", fd, image.scratch() / "errors.txt", {}, {closing(fd)}};
     },
     ""},
    {"standard error as a device file through a second mount of it",
     [](const Image& image, fs::path& root, std::string&) -> std::optional<Target> {
         const fs::path view = image.scratch() / "outside.cab";
         write_file(view, "");
         auto bound = std::make_shared<Mount>((root / kDeviceFile).c_str(), view, nullptr, MS_BIND);
         const int fd = ::open(view.c_str(), O_WRONLY | O_APPEND);
         return Target{"-", fd, root / kDeviceFile, {}, {closing(fd), bound}};
     },
     ""},
    {"standard error as the null device",
     [](const Image&, fs::path&, std::string&) -> std::optional<Target> {
         const int fd = ::open("/dev/null", O_WRONLY);
         return Target{"-", fd, {}, {}, {closing(fd)}};
     },
     ""},
};

// Each target on its own device: a trace that is taken gets every request;
// one that is refused leaves the run undone (exit status 2), the device and
// the file it names whole. A refusal on a standard error that is not taken
// cannot be read there ("" above); the status tells.
TEST(TraceTarget, OnlyANewFileANamedPipeOrATerminalIsTaken)
{
    for (const Program& program : programs())
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.name);
            Image image;
            image.lay(R"(\Windows\Base.cab
                     \Temp\ServicePackOld\a.txt
                     \Temp\ServicePack\SPCleanup.exe [tool])",
                      program.tool);
            fs::path root = image.root();
            std::string skip;
            std::optional<Target> target = c.set_up(image, root, skip);
            if (!target) {
                std::cout << "skipped: " << c.name << ": " << skip << "\n";
                continue;
            }
            const std::string kept_before = target->kept.empty() ? "" : read_file(target->kept);
            const auto device_before = listing(root);
            const std::string device_file = read_file(root / kDeviceFile);
            const fs::path start = host_path(root, R"(\Temp\ServicePack\SPCleanup.exe)");
            const Environment env = {{"CEDEVICE_ROOT", root.string()}, {"CEDEVICE_TRACE", target->trace}};
            const Exit exit = program.runner.empty()
                                  ? run_bounded(start, env, {}, target->error_to)
                                  : run_bounded(program.runner, env, {start.string()}, target->error_to);
            EXPECT_EQ(read_file(root / kDeviceFile), device_file);
            if (!target->kept.empty()) EXPECT_EQ(read_file(target->kept), kept_before);
            if (c.refusal == nullptr) {
                EXPECT_EQ(exit.status, 0) << exit.error;
                const std::string trace = target->read();
                EXPECT_NE(trace.find("FindFirstFileW(\"\\Temp\\ServicePackOld\\*.*\")"), std::string::npos)
                    << trace;
                EXPECT_NE(trace.find("RemoveDirectoryW(\"\\Temp\\ServicePack\") -> TRUE"), std::string::npos)
                    << trace;
                continue;
            }
            EXPECT_EQ(exit.status, 2) << exit.error;
            EXPECT_EQ(listing(root), device_before);
            if (*c.refusal)
                EXPECT_TRUE(
                    exit.error.starts_with(std::string(program.runner.empty() ? "spcleanup" : "cerun") +
                                           ": CEDEVICE_TRACE: " + target->trace + " " + c.refusal))
                    << exit.error;
            EXPECT_FALSE(fs::exists(image.scratch() / "made.txt"));
        }
}

// A relative trace path is taken from the folder the program is started in,
// a bare name and one in a folder below alike.
TEST(TraceTarget, ARelativePathIsTakenFromTheCurrentFolder)
{
    std::vector<std::pair<fs::path, fs::path>> programs = {{kTool, {}}};
#if defined(CERUN_PATH)
    programs.push_back({SPCLEANUP_DEVICE_EXE, CERUN_PATH});
#endif
    for (const auto& [tool, runner] : programs)
        for (const char* trace : {"trace.txt", "below/trace.txt"}) {
            SCOPED_TRACE(std::string(runner.empty() ? "host build" : "cerun") + ": " + trace);
            Image image;
            image.lay(R"(\Temp\ServicePack\SPCleanup.exe [tool])", tool);
            const fs::path here = image.scratch() / "here";
            fs::create_directories(here / "below");
            const fs::path start = host_path(image.root(), R"(\Temp\ServicePack\SPCleanup.exe)");
            const Environment env = {{"CEDEVICE_ROOT", image.root().string()}, {"CEDEVICE_TRACE", trace}};
            const Exit exit =
                runner.empty() ? run(start, env, {}, here) : run(runner, env, {start.string()}, here);
            EXPECT_EQ(exit.status, 0) << exit.error;
            ASSERT_TRUE(fs::is_regular_file(here / trace));
            EXPECT_NE(read_file(here / trace).find("FindFirstFileW("), std::string::npos);
        }
}

}  // namespace
}  // namespace devtest
