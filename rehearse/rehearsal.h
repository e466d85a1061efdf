// One device rehearsed: a scratch copy of its folder, the tool placed at
// \Temp\ServicePack\SPCleanup.exe as the installation starts it, and runs of
// the tool there on the host build, the device image under cerun or the
// Windows build under Wine.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kept_folder.h"
#include "listing.h"
#include "program_run.h"
#include "requests.h"
#include "tree_copy.h"

namespace rehearse {

enum class Runner { host, cerun, wine };

// The programs a rehearsal starts, as the build made them; an empty path:
// not built in this configuration.
struct Programs {
    fs::path host_build, device_image, cerun, windows_build;
};

class WinePrefix;

struct Plan {
    Programs programs;
    Runner runner = Runner::host;
    std::string cpu;    // cerun's processor model; empty: cerun's default
    fs::path device;    // absolute
    fs::path registry;  // absolute; empty: no registry
    std::string fail;   // CEDEVICE_FAIL; empty: none
};

// What a runner needs that is not built, as one line; empty when all is there.
std::string missing_for(const Plan& plan);
const char* runner_name(Runner runner);

// The device path where the installation starts the tool.
inline constexpr const char* kStartPath = "\\Temp\\ServicePack\\SPCleanup.exe";

class Rehearsal {
public:
    // Copies the device and places the tool; throws Refusal when the copy
    // cannot be made or the tool cannot be placed, or when the scratch
    // folder or the folder keep (a kept folder's identity) lies inside the
    // device.
    explicit Rehearsal(const Plan& plan, std::optional<FileId> keep = std::nullopt);
    ~Rehearsal();
    Rehearsal(const Rehearsal&) = delete;
    Rehearsal& operator=(const Rehearsal&) = delete;

    fs::path root() const;
    std::vector<Entry> listing() const { return list_device(root()); }
    // Whether the staging folder had to be made.
    bool made_staging() const { return made_staging_; }
    // Starts the tool from wherever its executable now lies, with the
    // plan's settings and extra ones.
    Exit run(const Environment& extra = {});
    // The requests of the last run; nullopt for a runner that keeps no trace.
    std::optional<std::vector<Request>> requests() const;
    // Where the tool's executable lies now, below the device folder (host
    // path); nullopt when it lies nowhere there.
    std::optional<std::string> tool_path() const;
    // Copies the device as it now is into the open folder to, an empty one:
    // permission bits and times as the run left them, and under Wine only
    // the device's entries, not the prefix's own; the tool's executable
    // through tool, when given. shown: to's path, for a refusal.
    void keep(int to, const fs::path& shown, KeptTool* tool = nullptr) const;

private:
    // The steps of the constructor: the folder the device is copied into
    // (returning the scratch folder's identity, which the copy never
    // enters), the copy, and the tool placed.
    FileId lay_root();
    void copy_in(int from, const std::string& device, const FileId& scratch, std::optional<FileId> keep);
    void place_tool();

    Plan plan_;
    fs::path scratch_, wine_scratch_;
    std::set<FileId> prefix_own_;  // under Wine, the prefix's entries that are not the device's
    std::unique_ptr<WinePrefix> wine_;
    ino_t tool_inode_ = 0;
    dev_t tool_dev_ = 0;
    bool made_staging_ = false;
};

}  // namespace rehearse
