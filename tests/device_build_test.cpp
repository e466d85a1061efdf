// The device build's two adapters, for what they promise: ce_asm, line by
// line, and ce_finish, against the header fields as Debian's PE reader
// (python3-pefile) reads and computes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "ce_images.h"
#include "device_image.h"
#include "escaping.h"
#include "peimage.h"

using peimage::load16;
using peimage::load32;
using peimage::store16;
using peimage::store32;

namespace devtest {
namespace {

const fs::path kCeAsm = CE_ASM_PATH;
const fs::path kCeFinish = CE_FINISH_PATH;
const fs::path kPython = PYTHON_PATH;
const fs::path kPeFields = PE_FIELDS_PATH;
const fs::path kDeviceExe = SPCLEANUP_DEVICE_EXE;

struct Line {
    const char* name;
    std::string in;
    std::string out;                // what it writes; ignored when refused
    const char* refused = nullptr;  // the reason it gives, on the last line
};

// What ce_asm keeps as it is.
std::vector<Line> kept_lines()
{
    std::vector<Line> lines = {
        {"an instruction", "\tmov\tr0, #1\n", "\tmov\tr0, #1\n"},
        {"a label and a directive", "f:\n\t.global\tf\n", "f:\n\t.global\tf\n"},
        {"a local label with a comment", ".L5:\t@ the loop\n", ".L5:\t@ the loop\n"},
        {"a comment and an empty line", "@ ; : (GOT)\n\n", "@ ; : (GOT)\n\n"},
        {"ARMv4T", "\t.arch armv4t\n", "\t.arch armv4t\n"},
        {"an instruction whose comment holds ';', ':' and (GOT)", "\tmov\tr0, r1\t@ r0: x(GOT); y\n",
         "\tmov\tr0, r1\t@ r0: x(GOT); y\n"},
        {"a string holding ';', ':', '@', a quote and (GOT)", "\t.ascii\t\"a;b: @x(GOT)\\\"c\"\n",
         "\t.ascii\t\"a;b: @x(GOT)\\\"c\"\n"},
        {"a character constant ';' or '\"'", "\tmov\tr0, #';\n\tmov\tr1, #'\"\n",
         "\tmov\tr0, #';\n\tmov\tr1, #'\"\n"},
        // '\" is one character, the quote (34), which opens no string.
        {"an escaped character constant", "\tmov\tr0, #'\\\"\n", "\tmov\tr0, #'\\\"\n"},
    };
    for (const char* directive :
         {"\t.syntax unified", "\t.arm",           "\t.text",      "\t.data",     "\t.bss",
          "\t.align\t2",       "\t.p2align\t2",    "\t.global\tf", "\t.globl\tf", "\t.ascii\t\"a\"",
          "\t.asciz\t\"a\"",   "\t.string\t\"a\"", "\t.word\t1",   "\t.short\t1", "\t.hword\t1",
          "\t.2byte\t1",       "\t.4byte\t1",      "\t.byte\t1",   "\t.space\t4", "\t.zero\t4",
          "\t.set\tx, 1",      "\t.equ\tx, 1"}) {
        const std::string line = std::string(directive) + "\n";
        lines.push_back({directive + 1, line, line});
    }
    return lines;
}

// What ce_asm rewrites or drops.
std::vector<Line> rewritten_lines()
{
    std::vector<Line> lines = {
        {"a call loses (PLT)", "\tbl\tf(PLT)\n", "\tbl\tf\n"},
        {"CR LF line ends lose their CR",
         "\tmov\tr0, #1\r\nf:\r\n\t.arch armv4t\r\n\t.section\t.rodata\r\n\t.type\tf, %function\r\n",
         "\tmov\tr0, #1\nf:\n\t.arch armv4t\n\t.section .rdata,\"dr\"\n"},
        {"the stack's note is dropped", "\t.section\t.note.GNU-stack,\"\",%progbits\n", ""},
        {"merged strings become read-only data", "\t.section\t.rodata.str2.2,\"aMS\",%progbits,2\n",
         "\t.section .rdata,\"dr\"\n"},
        {"read-only data, flags given", "\t.section\t.rodata,\"a\"\n", "\t.section .rdata,\"dr\"\n"},
        {"read-only data without flags", "\t.section\t.rodata.cst4\n", "\t.section .rdata,\"dr\"\n"},
        {"code", "\t.section\t.text.startup,\"ax\",%progbits\n", "\t.text\n"},
        {"code of @progbits", "\t.section\t.text,\"ax\",@progbits\n", "\t.text\n"},
        {"code without flags", "\t.section\t.text\n", "\t.text\n"},
        {"data", "\t.section\t.data.x,\"aw\"\n", "\t.data\n"},
        {"data without flags", "\t.section\t.data\n", "\t.data\n"},
        {"zeroed data", "\t.section\t.bss.x,\"aw\",%nobits\n", "\t.bss\n"},
        {"zeroed data of @nobits", "\t.section\t.bss,\"aw\",@nobits\n", "\t.bss\n"},
        {"zeroed data without flags", "\t.section\t.bss.y\n", "\t.bss\n"},
        {"a section named again takes the flags it was first given",
         "\t.section\t.data.y,\"aw\"\n\t.text\n\t.section\t.data.y\n", "\t.data\n\t.text\n\t.data\n"},
    };
    for (const char* annotation :
         {"\t.eabi_attribute 20, 1", "\t.type\tf, %function", "\t.size\tf, .-f", "\t.fpu softvfp",
          "\t.file\t\"cleanup.cpp\"", "\t.ident\t\"GCC: (Debian) 12\""})
        lines.push_back({annotation + 1, std::string(annotation) + "\n", ""});
    return lines;
}

// What ce_asm refuses, with its reason.
std::vector<Line> refused_lines()
{
    const char* const disagree = "section flags that disagree with its name";
    const char* const no_place = "a section the device's format has no place for";
    const char* const unreadable = "section flags it cannot read";
    const char* const relocation = "an ELF relocation operator";
    const char* const colon = "a colon that does not end a label of its own line";
    std::vector<Line> lines = {
        {"writable data named read-only", "\t.section\t.rodata.x,\"aw\"\n", "", disagree},
        {"code named data", "\t.section\t.data.x,\"ax\"\n", "", disagree},
        {"writable code", "\t.section\t.text.x,\"awx\"\n", "", disagree},
        {"zeroed data with bytes", "\t.section\t.bss.x,\"aw\",%progbits\n", "", disagree},
        {"data of %nobits", "\t.section\t.data.x,\"aw\",%nobits\n", "", disagree},
        {"a section named again as another kind", "\t.section\t.data.y,\"aw\"\n\t.section\t.data.y,\"ax\"\n",
         "", disagree},
        {"a group (comdat)", "\t.section\t.text.f,\"axG\",%progbits,f,comdat\n", "",
         "a section flag 'G' the device's format cannot carry"},
        {"thread-local data", "\t.section\t.tbss,\"awT\",%nobits\n", "",
         "a section flag 'T' the device's format cannot carry"},
        {"excluded data", "\t.section\t.data.x,\"awe\"\n", "",
         "a section flag 'e' the device's format cannot carry"},
        {"a section type it does not know", "\t.section\t.data.x,\"aw\",%note\n", "",
         "a section type it does not know"},
        {"flags without quotes", "\t.section\t.data.x,aw\n", "", unreadable},
        {"flags without their closing quote", "\t.section\t.data.x,\"aw\n", "",
         "a string without its closing quote"},
        {"an unknown section", "\t.section\t.init_array,\"aw\"\n", "", no_place},
        {"an unknown section without flags", "\t.section\t.ctors\n", "", no_place},
        {".bss as a prefix", "\t.section\t.bssx,\"aw\",%nobits\n", "", no_place},
        {".text as a prefix", "\t.section\t.textx,\"ax\"\n", "", no_place},
        {".data as a prefix", "\t.section\t.datax,\"aw\"\n", "", no_place},
        {".rodata as a prefix", "\t.section\t.rodatax,\"a\"\n", "", no_place},
        {"Thumb code", "\t.thumb\n", "", "a directive it does not know"},
        {"a common symbol", "\t.comm\tx,4,4\n", "", "a directive it does not know"},
        {"a section pushed", "\t.pushsection\t.text\n", "", "a directive it does not know"},
        {"another architecture", "\t.arch armv5te\n", "", "code for another architecture than ARMv4T"},
        {"(PLT) in data", "\t.word\tf(PLT)\n", "", relocation},
        {"(plt) in lower case", "\tbl\tf(plt)\n", "", relocation},
        {":lower16:", "\tmovw\tr0, #:lower16:x\n", "", relocation},
        {":upper16:", "\tmovt\tr0, #:upper16:x\n", "", relocation},
        {"a label before an instruction", "f:\tmov\tr0, r1\n", "", colon},
        {"a label before a directive", "f: .section .ctors\n", "", colon},
        {"a colon in an operand", "\t.word\ta:b\n", "", colon},
        {"a quoted label", "\"f g\":\n", "", colon},
        {"a second statement after an instruction", "\tmov\tr0, r1; .section .ctors\n", "",
         "a second statement on the line"},
        {"a second statement after a directive", "\t.word\t1 ; .section .ctors,\"aw\"\n", "",
         "a second statement on the line"},
        {"a string without its closing quote", "\t.ascii\t\"a;\n", "", "a string without its closing quote"},
        {"a NUL, which ends a statement",
         [] {
             constexpr char line[] = "\tmov\tr0, r1\0.section .ctors\n";
             return std::string(line, sizeof line - 1);
         }(),
         "", "a control character"},
        {"a carriage return inside a line", "\tmov\tr0, r1\r.section .ctors\n", "", "a control character"},
        {"a form feed", "\t\f.text\n", "", "a control character"},
        {"DEL in a comment", "\tmov\tr0, r1\t@ a\x7f\n", "", "a control character"},
        {"a '#' line", "# 1 \"cleanup.cpp\"\n", "", "a '#' line, a comment or a marker it does not know"},
    };
    for (const char* op : {"(GOT)", "(got)", "(GOTOFF)", "(GOT_PREL)", "(TLSGD)", "(tlsgd)", "(TLSLDM)",
                           "(TPOFF)", "(GOTTPOFF)", "(TLSDESC)", "(TARGET1)", "(target2)", "(SBREL)",
                           "(sbrel)", "(PREL31)", "(FUNCDESC)"})
        for (const char* form : {"\t.word\tx", "\tldr\tr0, =x"})
            lines.push_back({op, std::string(form) + op + "\n", "", relocation});
    return lines;
}

// ce_asm, line by line: what it keeps, what it rewrites for the device's
// object format, and what it refuses with FILE:LINE, writing nothing.
TEST(CeAsm, CarriesOverWhatItCanVouchForAndRefusesTheRest)
{
    const std::string refusal = "cannot carry over to the device (";
    std::vector<Line> lines = kept_lines();
    for (auto more : {rewritten_lines(), refused_lines()})
        lines.insert(lines.end(), more.begin(), more.end());
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        Image scratch;
        const fs::path in = scratch.scratch() / "in.s";
        const fs::path out = scratch.scratch() / "out.s";
        write_file(in, l.in);
        const Exit exit = run(kCeAsm, {}, {in.string(), out.string()});
        if (l.refused) {
            const auto lines = std::count(l.in.begin(), l.in.end(), '\n');
            EXPECT_EQ(exit.status, 1);
            EXPECT_TRUE(exit.error.starts_with(in.string() + ":" + std::to_string(lines) + ": " + refusal +
                                               l.refused + "): "))
                << exit.error;
            EXPECT_EQ(std::count(exit.error.begin(), exit.error.end(), '\n'), 1) << exit.error;
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(exit.status, 0) << exit.error;
            EXPECT_EQ(exit.error, "");
            EXPECT_EQ(read_file(out), l.out);
        }
    }
}

// Its usage, and a file it cannot read or write: one line, status 2.
TEST(CeAsm, RefusesItsUsageAndReportsWhatItCannotReadOrWrite)
{
    Image scratch;
    const fs::path in = scratch.scratch() / "in.s";
    const fs::path out = scratch.scratch() / "out.s";
    write_file(in, "\tmov\tr0, #1\n");
    const std::string usage = "usage: ce_asm IN.s OUT.s\n";
    const std::string missing = (scratch.scratch() / "missing.s").string();
    const std::string no_folder = (scratch.scratch() / "no" / "out.s").string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"no arguments", {}, usage},
             {"one argument", {in.string()}, usage},
             {"an extra argument", {in.string(), out.string(), "extra"}, usage},
             {"an input that is missing", {missing, out.string()}, "ce_asm: cannot read " + missing + "\n"},
             {"an input that is a folder",
              {scratch.scratch().string(), out.string()},
              "ce_asm: cannot read " + scratch.scratch().string() + "\n"},
             {"an output on a full device", {in.string(), "/dev/full"}, "ce_asm: cannot write /dev/full\n"},
             {"an output in a missing folder",
              {in.string(), no_folder},
              "ce_asm: cannot write " + no_folder + "\n"},
         }) {
        SCOPED_TRACE(c.name);
        const Exit exit = run(kCeAsm, {}, c.arguments);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.error, c.error);
        EXPECT_FALSE(fs::exists(out));
    }
}

// What Debian's PE reader finds in a file: each field by name, and each
// import's hint.
struct Fields {
    std::map<std::string, std::vector<std::uint64_t>> values;
    std::map<std::string, std::uint64_t> hints;
};

Fields pe_fields(const fs::path& file)
{
    Image scratch;
    const fs::path listing = scratch.scratch() / "fields.txt";
    const std::string command = "exec \"$0\" \"$1\" \"$2\" > \"$3\"";
    const Exit exit =
        run("/bin/sh", {},
            {"-c", command, kPython.string(), kPeFields.string(), file.string(), listing.string()});
    if (exit.status != 0) throw std::runtime_error("pe_fields.py: " + exit.error);
    Fields fields;
    std::istringstream lines(read_file(listing));
    for (std::string name; lines >> name;) {
        std::string rest;
        std::getline(lines, rest);
        std::istringstream values(rest);
        if (name == "hint") {
            std::string import;
            std::uint64_t hint = 0;
            values >> import >> hint;
            fields.hints[import] = hint;
        } else {
            for (std::uint64_t v; values >> v;) fields.values[name].push_back(v);
        }
    }
    return fields;
}

// The finished images, each with its fields set wrong by the PE reader and
// bytes appended (odd counts included, so that the file's length is not a
// whole number of words), finished again: the checksum, the base of data
// and every hint are as the reader computes them, and no other byte moved.
TEST(CeFinish, SetsEachFieldAsAPeReaderComputesIt)
{
    ASSERT_EQ(pe_fields(kDeviceExe).hints.size(), 12u);  // hints for it to set
    for (const fs::path& image : {kDeviceExe, ce_image_file("imports_memset"), ce_image_file("relocated")})
        for (const int appended : {0, 1, 2, 3}) {
            SCOPED_TRACE(image.filename().string() + " with " + std::to_string(appended) + " bytes appended");
            Image scratch;
            const fs::path file = scratch.scratch() / "image.exe";
            const Exit unfinish = run(
                kPython, {},
                {kPeFields.string(), "--unfinish", image.string(), file.string(), std::to_string(appended)});
            ASSERT_EQ(unfinish.status, 0) << unfinish.error;
            const Fields before = pe_fields(file);
            ASSERT_NE(before.values.at("checksum")[0], before.values.at("checksum")[1]);
            ASSERT_NE(before.values.at("base_of_data")[0], before.values.at("base_of_data")[1]);
            const Exit exit = run(kCeFinish, {}, {file.string()});
            ASSERT_EQ(exit.status, 0) << exit.error;
            EXPECT_EQ(exit.error, "");
            const Fields after = pe_fields(file);
            EXPECT_EQ(after.values.at("checksum")[0], after.values.at("checksum")[1]);
            EXPECT_EQ(after.values.at("base_of_data")[0], after.values.at("base_of_data")[1]);
            EXPECT_EQ(after.hints.size(), before.hints.size());
            for (const auto& [name, hint] : after.hints) EXPECT_EQ(hint, 0u) << name;
            // As built, but for the appended bytes and the checksum over them.
            std::string expected = read_file(image);
            for (int n = 0; n < appended; ++n) expected += static_cast<char>(0xA5 + n);
            std::string finished = read_file(file);
            const std::size_t checksum = load32(reinterpret_cast<const std::uint8_t*>(expected.data()) +
                                                peimage::dos::e_lfanew.offset) +
                                         peimage::file::kSize + peimage::optional::CheckSum.offset;
            ASSERT_EQ(finished.size(), expected.size());
            expected.replace(checksum, 4, 4, '\0');
            finished.replace(checksum, 4, 4, '\0');
            EXPECT_TRUE(finished == expected);
        }
}

// An image as ce_finish leaves it, finished in a scratch file; nullopt,
// with the failure told, where ce_finish refuses it.
std::optional<std::string> finished_by_ce_finish(const std::string& image)
{
    Image scratch;
    const fs::path file = scratch.scratch() / "image.exe";
    write_file(file, image);
    const Exit exit = run(kCeFinish, {}, {file.string()});
    EXPECT_EQ(exit.status, 0) << exit.error;
    if (exit.status != 0) return std::nullopt;
    return read_file(file);
}

// Each table's names have their hints cleared, not only the lookup table's:
// an import whose lookup entry is an ordinal and whose address-table entry
// names it, or whose descriptor has no lookup table (OriginalFirstThunk 0,
// as older linkers leave it), has its hint cleared all the same.
TEST(CeFinish, ClearsTheHintOfANameThatOnlyTheAddressTableHolds)
{
    for (const bool no_lookup_table : {false, true}) {
        SCOPED_TRACE(no_lookup_table ? "no lookup table" : "an ordinal in the lookup table");
        std::string edited = read_file(kDeviceExe);
        auto* bytes = reinterpret_cast<std::uint8_t*>(edited.data());
        const peimage::PeImage image =
            peimage::read_pe(std::vector<std::uint8_t>(edited.begin(), edited.end()), cehost::printable);
        const std::uint32_t optional = load32(bytes + peimage::dos::e_lfanew.offset) + peimage::file::kSize;
        const std::uint32_t imports = load32(bytes + optional + peimage::optional::kDataDirectories +
                                             8 * peimage::directory::kImportTable);
        const auto offset = [&](std::uint32_t rva) {
            const peimage::Section* section = image.section_at(rva);
            if (section == nullptr) throw std::runtime_error("an address outside the image's sections");
            return section->raw_offset + (rva - section->rva);
        };
        const std::uint32_t lookup = offset(load32(bytes + offset(imports)));
        const std::uint32_t slot = offset(load32(bytes + offset(imports) + 16));
        const std::uint32_t name = offset(load32(bytes + slot));
        ASSERT_EQ(load32(bytes + lookup), load32(bytes + slot));
        if (no_lookup_table)
            store32(bytes + offset(imports), 0);
        else
            store32(bytes + lookup, 0x80000001u);
        store16(bytes + name, 0x1234);
        const std::optional<std::string> finished = finished_by_ce_finish(edited);
        ASSERT_TRUE(finished);
        EXPECT_EQ(load16(reinterpret_cast<const std::uint8_t*>(finished->data()) + name), 0u);
        if (!no_lookup_table)
            EXPECT_EQ(load32(reinterpret_cast<const std::uint8_t*>(finished->data()) + lookup), 0x80000001u);
    }
}

// The finished file keeps its mode, the run bits with it: the shipped
// SPCleanup.exe is finished in place and must stay a program to run.
TEST(CeFinish, KeepsTheFilesMode)
{
    EXPECT_EQ(fs::status(kDeviceExe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    for (const fs::perms mode : {fs::perms(0755), fs::perms(0700), fs::perms(0640)}) {
        SCOPED_TRACE(std::to_string(static_cast<unsigned>(mode)));
        Image scratch;
        const fs::path file = scratch.scratch() / "image.exe";
        fs::copy_file(kDeviceExe, file);
        fs::permissions(file, mode);
        const Exit exit = run(kCeFinish, {}, {file.string()});
        ASSERT_EQ(exit.status, 0) << exit.error;
        EXPECT_EQ(fs::status(file).permissions(), mode);
    }
}

// The base of data is the first section of initialised data that is not
// code: a code section, or one marked executable only, that is also marked as
// initialised data, is passed over.
TEST(CeFinish, PassesOverCodeMarkedAsInitialisedDataForTheBaseOfData)
{
    const std::string built = read_file(kDeviceExe);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(built.data());
    const std::uint32_t pe = load32(bytes + peimage::dos::e_lfanew.offset);
    const std::uint32_t optional = pe + peimage::file::kSize;
    const std::uint32_t sections = optional + load16(bytes + pe + peimage::file::SizeOfOptionalHeader.offset);
    const std::uint32_t base_of_data = load32(bytes + optional + peimage::optional::BaseOfData.offset);
    const std::uint32_t first = sections + peimage::section::Characteristics.offset;
    ASSERT_NE(load32(bytes + first) & peimage::kSectionCode, 0u);
    ASSERT_NE(load32(bytes + sections + peimage::section::VirtualAddress.offset), base_of_data);
    constexpr std::uint32_t kInitialisedData = 0x00000040;
    for (const std::uint32_t code : {peimage::kSectionCode | peimage::kSectionExecute, peimage::kSectionCode,
                                     peimage::kSectionExecute}) {
        SCOPED_TRACE("the first section's code flags " + std::to_string(code));
        std::string edited = built;
        auto* at = reinterpret_cast<std::uint8_t*>(edited.data());
        const std::uint32_t others = load32(at + first) & ~(peimage::kSectionCode | peimage::kSectionExecute);
        store32(at + first, others | code | kInitialisedData);
        const std::optional<std::string> finished = finished_by_ce_finish(edited);
        ASSERT_TRUE(finished);
        EXPECT_EQ(load32(reinterpret_cast<const std::uint8_t*>(finished->data()) + optional +
                         peimage::optional::BaseOfData.offset),
                  base_of_data);
    }
}

// What it cannot finish, it refuses with one line and leaves as it was: its
// usage, a file it cannot read, a PE32+ image, a file cut short at each
// field it reads, an address just outside a section, a failed write.
TEST(CeFinish, RefusesWhatItCannotFinishAndLeavesItAsItWas)
{
    const std::string built = read_file(kDeviceExe);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(built.data());
    const std::uint32_t pe = load32(bytes + peimage::dos::e_lfanew.offset);
    const std::uint32_t optional = pe + peimage::file::kSize;
    const std::uint32_t sections = optional + load16(bytes + pe + peimage::file::SizeOfOptionalHeader.offset);
    const std::uint32_t imports =
        load32(bytes + optional + peimage::optional::kDataDirectories + 8 * peimage::directory::kImportTable);
    const peimage::PeImage image =
        peimage::read_pe(std::vector<std::uint8_t>(built.begin(), built.end()), cehost::printable);
    const peimage::Section* idata = image.section_at(imports);
    ASSERT_NE(idata, nullptr);
    const std::uint32_t import_table = idata->raw_offset + (imports - idata->rva);
    // The first import's lookup and address-table entries pointed just past
    // the raw data of the section that holds the imports.
    const std::string past_raw_data = [&] {
        std::string b = built;
        auto* at = reinterpret_cast<std::uint8_t*>(b.data());
        for (const std::uint32_t table : {load32(at + import_table), load32(at + import_table + 16)})
            store32(at + idata->raw_offset + (table - idata->rva), idata->rva + idata->raw_size);
        return b;
    }();
    const auto edited = [&](std::size_t at, std::uint16_t value) {
        std::string b = built;
        store16(reinterpret_cast<std::uint8_t*>(b.data()) + at, value);
        return b;
    };
    const std::string usage = "usage: ce_finish FILE.exe\n";
    const std::string short_file = "the file ends before a field it reads or sets";
    const std::string not_pe32 = "not a PE32 image";
    struct Case {
        const char* name;
        std::string file;                    // the file's bytes; empty: none
        std::vector<std::string> arguments;  // FILE: the file's path; FOLDER: its folder's
        int status;
        std::string error;       // after "ce_finish: PATH: ", or the whole of it for a usage
        std::string shell = {};  // a shell command that runs it, "$0" its path and "$1" the file's
    };
    const std::vector<Case> cases = {
        {"no arguments", built, {}, 2, usage},
        {"an extra argument", built, {"FILE", "extra"}, 2, usage},
        {"a file that is missing", "", {"FILE"}, 1, "cannot be read as a file"},
        {"a folder", "", {"FOLDER"}, 1, "cannot be read as a file"},
        {"a device that never ends", "", {"/dev/zero"}, 1, "cannot be read as a file"},
        {"no MZ header", edited(0, 0x4D5A), {"FILE"}, 1, not_pe32},
        {"no PE signature", edited(pe, 0x4550 + 1), {"FILE"}, 1, not_pe32},
        {"a PE32+ image", edited(optional + peimage::optional::Magic.offset, 0x20B), {"FILE"}, 1, not_pe32},
        {"cut in its MZ header", built.substr(0, 1), {"FILE"}, 1, short_file},
        {"cut in the PE header's offset",
         built.substr(0, peimage::dos::e_lfanew.offset + 2),
         {"FILE"},
         1,
         short_file},
        {"cut in the PE signature", built.substr(0, pe + 2), {"FILE"}, 1, short_file},
        {"cut in the file header",
         built.substr(0, pe + peimage::file::SizeOfOptionalHeader.offset + 1),
         {"FILE"},
         1,
         short_file},
        {"cut in the optional header's magic", built.substr(0, optional + 1), {"FILE"}, 1, short_file},
        {"cut in the section table",
         built.substr(0, sections + peimage::section::kSize + 2),
         {"FILE"},
         1,
         short_file},
        {"cut in the import table", built.substr(0, import_table + 2), {"FILE"}, 1, short_file},
        {"an import named just past its section's raw data",
         past_raw_data,
         {"FILE"},
         1,
         "an address outside the file's sections"},
        {"a write that fails",
         built,
         {"FILE"},
         1,
         "cannot be written",
         "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image scratch;
        const fs::path file = scratch.scratch() / "image.exe";
        if (!c.file.empty()) write_file(file, c.file);
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments)
            arguments.push_back(a == "FILE" ? file.string() : a == "FOLDER" ? scratch.scratch().string() : a);
        const Exit exit = c.shell.empty()
                              ? run(kCeFinish, {}, arguments)
                              : run("/bin/sh", {}, {"-c", c.shell, kCeFinish.string(), file.string()});
        EXPECT_EQ(exit.status, c.status);
        EXPECT_EQ(exit.error,
                  c.status == 2 ? c.error : "ce_finish: " + arguments.at(0) + ": " + c.error + "\n");
        if (!c.file.empty()) EXPECT_TRUE(read_file(file) == c.file);
        EXPECT_FALSE(fs::exists(scratch.scratch() / "image.exe.finishing"));
    }
}

}  // namespace
}  // namespace devtest
