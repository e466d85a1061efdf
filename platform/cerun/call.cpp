#include "call.h"

#include <algorithm>
#include <cstring>

#include "charge.h"
#include "process.h"
#include "text.h"

namespace cerun {

using peimage::kPageSize;
using peimage::load16;
using peimage::load32;
using peimage::store32;

std::uint32_t Call::argument(unsigned index) const
{
    static const int kRegisters[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    if (index < 4) return process_.reg(kRegisters[index]);
    const std::uint32_t at = process_.reg(UC_ARM_REG_SP) + 4 * (index - 4);
    if (!process_.memory_.accessible(at, 4, UC_PROT_READ))
        throw Fault(std::string(operation_) + " found no readable stack at " + hex(at) +
                    " for its argument " + std::to_string(index + 1));
    return read_u32(at);
}

void Call::bad_pointer(unsigned index, std::uint32_t address) const
{
    throw Fault(std::string(operation_) + " was handed a bad pointer, " + hex(address) +
                ", as its argument " + std::to_string(index + 1));
}

std::optional<std::u16string> Call::text(unsigned index) const
{
    const std::uint32_t address = argument(index);
    if (address == 0) return std::nullopt;
    // Page by page: each must be readable before its units are read (with
    // the byte past a page's end, where a unit at an odd address straddles it).
    std::u16string out;
    for (std::uint64_t at = address; out.size() < cehost::kLongestRequestText;) {
        const std::uint64_t page_end = (at / kPageSize + 1) * kPageSize;
        const std::uint64_t bytes =
            std::min<std::uint64_t>(page_end - at + 1, 2 * (cehost::kLongestRequestText - out.size())) &
            ~1ull;
        if (at > 0xFFFFFFFFull ||
            !process_.memory_.accessible(static_cast<std::uint32_t>(at), bytes, UC_PROT_READ))
            bad_pointer(index, address);
        const std::uint8_t* p = process_.memory_.host(static_cast<std::uint32_t>(at), bytes);
        if (p == nullptr) bad_pointer(index, address);
        for (std::uint64_t i = 0; i < bytes; i += 2) {
            const char16_t unit = load16(p + i);
            if (unit == 0) {
                bytes_ += i + 2;
                names_ += names_in(out);
                return out;
            }
            out += unit;
        }
        bytes_ += bytes;
        at += bytes;
    }
    names_ += names_in(out);
    return out;
}

void Call::writable(unsigned index, std::uint64_t bytes) const
{
    const std::uint32_t address = argument(index);
    if (!process_.memory_.accessible(address, bytes, UC_PROT_WRITE)) bad_pointer(index, address);
    bytes_ += bytes;
}

void Call::readable(unsigned index, std::uint64_t bytes) const
{
    const std::uint32_t address = argument(index);
    if (!process_.memory_.accessible(address, bytes, UC_PROT_READ)) bad_pointer(index, address);
    bytes_ += bytes;
}

std::uint32_t Call::read_u32(std::uint32_t address) const
{
    const std::uint8_t* b = process_.memory_.host(address, 4);
    return b ? load32(b) : 0;
}

void Call::read(std::uint32_t address, void* bytes, std::size_t size) const
{
    if (size == 0) return;
    if (const std::uint8_t* p = process_.memory_.host(address, size)) std::memcpy(bytes, p, size);
}

void Call::write(std::uint32_t address, const void* bytes, std::size_t size) const
{
    if (size == 0) return;
    if (std::uint8_t* p = process_.memory_.host(address, size)) {
        std::memcpy(p, bytes, size);
        process_.wrote(address, size);
    }
}

void Call::write_u32(std::uint32_t address, std::uint32_t value) const
{
    std::uint8_t b[4];
    store32(b, value);
    write(address, b, 4);
}

}  // namespace cerun
