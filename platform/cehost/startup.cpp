// The process start-up of the host build: puts the device named by the
// environment in place, calls the tool's entry and returns its result as the
// exit status. The command line is handed to the entry as the platform does,
// and read by nobody.
#include <memory>
#include <new>
#include <string>

#include "cehost.h"
#include "exit_status.h"
#include "output.h"
#include "process_start.h"
#include "runner_settings.h"
#include "settings.h"

int main(int argc, char** argv)
{
    using cehost::Executable;
    std::u16string command_line = cehost::start_process(argc, argv, 1);

    std::unique_ptr<cehost::Session> session;
    try {
        session = std::make_unique<cehost::Session>(cehost::config_from_environment(cerun::known_settings()));
    } catch (const cehost::SetupError& e) {
        return cehost::refuse(Executable::host_build, cerun::known_settings(), e);
    } catch (const std::bad_alloc&) {
        cehost::message("spcleanup: not enough memory to put the device in place");
        return cehost::exit_status::refused;
    }
    try {
        return WinMain(nullptr, nullptr, command_line.data(), 1);
    } catch (const std::bad_alloc&) {
        // The platform's requests need little memory of their own; a host
        // that cannot give it ends the run where it stands, as a fault.
        cehost::message("spcleanup: the host ran out of memory during the run");
        return cehost::exit_status::fault;
    }
}
