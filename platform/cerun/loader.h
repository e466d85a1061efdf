// The device's loader, as far as a process's memory goes: where the image
// and its stack sit in the process slot, the image laid out and relocated,
// its imports bound to the platform's operations, and each page given its
// section's access. The processor's side of it (mapping) is the process's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "address_space.h"
#include "call.h"
#include "peimage.h"

namespace cerun {

// The device gives each process a 32 MiB slot; the first 64 KiB stay
// unmapped, so that a null pointer faults. The platform's entry points lie
// outside the slot, as the device's kernel calls do: a call there is a call
// into the platform.
constexpr std::uint32_t kSlotBegin = 0x00010000;
constexpr std::uint32_t kSlotEnd = 0x02000000;
constexpr std::uint32_t kCallArea = 0xF0000000;

// n rounded up to whole pages.
std::uint32_t round_up(std::uint64_t n);

// Where an image and its stack sit in the process slot.
struct Placement {
    std::uint32_t base = 0, entry = 0;
    std::uint32_t stack_begin = 0, stack_end = 0;
};
// The stack the image asks for, at the top of the slot, with an unmapped
// page below it; the image below that, at its base when it fits there.
// Throws ImageError naming the image (name) when it cannot sit anywhere.
Placement place(const peimage::PeImage& image, const std::string& name);

// Copies the image's headers and sections to loaded (its size of image,
// zeroed), fixed up for sitting at base: its relocations are read only when
// base is not its own (peimage::read_fixups, which throws ImageError).
void lay_out(const peimage::PeImage& image, std::uint32_t base, std::uint8_t* loaded);

// Binds each import of COREDLL.dll to the platform operation of its name:
// its slot in loaded gets its word of the call area, in the order returned.
// Throws ImageError for any other import.
std::vector<const Binding*> bind_imports(const peimage::PeImage& image, const std::string& name,
                                         std::uint8_t* loaded);

// Each page of the image at base given its section's access (the headers
// read-only, a page of no section none).
void protect(const peimage::PeImage& image, std::uint32_t base, AddressSpace& memory);

}  // namespace cerun
