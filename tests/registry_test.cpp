// Reading .reg files into the device's registry.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "cehost.h"
#include "device_image.h"
#include "reg_budget.h"
#include "registry.h"
#include "text.h"

namespace devtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A UTF-16LE file with its byte-order mark.
std::string utf16le(std::u16string_view text)
{
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

const cehost::RegValue* value(const cehost::Registry& r, std::u16string_view key, std::u16string_view name)
{
    const auto* k = r.find(cehost::fold(key));
    if (!k) return nullptr;
    const auto it = k->values.find(cehost::fold(name));
    return it == k->values.end() ? nullptr : &it->second;
}

TEST(RegFile, ReadsEveryKindOfValue)
{
    const struct {
        const char* name;
        std::string file;
        std::u16string value_name;
        std::uint32_t type;
        Bytes data;
    } cases[] = {
        {"string with escapes",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"a\\\\b\\\"c\"\n",
         u"V",
         REG_SZ,
         {'a', 0, '\\', 0, 'b', 0, '"', 0, 'c', 0, 0, 0}},
        {"default value", "[HKEY_LOCAL_MACHINE\\K]\n@=\"d\"\n", u"", REG_SZ, {'d', 0, 0, 0}},
        {"dword",
         "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:0001F2e3\n",
         u"V",
         REG_DWORD,
         {0xE3, 0xF2, 0x01, 0x00}},
        {"binary over continued lines",
         "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,02,\\\n    03,\\\n  ff\n",
         u"V",
         REG_BINARY,
         {1, 2, 3, 0xFF}},
        {"typed hex",
         "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex(7):41,00,00,00,00,00\n",
         u"V",
         REG_MULTI_SZ,
         {0x41, 0, 0, 0, 0, 0}},
        {"typed hex text in a REGEDIT4 file is ANSI",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex(2):41,80,00\n",
         u"V",
         REG_EXPAND_SZ,
         {0x41, 0, 0xAC, 0x20, 0, 0}},
        {"the last byte that ANSI widens to another character, and the first it keeps",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex(2):9f,a0,00\n",
         u"V",
         REG_EXPAND_SZ,
         {0x78, 0x01, 0xA0, 0, 0, 0}},
        {"typed hex of a large type", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex(b):01\n", u"V", REG_QWORD, {1}},
        {"empty binary", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:\n", u"V", REG_BINARY, {}},
        {"abbreviated root, CRLF, comments and blanks",
         "Windows Registry Editor Version 5.00\r\n\r\n; a comment\r\n[HKLM\\K]\r\n  \"V\" = \"x\"  \r\n",
         u"V",
         REG_SZ,
         {'x', 0, 0, 0}},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"\xC3\xA9\"\n",
         u"V",
         REG_SZ,
         {0xE9, 0, 0, 0}},
        {"UTF-16LE",
         utf16le(u"Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"\u20AC\"\r\n"),
         u"V",
         REG_SZ,
         {0xAC, 0x20, 0, 0}},
        // What registry editors accept, with their meaning.
        {"an unknown escape stands for its character",
         "[HKLM\\K]\n\"V\"=\"a\\qb\"\n",
         u"V",
         REG_SZ,
         {'a', 0, 'q', 0, 'b', 0, 0, 0}},
        {"an unknown escape before a character outside the BMP",
         "[HKLM\\K]\n\"V\"=\"\\\xF0\x9F\x98\x80\"\n",
         u"V",
         REG_SZ,
         {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
        {"text after the key's closing bracket",
         "[HKLM\\K] exported\n\"V\"=\"x\"\n",
         u"V",
         REG_SZ,
         {'x', 0, 0, 0}},
        {"comment lines of both kinds",
         "# one\n[HKLM\\K]\n; two\n\"V\"=\"x\"\n",
         u"V",
         REG_SZ,
         {'x', 0, 0, 0}},
        {"a comment that ends in a backslash does not go on",
         "[HKLM\\K]\n; C:\\\n\"V\"=\"x\"\n",
         u"V",
         REG_SZ,
         {'x', 0, 0, 0}},
        {"hex goes on past blank and comment lines",
         "[HKLM\\K]\n\"V\"=hex:01,\\\n\n; c\n  02\n",
         u"V",
         REG_BINARY,
         {1, 2}},
        {"a comment after the data", "[HKLM\\K]\n\"V\"=\"x\" ; c\n", u"V", REG_SZ, {'x', 0, 0, 0}},
        {"a comment after a dword", "[HKLM\\K]\n\"V\"=dword:00000002 ;c\n", u"V", REG_DWORD, {2, 0, 0, 0}},
        {"a comment after hex", "[HKLM\\K]\n\"V\"=hex:01,02 ; c\n", u"V", REG_BINARY, {1, 2}},
        // Lines that registry editors import, with their meaning (checked
        // against Wine's regedit): a key path's trailing backslash and runs
        // of backslashes, blanks around a dword's digits, a comma after the
        // last byte of hex data.
        {"a key path with a trailing backslash", "[HKLM\\K\\]\n\"V\"=\"x\"\n", u"V", REG_SZ, {'x', 0, 0, 0}},
        {"a key path with a run of backslashes",
         "[HKLM\\\\\\K]\n\"V\"=\"x\"\n",
         u"V",
         REG_SZ,
         {'x', 0, 0, 0}},
        {"blanks around a dword's digits",
         "[HKLM\\K]\n\"V\"=dword: \t00000005 \n",
         u"V",
         REG_DWORD,
         {5, 0, 0, 0}},
        {"a comma after the last byte", "[HKLM\\K]\n\"V\"=hex:01,02,\n", u"V", REG_BINARY, {1, 2}},
        {"a comma after the last continued byte",
         "[HKLM\\K]\n\"V\"=hex:01,\\\n  02,\n",
         u"V",
         REG_BINARY,
         {1, 2}},
        // The escapes of a quoted text, each with its neighbours: \0, \n
        // and \r stand for their characters, any other letter or digit for
        // itself.
        {"a line feed escape", "[HKLM\\K]\n\"V\"=\"a\\nb\"\n", u"V", REG_SZ, {'a', 0, '\n', 0, 'b', 0, 0, 0}},
        {"a carriage return escape",
         "[HKLM\\K]\n\"V\"=\"a\\rb\"\n",
         u"V",
         REG_SZ,
         {'a', 0, '\r', 0, 'b', 0, 0, 0}},
        {"a null escape", "[HKLM\\K]\n\"V\"=\"a\\0b\"\n", u"V", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}},
        {"a null escape before a digit", "[HKLM\\K]\n\"V\"=\"\\00\"\n", u"V", REG_SZ, {0, 0, '0', 0, 0, 0}},
        {"a null escape at the end", "[HKLM\\K]\n\"V\"=\"a\\0\"\n", u"V", REG_SZ, {'a', 0, 0, 0, 0, 0}},
        {"the digits beside 0 stand for themselves",
         "[HKLM\\K]\n\"V\"=\"\\1\\9\"\n",
         u"V",
         REG_SZ,
         {'1', 0, '9', 0, 0, 0}},
        {"the capital letters stand for themselves",
         "[HKLM\\K]\n\"V\"=\"\\N\\R\"\n",
         u"V",
         REG_SZ,
         {'N', 0, 'R', 0, 0, 0}},
        {"a tab escape stands for t", "[HKLM\\K]\n\"V\"=\"\\t\"\n", u"V", REG_SZ, {'t', 0, 0, 0}},
        {"an escaped backslash before 0",
         "[HKLM\\K]\n\"V\"=\"\\\\0\"\n",
         u"V",
         REG_SZ,
         {'\\', 0, '0', 0, 0, 0}},
        {"typed hex multi-string in a REGEDIT4 file is ANSI",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex(7):41,00,80,00,00\n",
         u"V",
         REG_MULTI_SZ,
         {0x41, 0, 0, 0, 0xAC, 0x20, 0, 0, 0, 0}},
        {"later value wins, names fold",
         "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"1\"\n[hklm\\k]\n\"V\"=\"2\"\n",
         u"V",
         REG_SZ,
         {'2', 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = cehost::Registry::parse(c.file, "t.reg");
        const auto* v = value(r, u"HKEY_LOCAL_MACHINE\\K", c.value_name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->data, c.data);
    }
}

TEST(RegFile, RemovesKeysAndValues)
{
    const auto r = cehost::Registry::parse(R"([HKEY_LOCAL_MACHINE\A\B]
"V"="x"
"W"="y"
[HKEY_LOCAL_MACHINE\A\B\C]
[HKEY_LOCAL_MACHINE\A\B]
"W"=-
[-HKEY_LOCAL_MACHINE\A\B\C]
"Ignored"="z"
[-HKEY_LOCAL_MACHINE\Missing\Below]
)",
                                           "t.reg");
    EXPECT_NE(value(r, u"HKEY_LOCAL_MACHINE\\A\\B", u"V"), nullptr);
    EXPECT_EQ(value(r, u"HKEY_LOCAL_MACHINE\\A\\B", u"W"), nullptr);
    EXPECT_EQ(r.find(cehost::fold(u"HKEY_LOCAL_MACHINE\\A\\B\\C")), nullptr);
    EXPECT_NE(r.find(cehost::fold(u"HKEY_LOCAL_MACHINE\\A")), nullptr);  // ancestors exist
}

TEST(RegFile, RefusesMalformedFilesWithTheLine)
{
    const struct {
        std::string file;
        const char* message;
    } cases[] = {
        {"\"V\"=\"x\"\n", "t.reg:1: value outside any [key] section"},
        {"REGEDIT4\n\n[HKEY_NOWHERE\\K]\n", "t.reg:3: unknown root key: \"HKEY_NOWHERE\""},
        // Registry editors never remove a root key; they stop the import there.
        {"[HKLM\\K]\n\"V\"=\"x\"\n[-HKEY_LOCAL_MACHINE]\n", "t.reg:3: a root key cannot be removed"},
        {"[-HKCU\\]\n", "t.reg:1: a root key cannot be removed"},
        // The platform's documented limits.
        {"[HKLM\\" + std::string(256, 'k') + "]\n", "t.reg:1: key name longer than 255 characters"},
        {"[HKLM\\K]\n\"" + std::string(256, 'v') + "\"=\"x\"\n",
         "t.reg:2: value name longer than 255 characters"},
        {"[HKLM\\K]\n\"V\"=\"" + std::string(2048, 't') + "\"\n", "t.reg:2: value data larger than 4 KB"},
        {"[HKLM\\K]\n\"V\"=hex:\\\n" +
             [] {
                 std::string lines;
                 for (int i = 0; i < 257; ++i)
                     lines += "  00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,\\\n";
                 return lines;
             }() +
             "  ff\n",
         "t.reg:"},
        {"[HKLM\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\q]\n",
         "t.reg:1: key nested deeper than 16 levels below its root"},
        {"[HKEY_LOCAL_MACHINE\\K\n", "t.reg:1: a key line must end with ]"},
        {"[]\n", "t.reg:1: empty key name"},
        {"[HKLM\\K]\n\"V\"=\"a\\\nb\"\n", "t.reg:2: quoted text has no closing \""},  // only hex goes on
        {"[HKLM" +
             [] {
                 std::string deep;
                 for (int i = 0; i < 513; ++i) deep += "\\k";
                 return deep;
             }() +
             "]\n",
         "t.reg:1: key nested deeper than 16 levels below its root"},
        {"[HKLM\\K]\n\"V\"=\"open\n", "t.reg:2: quoted text has no closing \""},
        {"[HKLM\\K]\n\"V\"=\"x\" junk\n", "t.reg:2: unexpected text after the quoted value"},
        {"[HKLM\\K]\n\"V\"\"x\"\n", "t.reg:2: expected = after the value name"},
        {"[HKLM\\K]\n\"V\"=dword:123456789\n", "t.reg:2: dword: takes 1 to 8 hex digits"},
        {"[HKLM\\K]\n\"V\"=dword:xyz\n", "t.reg:2: dword: takes 1 to 8 hex digits"},
        {"[HKLM\\K]\n\"V\"=hex:01,zz\n", "t.reg:2: hex data takes bytes"},
        {"[HKLM\\K]\n\"V\"=hex:01,,02\n", "t.reg:2: hex data takes bytes"},
        {"[HKLM\\K]\n\"V\"=hex:,\n", "t.reg:2: hex data takes bytes"},
        {"[HKLM\\K]\n\"V\"=hex(q):01\n", "t.reg:2: hex(N): needs a type"},
        {"[HKLM\\K]\n\"V\"=hex():01\n", "t.reg:2: hex(N): needs a type"},
        {"[HKLM\\K]\n\"V\"=hex(123456789):01\n", "t.reg:2: hex(N): needs a type"},
        {"; a comment \x80\n", "t.reg:1: not well-formed UTF-8 text"},  // a comment is text too
        {"[HKLM\\K]\n\"V\"=word:1\n", "t.reg:2: unknown value data"},
        {"[HKLM\\K]\nREGEDIT4\n", "t.reg:2: a header line belongs on the first line"},
        {"[HKLM\\K]\njunk\n", "t.reg:2: expected a [key] line"},
        {"[HKLM\\K]\n\"V\"=\"\xC3\x28\"\n", "t.reg:2: not well-formed UTF-8 text"},
        {std::string("\xFE\xFF\x00[", 4), "t.reg:1: UTF-16 big-endian is not supported"},
        {std::string("\xFF\xFE[\x00\n\x00x", 7), "t.reg:2: UTF-16 text ends in the middle of a character"},
        {utf16le(u"[HKLM\\K]\n\"V\"=\"\xD800\"\n"), "t.reg:2: not well-formed UTF-16 text"},
        // A line ends at CR LF, a lone CR or a lone LF: lines are counted so.
        {"[HKLM\\K]\r\njunk\r\n", "t.reg:2: expected a [key] line"},
        {"[HKLM\\K]\rjunk\r", "t.reg:2: expected a [key] line"},
        {"[HKLM\\K]\r\r\n\n\rjunk\n", "t.reg:5: expected a [key] line"},
        {"[HKLM\\K]\n\"V\"=\"open\rclosed\"\n", "t.reg:2: quoted text has no closing \""},
        {std::string("\xFF\xFE[\x00\r\x00\n\x00\r\x00x", 11), "t.reg:3: UTF-16 text ends in the middle"},
        {utf16le(u"[HKLM\\K]\r\n\r\"V\"=\"\xD800\"\r"), "t.reg:3: not well-formed UTF-16 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            cehost::Registry::parse(c.file, "t.reg");
            ADD_FAILURE() << "accepted";
        } catch (const cehost::SetupError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
}

// The accepted twin of each refusal one step inside it.
TEST(RegFile, AcceptsTheTwinOfEachRefusal)
{
    const auto one_value = [](const std::string& file) {
        const auto r = cehost::Registry::parse(file, "t.reg");
        return value(r, u"HKEY_LOCAL_MACHINE\\K", u"V") != nullptr;
    };
    // The byte-order mark alone: an empty UTF-16 file.
    EXPECT_NO_THROW(cehost::Registry::parse("\xFF\xFE", "t.reg"));
    EXPECT_NO_THROW(cehost::Registry::parse("\xEF\xBB\xBF", "t.reg"));
    // The last ASCII character, and a well-formed one past it, in a comment.
    EXPECT_TRUE(one_value("; DEL \x7F, e acute \xC3\xA9\n[HKLM\\K]\n\"V\"=\"x\"\n"));
    // A type of 8 hex digits.
    EXPECT_TRUE(one_value("[HKLM\\K]\n\"V\"=hex(00000007):00\n"));
    // A key line ends at its last ']': one before it is part of the name.
    const auto r = cehost::Registry::parse("[HKEY_LOCAL_MACHINE\\a]b]\n\"V\"=\"x\"\n", "t.reg");
    EXPECT_NE(value(r, u"HKEY_LOCAL_MACHINE\\a]b", u"V"), nullptr);
    EXPECT_EQ(r.find(cehost::fold(u"HKEY_LOCAL_MACHINE\\a")), nullptr);
}

// A value set again gives back what it held: one value set 2,200,000 times
// takes what one value does, where 2,200,000 values would pass the bound.
TEST(RegFile, AValueSetAgainTakesItsMemoryOnce)
{
    std::string file = "[HKLM\\K]\n";
    for (int i = 0; i < 2200000; ++i) file += "@=\"\"\n";
    const auto r = cehost::Registry::parse(file, "t.reg");
    ASSERT_NE(r.find(cehost::fold(u"HKEY_LOCAL_MACHINE\\K")), nullptr);
    EXPECT_EQ(r.find(cehost::fold(u"HKEY_LOCAL_MACHINE\\K"))->values.size(), 1u);
}

// The bound itself is held, and a byte past it is not.
TEST(RegFile, TheMemoryBoundIsTakenToItsLastByte)
{
    cehost::RegBudget budget(1000);
    EXPECT_EQ(budget.limit(), 14 * 1000 + (8u << 20));  // as the reader's page states it
    EXPECT_TRUE(budget.take(budget.limit() - 1));
    EXPECT_TRUE(budget.take(1));
    EXPECT_FALSE(budget.take(1));
    budget.give_back(1);
    EXPECT_TRUE(budget.take(0));
}

// A registry file of 64 MiB is read; one byte more is refused before it is read.
TEST(RegFile, ReadsAFileOfTheLargestSize)
{
    Image image;
    const fs::path file = image.scratch() / "large.reg";
    std::string bytes = "[HKLM\\K]\n\"V\"=\"x\"\n";
    const size_t size = 64u << 20;
    while (size - bytes.size() > 2048) bytes += "; " + std::string(1021, 'c') + "\n";
    bytes += "; " + std::string(size - bytes.size() - 3, 'c') + "\n";
    ASSERT_EQ(bytes.size(), 64u << 20);
    write_file(file, bytes);
    EXPECT_NO_THROW(cehost::Registry::load(file.string()));
    bytes += ";";
    fs::remove(file);
    write_file(file, bytes);
    try {
        cehost::Registry::load(file.string());
        ADD_FAILURE() << "accepted";
    } catch (const cehost::SetupError& e) {
        EXPECT_NE(std::string(e.what()).find("registry file larger than 64 MiB"), std::string::npos)
            << e.what();
    }
}

// Large files of the shapes that once cost time or memory growing faster
// than the file: each is read in a time and a memory linear in its size
// (bench/reg_bench measures them); here a bound that the slow reader missed
// by far, even under the sanitizers.
TEST(RegFile, LargeFilesTakeLinearTime)
{
    const auto repeat = [](const std::string& head, const std::string& line, size_t bytes,
                           const std::string& tail) {
        std::string out = head;
        while (out.size() < bytes) out += line;
        return out + tail;
    };
    std::string deep = "[HKLM";
    for (int i = 0; i < 20000; ++i) deep += "\\k";
    const struct {
        const char* name;
        std::string file;
        bool accepted;
    } cases[] = {
        {"continued hex",
         repeat("[HKLM\\K]\n", "\"V\"=hex:\\\n" + std::string(100, ' ') + "00,01,02,03,04,05,06,07\n",
                4 << 20, ""),
         true},
        {"key removals", repeat("[HKLM\\K]\n", "[-HKLM\\K\\Gone]\n", 4 << 20, ""), true},
        {"newlines", std::string(4 << 20, '\n'), true},
        {"one key 20,000 levels deep", deep + "]\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        try {
            cehost::Registry::parse(c.file, "t.reg");
            EXPECT_TRUE(c.accepted);
        } catch (const cehost::SetupError& e) {
            EXPECT_FALSE(c.accepted) << e.what();
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                  10.0 * kTimeScale);
    }
}

// The keys and values that a file makes are held to 14 times its size and
// 8 MiB, as the reader counts them: a file of distinct keys 16 levels deep
// with names of one character would take some 90 times its size, and is
// refused at the line that passes the bound; the same keys with names of 40
// characters are read.
TEST(RegFile, HoldsItsMemoryToABoundOfTheFile)
{
    const auto keys = [](size_t bytes, size_t name_length) {
        std::string out = "REGEDIT4\n";
        for (size_t i = 0; out.size() < bytes; ++i) {
            out += "[HKLM\\" + std::to_string(i);
            for (int level = 1; level < 16; ++level) out += "\\" + std::string(name_length, 'k');
            out += "]\n";
        }
        return out;
    };
    try {
        cehost::Registry::parse(keys(4 << 20, 1), "t.reg");
        ADD_FAILURE() << "accepted";
    } catch (const cehost::SetupError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("t.reg:")) << e.what();
        // 14 times the file of 4 MiB and 8 MiB.
        EXPECT_NE(std::string(e.what()).find("allows for a file of this size (64 MiB)"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("take more memory than the reader allows"), std::string::npos)
            << e.what();
    }
    EXPECT_NO_THROW(cehost::Registry::parse(keys(4 << 20, 40), "t.reg"));
}

// The documented limits themselves are taken.
TEST(RegFile, TakesTheDocumentedLimits)
{
    std::string deep = "[HKLM";
    for (int i = 0; i < 16; ++i) deep += "\\" + std::string(255, 'a' + i);
    std::string file = deep + "]\n\"" + std::string(255, 'v') + "\"=hex:";
    for (int i = 0; i < 4096; ++i) file += i ? ",00" : "00";
    const auto r = cehost::Registry::parse(file + "\n", "t.reg");
    const auto* key = r.find(*cehost::to_utf16("HKEY_LOCAL_MACHINE" + deep.substr(5)));
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 1u);
    EXPECT_EQ(key->values.begin()->second.data.size(), 4096u);
}

// The registry requests on a device, at the edges a program can reach: a
// sub key spelled with a trailing backslash, a value that does not fit, a
// reserved pointer, closing a root.
TEST(RegistryRequests, AnswerAtTheirEdges)
{
    Image image;
    fs::create_directories(image.root());
    write_file(image.scratch() / "device.reg",
               "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pack]\n\"V\"=\"abc\"\n");
    cehost::DeviceConfig config;
    config.root = image.root().string();
    config.registry_file = (image.scratch() / "device.reg").string();
    const cehost::Session session(config);

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pack\\", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_NE(key, nullptr);

    // "abc" is 8 bytes with its terminator: a buffer of 7 gets the size and
    // the type, and no byte.
    BYTE data[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    DWORD type = 0xFFFF, size = 7;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(data[0], 0x55);
    DWORD reserved = 0;
    size = sizeof data;
    EXPECT_EQ(RegQueryValueExW(key, u"V", &reserved, &type, data, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(data[0], 0x55);

    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

}  // namespace
}  // namespace devtest
