/*
 * Builds a private Wine installation in a fresh temporary folder, loads registry text into it and
 * starts programs from its C: drive. The constructor finds the two Wine programs, fills one
 * environment list and boots the prefix; later calls hand that same list to run, so that they
 * reach the same prefix and wineserver. set_registry leaves its text as a file on the drive and
 * has regedit import it, while start turns a device path into a C: path. Teardown ends the
 * wineserver before it deletes the folder.
 */
#include "wine_prefix.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "host_files.h"

namespace rehearse {

namespace {

// Tries a name in each folder before it goes on to the next name, so wineserver in a late folder
// wins over wineserver64 in an early one. An empty path means that none was found.
fs::path find_program(std::initializer_list<const char*> names)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/lib/wine";
    for (const char* name : names)
        for (size_t start = 0; start <= dirs.size();) {
            // After the last colon find gives npos, cut here to the length, so the last folder is
            // taken whole and start then passes the end.
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    return {};
}

}  // namespace

WinePrefix::WinePrefix()
{
    wine_ = find_program({"wine"});
    wineserver_ = find_program({"wineserver", "wineserver64"});
    if (wine_.empty() || wineserver_.empty())
        throw std::runtime_error("Wine is not installed: apt-get install wine wine64");
    std::string pattern = (fs::temp_directory_path() / "spcleanup-wine-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    env_ = {{"WINEPREFIX", (scratch_ / "prefix").string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"HOME", scratch_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"LC_ALL", "C.UTF-8"}};
    const Exit boot = run(wine_, env_, {"wineboot", "-i"});
    // Waits for the wineserver to end, so that the prefix is written out before its drive is
    // looked at.
    run(wineserver_, env_, {"-w"});
    if (boot.status != 0 || !fs::is_directory(drive_c())) {
        // A constructor that throws gets no destructor call, so the server and the folder are
        // cleared here.
        remove();
        throw std::runtime_error("wineboot failed: " + boot.error);
    }
    for (const auto& device : fs::directory_iterator(scratch_ / "prefix" / "dosdevices"))
        if (device.path().filename() != "c:") fs::remove(device.path());
    for (const auto& entry : fs::directory_iterator(drive_c()))
        own_names_.insert(entry.path().filename().string());
}

WinePrefix::~WinePrefix()
{
    remove();
}

void WinePrefix::remove() const
{
    run(wineserver_, env_, {"-k"});
    make_writable(scratch_);
    std::error_code ec;
    // The error_code form reports a failed deletion without throwing, as the destructor comes
    // through here.
    fs::remove_all(scratch_, ec);
}

void WinePrefix::set_registry(const char* registry)
{
    std::string_view body = registry ? registry : "";
    std::string header = "REGEDIT4";
    // The text's own header line is taken off because the deletion of the old key has to stand
    // between header and body.
    if (const auto end = body.find('\n'); end != std::string_view::npos && body.starts_with("REGEDIT4")) {
        body.remove_prefix(end + 1);
    } else if (end != std::string_view::npos && body.starts_with("Windows Registry Editor")) {
        header = std::string(body.substr(0, end));
        body.remove_prefix(end + 1);
    }
    const fs::path file = drive_c() / "windows" / "temp" / "spcleanup-scenario.reg";
    fs::create_directories(file.parent_path());
    write_file(file,
               registry_file(header + "\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps]\n\n" + std::string(body)));
    // Wine's regedit fails now and then on a busy machine; the
    // import is whole (the file removes what it then writes), so it is tried
    // again, three times in all.
    Exit imported;
    for (int attempt = 0; attempt < 3; ++attempt) {
        imported = run(wine_, env_, {"regedit", "/S", "C:\\windows\\temp\\spcleanup-scenario.reg"});
        if (imported.status == 0) return;
    }
    throw std::runtime_error("regedit failed: " + imported.error);
}

Exit WinePrefix::start(const std::string& device_path, const Environment& extra,
                       const std::vector<std::string>& arguments, int error_to) const
{
    if (device_path.empty())
        return Exit{-1, 0, "a program outside the device lies on no drive of the prefix"};
    Environment env = env_;
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> command{"C:" + device_path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // On a busy machine Wine now and then fails to start a program and ends
    // with status 1, before the program has done anything. No program that
    // the suites run ends with 1 (the tool ends with 0, the probe with 0 or
    // 2), so such a start is tried again, three times in all.
    Exit exit;
    for (int attempt = 0; attempt < 3; ++attempt) {
        exit = run(wine_, env, command, drive_c(), error_to);
        if (exit.status != 1) break;
    }
    return exit;
}

std::string registry_file(std::string_view text)
{
    if (!text.starts_with("Windows Registry Editor Version 5.00")) return std::string(text);
    std::string out = "\xFF\xFE";
    for (char c : text) {
        // The length 2 keeps the zero byte. After the mark, "A\n" becomes 41 00 0D 00 0A 00.
        if (c == '\n') out += std::string("\r\0", 2);
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace rehearse
