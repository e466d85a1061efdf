// --keep's folder: made at the start, only where it lies outside every folder
// the rehearsal is given, and filled through its descriptor at the end, so
// that nothing put at its name meanwhile (a link to the device) is written
// through.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fd.h"
#include "tree_copy.h"

namespace rehearse {

namespace fs = std::filesystem;

class KeptFolder {
public:
    // Makes folder (absolute); a Refusal in one line when it exists, its
    // parent is no folder, or it would lie inside one of given, by the
    // kernel's identity of the folders and mounts, whatever path names them.
    // A trailing separator names the same folder.
    KeptFolder(const fs::path& named, const std::vector<fs::path>& given);
    // Removes it again, and what it holds, unless it was filled.
    ~KeptFolder();
    KeptFolder(const KeptFolder&) = delete;
    KeptFolder& operator=(const KeptFolder&) = delete;

    int fd() const { return fd_.get(); }
    FileId id() const { return id_; }
    const fs::path& path() const { return path_; }
    // The folder name made inside, opened; empty with errno set when it cannot be made.
    cehost::UniqueFd make(const std::string& name) const;
    // It holds what it was made for, and stays; until then a signal that
    // ends the rehearsal empties it.
    void filled();

private:
    fs::path path_;
    cehost::UniqueFd parent_, fd_;
    FileId id_;
    bool filled_ = false;
};

// The tool's executable kept once for the devices of a fleet: each kept
// device holds a hard link to the first copy kept, of the same bytes and
// permission bits (and so that copy's times), so that n kept devices store
// it once, not n times.
class KeptTool {
public:
    // Places the file in (st: its fstat) at (folder, name): a link to the
    // first copy, or the first copy; false where neither can be (other
    // permission bits than the first's, a link count at its bound).
    bool place(int in, const struct stat& st, int folder, const char* name);

private:
    std::mutex lock_;
    cehost::UniqueFd first_;
    mode_t mode_ = 0;
};

}  // namespace rehearse
