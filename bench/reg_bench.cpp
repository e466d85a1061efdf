// Reading large .reg files: time and peak memory of the host build's
// start-up (which reads the whole registry before the run) for files of
// 1, 8 and 64 MB in seven shapes, and the targets: linear time
// (t(64 MB) / t(8 MB) at most 10) and memory within a small multiple of the
// file (at most 16 times its size, plus 16 MiB), whether the file is read or
// refused at the reader's bound.
//
//   reg_bench [--runs 3]
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "device_image.h"

using namespace devtest;

namespace {

const fs::path kHostTool = SPCLEANUP_PATH;

struct Shape {
    const char* name;
    std::string head;                   // written once
    std::string (*line)(size_t index);  // then lines until the size is reached
    bool refused;                       // past the reader's memory bound: refused at a line
};

// Values of 4 KB, the platform's largest, each over 171 continued lines.
std::string hex_value(size_t index)
{
    std::string value = "\"V" + std::to_string(index % 1000) + "\"=hex:\\\n";
    for (int line = 0; line < 170; ++line)
        value += "  00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n";
    return value + "  00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n";
}

// Each line a new key 16 levels deep, all of them new, with names of one
// character: some 90 times the file as a tree of keys, past the bound.
std::string distinct_deep_key(size_t index)
{
    std::string line = "[HKEY_LOCAL_MACHINE\\" + std::to_string(index);
    for (int i = 1; i < 16; ++i) line += "\\k";
    return line + "]\n";
}

std::string many_keys(size_t index)
{
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Key" + std::to_string(index) + "]\n";
}

std::string many_values(size_t index)
{
    return "\"Value" + std::to_string(index) + "\"=dword:00000001\n";
}

// Names of 255 characters, 16 levels deep, each line a new key below the last.
std::string long_names(size_t index)
{
    std::string line = "[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 15; ++i) line += "\\" + std::string(255, static_cast<char>('a' + i));
    return line + "\\" + std::to_string(index) + std::string(240, 'z') + "]\n";
}

std::string removal(size_t index)
{
    return "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Key" + std::to_string(index) + "]\n";
}

std::string newline(size_t)
{
    return std::string(4096, '\n');
}

const Shape kShapes[] = {
    {"values of 4 KB in continued hex", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big]\n", hex_value, false},
    {"distinct keys 16 levels deep", "REGEDIT4\n", distinct_deep_key, true},
    {"many keys", "REGEDIT4\n", many_keys, false},
    {"many values", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Many]\n", many_values, false},
    {"long names", "REGEDIT4\n", long_names, false},
    {"key removals", "REGEDIT4\n", removal, false},
    {"blank lines", "REGEDIT4\n", newline, false},
};

std::string file_of(const Shape& shape, size_t bytes)
{
    // Whole lines up to the size, then blank lines.
    std::string out = shape.head;
    for (size_t i = 0;; ++i) {
        const std::string line = shape.line(i);
        if (out.size() + line.size() > bytes) break;
        out += line;
    }
    out.resize(bytes, '\n');
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    const size_t sizes[] = {1'000'000, 8'000'000, 64'000'000};

    Image image;
    fs::create_directories(image.root() / "Temp");
    const fs::path reg = image.scratch() / "big.reg";
    bool met = true;
    std::cout
        << "| shape | 1 MB (ms) | 8 MB (ms) | 64 MB (ms) | t(64) / t(8) | peak memory at 64 MB (MiB) |\n"
           "|---|---:|---:|---:|---:|---:|\n";
    for (const auto& shape : kShapes) {
        double ms[3] = {};
        long peak_kib = 0;
        for (size_t s = 0; s < std::size(sizes); ++s) {
            write_file(reg, file_of(shape, sizes[s]));
            std::vector<double> times;
            for (int r = 0; r < runs; ++r) {
                const Exit exit = run(kHostTool, {{"CEDEVICE_ROOT", image.root().string()},
                                                  {"CEDEVICE_REGISTRY", reg.string()}});
                if (exit.status != (shape.refused ? 2 : 0) ||
                    (shape.refused && exit.error.find("take more memory") == std::string::npos)) {
                    std::cerr << shape.name << ": " << exit.status << " " << exit.error;
                    return 1;
                }
                times.push_back(exit.seconds * 1000);
                peak_kib = std::max(peak_kib, exit.max_rss_kib);
            }
            std::sort(times.begin(), times.end());
            ms[s] = times[times.size() / 2];
        }
        const double ratio = ms[2] / ms[1];
        const double peak_mib = static_cast<double>(peak_kib) / 1024;
        met = met && ratio <= 10 && peak_mib <= 16 * 64'000'000.0 / (1 << 20) + 16;
        std::printf("| %s%s | %.1f | %.1f | %.1f | %.2f | %.0f |\n", shape.name,
                    shape.refused ? " (refused)" : "", ms[0], ms[1], ms[2], ratio, peak_mib);
    }
    std::printf(
        "\nmedian of %d runs each\n%s  t(64 MB) / t(8 MB) at most 10, peak memory at most 16 x 64 MB + 16 "
        "MiB\n",
        runs, met ? "met    " : "MISSED ");
    return met ? 0 : 1;
}
