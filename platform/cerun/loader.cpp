#include "loader.h"

#include <algorithm>
#include <cstring>

#include <unicorn/unicorn.h>

#include "escaping.h"
#include "fault.h"

namespace cerun {

using peimage::ImageError;
using peimage::kPageSize;
using peimage::load32;
using peimage::store32;

namespace {

constexpr std::uint32_t kMaxStack = 16u << 20;
constexpr std::uint32_t kDefaultStack = 64u << 10;

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// A section's access as an ARMv4/v5 MMU gives it to user mode: none,
// read-only or read-write, and what can be read can be run (there is no
// execute-never before ARMv6, and no write-only access).
std::uint32_t permissions_of(const peimage::Section& s)
{
    if (!s.accessible()) return UC_PROT_NONE;
    return UC_PROT_READ | UC_PROT_EXEC | (s.writable() ? std::uint32_t{UC_PROT_WRITE} : 0);
}

}  // namespace

std::uint32_t round_up(std::uint64_t n)
{
    return static_cast<std::uint32_t>((n + kPageSize - 1) / kPageSize * kPageSize);
}

Placement place(const peimage::PeImage& image, const std::string& name)
{
    if (image.stack_reserve > kMaxStack) throw ImageError(name + " asks for a stack larger than 16 MiB");
    Placement p;
    const std::uint32_t stack = round_up(image.stack_reserve ? image.stack_reserve : kDefaultStack);
    p.stack_end = kSlotEnd;
    p.stack_begin = kSlotEnd - stack;
    const std::uint32_t size = round_up(image.size_of_image);
    const std::uint32_t room_end = p.stack_begin - kPageSize;
    p.base = image.image_base;
    if (p.base < kSlotBegin || std::uint64_t(p.base) + size > room_end) {
        if (!image.relocatable)
            throw ImageError(name + " cannot sit at its base " + hex(image.image_base) +
                             " in the device's 32 MiB process slot and has no relocations");
        p.base = kSlotBegin;
        if (std::uint64_t(p.base) + size > room_end)
            throw ImageError(name + " does not fit the process slot");
    }
    p.entry = p.base + image.entry_rva;
    return p;
}

void lay_out(const peimage::PeImage& image, std::uint32_t base, std::uint8_t* loaded)
{
    std::memcpy(loaded, image.file.data(), std::min<std::size_t>(image.size_of_headers, image.file.size()));
    for (const peimage::Section& s : image.sections) {
        const std::uint32_t bytes = s.raw_in_memory();
        if (bytes) std::memcpy(loaded + s.rva, image.file.data() + s.raw_offset, bytes);
    }
    // Relocations are read only when the image is moved, as they are used only then.
    if (base == image.image_base) return;
    const std::uint32_t delta = base - image.image_base;
    for (const std::uint32_t rva : peimage::read_fixups(image))
        store32(loaded + rva, load32(loaded + rva) + delta);
}

std::vector<const Binding*> bind_imports(const peimage::PeImage& image, const std::string& name,
                                         std::uint8_t* loaded)
{
    std::vector<const Binding*> bindings;
    for (const peimage::Import& import : image.imports) {
        const Binding* binding = lower(import.dll) == "coredll.dll" ? coredll(import.name) : nullptr;
        if (binding == nullptr) {
            // Appended piece by piece: GCC 12 misreads a chain of + here at -O3.
            std::string what = name + " imports " + cehost::printable(import.dll);
            if (import.name.empty()) {
                what += " ordinal ";
                what += std::to_string(import.ordinal);
            } else {
                what += '!';
                what += cehost::printable(import.name);
            }
            what += ", which the emulated device does not provide";
            throw ImageError(what);
        }
        const std::uint32_t slot = kCallArea + 4 * static_cast<std::uint32_t>(bindings.size());
        store32(loaded + import.slot_rva, slot);
        bindings.push_back(binding);
    }
    return bindings;
}

void protect(const peimage::PeImage& image, std::uint32_t base, AddressSpace& memory)
{
    const std::uint32_t size = round_up(image.size_of_image);
    memory.add_region(base, round_up(image.size_of_headers), UC_PROT_READ | UC_PROT_EXEC);
    for (std::uint32_t page = round_up(image.size_of_headers); page < size; page += kPageSize) {
        const peimage::Section* s = image.section_at(page);
        memory.add_region(base + page, kPageSize, s ? permissions_of(*s) : std::uint32_t{UC_PROT_NONE});
    }
}

}  // namespace cerun
