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
#include <new>

#include "cehost.h"
#include "device.h"
#include "escaping.h"
#include "file_systems.h"
#include "mounts.h"
#include "open_output.h"
#include "output.h"
#include "paths.h"
#include "settings.h"
#include "text.h"
#include "trace.h"
#include "wait_budget.h"

namespace cehost {

namespace {

std::unique_ptr<Device> g_device;

// The running program's identity, and its device path when its file lies
// inside the device folder under names the device can hold. Its folder is
// placed against the device folder as the trace's is (place_of), by identity
// and not by the paths given, so that a second mount of the device folder
// reaches the same program. A device path longer than the device takes is
// refused: no device program starts there.
Program examine_program(const Folder& root, const std::string& program_file)
{
    Program program;
    const UniqueFd file(::open(program_file.c_str(), O_PATH | O_CLOEXEC));
    struct stat st;
    if (!file || ::fstat(file.get(), &st) != 0) return program;
    program.known = true;
    program.dev = st.st_dev;
    program.ino = st.st_ino;

    std::string file_name;
    const UniqueFd folder = folder_of(file.get(), &file_name);
    if (!folder) return program;
    const Place place = place_of(folder.get(), ".", root);
    if (place.where != Place::inside) return program;
    const auto inner = to_utf16(place.below.empty() ? file_name : place.below + "/" + file_name);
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

// The parts of the fault plan past the requests a run made, as the settings
// that asked for them ("CEDEVICE_FAIL=20,30 CEDEVICE_POWER_LOSS=999"); empty
// when the run reached them all.
std::string unreached_faults(const Faults& faults, std::uint64_t requests)
{
    std::string fail;
    for (auto n = faults.fail.upper_bound(requests); n != faults.fail.end(); ++n)
        fail += (fail.empty() ? "" : ",") + std::to_string(*n);
    std::string out;
    if (!fail.empty()) out = "CEDEVICE_FAIL=" + fail;
    if (faults.power_loss_after > requests)
        out += (out.empty() ? "" : " ") + std::string("CEDEVICE_POWER_LOSS=") +
               std::to_string(faults.power_loss_after);
    return out;
}

// Opens the trace, by the one way of opening an output (open_output.h): a new
// file outside the device folder, a named pipe or a terminal.
Trace open_trace(const std::string& target, const Folder& root)
{
    if (target.empty()) return {};
    std::string why;
    auto opened = open_output(target, root, why);
    if (!opened) throw SetupError("CEDEVICE_TRACE: " + printable(target) + " " + why);
    if (target == "-") return Trace::to_standard_error();
    return Trace(std::move(opened->fd));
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
        throw UsageNeeded("CEDEVICE_ROOT is not set: name the host folder that is the device's root");
    auto device = std::make_unique<Device>();
    device->faults = config.faults;
    // Every setting's path is opened and examined within the process's one
    // budget of waiting (wait_budget.h): a file system that a daemon or a
    // network serves may never answer. A device folder there is refused, as
    // each request would wait on it again.
    const std::string shown_root = "CEDEVICE_ROOT: " + printable(config.root);
    struct Root {
        UniqueFd fd;
        struct stat st {};
        FileSystem fs;
    };
    Root opened = within_budget(shown_root, [path = config.root]() {
        Root root;
        root.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
        if (!root.fd || ::fstat(root.fd.get(), &root.st) != 0)
            throw SetupError("CEDEVICE_ROOT: " + printable(path) +
                             " is not a folder: " + std::strerror(errno));
        root.fs = file_system_of(root.fd.get());
        return root;
    });
    if (opened.fs.served)
        throw SetupError(shown_root + " lies on " + opened.fs.name +
                         ", which a daemon or a network serves and which may never answer a request: "
                         "copy the device to a local folder");
    device->root = std::move(opened.fd);
    const struct stat root = opened.st;
    device->root_dev = root.st_dev;
    device->shortcuts = config.shortcuts;
    struct stat registry {};
    device->registry = Registry::load(config.registry_file, &registry);
    const std::string program_file = config.program.empty() ? "/proc/self/exe" : config.program;
    // The helpers hold a descriptor of the device folder of their own.
    const auto own_root = [&] { return UniqueFd(::fcntl(device->root.get(), F_DUPFD_CLOEXEC, 3)); };
    device->program = within_budget(printable(program_file), [root_fd = own_root(), root, program_file]() {
        return examine_program(Folder{root_fd.get(), root}, program_file);
    });
    if (config.program_needs_device_path && !device->program.inside)
        throw SetupError(printable(program_file) +
                         ": has no device path: it lies outside the device folder, or under a name "
                         "that no device name can be");
    device->trace = within_budget("CEDEVICE_TRACE: " + printable(config.trace_file),
                                  [root_fd = own_root(), root, target = config.trace_file]() {
                                      return open_trace(target, Folder{root_fd.get(), root});
                                  });
    device->trace_format = config.trace_format;
    // A trace whose reader has gone must not end the process: its writes
    // fail instead, and tracing stops.
    if (device->trace.enabled()) ::signal(SIGPIPE, SIG_IGN);
    g_device = std::move(device);
}

Session::~Session()
{
    const std::unique_ptr<Device> device = std::move(g_device);
    try {
        const std::string unreached = unreached_faults(device->faults, device->requests);
        if (!unreached.empty())
            message(unreached + ": never reached; the run made " + std::to_string(device->requests) +
                    " requests\n");
    } catch (const std::bad_alloc&) {
        message("CEDEVICE_FAIL, CEDEVICE_POWER_LOSS: not enough memory to tell the unreached ones\n");
    }
}

}  // namespace cehost
