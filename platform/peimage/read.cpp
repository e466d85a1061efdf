// The reader of an image: each field read at an offset checked against the
// file, each address checked to lie in the image and, where its bytes are
// read, in the file.
#include <algorithm>
#include <cstdio>

#include "peimage.h"

namespace peimage {

namespace {

constexpr std::uint32_t kMaxImageSize = 32u << 20;  // a process slot of the device
// Imports, and libraries named in the import directory (each with imports
// or none): a bound that keeps reading the directory short.
constexpr size_t kMaxImports = 4096;
constexpr size_t kMaxNameLength = 255;
// The most sections the platform's loader accepts, by the PE format's own
// word; with no more, each lookup of an address among them costs a bounded time.
constexpr std::uint16_t kMaxSections = 96;

[[noreturn]] void refuse(const std::string& why)
{
    throw ImageError("not a PE32 ARM Windows CE executable: " + why);
}

// Little-endian reads at checked offsets of the file.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint16_t u16(std::uint64_t offset) const
    {
        if (!has(offset, 2)) refuse("the file ends inside a header");
        return load16(bytes_.data() + offset);
    }
    std::uint32_t u32(std::uint64_t offset) const
    {
        if (!has(offset, 4)) refuse("the file ends inside a header");
        return load32(bytes_.data() + offset);
    }

private:
    const std::vector<std::uint8_t>& bytes_;
};

// Where the bytes of an image range lie in the file: a section's raw data or
// the headers.
class Layout {
public:
    Layout(const PeImage& image, const Reader& reader) : image_(image), reader_(reader) {}

    // The file offset of [rva, rva + length), which must lie in one section's raw data.
    std::uint64_t offset(std::uint32_t rva, std::uint32_t length, const char* what) const
    {
        if (rva < image_.size_of_headers && std::uint64_t(rva) + length <= image_.size_of_headers) return rva;
        const std::optional<std::uint64_t> at = file_offset(image_.sections, rva, length);
        if (!at) refuse(std::string(what) + " lies outside the file's sections");
        return *at;
    }
    std::uint32_t u32(std::uint32_t rva, const char* what) const { return reader_.u32(offset(rva, 4, what)); }
    std::uint16_t u16(std::uint32_t rva, const char* what) const { return reader_.u16(offset(rva, 2, what)); }
    // A zero-terminated name of at most 255 characters: its section found
    // once, then read byte by byte up to the end of that section's raw data.
    std::string text(std::uint32_t rva, const char* what) const
    {
        const std::uint64_t at = offset(rva, 1, what);
        const Section* s = rva < image_.size_of_headers ? nullptr : image_.section_at(rva);
        const std::uint64_t end = s ? std::uint64_t(s->raw_offset) + s->raw_in_memory()
                                    : std::min<std::uint64_t>(image_.size_of_headers, image_.file.size());
        std::string out;
        for (std::uint64_t i = at;; ++i) {
            if (i >= end) refuse(std::string(what) + " lies outside the file's sections");
            const char c = static_cast<char>(image_.file[i]);
            if (c == 0) return out;
            if (out.size() == kMaxNameLength) refuse(std::string(what) + " is longer than 255 characters");
            out += c;
        }
    }

private:
    const PeImage& image_;
    const Reader& reader_;
};

void read_sections(PeImage& image, const Reader& r, std::uint64_t table, std::uint16_t count,
                   Printable printable)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint64_t at = table + std::uint64_t{section::kSize} * i;
        if (!r.has(at, section::kSize)) refuse("the section table runs past the end of the file");
        Section s;
        for (std::uint32_t k = 0; k < section::Name.size && image.file[at + k]; ++k)
            s.name += static_cast<char>(image.file[at + k]);
        s.virtual_size = r.u32(at + section::VirtualSize.offset);
        s.rva = r.u32(at + section::VirtualAddress.offset);
        s.raw_size = r.u32(at + section::SizeOfRawData.offset);
        s.raw_offset = r.u32(at + section::PointerToRawData.offset);
        s.characteristics = r.u32(at + section::Characteristics.offset);
        const std::uint64_t extent = s.extent();
        if (s.rva % kPageSize != 0) refuse("section " + printable(s.name) + " does not start on a page");
        if (s.rva < image.size_of_headers || s.rva + extent > image.size_of_image)
            refuse("section " + printable(s.name) + " lies outside the image");
        if (s.raw_size > 0 && !r.has(s.raw_offset, s.raw_size))
            refuse("section " + printable(s.name) + " runs past the end of the file");
        for (const Section& other : image.sections)
            if (s.rva < std::uint64_t(other.rva) + other.extent() && other.rva < s.rva + extent)
                refuse("sections " + printable(other.name) + " and " + printable(s.name) + " overlap");
        image.sections.push_back(s);
    }
}

void read_imports(PeImage& image, const Layout& layout, std::uint32_t directory)
{
    for (std::uint32_t d = directory, libraries = 0;; d += imports::kSize, ++libraries) {
        const std::uint32_t lookup =
            layout.u32(d + imports::OriginalFirstThunk.offset, "the import directory");
        const std::uint32_t name = layout.u32(d + imports::Name.offset, "the import directory");
        const std::uint32_t slots = layout.u32(d + imports::FirstThunk.offset, "the import directory");
        if (lookup == 0 && name == 0 && slots == 0) return;
        if (libraries == kMaxImports) refuse("its import directory names more than 4096 libraries");
        const std::string dll = layout.text(name, "an imported library's name");
        for (std::uint32_t i = 0;; ++i) {
            const std::uint32_t entry = layout.u32((lookup ? lookup : slots) + 4 * i, "an import's entry");
            if (entry == 0) break;
            if (image.imports.size() == kMaxImports) refuse("more than 4096 imports");
            Import import;
            import.dll = dll;
            import.slot_rva = slots + 4 * i;
            layout.u32(import.slot_rva, "the import address table");  // it must lie in the image
            if (entry & imports::kByOrdinal)
                import.ordinal = static_cast<std::uint16_t>(entry & 0xFFFF);
            else {
                import.hint = layout.u16(entry, "an import's hint");
                import.name = layout.text(entry + 2, "an import's name");
            }
            image.imports.push_back(import);
        }
    }
}

std::vector<std::uint32_t> fixups_of(const PeImage& image, const Layout& layout, std::uint32_t directory,
                                     std::uint32_t size)
{
    std::vector<std::uint32_t> fixups;
    for (std::uint32_t block = 0; block < size;) {
        if (size - block < relocation::kSize) refuse("a relocation block is cut short");
        const std::uint32_t page =
            layout.u32(directory + block + relocation::VirtualAddress.offset, "the relocations");
        const std::uint32_t length =
            layout.u32(directory + block + relocation::SizeOfBlock.offset, "the relocations");
        if (length < 8 || length % 2 != 0 || length > size - block)
            refuse("a relocation block has a bad size");
        for (std::uint32_t e = relocation::kSize; e < length; e += 2) {
            const std::uint16_t entry = layout.u16(directory + block + e, "the relocations");
            const unsigned type = entry >> 12;
            if (type == relocation::kAbsolute) continue;  // padding
            if (type != relocation::kHighLow)
                refuse("a relocation of type " + std::to_string(type) + ", which ARM images do not use");
            const std::uint64_t rva = std::uint64_t(page) + (entry & 0xFFF);
            if (rva + 4 > image.size_of_image) refuse("a relocation lies outside the image");
            fixups.push_back(static_cast<std::uint32_t>(rva));
        }
        block += length;
    }
    return fixups;
}

// What the file and optional headers say of the image, beyond the fields
// that read_headers() puts in the image itself.
struct Headers {
    std::uint64_t opt = 0;  // the optional header's offset in the file
    std::uint16_t optional_size = 0;
    std::uint16_t section_count = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t directories = 0;  // data directories the optional header holds
};

// Reads and checks the DOS, file and optional headers.
Headers read_headers(PeImage& image, const Reader& r)
{
    Headers h;
    if (!r.has(0, dos::kSize) || r.u16(dos::e_magic.offset) != kMagicMz) refuse("no MZ header");
    const std::uint32_t at = r.u32(dos::e_lfanew.offset);
    if (!r.has(at, file::kSize) || r.u32(at + file::Signature.offset) != kSignature)
        refuse("no PE signature");
    image.machine = r.u16(at + file::Machine.offset);
    if (image.machine != kMachineArm && image.machine != kMachineArmThumb) refuse("its machine is not ARM");
    h.section_count = r.u16(at + file::NumberOfSections.offset);
    h.optional_size = r.u16(at + file::SizeOfOptionalHeader.offset);
    h.characteristics = r.u16(at + file::Characteristics.offset);
    h.opt = std::uint64_t{at} + file::kSize;
    const std::uint64_t opt = h.opt;
    if (h.optional_size < optional::kSize || !r.has(opt, h.optional_size))
        refuse("its optional header is cut short");
    if (r.u16(opt + optional::Magic.offset) != kMagicPe32) refuse("it is not PE32");
    if (!(h.characteristics & kFileExecutable)) refuse("it is not marked executable");
    if (h.characteristics & kFileDll) refuse("it is a DLL, which the device never starts as a process");
    image.entry_rva = r.u32(opt + optional::AddressOfEntryPoint.offset);
    image.image_base = r.u32(opt + optional::ImageBase.offset);
    const std::uint32_t section_alignment = r.u32(opt + optional::SectionAlignment.offset);
    image.subsystem_major = r.u16(opt + optional::MajorSubsystemVersion.offset);
    image.subsystem_minor = r.u16(opt + optional::MinorSubsystemVersion.offset);
    image.size_of_image = r.u32(opt + optional::SizeOfImage.offset);
    image.size_of_headers = r.u32(opt + optional::SizeOfHeaders.offset);
    image.subsystem = r.u16(opt + optional::Subsystem.offset);
    image.stack_reserve = r.u32(opt + optional::SizeOfStackReserve.offset);
    image.base_of_data = r.u32(opt + optional::BaseOfData.offset);
    h.directories = r.u32(opt + optional::NumberOfRvaAndSizes.offset);
    if (image.subsystem != kSubsystemWindowsCeGui) refuse("its subsystem is not Windows CE");
    const unsigned version = image.subsystem_major * 100u + image.subsystem_minor;
    if (version < kLeastSubsystemVersion || version > kDeviceSubsystemVersion) {
        char asked[16];
        std::snprintf(asked, sizeof asked, "%u.%02u", unsigned{image.subsystem_major},
                      unsigned{image.subsystem_minor});
        refuse(std::string("it asks for Windows CE ") + asked + ", where the device starts 1.00 to 4.20");
    }
    if (section_alignment != kPageSize) refuse("its sections are not aligned to 4 KiB pages");
    if (image.image_base % 0x10000 != 0) refuse("its image base is not a multiple of 64 KiB");
    if (image.size_of_image == 0 || image.size_of_image > kMaxImageSize)
        refuse("its image is larger than 32 MiB");
    if (image.size_of_headers == 0 || image.size_of_headers > image.size_of_image)
        refuse("its headers do not fit its image");
    if (h.directories > directory::kMaxCount ||
        optional::kDataDirectories + std::uint64_t{directory::kSize} * h.directories > h.optional_size)
        refuse("its data directories are cut short");
    return h;
}

}  // namespace

PeImage read_pe(std::vector<std::uint8_t> file, Printable printable)
{
    PeImage image;
    image.file = std::move(file);
    const Reader r(image.file);
    const Headers h = read_headers(image, r);
    const std::uint64_t opt = h.opt;
    const std::uint32_t directories = h.directories;
    if (h.section_count > kMaxSections) refuse("it has more than 96 sections");
    read_sections(image, r, opt + h.optional_size, h.section_count, printable);
    const Section* entry = image.section_at(image.entry_rva);
    if (entry == nullptr || !entry->accessible()) refuse("its entry point lies outside its sections");

    const Layout layout(image, r);
    const auto data_directory = [&](unsigned index, std::uint32_t& rva, std::uint32_t& size) {
        rva = size = 0;
        if (index < directories) {
            const std::uint64_t entry = opt + optional::kDataDirectories + directory::kSize * index;
            rva = r.u32(entry + directory::VirtualAddress.offset);
            size = r.u32(entry + directory::Size.offset);
        }
        return rva != 0 && size != 0;
    };
    std::uint32_t rva, size;
    if (data_directory(directory::kImportTable, rva, size)) read_imports(image, layout, rva);
    const bool stripped = h.characteristics & kFileRelocsStripped;
    if (data_directory(directory::kBaseRelocationTable, rva, size) && !stripped) {
        image.relocations_rva = rva;
        image.relocations_size = size;
        image.relocatable = true;
    }
    return image;
}

std::vector<std::uint32_t> read_fixups(const PeImage& image)
{
    const Reader r(image.file);
    return fixups_of(image, Layout(image, r), image.relocations_rva, image.relocations_size);
}

}  // namespace peimage
