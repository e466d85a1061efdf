// A throwaway Wine prefix whose C: drive is a device: made by wineboot with
// only C: left, so that nothing outside the prefix can be reached through a
// drive; the registry imported with Wine's own editor; a program started
// with C:\ as the current folder. The prefix and its wineserver go with it.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"

namespace rehearse {

class WinePrefix {
public:
    // Makes the prefix in the temporary folder; throws std::runtime_error
    // when Wine is missing or wineboot fails.
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // The folder that holds the prefix, and whatever its owner puts beside it.
    const fs::path& scratch() const { return scratch_; }
    fs::path drive_c() const { return scratch_ / "prefix" / "drive_c"; }
    // The names that wineboot put in C:, which are the prefix's, not the device's.
    const std::set<std::string>& own_names() const { return own_names_; }

    // Removes the previous record and imports this one (nullptr: none).
    void set_registry(const char* registry);
    // Starts the program at a device path, with C:\ as the current folder;
    // a program outside the device lies on no drive, and does not start.
    Exit start(const std::string& device_path, const Environment& extra,
               const std::vector<std::string>& arguments, int error_to) const;

private:
    // Ends the prefix's wineserver and removes the scratch folder.
    void remove() const;

    fs::path wine_, wineserver_, scratch_;
    Environment env_;
    std::set<std::string> own_names_;
};

// A .reg text as its file: UTF-16LE with a byte-order mark under the
// "Windows Registry Editor Version 5.00" header, as registry editors write
// that format, otherwise as it stands. The text is ASCII.
std::string registry_file(std::string_view text);

}  // namespace rehearse
