// cerun PATH [ARGUMENTS...]: runs the Windows CE ARM executable at PATH,
// which lies inside the device folder, on an emulated ARM processor against
// the emulated device, with the same settings as the host build.
//
// Exit status: the program's own (the low 8 bits of its entry's result);
// 2 when a setting, the image or the command line is refused before anything
// runs; 3 when the program goes wrong while running. Either way cerun writes
// one line starting "cerun: " on standard error, which a program cannot:
// that line tells cerun's 2 or 3 from a program's own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cehost.h"
#include "escaping.h"
#include "exit_status.h"
#include "input.h"
#include "output.h"
#include "process.h"
#include "process_start.h"
#include "runner_settings.h"
#include "settings.h"
#include "text.h"
#include "wait_budget.h"

namespace {

constexpr std::uint64_t kMaxFile = 64u << 20;

// The program's bytes, opened as every input is (input.h): a named pipe, a
// folder or a device is refused before anything is read from it.
// They are opened and read within the process's one budget of waiting
// (wait_budget.h), as a file system that a daemon or a network serves may
// never answer.
std::vector<std::uint8_t> read_image(const std::string& file)
{
    const std::string path = cehost::printable(file);
    return cehost::within_budget(path, [file, path]() {
        std::string why;
        const auto input = cehost::open_input(file, cehost::Links::follow, why);
        if (!input) throw cehost::SetupError(path + ": " + why);
        if (static_cast<std::uint64_t>(input->st.st_size) > kMaxFile)
            throw cehost::SetupError(path + ": is larger than any device executable (64 MiB)");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(input->st.st_size));
        const auto got = cehost::read_whole(input->fd.get(), std::as_writable_bytes(std::span(bytes)));
        if (got != bytes.size())
            throw cehost::SetupError(path + ": cannot be read: " + std::strerror(got ? EIO : errno));
        return bytes;
    });
}

// What the command line asks before any program runs: --help, --version, a
// refusal (an option, no program, an argument that is not text); nullopt
// when it names a program to run.
std::optional<int> answered_before_running(int argc, char** argv, int at, std::string_view first)
{
    using cehost::Executable;
    namespace status = cehost::exit_status;
    if (first == "--help") {
        std::fputs(cehost::usage(Executable::cerun, cerun::known_settings()).c_str(), stdout);
        return status::answered;
    }
    if (first == "--version") {
        std::fputs((cehost::version_line(Executable::cerun) + '\n').c_str(), stdout);
        return status::answered;
    }
    if (at == 1 && first.size() > 1 && first.front() == '-')
        return cehost::refuse(Executable::cerun, cerun::known_settings(),
                              cehost::SetupError(cehost::printable(first) +
                                                 " is not an option: cerun takes --help, --version, "
                                                 "or the program's PATH (after -- where it starts with -)"));
    if (argc <= at)
        return cehost::refuse(Executable::cerun, cerun::known_settings(),
                              cehost::UsageNeeded("no program named"));
    // A command line is text: an argument that is not would reach the program as another.
    for (int i = at + 1; i < argc; ++i)
        if (!cehost::to_utf16(argv[i]))
            return cehost::refuse(
                Executable::cerun, cerun::known_settings(),
                cehost::SetupError("argument " + std::to_string(i - at) + ", " + cehost::printable(argv[i]) +
                                   ", is not UTF-8 text, which a command line holds"));
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    using cehost::Executable;
    namespace status = cehost::exit_status;
    // The first argument is --help, --version, any other option (refused, so
    // that no option is ever opened as a program), or the program's PATH;
    // -- before PATH lets a PATH start with a dash.
    const std::string_view first = argc >= 2 ? argv[1] : "";
    const int at = first == "--" ? 2 : 1;
    const std::u16string command_line = cehost::start_process(argc, argv, at + 1);
    if (const auto answer = answered_before_running(argc, argv, at, first)) return *answer;
    const std::string path = argv[at];
    const std::string name = cehost::printable(path.substr(path.rfind('/') + 1));
    // The session outlives the handlers, so that a fault's line comes before
    // what the session says as it ends.
    std::optional<cehost::Session> session;
    try {
        // Everything that can refuse the program comes before the session,
        // which opens the device and empties or creates the trace.
        cehost::DeviceConfig device = cehost::config_from_environment(cerun::known_settings());
        const cerun::Options options = cerun::options_from_environment();
        peimage::PeImage image;
        try {
            image = peimage::read_pe(read_image(path), cehost::printable);
        } catch (const peimage::ImageError& e) {
            throw peimage::ImageError(name + ": " + e.what());
        }
        // On the heap: the process's tables are larger than the small stack
        // that start-up runs within.
        const auto process = std::make_unique<cerun::Process>(image, name, options);
        process->check_command_line(command_line);
        device.program = path;
        device.program_needs_device_path = true;
        session.emplace(device);
        return static_cast<int>(process->run(command_line) & 0xFF);
    } catch (const cehost::SetupError& e) {
        return cehost::refuse(Executable::cerun, cerun::known_settings(), e);
    } catch (const peimage::ImageError& e) {
        cehost::message(std::string("cerun: ") + e.what());
        return status::refused;
    } catch (const cerun::Fault& e) {
        cehost::message(std::string("cerun: ") + e.what());
        return status::fault;
    } catch (const std::bad_alloc&) {
        cehost::message("cerun: " + name + ": the host ran out of memory");
        return session ? status::fault : status::refused;
    }
}
