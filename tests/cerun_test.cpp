// cerun: what it refuses before anything runs, how it ends a program that
// goes wrong, and the facts of the device image as built.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>

#include "ce_images.h"
#include "charge.h"
#include "cpu_models.h"
#include "device_image.h"
#include "escaping.h"
#include "peimage.h"
#include "process.h"
#include "scenarios.h"

using peimage::load16;
using peimage::load32;
using peimage::store16;
using peimage::store32;

namespace devtest {
namespace {

const fs::path kRunner = CERUN_PATH;
const fs::path kDeviceExe = SPCLEANUP_DEVICE_EXE;

std::vector<std::uint8_t> bytes_of(const fs::path& file)
{
    const std::string text = read_file(file);
    return {text.begin(), text.end()};
}

std::string bytes_text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The device image with some bytes changed.
std::string patched(std::size_t offset_from_pe, std::vector<std::uint8_t> with)
{
    std::vector<std::uint8_t> image = bytes_of(kDeviceExe);
    const std::size_t pe = image[0x3C] | image[0x3D] << 8;
    std::copy(with.begin(), with.end(), image.begin() + static_cast<std::ptrdiff_t>(pe + offset_from_pe));
    return bytes_text(image);
}

// A program's bytes, made when its case runs, so that listing the cases
// reads no file.
using Program = std::function<std::string()>;

// The test image of that name (ce_images.h).
Program ce(const char* name)
{
    return [name] { return ce_image(name); };
}

Program bytes(std::string text)
{
    return [text] { return text; };
}

struct Case {
    std::string name;
    Program program;  // the file's bytes, laid at `at`; none: no file there
    Environment env;
    int status;
    std::string error;                 // what standard error must start with; "": nothing
    const char* tree_after = nullptr;  // null: the device stays as it was
    const char* at = "\\Temp\\x.exe";
    const char* registry = nullptr;  // the device's .reg text
    std::vector<std::string> arguments = {};
};

constexpr const char* kTree = R"(\a.txt
                                 \Temp\keep.txt)";

void check(const Case& c)
{
    SCOPED_TRACE(c.name);
    Image image;
    image.lay(kTree);
    const fs::path program = *c.at == '\\' ? host_path(image.root(), c.at) : image.scratch() / c.at;
    const std::string bytes = c.program ? c.program() : "";
    if (!bytes.empty()) write_file(program, bytes);
    const std::string before = image.snapshot();
    Environment env{{"CEDEVICE_ROOT", image.root().string()},
                    {"CEDEVICE_TRACE", (image.scratch() / "trace.txt").string()}};
    env.insert(env.end(), c.env.begin(), c.env.end());
    if (c.registry) {
        write_file(image.scratch() / "device.reg", c.registry);
        env.emplace_back("CEDEVICE_REGISTRY", (image.scratch() / "device.reg").string());
    }
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Exit exit = run(kRunner, env, arguments);
    EXPECT_EQ(exit.status, c.status) << exit.error;
    if (c.error.empty()) {
        EXPECT_EQ(exit.error, "");
    } else {
        EXPECT_TRUE(exit.error.starts_with(c.error)) << exit.error;
        EXPECT_EQ(std::count(exit.error.begin(), exit.error.end(), '\n'), 1) << exit.error;
    }
    // A refusal comes before the session: the trace is not even created.
    if (c.status == 2 && !c.error.empty()) EXPECT_FALSE(fs::exists(image.scratch() / "trace.txt"));
    std::string expected = c.tree_after ? canonical(c.tree_after) : before;
    if (!bytes.empty() && *c.at == '\\' && c.tree_after)
        expected = canonical(std::string(c.tree_after) + "\n" + c.at);
    EXPECT_EQ(image.snapshot(), expected);
}

// Names a case in test output.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Each case of a table is a test of its own, named for it.
class CerunCase : public testing::TestWithParam<Case> {};

std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return identifier(info.param.name.c_str());
}

std::size_t pe_offset(const std::vector<std::uint8_t>& image)
{
    return load32(image.data() + peimage::dos::e_lfanew.offset);
}

// Where section header index of an image starts in its file.
std::size_t section_header(const std::vector<std::uint8_t>& image, unsigned index)
{
    const std::size_t pe = pe_offset(image);
    return pe + peimage::file::kSize +
           load16(image.data() + pe + peimage::file::SizeOfOptionalHeader.offset) +
           peimage::section::kSize * index;
}

// The image with its second section laid over its first.
std::string with_overlapping_sections()
{
    std::vector<std::uint8_t> image = bytes_of(kDeviceExe);
    const std::uint32_t first =
        load32(image.data() + section_header(image, 0) + peimage::section::VirtualAddress.offset);
    store32(image.data() + section_header(image, 1) + peimage::section::VirtualAddress.offset, first);
    return bytes_text(image);
}

// An image as it was built, read, to be edited field by field.
struct Edit {
    std::vector<std::uint8_t> bytes;
    peimage::PeImage pe;

    explicit Edit(const fs::path& file)
        : bytes(bytes_of(file)), pe(peimage::read_pe(bytes, cehost::printable))
    {
    }
    std::size_t file_header(std::uint32_t field) const { return pe_offset(bytes) + field; }
    std::size_t optional(std::uint32_t field) const
    {
        return pe_offset(bytes) + peimage::file::kSize + field;
    }
    std::size_t section(const char* name, std::uint32_t field) const
    {
        for (unsigned i = 0; i < pe.sections.size(); ++i)
            if (pe.sections[i].name == name) return section_header(bytes, i) + field;
        throw std::runtime_error(std::string("no section ") + name);
    }
    // The file offset of an address of the image, in the section that holds it.
    std::size_t at(std::uint32_t rva) const
    {
        const peimage::Section* s = pe.section_at(rva);
        return s->raw_offset + (rva - s->rva);
    }
    const peimage::Section& named(const char* name) const
    {
        const auto s = std::find_if(pe.sections.begin(), pe.sections.end(),
                                    [&](const peimage::Section& s) { return s.name == name; });
        if (s == pe.sections.end()) throw std::runtime_error(std::string("no section ") + name);
        return *s;
    }
    std::uint32_t u32(std::size_t offset) const { return load32(bytes.data() + offset); }
    std::uint16_t u16(std::size_t offset) const { return load16(bytes.data() + offset); }
    Edit& set32(std::size_t offset, std::uint32_t value)
    {
        store32(bytes.data() + offset, value);
        return *this;
    }
    Edit& set16(std::size_t offset, std::uint16_t value)
    {
        store16(bytes.data() + offset, value);
        return *this;
    }
    std::size_t import_descriptor() const
    {
        return at(u32(optional(peimage::optional::kDataDirectories + 8 * peimage::directory::kImportTable)));
    }
    std::size_t relocations() const { return named(".reloc").raw_offset; }
    std::size_t entry() const { return optional(peimage::optional::AddressOfEntryPoint.offset); }
    std::string text() const { return bytes_text(bytes); }
};

// many_imports with its import directory pointed at the table at the start
// of section (many_imports.s); its list of imports cut to imports (0: 4,097);
// the first named by the 256 n's there (long: true) or their last 255.
std::string with_import_table(const char* section, std::uint32_t imports = 0,
                              std::optional<bool> long_name = {})
{
    Edit e(ce_image_file("many_imports"));
    const peimage::Section& s = e.named(section);
    e.set32(e.optional(peimage::optional::kDataDirectories + 8 * peimage::directory::kImportTable), s.rva);
    const std::size_t lookup = s.raw_offset + 40, slots = lookup + 4 * 4098;
    if (imports) e.set32(lookup + 4 * imports, 0).set32(slots + 4 * imports, 0);
    if (long_name) {
        const std::string n(256, 'n');
        const std::size_t at = e.text().find(n) - 2;  // its hint
        const peimage::Section& rdata = e.named(".rdata");
        const auto rva =
            static_cast<std::uint32_t>(rdata.rva + (at - rdata.raw_offset) + (*long_name ? 0 : 1));
        e.set32(lookup, rva).set32(slots, rva);
    }
    return e.text();
}

// The image whose import is named with a C1 control and a byte that is not UTF-8.
std::string with_import_named_badly()
{
    std::string bytes = ce_image("imports_memset");
    for (std::size_t at; (at = bytes.find("memset")) != std::string::npos;)
        bytes.replace(at, 6,
                      "m\xC2\x85\xFF"
                      "et");
    return bytes;
}

// counted_calls.s, counted to the instruction: its longest stretch between
// two calls, its instructions in all (the operations' own code in the call
// area is not the program's and counts as the call's charge), and
// the bytes its two calls read and are handed and the names in their texts.
// The run's budget it needs is those instructions, each call's charge and
// the translation of its 3 code blocks, each once (cerun.md).
constexpr std::uint64_t kCountedStretch = 6, kCountedInstructions = 13, kCountedBlocks = 3;
// thumb_counted.s: 2 ARM instructions and 7 Thumb ones, a push and a pop of two
// registers (lr among those pushed) counted 2 each.
constexpr std::uint64_t kThumbCounted = 11;
// searches_once.s for \\Temp\\*.none: 8 instructions, then the call's charge
// (its pattern of 13 units with the terminator, a record of 560 bytes, 2
// names) and the entries it reads (., .., keep.txt and x.exe, each matched
// against the pattern's 6 units: 28 entry units); 4 more return. Before
// the call 2 blocks are translated (the entry's and the import's thunk), after it 1.
constexpr std::uint64_t kSearchedOnce =
    8 + cerun::translation_charge(2, 8) + cerun::call_charge(26 + 560, 2) + cerun::kEntryInstructions * 28;
constexpr std::uint64_t kSearchedOnceReturn = 4 + cerun::translation_charge(1, 4);
// deletes_a_file.s, to its call: 6 instructions in 2 blocks, each translated once.
constexpr std::uint64_t kDeletesBefore = 6 + cerun::translation_charge(2, 6);
constexpr struct {
    std::uint64_t bytes, names;
} kCountedCalls[] = {{14, 1}, {16, 0}};
constexpr std::uint64_t counted_run()
{
    std::uint64_t run =
        kCountedInstructions + cerun::translation_charge(kCountedBlocks, kCountedInstructions);
    for (const auto& call : kCountedCalls) run += cerun::call_charge(call.bytes, call.names);
    return run;
}

// The longest command line that fits the stack of 64 KiB (cerun.md): its
// 2-byte units and its terminator, 4-byte aligned, and 64 bytes more.
constexpr std::size_t kLongestCommandLine = 32735;

// returns_seven with its stack reserve set.
std::string with_stack(std::uint32_t reserve)
{
    Edit e(ce_image_file("returns_seven"));
    return e.set32(e.optional(peimage::optional::SizeOfStackReserve.offset), reserve).text();
}

// many_sections with its section count set: 95 drops its last one-byte
// section (the import table takes its header), 97 adds one past its last.
std::string with_sections(unsigned count)
{
    Edit e(ce_image_file("many_sections"));
    const unsigned has = static_cast<unsigned>(e.pe.sections.size());
    const std::size_t table = section_header(e.bytes, 0);
    const std::size_t kSize = peimage::section::kSize;
    if (count < has) {
        std::copy_n(e.bytes.begin() + static_cast<std::ptrdiff_t>(table + kSize * (has - 1)), kSize,
                    e.bytes.begin() + static_cast<std::ptrdiff_t>(table + kSize * (count - 1)));
    } else {
        for (unsigned i = has; i < count; ++i) {
            const std::size_t from = table + kSize * (has - 2), to = table + kSize * i;
            std::copy_n(e.bytes.begin() + static_cast<std::ptrdiff_t>(from), kSize,
                        e.bytes.begin() + static_cast<std::ptrdiff_t>(to));
            const std::uint32_t size = e.u32(e.optional(peimage::optional::SizeOfImage.offset));
            e.set32(to + peimage::section::VirtualAddress.offset, size)
                .set32(e.optional(peimage::optional::SizeOfImage.offset), size + peimage::kPageSize);
        }
    }
    return e.set16(e.file_header(peimage::file::NumberOfSections.offset), static_cast<std::uint16_t>(count))
        .text();
}

// The device image with its file header's flags changed.
std::string with_file_flags(std::uint16_t set, std::uint16_t clear)
{
    Edit e(kDeviceExe);
    const std::size_t at = pe_offset(e.bytes) + peimage::file::Characteristics.offset;
    return e.set16(at, static_cast<std::uint16_t>((load16(e.bytes.data() + at) | set) & ~clear)).text();
}

// The device image asking for another subsystem version.
std::string asking_for_version(std::uint16_t major, std::uint16_t minor)
{
    Edit e(kDeviceExe);
    return e.set16(e.optional(peimage::optional::MajorSubsystemVersion.offset), major)
        .set16(e.optional(peimage::optional::MinorSubsystemVersion.offset), minor)
        .text();
}

// deletes_a_file (.text at 0x1000, .rdata at 0x2000) with its code's
// virtual size set and its section header moved after .rdata's, so that
// the code's extent is the one checked against a section already read.
void code_after_rdata(Edit& e, std::uint32_t virtual_size)
{
    e.set32(e.section(".text", peimage::section::VirtualSize.offset), virtual_size);
    const auto text = e.bytes.begin() + static_cast<std::ptrdiff_t>(e.section(".text", 0));
    std::swap_ranges(text, text + peimage::section::kSize,
                     e.bytes.begin() + static_cast<std::ptrdiff_t>(e.section(".rdata", 0)));
}

// returns_seven (based at 0x10000, a stack of 64 KiB) with its image's size set.
std::string with_image_size(std::uint32_t size)
{
    Edit e(ce_image_file("returns_seven"));
    return e.set32(e.optional(peimage::optional::SizeOfImage.offset), size).text();
}

// The image's end may reach the unmapped page below the stack, never into
// it: the stack's 64 KiB at the slot's top and that page end the room at
// 0x1FEF000.
constexpr std::uint32_t kLargestImageAt64KiB = 0x2000000 - 0x10000 - peimage::kPageSize - 0x10000;

// Programs that run to their end, each with its status and what it changed.
std::vector<Case> runs_to_their_end()
{
    return {
        {.name = "the entry's result is the exit status", .program = ce("returns_seven"), .status = 7},
        {.name = "a program of 2 instructions runs under a budget of 2, and a run's budget of 2 and its "
                 "translation",
         .program = ce("returns_seven"),
         .env = {{"CERUN_INSTRUCTIONS", "2"},
                 {"CERUN_RUN_INSTRUCTIONS", std::to_string(2 + cerun::translation_charge(1, 2))}},
         .status = 7},
        {.name = "the stack is 4-byte aligned at entry and no more",
         .program = ce("stack_alignment"),
         .status = 4},
        {.name = "an image that cannot sit at its base is moved and fixed up",
         .program = ce("relocated"),
         .status = 5},
        {.name = "an ARMv5TE instruction on an XScale core",
         .program = ce("armv5_instruction"),
         .env = {{"CERUN_CPU", "pxa255"}},
         .status = 0},
        {.name = "a Thumb BLX pair across a page's end, run as two blocks, on XScale",
         .program = ce("split_blx"),
         .env = {{"CERUN_CPU", "pxa255"}},
         .status = 7},
        {.name = "an ARMv5TE instruction on the PXA270 model",
         .program = ce("armv5_instruction"),
         .env = {{"CERUN_CPU", "pxa270"}},
         .status = 0},
        {.name = "alignment unchecked: an unaligned load gives the aligned word rotated, on ARMv4T",
         .program = ce("unaligned_unchecked"),
         .env = {{"CERUN_ALIGNMENT", "off"}},
         .status = 1},
        {.name = "alignment unchecked: an unaligned load gives the aligned word rotated, on XScale",
         .program = ce("unaligned_unchecked"),
         .env = {{"CERUN_ALIGNMENT", "off"}, {"CERUN_CPU", "pxa255"}},
         .status = 1},
        {.name = "an image for Windows CE 1.00, the least the device starts",
         .program =
             [] {
                 Edit e(ce_image_file("returns_seven"));
                 return e.set16(e.optional(peimage::optional::MajorSubsystemVersion.offset), 1)
                     .set16(e.optional(peimage::optional::MinorSubsystemVersion.offset), 0)
                     .text();
             },
         .status = 7},
        {.name = "a request through the platform",
         .program = ce("deletes_a_file"),
         .status = 1,
         .tree_after = R"(\Temp\keep.txt)"},
        {.name = "code whose virtual size ends a byte before the next section",
         .program =
             [] {
                 Edit e(ce_image_file("deletes_a_file"));
                 code_after_rdata(e, 0xFFF);
                 return e.text();
             },
         .status = 1,
         .tree_after = R"(\Temp\keep.txt)"},
        {.name = "code whose virtual size ends where the next section starts",
         .program =
             [] {
                 Edit e(ce_image_file("deletes_a_file"));
                 code_after_rdata(e, 0x1000);
                 return e.text();
             },
         .status = 1,
         .tree_after = R"(\Temp\keep.txt)"},
        {.name = "an image of the ARM Thumb machine type starts in ARM state",
         .program =
             [] {
                 Edit e(ce_image_file("returns_seven"));
                 return e.set16(e.file_header(peimage::file::Machine.offset), peimage::kMachineArmThumb)
                     .text();
             },
         .status = 7},
        {.name = "code marked as code only, without the execute flag, runs",
         .program =
             [] {
                 Edit e(ce_image_file("returns_seven"));
                 return e
                     .set32(e.section(".text", peimage::section::Characteristics.offset),
                            peimage::kSectionCode)
                     .text();
             },
         .status = 7},
        {.name = "the largest image that fits below the stack's unmapped page, at its base",
         .program = [] { return with_image_size(kLargestImageAt64KiB); },
         .status = 7},
        {.name = "WinMain's show argument is 1 and its previous instance 0",
         .program = ce("winmain_arguments"),
         .status = 1},
        {.name = "the arguments joined by one space",
         .program = ce("touches"),
         .status = ' ',
         .arguments = {"a", "b"}},
        {.name = "code the platform writes over runs as written, not as it was translated",
         .program = ce("rewrites_its_code"),
         .status = 2,
         .registry = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"C\"=hex:02,00,a0,e3,1e,ff,2f,e1\n"},
        {.name = "keys opened without end: the 513th open answers ERROR_NOT_ENOUGH_MEMORY",
         .program = ce("opens_keys"),
         .status = 8},
        {.name = "searches started without end: 512 start (512 / 4 = 128), then none",
         .program = ce("opens_searches"),
         .status = 128},
        {.name = "4,096 imports, the most the loader accepts",
         .program = [] { return with_import_table(".data", 4096); },
         .status = 0},
        {.name = "95 sections", .program = [] { return with_sections(95); }, .status = 7},
        {.name = "96 sections, the most the loader accepts", .program = ce("many_sections"), .status = 7},
        {.name = "a stack of 16 MiB less a byte",
         .program = [] { return with_stack((16u << 20) - 1); },
         .status = 7},
        {.name = "a stack of 16 MiB, the most the loader gives",
         .program = [] { return with_stack(16u << 20); },
         .status = 7},
        {.name = "code of virtual size 0 is found and laid out by its raw size",
         .program =
             [] {
                 Edit e(ce_image_file("returns_seven"));
                 return e.set32(e.section(".text", peimage::section::VirtualSize.offset), 0).text();
             },
         .status = 7},
        {.name = "code without the read flag is read all the same (its literal pool)",
         .program =
             [] {
                 Edit e(ce_image_file("touches"));
                 const std::size_t flags = e.section(".text", peimage::section::Characteristics.offset);
                 return e.set32(flags, e.u32(flags) & ~peimage::kSectionRead).text();
             },
         .status = 5,
         .arguments = {"d"}},
        {.name = "the longest command line that fits the stack",
         .program = ce("returns_seven"),
         .status = 7,
         .arguments = {std::string(kLongestCommandLine, 'a')}},
        {.name = "a run needs its longest stretch between calls, the budget set afresh at each call",
         .program = ce("counted_calls"),
         .env = {{"CERUN_INSTRUCTIONS", std::to_string(kCountedStretch)}},
         .status = 0},
        {.name = "a run needs its instructions and its calls' counts, to the instruction",
         .program = ce("counted_calls"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", std::to_string(counted_run())}},
         .status = 0},
        {.name = "Thumb code needs a unit of the budget for each of its 2-byte instructions",
         .program = ce("thumb_counted"),
         .env = {{"CERUN_INSTRUCTIONS", std::to_string(kThumbCounted)}},
         .status = 0},
        {.name = "a query into a buffer of no bytes has no room",
         .program = ce("queries_into_no_room"),
         .status = 234,
         .registry = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"V\"=\"x\"\n"},
    };
}

class RunsProgramsToTheirEnd : public CerunCase {};

TEST_P(RunsProgramsToTheirEnd, Case)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cerun, RunsProgramsToTheirEnd, testing::ValuesIn(runs_to_their_end()), case_name);

// Programs that go wrong, each ended with its one line and status 3.
std::vector<Case> goes_wrong()
{
    return {
        {.name =
             "a million stores of 12 registers, translated once each, end before the emulator holds too much",
         .program = ce("many_blocks"),
         .status = 3,
         .error = "cerun: x.exe: translated more code than the processor emulator can hold (" +
                  std::to_string(cerun::kTranslatedBound) + " units"},
        {.name = "a loop that writes over its own code, translated again each time round, ends the same way",
         .program = ce("self_writing"),
         .status = 3,
         .error = "cerun: x.exe: translated more code than the processor emulator can hold (" +
                  std::to_string(cerun::kTranslatedBound) + " units"},
        {.name = "a data abort",
         .program = ce("data_abort"),
         .status = 3,
         .error = "cerun: x.exe: data abort: read of 4 bytes at 0x00000100, where nothing is mapped, by the "
                  "instruction at 0x00011004\n"},
        {.name = "a write to its own code",
         .program = ce("writes_its_code"),
         .status = 3,
         .error =
             "cerun: x.exe: data abort: write of 4 bytes at 0x00011000, which the program may not access, "
             "by the "
             "instruction at 0x00011004\n"},
        {.name = "an unaligned load",
         .program = ce("unaligned"),
         .status = 3,
         .error =
             "cerun: x.exe: unaligned read of 4 bytes at 0x00012001, by the instruction at 0x00011004\n"},
        {.name = "an ARMv5TE instruction on an ARMv4T core",
         .program = ce("armv5_instruction"),
         .env = {{"CERUN_CPU", "ti925t"}},
         .status = 3,
         .error = "cerun: x.exe: undefined instruction at 0x00011004\n"},
        {.name = "a bad pointer handed to an operation",
         .program = ce("bad_pointer"),
         .status = 3,
         .error = "cerun: x.exe: DeleteFileW was handed a bad pointer, 0x00DEAD00, as its argument 1, called "
                  "from "
                  "0x00011008\n"},
        {.name = "a bad pointer handed from Thumb code through a BL: the caller is the BL's first half",
         .program = ce("thumb_calls"),
         .status = 3,
         .error = "cerun: x.exe: DeleteFileW was handed a bad pointer, 0x00DEAD00, as its argument 1, called "
                  "from 0x00011010\n"},
        {.name = "a bad pointer handed from Thumb code through a BLX of a register",
         .program = ce("thumb_calls"),
         .env = {{"CERUN_CPU", "pxa255"}},
         .status = 3,
         .error = "cerun: x.exe: DeleteFileW was handed a bad pointer, 0x00DEAD00, as its argument 1, called "
                  "from 0x00011018\n",
         .arguments = {"r"}},
        {.name = "a software interrupt, at its instruction",
         .program = ce("software_interrupt"),
         .status = 3,
         .error =
             "cerun: x.exe: software interrupt (a kernel call, which the emulated device does not provide) "
             "at 0x00011004\n"},
        {.name = "a software interrupt in Thumb code, at its instruction",
         .program = ce("thumb_state"),
         .status = 3,
         .error =
             "cerun: x.exe: software interrupt (a kernel call, which the emulated device does not provide) "
             "at 0x00011016\n",
         .arguments = {"s"}},
        {.name = "a breakpoint, named, at its instruction",
         .program = ce("breakpoint"),
         .env = {{"CERUN_CPU", "pxa255"}},
         .status = 3,
         .error = "cerun: x.exe: breakpoint at 0x00011004\n"},
        {.name = "user mode: the system coprocessor is not the program's",
         .program = ce("turns_the_mmu_on"),
         .status = 3,
         .error = "cerun: x.exe: undefined instruction at 0x00011004\n"},
        {.name = "user mode on XScale too",
         .program = ce("turns_the_mmu_on"),
         .env = {{"CERUN_CPU", "pxa270"}},
         .status = 3,
         .error = "cerun: x.exe: undefined instruction at 0x00011004\n"},
        {.name = "an operation's entry reached in Thumb state: the operation is not made",
         .program = ce("calls_in_thumb_state"),
         .status = 3,
         .error =
             "cerun: x.exe: entered the platform's call area at 0xF0000000 in Thumb state; the operation "
             "was "
             "not made\n"},
        {.name = "a fault in Thumb code names its block to the last instruction",
         .program = ce("thumb_state"),
         .status = 3,
         .error =
             "cerun: x.exe: data abort: read of 4 bytes at 0x00000000, where nothing is mapped, by one of "
             "the "
             "instructions at 0x0001100E to 0x00011014\n"},
        {.name = "a stack argument where the stack cannot be read",
         .program = ce("bad_stack"),
         .status = 3,
         .error =
             "cerun: x.exe: RegOpenKeyExW found no readable stack at 0x00000100 for its argument 5, called "
             "from "
             "0x00011018\n"},
        {.name = "an endless loop of platform calls spends the run's budget",
         .program = ce("endless_calls"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", "1000000"}},
         .status = 3,
         .error = "cerun: x.exe: ran out of the whole run's budget of 1000000 instructions (" +
                  cerun::charge_rule() + "): GetFileAttributesW, called from 0x00011004, would take "},
        {.name = "platform calls count what they read: 20 calls with 64 KiB paths spend 20,000,000",
         .program = ce("long_paths"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", "10000000"}},
         .status = 3,
         .error = "cerun: x.exe: ran out of the whole run's budget of 10000000 instructions (" +
                  cerun::charge_rule() + "): GetFileAttributesW, called from 0x0001100C, would take " +
                  std::to_string(cerun::call_charge(65536, 1)) + " of the "},
        {.name = "the call that would pass the run's budget is not made: the file stays",
         .program = ce("deletes_a_file"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", std::to_string(kDeletesBefore)}},
         .status = 3,
         .error = "cerun: x.exe: ran out of the whole run's budget of " + std::to_string(kDeletesBefore) +
                  " instructions (" + cerun::charge_rule() +
                  "): DeleteFileW, called from 0x00011008, would take " +
                  std::to_string(cerun::call_charge(14, 1)) + " of the 0 left, and was not made\n"},
        {.name = "a call whose charge is all that is left is made: then the instructions after it spend the "
                 "budget",
         .program = ce("deletes_a_file"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", std::to_string(kDeletesBefore + cerun::call_charge(14, 1))}},
         .status = 3,
         .error = "cerun: x.exe: ran out of the whole run's budget of " +
                  std::to_string(kDeletesBefore + cerun::call_charge(14, 1)) + " instructions (" +
                  cerun::charge_rule() + "): its instructions, at ",
         .tree_after = R"(\Temp\keep.txt)"},
        {.name = "a search under a budget one entry unit short of the entries it reads is not made",
         .program = ce("searches_once"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", std::to_string(kSearchedOnce - 1)}},
         .status = 3,
         .error = "cerun: x.exe: ran out of the whole run's budget of " + std::to_string(kSearchedOnce - 1) +
                  " instructions (" + cerun::charge_rule() +
                  "): FindFirstFileW, called from 0x00011010, would read more folder entries than the rest "
                  "pays for (27 entry units), and was not made\n",
         .arguments = {"\\Temp\\*.none"}},
        {.name = "a search under a budget that pays for the entries it reads, to the run's end",
         .program = ce("searches_once"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", std::to_string(kSearchedOnce + kSearchedOnceReturn)}},
         .status = 255,
         .arguments = {"\\Temp\\*.none"}},
        {.name = "Thumb code counted by its 2-byte instructions, against the budget between calls",
         .program = ce("thumb_loop"),
         .env = {{"CERUN_INSTRUCTIONS", "2000000"}},
         .status = 3,
         .error = "cerun: x.exe: ran 2000000 instructions without a platform call (an endless loop?), at "},
        {.name = "Thumb code counted by its 2-byte instructions, against the whole run's budget",
         .program = ce("thumb_loop"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", "2000000"}},
         .status = 3,
         .error = "cerun: x.exe: ran out of the whole run's budget of 2000000 instructions (" +
                  cerun::charge_rule() + "): its instructions, at "},
        {.name = "a budget between calls one short of the longest stretch",
         .program = ce("counted_calls"),
         .env = {{"CERUN_INSTRUCTIONS", std::to_string(kCountedStretch - 1)}},
         .status = 3,
         .error = "cerun: x.exe: ran " + std::to_string(kCountedStretch - 1) +
                  " instructions without a platform call (an endless loop?), at 0x00011014\n"},
        {.name = "Thumb code under a budget one short of its instructions",
         .program = ce("thumb_counted"),
         .env = {{"CERUN_INSTRUCTIONS", std::to_string(kThumbCounted - 1)}},
         .status = 3,
         .error = "cerun: x.exe: ran " + std::to_string(kThumbCounted - 1) +
                  " instructions without a platform call"},
        {.name = "a run's budget one short of its instructions and its calls' counts",
         .program = ce("counted_calls"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", std::to_string(counted_run() - 1)}},
         .status = 3,
         .error = "cerun: x.exe: ran out of the whole run's budget of " + std::to_string(counted_run() - 1) +
                  " instructions (" + cerun::charge_rule() + "): its instructions, at "},
        {.name = "a program of 2 instructions under a budget of 1",
         .program = ce("returns_seven"),
         .env = {{"CERUN_INSTRUCTIONS", "1"}},
         .status = 3,
         .error =
             "cerun: x.exe: ran 1 instructions without a platform call (an endless loop?), at 0x00011000\n"},
        {.name = "an endless loop",
         .program = ce("endless_loop"),
         .env = {{"CERUN_INSTRUCTIONS", "1000000"}},
         .status = 3,
         .error = "cerun: x.exe: ran 1000000 instructions without a platform call (an endless loop?), at "
                  "0x00011000\n"},
    };
}

class EndsAProgramThatGoesWrong : public CerunCase {};

TEST_P(EndsAProgramThatGoesWrong, Case)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cerun, EndsAProgramThatGoesWrong, testing::ValuesIn(goes_wrong()), case_name);

// The host's work counts against the run's budget: a loop of searches that
// match nothing in a folder of 30,000 files reads no more entries than the
// budget pays for (kEntryInstructions each), and ends in well under a second
// where, charged for its texts and buffers alone, it took about 15 s.
TEST(Cerun, ChargesTheFolderEntriesTheHostReads)
{
    Image device;
    device.lay(kTree);
    const fs::path big = host_path(device.root(), "\\Temp\\Big");
    fs::create_directories(big);
    for (int i = 0; i < 30000; ++i) write_file(big / ("f" + std::to_string(i) + ".txt"), "");
    const fs::path program = host_path(device.root(), "\\Temp\\x.exe");
    write_file(program, ce_image("endless_searches"));
    const std::string before = device.snapshot();
    const Exit exit =
        run(kRunner, {{"CEDEVICE_ROOT", device.root().string()}, {"CERUN_RUN_INSTRUCTIONS", "10000000"}},
            {program.string(), "\\Temp\\Big\\*.none"});
    EXPECT_EQ(exit.status, 3);
    EXPECT_TRUE(exit.error.starts_with(
        "cerun: x.exe: ran out of the whole run's budget of 10000000 instructions (" + cerun::charge_rule() +
        "): FindFirstFileW, called from 0x00011014, would read "
        "more folder entries than the "))
        << exit.error;
    EXPECT_LT(exit.seconds, 10 * kTimeScale) << exit.error;
    EXPECT_EQ(device.snapshot(), before);
}

// A program that grows the folder it searches pays for each entry each
// search reads: under a budget of 10^8 it ends in well under a second,
// where charged for its texts and buffers alone it took about 45 s (each
// search reading one entry more, some 8,500 searches).
TEST(Cerun, ChargesAFolderThatTheProgramGrows)
{
    Image device;
    device.lay("\\Temp\\g\\");
    const fs::path program = host_path(device.root(), "\\Temp\\x.exe");
    write_file(program, ce_image("grows_and_searches"));
    const Exit exit =
        run(kRunner, {{"CEDEVICE_ROOT", device.root().string()}, {"CERUN_RUN_INSTRUCTIONS", "100000000"}},
            {program.string()});
    EXPECT_EQ(exit.status, 3);
    EXPECT_TRUE(
        exit.error.starts_with("cerun: x.exe: ran out of the whole run's budget of 100000000 instructions"))
        << exit.error;
    EXPECT_LT(exit.seconds, 10 * kTimeScale) << exit.error;
    EXPECT_EQ(device.outside_snapshot(), canonical("\\secret.txt\n\\dir\\keep.txt"));
}

// A call is charged for each name in its texts, each a folder the host may
// open: the runs of characters between separators, '\\' and '/' alike.
TEST(Cerun, ChargesEachNameInAPath)
{
    const struct {
        const char* name;
        std::u16string_view text;
        std::uint64_t names;
    } cases[] = {
        {"empty", u"", 0},
        {"the root", u"\\", 0},
        {"one name", u"a", 1},
        {"a path", u"\\Temp\\x.exe", 2},
        {"a run of separators", u"\\\\Temp\\\\", 1},
        {"a slash", u"\\Temp/x.exe", 2},
        {"both, and one at the end", u"a/b\\c/", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(cerun::names_in(c.text), c.names) << c.name;
}

// Each processor model runs only its architecture's instructions: one
// instruction of a later architecture a row (instructions.s, in its order),
// in ARM and in Thumb state. A model of an earlier architecture than the
// row's ends it as an undefined instruction with the device unchanged; one
// that has it runs it, and the program deletes \a.txt.
enum Arch { v4t, v5t, v5te, v6, v6t2, v7 };

struct Model {
    std::string name;
    Arch arch;
};
// cerun's models (cpu_models.h), each at its architecture.
const std::vector<Model> kModels = [] {
    std::vector<Model> out;
    for (const cerun::CpuModel& m : cerun::kCpuModels)
        out.push_back({std::string(m.name), m.architecture == cerun::Architecture::armv4t ? v4t : v5te});
    return out;
}();

struct InstructionRow {
    const char* name;
    Arch arch;
};
constexpr InstructionRow kInstructionRows[] = {
    {"ARM clz", v5t},
    {"ARM blx (immediate)", v5t},
    {"ARM blx (register)", v5t},
    {"ARM qadd", v5te},
    {"ARM smlabb", v5te},
    {"ARM ldrd", v5te},
    {"ARM strd", v5te},
    {"ARM pld", v5te},
    {"ARM rev", v6},
    {"ARM sxtb", v6},
    {"ARM uadd8", v6},
    {"ARM sel", v6},
    {"ARM usat", v6},
    {"ARM umaal", v6},
    {"ARM ldrex", v6},
    {"ARM setend", v6},
    {"ARM cpsie", v6},
    {"ARM movw", v6t2},
    {"ARM movt", v6t2},
    {"ARM bfi", v6t2},
    {"ARM ubfx", v6t2},
    {"ARM rbit", v6t2},
    {"ARM mls", v6t2},
    {"ARM dmb", v7},
    {"ARM isb", v7},
    {"Thumb blx (immediate)", v5t},
    {"Thumb blx (register)", v5t},
    {"Thumb bkpt", v5t},
    {"Thumb rev", v6},
    {"Thumb sxth", v6},
    {"Thumb uxtb", v6},
    {"Thumb setend", v6},
    {"Thumb cpsie", v6},
    {"Thumb cbz", v6t2},
    {"Thumb it", v6t2},
    {"Thumb ldrex (32-bit)", v6t2},
    // Its first half is a BL prefix before ARMv6T2, which runs on its own
    // (setting LR), and its second an LDRH.
    {"Thumb dmb (32-bit), a BL prefix and an LDRH before ARMv6T2", v4t},
};

// Each row on each model: the letter on the command line (its index from
// '0') picks the row's instruction.
std::vector<Case> instruction_cases()
{
    std::vector<Case> out;
    for (const Model& model : kModels)
        for (std::size_t i = 0; i < std::size(kInstructionRows); ++i) {
            const InstructionRow& row = kInstructionRows[i];
            Case c{.name = std::string(row.name) + " on " + model.name,
                   .program = ce("instructions"),
                   .env = {{"CERUN_CPU", model.name}},
                   .status = 1,
                   .arguments = {std::string(1, static_cast<char>('0' + i))}};
            if (row.arch > model.arch) {
                c.status = 3;
                c.error = "cerun: x.exe: undefined instruction at 0x000";
            } else if (std::string(row.name).starts_with("Thumb dmb")) {
                c.status = 3;  // its LDRH reads from the row's odd address, in r3
                c.error = "cerun: x.exe: unaligned read of 2 bytes at ";
            } else if (std::string(row.name) == "Thumb bkpt") {
                c.status = 3;
                c.error = "cerun: x.exe: breakpoint at 0x000";
            } else {
                c.tree_after = R"(\Temp\keep.txt)";
            }
            out.push_back(std::move(c));
        }
    return out;
}

class RunsOnlyTheModelsInstructions : public CerunCase {};

TEST_P(RunsOnlyTheModelsInstructions, Case)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cerun, RunsOnlyTheModelsInstructions, testing::ValuesIn(instruction_cases()),
                         case_name);

// The architecture's rules that the emulator alone does not keep
// (tests/ce_images/architecture.s, a row by its index on the command line):
// each row's outcome on ARMv4T and on ARMv5TE; status 3 with its line, or
// the program's status. A row with no outcome for a model is not run there.
struct Outcome {
    int status;
    std::string error = "";
};
struct ArchitectureRow {
    const char* name;
    std::optional<Outcome> armv4t, armv5te;
};
const std::string kUndefined = "cerun: x.exe: undefined instruction at ";
const ArchitectureRow kArchitectureRows[] = {
    {"a word run in ARM state, then in Thumb state, decoded in each", Outcome{3, kUndefined + "0x00011FFE\n"},
     Outcome{3, kUndefined + "0x00011FFE\n"}},
    {"a Thumb BL prefix on its own sets LR", Outcome{4}, Outcome{4}},
    {"a Thumb BLX suffix on its own", Outcome{3, kUndefined + "0x00011074\n"}, Outcome{5}},
    {"MSR with no fields, as the hints of ARMv6K", Outcome{6}, Outcome{6}},
    {"the debug coprocessor from user mode", Outcome{3, kUndefined + "0x000110AC\n"},
     Outcome{3, kUndefined + "0x000110AC\n"}},
    {"LDRD at 4 modulo 8", Outcome{3, kUndefined + "0x000110B8\n"},
     Outcome{3,
             "cerun: x.exe: unaligned doubleword read of 8 bytes at 0x00013004, by the instruction at "
             "0x000110B8\n"}},
    {"a Thumb BX to an ARM address with bit 1 set",
     Outcome{3,
             "cerun: x.exe: branch to ARM code at 0x000110EE, an address with bit 1 set, by the instruction "
             "at 0x000110D4\n"},
     Outcome{3,
             "cerun: x.exe: branch to ARM code at 0x000110EE, an address with bit 1 set, by the instruction "
             "at 0x000110D4\n"}},
    {"STRD at 4 modulo 8", Outcome{3, kUndefined + "0x000110C8\n"},
     Outcome{3,
             "cerun: x.exe: unaligned doubleword write of 8 bytes at 0x00013004, by the instruction at "
             "0x000110C8\n"}},
    // ARMv4T's POP does not change the state.
    {"a Thumb POP of pc to an ARM address with bit 1 set", std::nullopt,
     Outcome{3,
             "cerun: x.exe: branch to ARM code at 0x000110EE, an address with bit 1 set, by the instruction "
             "at 0x000110DC\n"}},
};

std::vector<Case> architecture_cases()
{
    std::vector<Case> out;
    for (const Model& model : kModels)
        for (std::size_t i = 0; i < std::size(kArchitectureRows); ++i) {
            const ArchitectureRow& row = kArchitectureRows[i];
            const std::optional<Outcome>& outcome = model.arch == v4t ? row.armv4t : row.armv5te;
            if (!outcome) continue;
            out.push_back({.name = std::string(row.name) + " on " + model.name,
                           .program = ce("architecture"),
                           .env = {{"CERUN_CPU", model.name}},
                           .status = outcome->status,
                           .error = outcome->error,
                           .arguments = {std::string(1, static_cast<char>('0' + i))}});
        }
    return out;
}

class KeepsTheArchitecturesRules : public CerunCase {};

TEST_P(KeepsTheArchitecturesRules, Case)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cerun, KeepsTheArchitecturesRules, testing::ValuesIn(architecture_cases()),
                         case_name);

// Programs, images and settings refused before anything runs, each with its one line and status 2.
std::vector<Case> refused()
{
    return {
        {.name = "an import the device does not provide",
         .program = ce("imports_memset"),
         .status = 2,
         .error = "cerun: x.exe imports COREDLL.dll!memset, which the emulated device does not provide\n"},
        {.name = "a missing program", .status = 2, .error = "cerun: "},
        {.name = "a program outside the device",
         .program = ce("deletes_a_file"),
         .status = 2,
         .error = "cerun: ",
         .at = "x.exe"},
        {.name = "a text file",
         .program = bytes("not a program\n"),
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: no MZ header\n"},
        {.name = "an image cut short",
         .program = [] { return ce_image("deletes_a_file").substr(0, 300); },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable"},
        {.name = "an x86-64 machine",
         .program =
             [] {
                 return patched(4, {0x64, 0x86});
             },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: its machine is not ARM\n"},
        {.name = "a desktop subsystem",
         .program =
             [] {
                 return patched(24 + 68, {2, 0});
             },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: its subsystem is not Windows CE\n"},
        {.name = "a DLL, which the device never starts",
         .program = [] { return with_file_flags(peimage::kFileDll, 0); },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: it is a DLL, which the device never "
                  "starts "
                  "as a process\n"},
        {.name = "an image not marked executable",
         .program = [] { return with_file_flags(0, peimage::kFileExecutable); },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: it is not marked executable\n"},
        {.name = "an image for Windows CE 5.01",
         .program = [] { return asking_for_version(5, 1); },
         .status = 2,
         .error =
             "cerun: x.exe: not a PE32 ARM Windows CE executable: it asks for Windows CE 5.01, where the "
             "device starts 1.00 to 4.20\n"},
        {.name = "an image for Windows CE 4.21",
         .program = [] { return asking_for_version(4, 21); },
         .status = 2,
         .error =
             "cerun: x.exe: not a PE32 ARM Windows CE executable: it asks for Windows CE 4.21, where the "
             "device starts 1.00 to 4.20\n"},
        {.name = "an image for Windows CE 0.99",
         .program = [] { return asking_for_version(0, 99); },
         .status = 2,
         .error =
             "cerun: x.exe: not a PE32 ARM Windows CE executable: it asks for Windows CE 0.99, where the "
             "device starts 1.00 to 4.20\n"},
        {.name = "the native subsystem",
         .program =
             [] {
                 return patched(24 + 68, {1, 0});
             },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: its subsystem is not Windows CE\n"},
        {.name = "PE32+",
         .program =
             [] {
                 return patched(24, {0x0B, 0x02});
             },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: it is not PE32\n"},
        {.name = "an image larger than a process slot",
         .program =
             [] {
                 return patched(24 + 56, {0, 0, 0, 0x10});
             },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: its image is larger than 32 MiB\n"},
        {.name = "a command line too large for the stack",
         .program = ce("deletes_a_file"),
         .status = 2,
         .error = "cerun: x.exe: its command line of 40000 characters does not fit its stack of 64 KiB\n",
         .arguments = {std::string(40000, 'a')}},
        {.name = "more sections than the loader accepts",
         .program =
             [] {
                 return patched(6, {97, 0});
             },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: it has more than 96 sections\n"},
        {.name = "97 sections, each one well formed",
         .program = [] { return with_sections(97); },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: it has more than 96 sections\n"},
        {.name = "a stack of 16 MiB and a byte",
         .program = [] { return with_stack((16u << 20) + 1); },
         .status = 2,
         .error = "cerun: x.exe asks for a stack larger than 16 MiB\n"},
        {.name = "a command line one character longer than fits the stack",
         .program = ce("returns_seven"),
         .status = 2,
         .error = "cerun: x.exe: its command line of " + std::to_string(kLongestCommandLine + 1) +
                  " characters does not fit its stack of 64 KiB\n",
         .arguments = {std::string(kLongestCommandLine + 1, 'a')}},
        {.name = "an image that must move, with relocations but marked as stripped of them",
         .program =
             [] {
                 Edit e(ce_image_file("relocated"));
                 const std::size_t flags = e.file_header(peimage::file::Characteristics.offset);
                 return e.set16(flags, static_cast<std::uint16_t>(e.u16(flags) | 0x0001)).text();
             },
         .status = 2,
         .error =
             "cerun: x.exe cannot sit at its base 0x40000000 in the device's 32 MiB process slot and has no "
             "relocations\n"},
        {.name = "an import by an ordinal past 255, its bits above 16 set",
         .program =
             [] {
                 Edit e(kDeviceExe);
                 return e.set32(e.at(e.u32(e.import_descriptor())), 0x80A51234).text();
             },
         .status = 2,
         .error =
             "cerun: x.exe imports COREDLL.dll ordinal 4660, which the emulated device does not provide\n"},
        {.name = "an import by an ordinal of 16 bits, the top one set",
         .program =
             [] {
                 Edit e(kDeviceExe);
                 return e.set32(e.at(e.u32(e.import_descriptor())), 0x8000ABCD).text();
             },
         .status = 2,
         .error =
             "cerun: x.exe imports COREDLL.dll ordinal 43981, which the emulated device does not provide\n"},
        {.name = "an image a byte larger than fits below the stack's unmapped page",
         .program = [] { return with_image_size(kLargestImageAt64KiB + 1); },
         .status = 2,
         .error =
             "cerun: x.exe cannot sit at its base 0x00010000 in the device's 32 MiB process slot and has no "
             "relocations\n"},
        {.name = "an image whose end reaches the stack, with no page between",
         .program = [] { return with_image_size(kLargestImageAt64KiB + peimage::kPageSize); },
         .status = 2,
         .error =
             "cerun: x.exe cannot sit at its base 0x00010000 in the device's 32 MiB process slot and has no "
             "relocations\n"},
        {.name = "overlapping sections",
         .program = [] { return with_overlapping_sections(); },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: sections .text and .rdata overlap\n"},
        {.name = "an image based in the first 64 KiB, with no relocations",
         .program =
             [] {
                 Edit e(ce_image_file("data_abort"));
                 return e.set32(e.optional(peimage::optional::ImageBase.offset), 0).text();
             },
         .status = 2,
         .error =
             "cerun: x.exe cannot sit at its base 0x00000000 in the device's 32 MiB process slot and has no "
             "relocations\n"},
        {.name = "4,097 imports",
         .program = [] { return with_import_table(".data"); },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: more than 4096 imports\n"},
        {.name = "an import's name of 255 characters is read whole",
         .program = [] { return with_import_table(".data", 1, false); },
         .status = 2,
         .error = "cerun: x.exe imports COREDLL.dll!" + std::string(255, 'n') +
                  ", which the emulated device does not provide\n"},
        {.name = "an import's name of 256 characters",
         .program = [] { return with_import_table(".data", 1, true); },
         .status = 2,
         .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: an import's name is longer than 255 "
                  "characters\n"},
        {.name = "4,097 imported libraries, each importing nothing",
         .program = [] { return with_import_table(".rdata"); },
         .status = 2,
         .error =
             "cerun: x.exe: not a PE32 ARM Windows CE executable: its import directory names more than 4096 "
             "libraries\n"},
        {.name = "an import by ordinal",
         .program =
             [] {
                 Edit e(kDeviceExe);
                 return e.set32(e.at(e.u32(e.import_descriptor())), 0x80000005).text();
             },
         .status = 2,
         .error = "cerun: x.exe imports COREDLL.dll ordinal 5, which the emulated device does not provide\n"},
        {.name = "an import's name with a C1 control and a byte that is not UTF-8, escaped",
         .program = [] { return with_import_named_badly(); },
         .status = 2,
         .error = "cerun: x.exe imports COREDLL.dll!m{U+0085}{U+DCFF}et, which the emulated device does not "
                  "provide\n"},
        {.name = "a program outside the device, with a newline in its name",
         .program = ce("deletes_a_file"),
         .status = 2,
         .error = "cerun: ",
         .at = "x\n.exe"},
        {.name = "a bad budget between calls",
         .program = ce("deletes_a_file"),
         .env = {{"CERUN_INSTRUCTIONS", "0"}},
         .status = 2,
         .error = "cerun: CERUN_INSTRUCTIONS: \"0\" is not a number of instructions"},
        {.name = "a bad run budget",
         .program = ce("deletes_a_file"),
         .env = {{"CERUN_RUN_INSTRUCTIONS", "0"}},
         .status = 2,
         .error =
             "cerun: CERUN_RUN_INSTRUCTIONS: \"0\" is not a number of instructions (decimal digits, from 1 "
             "to "
             "18446744073709551615)\n"},
        {.name = "an unknown processor model",
         .program = ce("deletes_a_file"),
         .env = {{"CERUN_CPU", "pentium"}},
         .status = 2,
         .error = "cerun: CERUN_CPU: \"pentium\" is not ti925t, pxa255 or pxa270\n"},
        {.name = "a bad setting of the device",
         .program = ce("deletes_a_file"),
         .env = {{"CEDEVICE_FAIL", "x"}},
         .status = 2,
         .error = "cerun: CEDEVICE_FAIL: "},
    };
}

class RefusesBeforeAnythingRuns : public CerunCase {};

TEST_P(RefusesBeforeAnythingRuns, Case)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cerun, RefusesBeforeAnythingRuns, testing::ValuesIn(refused()), case_name);

// The PE reader's checks of where each field points, on the device image
// and the relocated one with one field changed: each refused with its reason.
struct FieldCase {
    std::string name;
    std::function<void(Edit&)> edit;
    std::string why;
    const char* image = nullptr;  // the test image edited; nullptr: the device image
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<FieldCase> fields_amiss()
{
    constexpr std::uint32_t kEntry = peimage::optional::AddressOfEntryPoint.offset;
    constexpr std::uint32_t kImageBase = peimage::optional::ImageBase.offset;
    constexpr std::uint32_t kSizeOfImage = peimage::optional::SizeOfImage.offset;
    namespace section = peimage::section;
    constexpr std::uint32_t kImportDirectory =
        peimage::optional::kDataDirectories + 8 * peimage::directory::kImportTable;
    return {
        {.name = "its PE header past the end of the file",
         .edit = [](Edit& e) { e.set32(peimage::dos::e_lfanew.offset, 0xFFFFFF00); },
         .why = "no PE signature"},
        {.name = "a section off a page",
         .edit =
             [](Edit& e) {
                 e.set32(e.section(".text", section::VirtualAddress.offset), e.named(".text").rva + 0x200);
             },
         .why = "section .text does not start on a page"},
        {.name = "a section over the headers",
         .edit = [](Edit& e) { e.set32(e.section(".text", section::VirtualAddress.offset), 0); },
         .why = "section .text lies outside the image"},
        {.name = "the last section's virtual size a byte past the image's end",
         .edit =
             [](Edit& e) {
                 e.set32(e.section(".reloc", section::VirtualSize.offset),
                         e.u32(e.optional(kSizeOfImage)) - e.named(".reloc").rva + 1);
             },
         .why = "section .reloc lies outside the image"},
        {.name = "a section's raw data past the end of the file",
         .edit =
             [](Edit& e) {
                 e.set32(e.section(".reloc", section::PointerToRawData.offset),
                         static_cast<std::uint32_t>(e.bytes.size() - 16));
             },
         .why = "section .reloc runs past the end of the file"},
        {.name = "a section whose virtual size reaches into the next",
         .edit =
             [](Edit& e) {
                 e.set32(e.section(".text", section::VirtualSize.offset),
                         e.named(".rdata").rva - e.named(".text").rva + 0x200);
             },
         .why = "sections .text and .rdata overlap"},
        {.name = "code whose virtual size, past its raw size, reaches into a section read before it",
         .edit = [](Edit& e) { code_after_rdata(e, 0x1001); },
         .why = "sections .rdata and .text overlap",
         .image = "deletes_a_file"},
        {.name = "an entry point in a section without access",
         .edit =
             [](Edit& e) {
                 e.set32(e.optional(kEntry), e.named(".rdata").rva);
                 e.set32(e.section(".rdata", section::Characteristics.offset), 0x00000040);
             },
         .why = "its entry point lies outside its sections"},
        {.name = "an entry point just past the last section",
         .edit =
             [](Edit& e) {
                 const peimage::Section& s = e.named(".reloc");
                 e.set32(e.optional(kEntry), s.rva + s.extent());
             },
         .why = "its entry point lies outside its sections"},
        {.name = "an image base off 64 KiB",
         .edit = [](Edit& e) { e.set32(e.optional(kImageBase), 0x11000); },
         .why = "its image base is not a multiple of 64 KiB"},
        {.name = "an import descriptor whose last field straddles the end of its section's data",
         .edit =
             [](Edit& e) {
                 const peimage::Section& s = *e.pe.section_at(e.u32(e.optional(kImportDirectory)));
                 e.set32(e.optional(kImportDirectory), s.rva + s.raw_size - 18);
             },
         .why = "the import directory lies outside the file's sections"},
        {.name = "an import address table outside the image",
         .edit = [](Edit& e) { e.set32(e.import_descriptor() + 16, 0x00F00000); },
         .why = "the import address table lies outside the file's sections"},
        {.name = "a relocation of type 1",
         .edit = [](Edit& e) { e.set16(e.relocations() + 8, 0x1000); },
         .why = "a relocation of type 1, which ARM images do not use",
         .image = "relocated"},
        {.name = "a relocation of type 2",
         .edit = [](Edit& e) { e.set16(e.relocations() + 8, 0x2000); },
         .why = "a relocation of type 2, which ARM images do not use",
         .image = "relocated"},
        {.name = "a relocation in the image's last 2 bytes",
         .edit =
             [](Edit& e) {
                 e.set32(e.relocations(), e.u32(e.optional(kSizeOfImage)) - 0x1000)
                     .set16(e.relocations() + 8, 0x3FFE);
             },
         .why = "a relocation lies outside the image",
         .image = "relocated"},
        {.name = "a relocation block of no bytes",
         .edit = [](Edit& e) { e.set32(e.relocations() + 4, 0); },
         .why = "a relocation block has a bad size",
         .image = "relocated"},
        {.name = "a relocation block of an odd size",
         .edit = [](Edit& e) { e.set32(e.relocations() + 4, e.u32(e.relocations() + 4) - 1); },
         .why = "a relocation block has a bad size",
         .image = "relocated"},
        {.name = "not marked executable",
         .edit =
             [](Edit& e) {
                 const std::size_t flags = e.file_header(peimage::file::Characteristics.offset);
                 e.set16(flags, static_cast<std::uint16_t>(e.u16(flags) & ~0x0002));
             },
         .why = "it is not marked executable"},
    };
}

class RefusesImagesWhoseFieldsPointAmiss : public testing::TestWithParam<FieldCase> {};

TEST_P(RefusesImagesWhoseFieldsPointAmiss, Case)
{
    const FieldCase& row = GetParam();
    Edit e(row.image ? ce_image_file(row.image) : kDeviceExe);
    row.edit(e);
    check({.name = row.name,
           .program = bytes(e.text()),
           .status = 2,
           .error = "cerun: x.exe: not a PE32 ARM Windows CE executable: " + row.why + "\n"});
}

INSTANTIATE_TEST_SUITE_P(Cerun, RefusesImagesWhoseFieldsPointAmiss, testing::ValuesIn(fields_amiss()),
                         [](const auto& info) { return identifier(info.param.name.c_str()); });

std::function<void(Edit&)> set_flags(const char* name, std::uint32_t flags)
{
    return [=](Edit& e) { e.set32(e.section(name, peimage::section::Characteristics.offset), flags); };
}

// touches with an edit.
std::string touches_edited(const std::function<void(Edit&)>& edit)
{
    Edit e(ce_image_file("touches"));
    edit(e);
    return e.text();
}

// relocated with one more block of relocations after its own: the block's
// page and size, and its entries. The .reloc section and the directory grow
// to hold it.
std::string with_relocation_block(std::uint32_t page, std::vector<std::uint16_t> entries)
{
    Edit e(ce_image_file("relocated"));
    const std::size_t directory =
        e.optional(peimage::optional::kDataDirectories + 8 * peimage::directory::kBaseRelocationTable);
    const std::uint32_t size = e.u32(directory + 4);
    const auto length = static_cast<std::uint32_t>(8 + 2 * entries.size());
    const std::size_t block = e.relocations() + size;
    e.set32(block, page).set32(block + 4, length);
    for (std::size_t i = 0; i < entries.size(); ++i) e.set16(block + 8 + 2 * i, entries[i]);
    e.set32(directory + 4, size + length);
    e.set32(e.section(".reloc", peimage::section::VirtualSize.offset), size + length);
    return e.text();
}

// The accepted twin of each refusal of the loader that an image one step
// inside it can reach: the image runs to its end.
std::vector<Case> accepted_twins()
{
    namespace section = peimage::section;
    return {
        {.name = "zeroed data whose raw offset lies past the end of the file, with no raw bytes",
         .program =
             [] {
                 return touches_edited([](Edit& e) {
                     e.set32(e.section(".data", section::SizeOfRawData.offset), 0)
                         .set32(e.section(".data", section::PointerToRawData.offset),
                                static_cast<std::uint32_t>(e.bytes.size() + 0x1000));
                 });
             },
         .status = 5,
         .arguments = {"d"}},
        {.name = "a last relocation block of its header alone, 8 bytes",
         .program = [] { return with_relocation_block(0x1000, {}); },
         .status = 5},
        {.name = "a relocation of the image's last 4 bytes",
         .program =
             [] {
                 Edit e(ce_image_file("relocated"));
                 const std::uint32_t size = e.u32(e.optional(peimage::optional::SizeOfImage.offset));
                 return with_relocation_block(size - 0x1000, {0x3FFC, 0x0000});
             },
         .status = 5},
    };
}

class AcceptsTheTwinOfEachRefusal : public CerunCase {};

TEST_P(AcceptsTheTwinOfEachRefusal, Case)
{
    check(GetParam());
}

// touches with its stack reserve set.
std::string touches_with_stack(std::uint32_t reserve)
{
    return touches_edited(
        [&](Edit& e) { e.set32(e.optional(peimage::optional::SizeOfStackReserve.offset), reserve); });
}

// touches with its image's size set to 0x11000, so that the image, based
// at 0x10000, holds a page at 0x20000 that no section covers.
Program touches_with_a_gap()
{
    return [] {
        Edit e(ce_image_file("touches"));
        return e.set32(e.optional(peimage::optional::SizeOfImage.offset), 0x11000).text();
    };
}

// Each page as its section gives it: data written, headers and pages no
// section covers out of reach, data not run; and the pointers a call is
// handed checked whole, texts at any address.
std::vector<Case> page_accesses()
{
    return {
        {.name = "a global written and read back", .program = ce("touches"), .status = 5, .arguments = {"d"}},
        {.name = "its headers written",
         .program = ce("touches"),
         .status = 3,
         .error =
             "cerun: x.exe: data abort: write of 4 bytes at 0x00010000, which the program may not access",
         .arguments = {"h"}},
        {.name = "a page of the image that no section covers",
         .program = touches_with_a_gap(),
         .status = 3,
         .error = "cerun: x.exe: data abort: read of 4 bytes at 0x00020000, which the program may not access",
         .arguments = {"g"}},
        {.name = "code in read-only data runs, as what can be read can be run",
         .program = ce("touches"),
         .status = 9,
         .arguments = {"x"}},
        {.name = "an entry point in read-only data",
         .program = [] { return touches_edited([](Edit& e) { e.set32(e.entry(), e.named(".rdata").rva); }); },
         .status = 9},
        {.name = "data without the read flag read back, as no MMU maps a page write-only",
         .program = [] { return touches_edited(set_flags(".data", peimage::kSectionWrite | 0x00000040)); },
         .status = 5,
         .arguments = {"d"}},
        {.name = "a relocation of type 1 in an image that sits at its base, and is not moved",
         .program = [] { return touches_edited([](Edit& e) { e.set16(e.relocations() + 8, 0x1000); }); },
         .status = 9,
         .arguments = {"x"}},
        {.name = "code whose raw data reaches into the next section, which runs from its own",
         .program =
             [] {
                 return touches_edited([](Edit& e) {
                     e.bytes.resize(e.bytes.size() + 0x4000);
                     e.set32(e.section(".text", peimage::section::SizeOfRawData.offset),
                             e.named(".rdata").rva - e.named(".text").rva + 0x200);
                 });
             },
         .status = 9,
         .arguments = {"x"}},
        {.name = "a stack's code runs", .program = ce("architecture"), .status = 10, .arguments = {"9"}},
        {.name = "a record whose second half lies past the stack",
         .program = ce("touches"),
         .status = 3,
         .error = "cerun: x.exe: FindFirstFileW was handed a bad pointer, 0x01FFFE00, as its argument 2",
         .arguments = {"r"}},
        {.name = "a path at an odd address across a page end",
         .program = ce("touches"),
         .status = 0,
         .arguments = {"o"}},
        {.name = "a search with no record fails (INVALID_HANDLE_VALUE)",
         .program = ce("touches"),
         .status = 255,
         .arguments = {"n"}},
        {.name = "a module name's buffer whose second half lies past the stack",
         .program = ce("touches"),
         .status = 3,
         .error = "cerun: x.exe: GetModuleFileNameW was handed a bad pointer, 0x01FFFE00, as its argument 2",
         .arguments = {"m"}},
        {.name = "a query's data whose second half lies past the stack",
         .program = ce("touches"),
         .status = 3,
         .error = "cerun: x.exe: RegQueryValueExW was handed a bad pointer, 0x01FFFF00, as its argument 5",
         .arguments = {"q"}},
        // Each pointer that a call writes through, in read-only data, in
        // unmapped memory, in writable data and in data marked write-only.
        {.name = "a search record in read-only data",
         .program = ce("touches"),
         .status = 3,
         .error = "cerun: x.exe: FindFirstFileW was handed a bad pointer, 0x00014000, as its argument 2",
         .arguments = {"R"}},
        {.name = "a key to write in read-only data",
         .program = ce("touches"),
         .status = 3,
         .error = "cerun: x.exe: RegOpenKeyExW was handed a bad pointer, 0x00014000, as its argument 5",
         .arguments = {"k"}},
        {.name = "a query's size in read-only data",
         .program = ce("touches"),
         .status = 3,
         .error = "cerun: x.exe: RegQueryValueExW was handed a bad pointer, 0x00014000, as its argument 6",
         .arguments = {"s"}},
        {.name = "a query's size where nothing is mapped",
         .program = ce("touches"),
         .status = 3,
         .error = "cerun: x.exe: RegQueryValueExW was handed a bad pointer, 0x00001000, as its argument 6",
         .arguments = {"u"}},
        {.name = "a query's size in writable data: the call made",
         .program = ce("touches"),
         .status = 2,
         .arguments = {"S"}},
        {.name = "a query's size in data marked write-only, which is readable: the call made",
         .program = [] { return touches_edited(set_flags(".data", peimage::kSectionWrite | 0x00000040)); },
         .status = 2,
         .arguments = {"S"}},
        // The stack's whole reserve is the program's, to its lowest word.
        {.name = "the lowest word of a stack of 1 MiB written",
         .program = [] { return touches_with_stack(1u << 20); },
         .status = 4,
         .arguments = {"b"}},
        {.name = "the word below a stack of 1 MiB less a page",
         .program = [] { return touches_with_stack((1u << 20) - 0x1000); },
         .status = 3,
         .error = "cerun: x.exe: data abort: write of 4 bytes at 0x01F00000, where nothing is mapped",
         .arguments = {"b"}},
    };
}

class GivesEachPageItsAccess : public CerunCase {};

TEST_P(GivesEachPageItsAccess, Case)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cerun, GivesEachPageItsAccess, testing::ValuesIn(page_accesses()), case_name);
INSTANTIATE_TEST_SUITE_P(CerunLoader, AcceptsTheTwinOfEachRefusal, testing::ValuesIn(accepted_twins()),
                         case_name);

// Accesses at the edges of the runner's checks (edges.s): alignment by the
// access's size, and a search record at the top of the stack, to its last byte.
std::vector<Case> access_edges()
{
    return {
        {.name = "a byte at an odd address", .program = ce("edges"), .status = 0x22, .arguments = {"b"}},
        {.name = "a halfword at 2 modulo 4", .program = ce("edges"), .status = 0x33, .arguments = {"h"}},
        {.name = "a halfword loaded from an odd address",
         .program = ce("edges"),
         .status = 3,
         .error = "cerun: x.exe: unaligned read of 2 bytes at 0x00012001, by the instruction at ",
         .arguments = {"u"}},
        {.name = "a halfword stored to an odd address",
         .program = ce("edges"),
         .status = 3,
         .error = "cerun: x.exe: unaligned write of 2 bytes at 0x00012003, by the instruction at ",
         .arguments = {"w"}},
        {.name = "a search record in the stack's last 560 bytes is written",
         .program = ce("edges"),
         .status = 'a',
         .arguments = {"e"}},
        {.name = "a search record 4 bytes past the top of the stack",
         .program = ce("edges"),
         .status = 3,
         .error = "cerun: x.exe: FindFirstFileW was handed a bad pointer, 0x01FFFDD4, as its argument 2",
         .arguments = {"f"}},
        {.name = "the next entry's record in the stack's last 560 bytes",
         .program = ce("edges"),
         .status = 1,
         .arguments = {"n"}},
        {.name = "the next entry's record 4 bytes past the top of the stack",
         .program = ce("edges"),
         .status = 3,
         .error = "cerun: x.exe: FindNextFileW was handed a bad pointer, 0x01FFFDD4, as its argument 2",
         .arguments = {"p"}},
    };
}

class ChecksAccessesToTheirEdges : public CerunCase {};

TEST_P(ChecksAccessesToTheirEdges, Case)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cerun, ChecksAccessesToTheirEdges, testing::ValuesIn(access_edges()), case_name);

// The image in memory as the loader lays it out, section by section: the
// raw data up to the virtual size and zeros past it, and each page with its
// section's access, code readable whether or not its header says so.
namespace section = peimage::section;
constexpr std::uint32_t kRead = UC_PROT_READ, kWrite = UC_PROT_WRITE, kExec = UC_PROT_EXEC;
// As an ARMv4/v5 MMU gives a page to user mode: what can be read can be run.
constexpr std::uint32_t kReadable = kRead | kExec, kWritable = kRead | kWrite | kExec;

struct Access {
    std::uint32_t rva;
    std::uint32_t permissions;  // exactly these of read, write and execute
};

// touches.exe with an edit, and how the loader lays it out.
struct Layout {
    std::string name;
    std::function<void(Edit&)> edit;
    std::vector<Access> pages;
    std::uint32_t zero_from = 0, zero_to = 0;      // image offsets that must hold zeros (filled in the file)
    std::uint32_t copied_from = 0, copied_to = 0;  // image offsets that must hold the file's raw data
};

void PrintTo(const Layout& c, std::ostream* out)
{
    *out << c.name;
}

// touches.exe: .text at 0x1000 (0x22C bytes of 0x400 raw), .data at
// 0x2000 (0x1008 of 0x1200), .rdata at 0x4000, .idata at 0x5000.
std::vector<Layout> layouts()
{
    return {
        {.name = "headers read-only, each section its own access, readable pages runnable",
         .edit = [](Edit&) {},
         .pages = {{0x0, kReadable},
                   {0x1000, kReadable},
                   {0x2000, kWritable},
                   {0x3000, kWritable},
                   {0x4000, kReadable},
                   {0x5000, kWritable}},
         .copied_from = 0x1000,
         .copied_to = 0x122C},
        {.name = "raw data past the virtual size is not laid out: zeros there",
         .edit =
             [](Edit& e) {
                 const peimage::Section& text = e.named(".text");
                 std::fill_n(e.bytes.begin() + text.raw_offset + text.virtual_size,
                             text.raw_size - text.virtual_size, 0xAA);
             },
         .pages = {{0x1000, kReadable}},
         .zero_from = 0x122C,
         .zero_to = 0x1400,
         .copied_from = 0x1000,
         .copied_to = 0x122C},
        {.name =
             "raw data past a virtual size of less than a page: the rest of its page zero, the next not its",
         .edit =
             [](Edit& e) {
                 const peimage::Section& data = e.named(".data");
                 std::fill_n(e.bytes.begin() + data.raw_offset, data.raw_size, 0xAA);
                 e.set32(e.section(".data", section::VirtualSize.offset), 0x800);
             },
         .pages = {{0x2000, kWritable}, {0x3000, 0}},
         .zero_from = 0x2800,
         .zero_to = 0x3200,
         .copied_from = 0x2000,
         .copied_to = 0x2800},
        {.name = "a virtual size of 0: found and laid out by its raw size",
         .edit =
             [](Edit& e) {
                 const peimage::Section& rdata = e.named(".rdata");
                 std::fill_n(e.bytes.begin() + rdata.raw_offset + rdata.virtual_size,
                             rdata.raw_size - rdata.virtual_size, 0xAA);
                 e.set32(e.section(".rdata", section::VirtualSize.offset), 0);
             },
         .pages = {{0x4000, kReadable}},
         .copied_from = 0x4000,
         .copied_to = 0x4200},
        {.name = "code without the read flag is readable",
         .edit = set_flags(".text", peimage::kSectionExecute),
         .pages = {{0x1000, kReadable}}},
        {.name = "code marked as code only is readable and runs",
         .edit = set_flags(".text", peimage::kSectionCode),
         .pages = {{0x1000, kReadable}}},
        {.name = "data without the read flag cannot be read",
         .edit = set_flags(".rdata", 0x00000040),
         .pages = {{0x4000, 0}}},
        {.name = "writable data without the read flag is readable, as no MMU maps a page write-only",
         .edit = set_flags(".data", peimage::kSectionWrite | 0x00000040),
         .pages = {{0x2000, kWritable}}},
        {.name = "raw data reaching into the next section: only the virtual size laid out",
         .edit =
             [](Edit& e) {
                 e.bytes.resize(e.bytes.size() + 0x4000);
                 e.set32(e.section(".text", section::SizeOfRawData.offset),
                         e.named(".rdata").rva - e.named(".text").rva + 0x200);
             },
         .pages = {{0x1000, kReadable}, {0x4000, kReadable}},
         .copied_from = 0x4000,
         .copied_to = 0x4010},
    };
}

class LaysOutEachSectionAsItsHeaderSays : public testing::TestWithParam<Layout> {};

TEST_P(LaysOutEachSectionAsItsHeaderSays, Case)
{
    const Layout& row = GetParam();
    SCOPED_TRACE(row.name);
    Edit e(ce_image_file("touches"));
    row.edit(e);
    const peimage::PeImage pe = peimage::read_pe(e.bytes, cehost::printable);
    cerun::Process process(pe, "x.exe", {});
    const std::uint32_t base = process.image_base();
    for (const Access& a : row.pages) {
        SCOPED_TRACE("page " + std::to_string(a.rva));
        for (const std::uint32_t p : {kRead, kWrite, kExec})
            EXPECT_EQ(process.memory().accessible(base + a.rva, peimage::kPageSize, p),
                      (a.permissions & p) != 0)
                << p;
    }
    for (std::uint32_t at = row.zero_from; at < row.zero_to; ++at)
        ASSERT_EQ(*process.memory().host(base + at, 1), 0) << "at " << at;
    const peimage::Section* s = row.copied_to ? pe.section_at(row.copied_from) : nullptr;
    for (std::uint32_t at = row.copied_from; s && at < row.copied_to; ++at)
        ASSERT_EQ(*process.memory().host(base + at, 1), e.bytes[s->raw_offset + at - s->rva]) << "at " << at;
}

INSTANTIATE_TEST_SUITE_P(CerunLoader, LaysOutEachSectionAsItsHeaderSays, testing::ValuesIn(layouts()),
                         [](const auto& info) { return identifier(info.param.name.c_str()); });

// Whatever code a program holds, the runner ends it with its own status or
// with one line, and never crashes or hangs: random instructions in place of
// a small image's code, on both processor models.
TEST(Cerun, SurvivesProgramsOfRandomCode)
{
    const std::vector<std::uint8_t> original = bytes_of(ce_image_file("returns_seven"));
    const peimage::PeImage image = peimage::read_pe(original, cehost::printable);
    const peimage::Section* text = image.section_at(image.entry_rva);
    ASSERT_NE(text, nullptr);
    Image device;
    device.lay(kTree);
    const fs::path program = host_path(device.root(), "\\Temp\\x.exe");
    std::mt19937 random(20261218);
    int faults = 0;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> code = original;
        for (std::uint32_t at = 0; at + 4 <= text->raw_size; at += 4) {
            const std::uint32_t word = random();
            for (int k = 0; k < 4; ++k)
                code[text->raw_offset + at + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
        write_file(program, bytes_text(code));
        const Exit exit = run(kRunner,
                              {{"CEDEVICE_ROOT", device.root().string()},
                               {"CERUN_INSTRUCTIONS", "100000"},
                               {"CERUN_CPU", i % 2 ? "pxa255" : "ti925t"}},
                              {program.string()});
        SCOPED_TRACE("program " + std::to_string(i) + ": " + exit.error);
        ASSERT_EQ(exit.signal, 0);
        ASSERT_LT(exit.seconds, 20);
        if (!exit.error.empty()) {
            EXPECT_TRUE(exit.error.starts_with("cerun: x.exe: "));
            EXPECT_EQ(std::count(exit.error.begin(), exit.error.end(), '\n'), 1);
            EXPECT_EQ(exit.status, 3);
            ++faults;
        }
    }
    EXPECT_EQ(device.snapshot(), canonical(std::string(kTree) + "\n\\Temp\\x.exe"));
    std::cout << "[ counts ] " << faults << " of 200 random programs ended with a fault\n";
}

// The test images are the build's list, each made: every source in
// tests/ce_images is on it, and a name that is not is an error.
TEST(CeImages, AreTheBuildsListEachMade)
{
    std::set<std::string> sources;
    for (const auto& entry : fs::directory_iterator(CE_IMAGE_SOURCES))
        if (entry.path().extension() == ".s") sources.insert(entry.path().stem().string());
    EXPECT_EQ(sources, ce_image_names());
    for (const std::string& name : ce_image_names()) EXPECT_NO_THROW(ce_image_file(name)) << name;
    EXPECT_THROW(ce_image_file("returns_eight"), std::invalid_argument);
    EXPECT_THROW(ce_image_file(""), std::invalid_argument);
}

// The image that ships, as the device's loader reads it.
TEST(DeviceImageFile, IsAWindowsCeArmExecutableImportingTheTwelveOperations)
{
    const peimage::PeImage image = peimage::read_pe(bytes_of(kDeviceExe), cehost::printable);
    EXPECT_TRUE(image.machine == peimage::kMachineArm || image.machine == peimage::kMachineArmThumb);
    EXPECT_EQ(image.subsystem, peimage::kSubsystemWindowsCeGui);
    // Images for the device's 4.2 ask for it in both fields the format calls
    // required: the subsystem version, which the device's loader reads, and
    // the operating system version.
    EXPECT_EQ(image.subsystem_major * 100 + image.subsystem_minor, peimage::kDeviceSubsystemVersion);
    const std::vector<std::uint8_t> bytes = bytes_of(kDeviceExe);
    const std::size_t optional = pe_offset(bytes) + peimage::file::kSize;
    EXPECT_EQ(load16(bytes.data() + optional + peimage::optional::MajorOperatingSystemVersion.offset), 4);
    EXPECT_EQ(load16(bytes.data() + optional + peimage::optional::MinorOperatingSystemVersion.offset), 20);
    EXPECT_EQ(image.image_base, 0x10000u);
    std::set<std::string> imports;
    for (const auto& i : image.imports) {
        EXPECT_EQ(i.dll, "COREDLL.dll");
        EXPECT_FALSE(i.name.empty()) << "imported by ordinal: " << i.ordinal;
        imports.insert(i.name);
    }
    EXPECT_EQ(imports, (std::set<std::string>{"CreateDirectoryW", "DeleteFileW", "FindClose",
                                              "FindFirstFileW", "FindNextFileW", "GetFileAttributesW",
                                              "GetModuleFileNameW", "MoveFileW", "RegCloseKey",
                                              "RegOpenKeyExW", "RegQueryValueExW", "RemoveDirectoryW"}));
    EXPECT_EQ(image.imports.size(), 12u);
    const peimage::Section* entry = image.section_at(image.entry_rva);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->executable());
    EXPECT_EQ(entry->name, ".text");
    for (const auto& s : image.sections) EXPECT_FALSE(s.executable() && s.writable()) << s.name;
}

// The header fields a loader or a tool reads say what the image holds: no
// symbol table, the base of data at its first data section, and no import
// hint that counts anything but the device's own export table.
TEST(DeviceImageFile, HeaderFieldsAgreeWithTheImage)
{
    const std::vector<std::uint8_t> bytes = bytes_of(kDeviceExe);
    const std::size_t pe = pe_offset(bytes);
    EXPECT_EQ(load32(bytes.data() + pe + peimage::file::PointerToSymbolTable.offset), 0u);
    EXPECT_EQ(load32(bytes.data() + pe + peimage::file::NumberOfSymbols.offset), 0u);
    const std::uint16_t stripped = 0x0008;  // local symbols
    EXPECT_TRUE(load16(bytes.data() + pe + peimage::file::Characteristics.offset) & stripped);
    const peimage::PeImage image = peimage::read_pe(bytes, cehost::printable);
    const auto data = std::find_if(image.sections.begin(), image.sections.end(),
                                   [](const peimage::Section& s) { return !s.executable(); });
    ASSERT_NE(data, image.sections.end());
    EXPECT_EQ(image.base_of_data, data->rva) << data->name;
    for (const auto& i : image.imports) EXPECT_EQ(i.hint, 0u) << i.name;
}
}  // namespace
}  // namespace devtest
