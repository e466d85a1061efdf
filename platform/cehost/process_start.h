// What the host build and cerun do alike as processes: their start, their
// usage and how they answer a refused setting.
#pragma once

#include <string>

#include "cehost.h"
#include "settings.h"

namespace cehost {

enum class Executable { host_build, cerun };

// The start of either program's process, before anything is opened:
// descriptors 0 to 2 that were handed closed are filled with /dev/null, so
// that no file the run opens becomes one of them; SIGPIPE, SIGXFSZ, SIGTTOU
// and SIGTTIN are ignored, so that no write or read stops or ends the
// process (it fails instead, and the exit status still tells). Answers the command line for the program's
// entry, as the platform hands it: the arguments from argv[first] on, joined by one space (an argument that
// is not UTF-8 adds nothing).
std::u16string start_process(int argc, char** argv, int first);

// "NAME VERSION", the version being the project's (CMakeLists.txt).
std::string version_line(Executable program);
// The version line, how the program is started, every setting known with
// its meaning, and the exit statuses.
std::string usage(Executable program, const KnownSettings& known);

// Writes the refusal as "NAME: what" on standard error, followed by the
// usage for UsageNeeded; answers exit_status::refused.
int refuse(Executable program, const KnownSettings& known, const SetupError& error);

}  // namespace cehost
