// Putting a device in place: its folder, its registry, its trace and the
// running program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cehost.h"
#include "device.h"
#include "paths.h"
#include "text.h"

namespace cehost {

namespace {

std::unique_ptr<Device> g_device;

std::string real_path(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool inside(const std::string& path, const std::string& folder)
{
    if (folder.empty()) return false;
    return path == folder || path.starts_with(folder == "/" ? folder : folder + "/");
}

// The running program's identity, and its device path when its file lies
// inside the device folder under names the device can hold. A device path
// longer than the device takes is refused: no device program starts there.
Program examine_program(const std::string& root, const std::string& program_file)
{
    Program program;
    struct stat st;
    if (::stat(program_file.c_str(), &st) != 0) return program;
    program.known = true;
    program.dev = st.st_dev;
    program.ino = st.st_ino;

    const std::string real_root = real_path(root);
    const std::string real_program = real_path(program_file);
    if (real_root.empty() || real_program.empty()) return program;
    const std::string prefix = real_root == "/" ? "/" : real_root + "/";
    if (!real_program.starts_with(prefix)) return program;
    const auto inner = to_utf16(real_program.substr(prefix.size()));
    if (!inner) return program;
    std::u16string device_path;
    for (size_t start = 0; start <= inner->size();) {
        const size_t end = std::min(inner->find(u'/', start), inner->size());
        const std::u16string_view name = std::u16string_view(*inner).substr(start, end - start);
        if (!is_device_name(name)) return program;  // no device path reaches it
        device_path += u'\\';
        device_path += name;
        start = end + 1;
    }
    if (device_path.size() > kMaxPathLength)
        throw SetupError("the program's device path is " + std::to_string(device_path.size()) +
                         " characters long; the device takes at most " + std::to_string(kMaxPathLength));
    program.device_path = std::move(device_path);
    program.inside = true;
    return program;
}

// A request number: decimal digits, at least 1.
std::uint64_t request_number(std::string_view text, const char* setting)
{
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n == 0)
        throw SetupError(std::string(setting) + ": \"" + std::string(text) +
                         "\" is not a request number (1, 2, 3 ...)");
    return n;
}

Faults fault_plan(const DeviceConfig& config)
{
    Faults faults;
    if (config.fail == "all") {
        faults.fail_all = true;
    } else if (!config.fail.empty()) {
        std::string_view rest = config.fail;
        while (true) {
            const size_t comma = rest.find(',');
            faults.fail.insert(request_number(rest.substr(0, comma), "CEDEVICE_FAIL"));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (!config.power_loss.empty())
        faults.power_loss_after = request_number(config.power_loss, "CEDEVICE_POWER_LOSS");
    return faults;
}

// Opens the trace. It must stay apart from the device: a trace inside the
// device folder (however the path is spelled or linked), one that is the
// registry file, or a file with other names (one of which may be inside) is
// refused, and nothing is created or emptied then.
Trace open_trace(const std::string& target, const std::string& real_root, const std::string& registry_file)
{
    if (target.empty()) return {};
    if (target == "-") return Trace::to_standard_error();
    const auto refuse = [&](const std::string& why) -> Trace {
        throw SetupError("CEDEVICE_TRACE: " + target + " " + why);
    };
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string real_folder = real_path(folder), real_target = real_path(target);
    if ((!real_folder.empty() && inside(real_folder, real_root)) ||
        (!real_target.empty() && inside(real_target, real_root)))
        return refuse("lies inside the device folder");

    // A new file lies in the folder just checked; O_EXCL follows no link, so
    // a dangling link creates nothing. An existing file is examined first
    // and emptied only once it passes.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd && errno == ENOENT)
        fd.reset(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return refuse(std::string("cannot be opened: ") + std::strerror(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return refuse(std::string("cannot be examined: ") + std::strerror(errno));
    const std::string real = real_path("/proc/self/fd/" + std::to_string(fd.get()));
    std::string why;
    struct stat reg;
    if (!real.empty() && inside(real, real_root))
        why = "lies inside the device folder";
    else if (!registry_file.empty() && ::stat(registry_file.c_str(), &reg) == 0 && reg.st_dev == st.st_dev &&
             reg.st_ino == st.st_ino)
        why = "is the registry file";
    else if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        why = "has other names (hard links), which may lie inside the device folder";
    if (!why.empty()) return refuse(why);
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0)
        return refuse(std::string("cannot be emptied: ") + std::strerror(errno));
    return Trace(std::move(fd));
}

}  // namespace

DeviceConfig config_from_environment()
{
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    DeviceConfig config;
    config.root = env("CEDEVICE_ROOT");
    config.registry_file = env("CEDEVICE_REGISTRY");
    config.trace_file = env("CEDEVICE_TRACE");
    config.fail = env("CEDEVICE_FAIL");
    config.power_loss = env("CEDEVICE_POWER_LOSS");
    const std::string shortcuts = env("CEDEVICE_SHORTCUTS");
    if (!shortcuts.empty() && shortcuts != "on" && shortcuts != "off")
        throw SetupError("CEDEVICE_SHORTCUTS: \"" + shortcuts + "\" is not on or off");
    config.shortcuts = shortcuts != "off";
    return config;
}

Device* current_device()
{
    return g_device.get();
}

Session::Session(const DeviceConfig& config)
{
    if (g_device) throw SetupError("a device session is already open");
    if (config.root.empty())
        throw SetupError("CEDEVICE_ROOT is not set: name the host folder that is the device's root");
    auto device = std::make_unique<Device>();
    device->faults = fault_plan(config);
    device->root.reset(::open(config.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!device->root)
        throw SetupError("CEDEVICE_ROOT: " + config.root + " is not a folder: " + std::strerror(errno));
    device->shortcuts = config.shortcuts;
    device->registry = Registry::load(config.registry_file);
    device->program =
        examine_program(config.root, config.program.empty() ? "/proc/self/exe" : config.program);
    device->trace = open_trace(config.trace_file, real_path(config.root), config.registry_file);
    // A trace whose reader has gone must not end the process: its writes
    // fail instead, and tracing stops.
    if (device->trace.enabled()) ::signal(SIGPIPE, SIG_IGN);
    g_device = std::move(device);
}

Session::~Session()
{
    g_device.reset();
}

}  // namespace cehost
