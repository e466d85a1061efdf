// Putting a device in place: its folder, its registry, its trace and the
// running program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cehost.h"
#include "device.h"
#include "text.h"

namespace cehost {

namespace {

std::unique_ptr<Device> g_device;

std::string real_path(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The running program's identity, and its device path when its file lies
// inside the device folder.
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
    program.device_path = u"\\" + *inner;
    for (auto& c : program.device_path)
        if (c == u'/') c = u'\\';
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

}  // namespace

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
    device->registry = Registry::load(config.registry_file);
    device->trace = Trace(config.trace_file);
    device->program =
        examine_program(config.root, config.program.empty() ? "/proc/self/exe" : config.program);
    g_device = std::move(device);
}

Session::~Session()
{
    g_device.reset();
}

}  // namespace cehost
