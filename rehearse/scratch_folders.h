// The scratch folders a rehearsal makes, removed when a signal that a
// terminal or a job runner sends would end it, before it ends as that
// signal says.
#pragma once

#include <filesystem>

namespace rehearse {

namespace fs = std::filesystem;

// From now on, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE (a reader of the
// output gone), SIGALRM, SIGXCPU, SIGUSR1 and SIGUSR2 remove every registered scratch folder, then end the
// program as the signal does; SIGXFSZ is ignored, so that a write past the
// file size limit fails. Called once, before any scratch folder is made.
void remove_scratch_on_signals();

// Returns status, unless a signal's removal has begun: then waits for the
// signal to end the program. main() returns through it.
int ended(int status);

// Makes a new folder rehearse-XXXXXX in folder, registered; empty, with
// errno set, when it cannot be made.
fs::path make_scratch(const fs::path& folder);

// Registers a folder made otherwise (a Wine prefix's).
void register_scratch(const fs::path& folder);

// Removes the folder and forgets it.
void drop_scratch(const fs::path& folder);

// A kept folder being filled, by its open descriptor: a signal's removal
// empties it too, so that no copy is left half made. forget_kept() before
// the descriptor is closed.
void register_kept(int folder);
void forget_kept(int folder);

}  // namespace rehearse
