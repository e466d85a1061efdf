// cerun PATH [ARGUMENTS...]: runs the Windows CE ARM executable at PATH,
// which lies inside the device folder, on an emulated ARM processor against
// the emulated device, with the same settings as the host build.
//
// Exit status: the program's own (the low 8 bits of its entry's result);
// 2 when a setting, the image or the command line is refused before anything
// runs; 3 when the program goes wrong while running. Either way cerun writes
// one line starting "cerun: " on standard error, which a program cannot:
// that line tells cerun's 2 or 3 from a program's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cehost.h"
#include "device.h"
#include "fd.h"
#include "process.h"
#include "text.h"

namespace {

constexpr std::uint64_t kDefaultBudget = 1'000'000'000;
constexpr std::uint64_t kDefaultRunBudget = 10'000'000'000;
constexpr std::uint64_t kMaxFile = 64u << 20;

std::vector<std::uint8_t> read_image(const std::string& file)
{
    const std::string path = cerun::printable(file);
    cehost::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0)
        throw cehost::SetupError(path + ": cannot be read: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw cehost::SetupError(path + ": is not a file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFile)
        throw cehost::SetupError(path + ": is larger than any device executable (64 MiB)");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw cehost::SetupError(path + ": cannot be read: " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

cerun::Options options_from_environment()
{
    cerun::Options options;
    if (const char* cpu = std::getenv("CERUN_CPU"); cpu && *cpu) {
        const auto named = cerun::cpu_named(cpu);
        if (!named)
            throw cehost::SetupError(std::string("CERUN_CPU: \"") + cpu +
                                     "\" is not ti925t, pxa255 or pxa270");
        options.cpu = *named;
    }
    if (const char* alignment = std::getenv("CERUN_ALIGNMENT"); alignment && *alignment) {
        if (std::string_view(alignment) != "check" && std::string_view(alignment) != "off")
            throw cehost::SetupError(std::string("CERUN_ALIGNMENT: \"") + alignment +
                                     "\" is not check or off");
        options.check_alignment = std::string_view(alignment) == "check";
    }
    const auto count = [](const char* setting, std::uint64_t fallback) {
        std::uint64_t value = fallback;
        if (const char* budget = std::getenv(setting); budget && *budget) {
            const std::string_view text(budget);
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || value == 0)
                throw cehost::SetupError(std::string(setting) + ": \"" + std::string(text) +
                                         "\" is not a number of instructions");
        }
        return value;
    };
    options.instruction_budget = count("CERUN_INSTRUCTIONS", kDefaultBudget);
    options.run_instructions = count("CERUN_RUN_INSTRUCTIONS", kDefaultRunBudget);
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "cerun: usage: cerun PATH [ARGUMENTS...]\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string name = cerun::printable(path.substr(path.rfind('/') + 1));
    std::u16string command_line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command_line += u' ';
        command_line += cehost::to_utf16(argv[i]).value_or(u"");
    }
    bool running = false;
    try {
        cehost::DeviceConfig config = cehost::config_from_environment();
        config.program = path;
        const cerun::Options options = options_from_environment();
        cehost::Session session(config);
        std::vector<std::uint8_t> bytes = read_image(path);
        if (!cehost::current_device()->program.inside)
            throw cehost::SetupError(
                cerun::printable(path) +
                ": has no device path: it lies outside the device folder, or under a name "
                "that no device name can be");
        cerun::PeImage image;
        try {
            image = cerun::read_pe(std::move(bytes));
        } catch (const cerun::ImageError& e) {
            throw cerun::ImageError(name + ": " + e.what());
        }
        cerun::Process process(image, name, options);
        running = true;
        return static_cast<int>(process.run(command_line) & 0xFF);
    } catch (const cehost::SetupError& e) {
        std::fprintf(stderr, "cerun: %s\n", e.what());
        return 2;
    } catch (const cerun::ImageError& e) {
        std::fprintf(stderr, "cerun: %s\n", e.what());
        return 2;
    } catch (const cerun::Fault& e) {
        std::fprintf(stderr, "cerun: %s\n", e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cerun: %s: %s\n", name.c_str(), e.what());
        return running ? 3 : 2;
    }
}
