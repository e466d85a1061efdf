// A Windows CE executable for ARM, a PE32 image: its headers' layout
// (layout.h), its byte order (bytes.h), the reader that checks it field by
// field against the file's own bounds before anything of it is used, and
// where an address of the image lies in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "layout.h"

namespace peimage {

// A file that is not a PE32 ARM Windows CE executable, or one that its
// loader cannot place. what() is one line.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The subsystem versions the device starts, major * 100 + minor: at least
// 1.0, the least that the platform's linker writes for Windows CE, and at
// most 4.20, the device's own version (an image asks for the version it
// needs at least).
constexpr unsigned kLeastSubsystemVersion = 100;
constexpr unsigned kDeviceSubsystemVersion = 420;

struct Section {
    std::string name;
    std::uint32_t rva = 0, virtual_size = 0, raw_offset = 0, raw_size = 0, characteristics = 0;
    bool executable() const { return characteristics & (kSectionExecute | kSectionCode); }
    bool writable() const { return characteristics & kSectionWrite; }
    // Whether user mode may touch it at all: an ARMv4/v5 MMU maps a page
    // without access, read-only or read-write, and runs what it can read.
    bool accessible() const
    {
        return characteristics & (kSectionRead | kSectionWrite | kSectionExecute | kSectionCode);
    }
    // What it takes in memory: its virtual size, or its raw size when that is 0.
    std::uint32_t extent() const { return virtual_size ? virtual_size : raw_size; }
    // The part of its raw data that is laid in memory.
    std::uint32_t raw_in_memory() const { return raw_size < extent() ? raw_size : extent(); }
};

struct Import {
    std::string dll;
    std::string name;            // empty when imported by ordinal
    std::uint16_t ordinal = 0;   // when imported by ordinal
    std::uint16_t hint = 0;      // when imported by name: where the library's export table may hold the name
    std::uint32_t slot_rva = 0;  // its entry in the import address table
};

struct PeImage {
    std::uint16_t machine = 0;
    std::uint16_t subsystem = 0, subsystem_major = 0, subsystem_minor = 0;
    std::uint32_t image_base = 0, size_of_image = 0, size_of_headers = 0, entry_rva = 0;
    std::uint32_t stack_reserve = 0;
    std::uint32_t base_of_data = 0;
    std::vector<Section> sections;
    std::vector<Import> imports;
    // Its base relocations' directory, read only when the image is moved (read_fixups).
    std::uint32_t relocations_rva = 0, relocations_size = 0;
    bool relocatable = false;  // it has relocations, so it may sit elsewhere
    std::vector<std::uint8_t> file;

    // The section that holds rva, or null.
    const Section* section_at(std::uint32_t rva) const;
};

// The file offset of [rva, rva + length), length at least 1: in the raw
// data of the first of the sections that holds it whole; nullopt when none
// does (bytes past a section's raw data are zeros in memory, in no file).
std::optional<std::uint64_t> file_offset(std::span<const Section> sections, std::uint32_t rva,
                                         std::uint32_t length);

// How a name read from a file stands in a one-line message: its user's one
// escaping of every shown text (cerun's and the fuzzer's: cehost::printable).
using Printable = std::string (*)(std::string_view);

// Reads and checks an image; throws ImageError naming what is wrong.
PeImage read_pe(std::vector<std::uint8_t> file, Printable printable);

// The RVAs of the 32-bit words that hold an address, from a relocatable
// image's relocations, for moving it; throws ImageError naming what is wrong.
std::vector<std::uint32_t> read_fixups(const PeImage& image);

}  // namespace peimage
