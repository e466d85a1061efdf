// What the emulation shows of its inputs, how it takes its settings, and
// names beyond the host's limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cehost.h"
#include "device_image.h"
#include "escaping.h"
#include "input.h"
#include "paths.h"
#include "settings.h"
#include "text.h"

namespace devtest {
namespace {

// One escaping for every shown text: no control character or malformed
// UTF-8 passes raw, and different bytes never show alike.
TEST(Escaping, ShowsEveryByteStringInOneLineOfItsOwn)
{
    const struct {
        std::string host;
        const char* shown;
    } cases[] = {
        {"plain/é.txt", "plain/é.txt"},
        {"a\nb\rc\td", "a{U+000A}b{U+000D}c{U+0009}d"},
        {"\x1b[2J\x7f", "{U+001B}[2J{U+007F}"},
        {"\xc2\x85\xc2\x9f", "{U+0085}{U+009F}"},  // C1 controls, well-formed
        {"\xff", "{U+DCFF}"},
        {"\xc0\xaf", "{U+DCC0}{U+DCAF}"},              // an overlong '/'
        {"\xed\xa0\x80", "{U+DCED}{U+DCA0}{U+DC80}"},  // an encoded surrogate
        {"\xe2\x82", "{U+DCE2}{U+DC82}"},              // cut short
        {"{U+DCFF}", "{U+007B}U+DCFF}"},               // the escape's own form, escaped
        {"\"q\"", "{U+0022}q{U+0022}"},
        {std::string("nul\0x", 5), "nul{U+0000}x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(cehost::printable(c.host), c.shown);
    }
}

// The characters a device name may hold are the platform's: every C0
// control is refused, in a name a path gives and in a host name alike, and
// DEL and the C1 controls are name characters like any other.
TEST(DeviceNames, RefuseC0ControlsAndTakeDelAndC1)
{
    const struct {
        std::u16string name;
        bool device_name;
    } cases[] = {
        {u"del-\x7F", true},  {u"c1-\x80", true},  {u"c1-\x85", true},  {u"c1-\x9F", true},
        {u"nbsp-\xA0", true}, {u"c0-\x01", false}, {u"c0-\x1F", false}, {u"tab\t", false},
        {u"a<b", false},      {u"a|b", false},     {u"a*", false},      {u"a?", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cehost::escaped(c.name));
        EXPECT_EQ(cehost::is_device_name(c.name), c.device_name);
        const std::u16string path = u"\\Temp\\" + c.name;
        cehost::DevicePath parsed;
        EXPECT_EQ(cehost::parse_path(path.c_str(), parsed) == ERROR_SUCCESS, c.device_name);
    }
    cehost::DevicePath parsed;
    EXPECT_TRUE(cehost::is_device_name(std::u16string(255, u'n')));
    EXPECT_FALSE(cehost::is_device_name(std::u16string(256, u'n')));
    EXPECT_EQ(cehost::parse_path((u"\\" + std::u16string(255, u'n')).c_str(), parsed), ERROR_SUCCESS);
    EXPECT_EQ(cehost::parse_path((u"\\" + std::u16string(256, u'n')).c_str(), parsed),
              ERROR_FILENAME_EXCED_RANGE);
}

// The one way to open an input: only a regular file is opened for reading,
// and nothing that could block is opened at all.
TEST(Inputs, OpenOnlyRegularFilesAndNeverBlock)
{
    Image image;
    const fs::path s = image.scratch();
    write_file(s / "file.txt", "x");
    ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0644), 0);
    fs::create_symlink(s / "file.txt", s / "link");
    fs::create_symlink(s / "nowhere", s / "dangling");
    const struct {
        std::string path;
        cehost::Links links;
        const char* why;  // empty: opened
    } cases[] = {
        {(s / "file.txt").string(), cehost::Links::refuse, ""},
        {(s / "link").string(), cehost::Links::follow, ""},
        {(s / "link").string(), cehost::Links::refuse, "is a symbolic link, not a regular file"},
        {(s / "dangling").string(), cehost::Links::follow, "cannot be opened: No such file or directory"},
        {(s / "fifo").string(), cehost::Links::follow, "is a named pipe, not a regular file"},
        {s.string(), cehost::Links::follow, "is a folder, not a regular file"},
        {"/dev/zero", cehost::Links::follow, "is a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        const auto opened = cehost::open_input(c.path, c.links, why);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(opened.has_value(), *c.why == 0);
        if (opened) {
            char byte = 0;
            EXPECT_EQ(::read(opened->fd.get(), &byte, 1), 1);
            EXPECT_EQ(byte, 'x');
        }
    }
}

TEST(SettingNumbers, OneNumberParserForEverySetting)
{
    for (const char* bad : {"", "0", "-1", "+1", " 1", "1 ", "0x10", "18446744073709551616", "1e3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(cehost::parse_number("CERUN_INSTRUCTIONS", bad, "a number"), cehost::SetupError);
    }
    EXPECT_EQ(cehost::parse_number("X", "18446744073709551615", "a number"), 18446744073709551615u);
    EXPECT_EQ(cehost::parse_number("X", "007", "a number"), 7u);
    EXPECT_EQ(cehost::request_numbers("X", "3,7,3"), (std::set<std::uint64_t>{3, 7}));
    EXPECT_THROW(cehost::request_numbers("X", "3,,7"), cehost::SetupError);
    EXPECT_THROW(cehost::request_numbers("X", "0"), cehost::SetupError);  // requests count from 1
    EXPECT_THROW(cehost::parse_number("CEDEVICE_POWER_LOSS", "0", "a request number"), cehost::SetupError);
}

// A spelling longer than the host's 255-byte names may still name an entry
// in another case that is shorter in UTF-8: the long s folds to S.
TEST(LongNames, TheCaseInsensitiveLookupScansWhateverTheExactTryAnswers)
{
    Image image;
    const fs::path folder = image.root() / "Dir";
    fs::create_directories(folder);
    write_file(folder / std::string(130, 's'), "x");
    std::u16string asked(130, u'\u017F');  // 260 bytes in UTF-8
    const cehost::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    cehost::Device device;
    device.requests = 1;
    EXPECT_EQ(cehost::lookup(device, fd.get(), asked, st), std::string(130, 's'));
    const std::u16string other = asked.substr(0, 129) + u't';
    device.requests = 2;
    EXPECT_EQ(cehost::lookup(device, fd.get(), other, st), std::nullopt);
}

// Each text is traced whole, so that two texts never share a trace line.
TEST(LongNames, TextsLongerThanAnyOldCutKeepTheirOwnTraceForm)
{
    Image image;
    fs::create_directories(image.root());
    cehost::DeviceConfig config;
    config.root = image.root().string();
    config.trace_file = (image.scratch() / "trace.txt").string();
    {
        const cehost::Session session(config);
        for (const char16_t last : {u'x', u'y'}) {
            const std::u16string path = u"\\" + std::u16string(2000, u'a') + last;
            GetFileAttributesW(path.c_str());
        }
    }
    const std::string trace = read_file(image.scratch() / "trace.txt");
    const size_t newline = trace.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_NE(trace.substr(0, newline), trace.substr(newline + 1, trace.size() - newline - 2));
    EXPECT_NE(trace.find(std::string(2000, 'a') + "x\")"), std::string::npos) << trace.substr(0, 200);
}

// The trace reads a text to 32,768 units: one of 32,767 units and its
// terminator is traced whole, one of 32,768 is cut and marked so.
TEST(LongNames, ATextIsTracedWholeToItsLimit)
{
    Image image;
    fs::create_directories(image.root());
    cehost::DeviceConfig config;
    config.root = image.root().string();
    config.trace_file = (image.scratch() / "trace.txt").string();
    const size_t longest = cehost::kLongestRequestText;
    {
        const cehost::Session session(config);
        for (const size_t units : {longest, longest - 1})
            GetFileAttributesW(std::u16string(units, u'a').c_str());
    }
    EXPECT_EQ(read_file(image.scratch() / "trace.txt"),
              "GetFileAttributesW(\"" + std::string(longest, 'a') + "\"...) -> 0xFFFFFFFF (206)\n" +
                  "GetFileAttributesW(\"" + std::string(longest - 1, 'a') + "\") -> 0xFFFFFFFF (206)\n");
}

}  // namespace
}  // namespace devtest
