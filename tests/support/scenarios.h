// Whole runs of the tool on device images: the tree before, the registry,
// where the tool starts, and the tree that one run must leave. Every
// implementation of the platform that runs the tool must pass them all.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_image.h"
#include "wine_prefix.h"

namespace devtest {

struct Scenario {
    const char* name;
    const char* before;    // tree text (device_image.h)
    const char* registry;  // .reg file text; nullptr: no registry file
    const char* start;     // device path the tool is started from; "": from outside the device
    const char* after;     // tree text that the run must leave
    // The road (road.h) of the run: what the tree cannot show, such as a
    // deletion that the device refuses anyway. Every scenario of the tables
    // states one; nullptr only in a test's own scenario, which checks its
    // requests itself.
    const char* road = nullptr;
    // Why the device image under cerun cannot meet the scenario, where it
    // cannot; nullptr: it runs there as on the host build.
    const char* not_on_the_device_image = nullptr;
};

std::span<const Scenario> scenarios();
// Images that try to make the run reach beyond its own targets: links, odd
// names, hostile "CabFile" values. Host only: a desktop's path rules differ.
std::span<const Scenario> hostile_scenarios();
// The scenario of either table of that name; a name that no scenario has is
// an error (std::invalid_argument), never another scenario.
const Scenario& scenario(std::string_view name);

// A scenario's .reg text as its file, as registry editors write it.
using rehearse::registry_file;

// What one run of a scenario left.
struct Outcome {
    Exit exit;
    std::string tree;                           // the device after the run
    std::string outside_before, outside_after;  // the folder beside it
    std::string trace;
};

// How a program starts on a device image: by itself (the host build), or
// through a runner that is handed its path (cerun, for the device image).
struct Launcher {
    std::string name;
    fs::path tool;    // the file that [tool] lines copy
    fs::path runner;  // empty: the tool runs by itself
    Environment env;  // added to every run
};

// Starts program, a file inside or outside the device, as the launcher does.
Exit launch(const Launcher& launcher, const fs::path& program, Environment env,
            const std::vector<std::string>& arguments = {}, int error_to = -1);

// The name of the given length in the scenario "names at the edges of the entry paths".
std::string edge_name(size_t length);

// A scenario's name as a test name: "read-only files stay" is ReadOnlyFilesStay.
std::string identifier(const char* name);

// Names a scenario in test output.
inline void PrintTo(const Scenario& s, std::ostream* out)
{
    *out << s.name;
}

}  // namespace devtest
