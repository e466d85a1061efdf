// The process start-up of the host build: puts the device named by the
// environment in place, calls the tool's entry and returns its result as the
// exit status. The command line is handed to the entry as the platform does,
// and read by nobody.
#include <cstdio>
#include <string>

#include "cehost.h"
#include "text.h"

int main(int argc, char** argv)
{
    std::u16string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command_line += u' ';
        command_line += cehost::to_utf16(argv[i]).value_or(u"");
    }

    try {
        const cehost::DeviceConfig config = cehost::config_from_environment();
        cehost::Session session(config);
        return WinMain(nullptr, nullptr, command_line.data(), 1);
    } catch (const cehost::SetupError& e) {
        std::fprintf(stderr, "spcleanup: %s\n", e.what());
        return 2;
    }
}
