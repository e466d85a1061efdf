#include "process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "exit_status.h"
#include "output.h"
#include "text.h"

namespace cehost {

namespace {

constexpr size_t kWidth = 78;
constexpr std::string_view kIndent = "      ";

std::string_view name_of(Executable program)
{
    return program == Executable::cerun ? "cerun" : "spcleanup";
}

// Text as lines of at most kWidth columns, each starting with kIndent.
std::string wrapped(std::string_view text)
{
    std::string out, line;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        if (!line.empty() && kIndent.size() + line.size() + 1 + word.size() > kWidth) {
            out += std::string(kIndent) + line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    if (!line.empty()) out += std::string(kIndent) + line + '\n';
    return out;
}

std::string settings_part(const std::vector<SettingText>& settings)
{
    std::string out;
    for (const SettingText& setting : settings)
        out += "  " + std::string(setting.name) + '\n' + wrapped(setting.description);
    return out;
}

std::string status_line(int status, std::string_view meaning)
{
    return "  " + std::to_string(status) + '\n' + wrapped(meaning);
}

}  // namespace

std::u16string start_process(int argc, char** argv, int first)
{
    // Descriptors 0 to 2 that were handed closed are taken by /dev/null
    // first, so that nothing the run opens becomes standard error.
    for (int fd = 0; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) ::close(null);  // a lower one was free after all
        }
    // No signal that a write or a read can raise stops or ends the run: a
    // reader that has gone (SIGPIPE), a file past the process's size limit
    // (SIGXFSZ), a terminal that the run reaches as a background job
    // (SIGTTOU, SIGTTIN). Ignored, each makes its write or read fail (or, on
    // a terminal whose stop on output applies to background jobs, simply
    // go through), which the outputs tell as they tell any failed write.
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN}) ::signal(signal, SIG_IGN);
    std::u16string command_line;
    for (int i = first; i < argc; ++i) {
        if (i > first) command_line += u' ';
        command_line += to_utf16(argv[i]).value_or(u"");
    }
    return command_line;
}

std::string version_line(Executable program)
{
    return std::string(name_of(program)) + " " SPCLEANUP_VERSION;
}

std::string usage(Executable program, const KnownSettings& known)
{
    const bool cerun = program == Executable::cerun;
    std::string out = version_line(program) + '\n';
    if (cerun)
        out +=
            "usage: CEDEVICE_ROOT=FOLDER [SETTING=VALUE...] cerun [--] PATH [ARGUMENTS...]\n"
            "       cerun --help | --version\n"
            "Runs the Windows CE ARM executable at PATH, which lies inside the device folder, on an\n"
            "emulated ARM processor against the emulated device; the ARGUMENTS are its command line.\n";
    else
        out +=
            "usage: CEDEVICE_ROOT=FOLDER [SETTING=VALUE...] FOLDER/Temp/ServicePack/SPCleanup.exe\n"
            "The tool on the emulated device that FOLDER holds, started from where this build is\n"
            "placed inside it (the installation starts the tool from \\Temp\\ServicePack). It reads\n"
            "no arguments.\n";
    out += "\nSettings, from the environment (an empty one is unset):\n" + settings_part(known.device);
    out += "Settings of cerun alone:\n" + settings_part(known.runner);
    out += "\nExit status:\n";
    out += status_line(exit_status::answered,
                       cerun ? "the program's own result, the low 8 bits of what its entry returns; "
                               "--help and --version"
                             : "the tool's own result, which is always 0");
    out += status_line(exit_status::refused,
                       "a setting, the program or its command line refused before anything ran");
    out += status_line(exit_status::fault, cerun ? "the program went wrong while it ran"
                                                 : "the host ran out "
                                                   "of memory");
    out += status_line(exit_status::power_cut, "the power cut that CEDEVICE_POWER_LOSS asked for");
    return out;
}

int refuse(Executable program, const KnownSettings& known, const SetupError& error)
{
    std::string message = std::string(name_of(program)) + ": " + error.what() + '\n';
    if (dynamic_cast<const UsageNeeded*>(&error) != nullptr) message += '\n' + usage(program, known);
    cehost::message(message);
    return exit_status::refused;
}

}  // namespace cehost
