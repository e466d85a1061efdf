// What one run did to a device, counted: files deleted, folders created and
// removed, bytes freed, what became of the old folder, the executable, the
// staging folder and the package (with its reason in words), and every
// entry of the device that the run could not see.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "listing.h"
#include "requests.h"

namespace rehearse {

// What became of the package that CabFile names.
struct PackageFate {
    bool deleted = false;
    // deleted, not-looked-up, no-record, no-value, not-examined, not-there,
    // read-only, not-deleted, deletion-failed (docs/rehearsal-json.md)
    std::string reason;
    std::string words;                   // the reason in words, names escaped
    std::optional<std::u16string> file;  // the path CabFile gave, where it was read
    std::optional<unsigned long> error;  // the error of the request that decided it, where one failed
};

// An entry of the device that no request can reach.
struct Unseen {
    std::string path;  // host bytes below the device folder, '/'-separated
    bool folder = false;
    std::string why;
};

struct Summary {
    size_t files_deleted = 0, folders_created = 0, folders_removed = 0;
    unsigned long long bytes_freed = 0;
    size_t old_files_emptied = 0;        // deleted from \Temp\ServicePackOld by the run's requests
    size_t old_files_kept = 0;           // files left there, the parked executable aside
    bool parked = false;                 // the executable lies at \Temp\ServicePackOld\PatchUnInstall.exe
    std::optional<std::string> tool_at;  // where it lies (host path below the device); nullopt: nowhere
    bool staging_removed = false;
    std::string staging_error;  // the removal's error, where the staging folder stayed and it failed
    PackageFate package;
    std::vector<Unseen> unseen;
};

// The summary of a run from the device before and after it, its requests
// and where its executable now lies.
Summary summarize(const std::vector<Entry>& before, const std::vector<Entry>& after,
                  const std::vector<Request>& requests, const std::optional<std::string>& tool_at);

// The entries of a device listing that no request can reach, with why; an
// entry below such a folder is not listed again.
std::vector<Unseen> unseen_entries(const std::vector<Entry>& listing);

std::string text_summary(const Summary& s);
nlohmann::json json_summary(const Summary& s);
nlohmann::json json_package(const PackageFate& p);

}  // namespace rehearse
