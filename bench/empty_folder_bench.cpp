// The one cost of a run that grows: emptying a large old folder. Times the
// whole run of the host build against find -delete on an identical folder,
// against find made to read every entry's attributes as it deletes (the
// floor of the host build's work: a search reports each entry's attributes),
// against the device executable under cerun (with and without its alignment
// check) and against SPCleanup.exe under Wine (a real implementation of the
// platform), alternating, several runs of each, and checks the targets.
//
//   empty_folder_bench [--sizes 1000,10000,100000] [--runs 5] [--no-wine] [--data FILE]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_image.h"
#include "rig.h"
#include "wine_rig.h"

using namespace devtest;

namespace {

const fs::path kHostTool = SPCLEANUP_PATH;
const fs::path kRunner = CERUN_PATH;
const fs::path kDeviceImage = SPCLEANUP_DEVICE_EXE;
const fs::path kWindowsTool = SPCLEANUP_EXE_PATH;

// N files in folder, a quarter of them without a dot.
void fill(const fs::path& folder, int files)
{
    fs::create_directories(folder);
    char name[32];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, i % 4 ? "f%06d.log" : "f%06d", i);
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + (folder / name).string());
        ::close(fd);
    }
}

size_t files_in(const fs::path& folder)
{
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file();
    return n;
}

struct Sample {
    double seconds;
    long max_rss_kib;
};

Sample checked(const Exit& exit, const fs::path& old_folder, size_t left, const char* what)
{
    if (exit.status != 0) throw std::runtime_error(std::string(what) + " failed: " + exit.error);
    if (files_in(old_folder) != left) throw std::runtime_error(std::string(what) + " left files behind");
    return {exit.seconds, exit.max_rss_kib};
}

// The tool staged where the installation starts it, on an old folder of N
// files. The emulation's runs are timed without a trace, as the tool runs
// on a device: a trace, a line a request, adds about a third at 100,000 files.
const Scenario kStaged{"benchmark", "\\Temp\\ServicePack\\SPCleanup.exe [tool]", nullptr,
                       "\\Temp\\ServicePack\\SPCleanup.exe", ""};

Sample run_tool(Implementation& on, int files, const Environment& extra = {})
{
    Rig rig(kStaged, on);
    fill(host_path(rig.root(), "\\Temp\\ServicePackOld"), files);
    // Started at its staged path, with no look at the tree first: a child's
    // peak memory counts the peak of the process that started it, and a
    // listing of N files would be the bench's own peak.
    const Exit exit = on.start(kStaged.start, extra, {}, -1);
    return checked(exit, host_path(rig.root(), "\\Temp\\ServicePackOld"), 1, on.name().c_str());
}

// find -delete, which needs no entry's attributes (the folder's listing tells
// a file from a folder); with attributes, a -size test that every file of the
// bench passes makes it examine each entry (fstatat) before it deletes it,
// as the host build's search does.
Sample run_find(int files, bool attributes)
{
    Image image;
    const fs::path folder = image.root() / "old";
    fill(folder, files);
    std::vector<std::string> arguments = {folder.string(), "-maxdepth", "1", "-type", "f"};
    if (attributes) arguments.insert(arguments.end(), {"-size", "-2G"});
    arguments.push_back("-delete");
    const Exit exit = run("/usr/bin/find", {}, arguments);
    return checked(exit, folder, 0, "find");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

enum Tool { kHost, kFind, kFindAttributes, kDevice, kDeviceUnchecked, kWine, kTools };

struct Row {
    double seconds[kTools] = {};
    long rss[kTools] = {};
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes{1000, 10000, 100000};
    int runs = 5;
    bool with_wine = true;
    std::string data_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (std::string rest = argv[++i]; !rest.empty();) {
                const size_t comma = rest.find(',');
                sizes.push_back(std::stoi(rest.substr(0, comma)));
                rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
            }
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::stoi(argv[++i]);
        } else if (arg == "--no-wine") {
            with_wine = false;
        } else if (arg == "--data" && i + 1 < argc) {
            data_file = argv[++i];
        } else {
            std::cerr << "usage: empty_folder_bench [--sizes N,N,...] [--runs R] [--no-wine] [--data FILE]\n";
            return 2;
        }
    }

    try {
        std::unique_ptr<Wine> wine;
        if (with_wine) wine = std::make_unique<Wine>(kWindowsTool);
        Emulation host(Launcher{"the host build", kHostTool, {}, {}});
        Emulation device(Launcher{"the device executable under cerun", kDeviceImage, kRunner, {}});
        std::map<int, Row> rows;
        for (int files : sizes) {
            std::vector<double> samples[kTools];
            Row& row = rows[files];
            for (int r = 0; r < runs; ++r) {
                // Alternate the order, so that no tool always runs on a warm or a cold cache.
                for (int k = 0; k < kTools; ++k) {
                    const int tool = (k + r) % kTools;
                    if (tool == kWine && !wine) continue;
                    const Sample s =
                        tool == kHost             ? run_tool(host, files, {{"CEDEVICE_TRACE", ""}})
                        : tool == kFind           ? run_find(files, false)
                        : tool == kFindAttributes ? run_find(files, true)
                        : tool == kDevice
                            ? run_tool(device, files, {{"CERUN_ALIGNMENT", "check"}, {"CEDEVICE_TRACE", ""}})
                        : tool == kDeviceUnchecked
                            ? run_tool(device, files, {{"CERUN_ALIGNMENT", "off"}, {"CEDEVICE_TRACE", ""}})
                            : run_tool(*wine, files);
                    samples[tool].push_back(s.seconds);
                    row.rss[tool] = std::max(row.rss[tool], s.max_rss_kib);
                }
            }
            for (int t = 0; t < kTools; ++t) row.seconds[t] = samples[t].empty() ? 0 : median(samples[t]);
        }

        // The columns as docs/speed.md names them; Wine's "-" where it did not run.
        const auto wine_cell = [&](const char* format, double value) {
            char buf[32] = "-";
            if (wine) std::snprintf(buf, sizeof buf, format, value);
            return std::string(buf);
        };
        std::printf(
            "| files | host build (ms) | find -delete (ms) | find -delete reading attributes (ms) | device "
            "executable under cerun (ms) | the same, alignment unchecked (ms) | Wine (ms) | host / find | "
            "host / "
            "find reading attributes | cerun / host | peak memory, host / find / cerun / Wine (KiB) |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const auto& [files, row] : rows) {
            const double* t = row.seconds;
            std::printf(
                "| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %s | %.2f | %.2f | %.2f | %ld / %ld / %ld / %s "
                "|\n",
                files, t[kHost] * 1e3, t[kFind] * 1e3, t[kFindAttributes] * 1e3, t[kDevice] * 1e3,
                t[kDeviceUnchecked] * 1e3, wine_cell("%.1f", t[kWine] * 1e3).c_str(), t[kHost] / t[kFind],
                t[kHost] / t[kFindAttributes], t[kDevice] / t[kHost], row.rss[kHost], row.rss[kFind],
                row.rss[kDevice], wine_cell("%.0f", static_cast<double>(row.rss[kWine])).c_str());
        }
        std::printf("\nmedian of %d runs each, alternating\n", runs);
        if (!data_file.empty()) {
            std::ofstream data(data_file);
            data << "# files host_s find_s find_attributes_s device_s device_unchecked_s wine_s\n";
            for (const auto& [files, row] : rows) {
                data << files;
                for (const int t : {kHost, kFind, kFindAttributes, kDevice, kDeviceUnchecked, kWine})
                    if (t == kWine && !wine)
                        data << " NaN";
                    else
                        data << ' ' << row.seconds[t];
                data << '\n';
            }
        }

        bool met = true;
        int checked = 0;
        const auto target = [&](bool ok, const std::string& what) {
            std::printf("%s  %s\n", ok ? "met   " : "MISSED", what.c_str());
            met = met && ok;
            ++checked;
        };
        if (rows.count(100000)) {
            const Row& r = rows[100000];
            target(r.seconds[kHost] <= 1.5 * r.seconds[kFind],
                   "host build within 1.5 times find -delete at 100,000 files");
            target(r.seconds[kHost] <= 1.2 * r.seconds[kFindAttributes],
                   "host build within 1.2 times find -delete reading attributes at 100,000 files");
            target(r.seconds[kDevice] <= 1.5 * r.seconds[kHost],
                   "device executable under cerun within 1.5 times the host build at 100,000 files");
        }
        if (rows.count(100000) && rows.count(10000))
            target(rows[100000].seconds[kHost] <= 12 * rows[10000].seconds[kHost],
                   "time at 100,000 at most 12 times that at 10,000");
        if (rows.count(100000) && rows.count(1000))
            target(rows[100000].rss[kHost] - rows[1000].rss[kHost] <= 1024,
                   "peak memory at 100,000 within 1 MiB of that at 1,000");
        if (checked == 0)
            std::printf(
                "no target checked: the targets need 100,000 files (and 10,000 and 1,000 for linear time "
                "and flat memory); these sizes only show the figures\n");
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "empty_folder_bench: " << e.what() << '\n';
        return 2;
    }
}
