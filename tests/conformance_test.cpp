// One table of platform requests, as data, that every implementation of the
// platform must answer as the device does: the host emulation in this
// process (with its shortcuts and without them), the request probe built
// for the host, the probe built as a device executable under cerun on each
// processor model, and Wine, a real implementation of the same API. Each
// case runs in the probe on a fresh device; its answers (results, errors,
// and every byte of the buffers it handed) and the tree it leaves are held
// against the table, and the emulation's traces against each other line by
// line. Every row names its source. Where Wine answers otherwise, the case
// stands in the table of named differences below, with what Wine does and
// why the emulation follows the device; a difference that disappears, or
// one that names no case, fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "cehost.h"
#include "cpu_models.h"
#include "error_names.h"
#include "escaping.h"
#include "host_calls.h"
#include "operation_table.h"
#include "rig.h"
#include "settings.h"
#include "text.h"
#include "trace_json.h"
#include "trace_line.h"

#ifdef PROBE_EXE_PATH
#include "wine_rig.h"
#endif
#ifdef CERUN_PATH
#include "process.h"
#endif

namespace devtest {
namespace {

const fs::path kProbe = PROBE_PATH;
constexpr const char* kProbeAt = "\\probe.exe";  // where the probe lies on every device

constexpr const char* kTree = R"(\Temp\a.txt
                                 \Temp\ro.txt [ro]
                                 \Temp\sub\inner.txt
                                 \Temp\empty\)";

constexpr const char* kLinks = R"(\Temp\a.txt
                                  \Temp\sub\inner.txt
                                  \Temp\secret.lnk -> {outside}\secret.txt
                                  \Temp\dir.lnk -> {outside}\dir)";

constexpr const char* kRegistry =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Pack]\n"
    "\"CabFile\"=\"\\\\Windows\\\\sp.cab\"\n"
    "\"Raw\"=hex(1):41,00,42,00\n"
    "\"Count\"=dword:00000010\n";

// A registry at the platform's documented limits: a key 16 levels below its
// root, a value name of 255 characters, value data of 4 KB.
const std::string kDeepKey = "SOFTWARE\\A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L\\M\\N\\O";
const std::string kLimits = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + kDeepKey +
                            "]\n\"" + std::string(255, 'v') + "\"=dword:00000001\n\"Big\"=hex:" +
                            [] {
                                std::string bytes;
                                for (int i = 0; i < 4096; ++i) bytes += i ? ",00" : "00";
                                return bytes;
                            }() +
                            "\n";

// Where a row's answer comes from: the reference page (its title and
// address) and what it says, quoted; Wine, where only the desktop's answer is
// known and the row is held against Wine; or an assumption and why. Where a
// page supports only a part of a row (a refusal, not its error code), the
// row says which part is the page's and which is assumed.
#define CE_PAGE(title, address) \
    "Windows CE reference, " title ", https://learn.microsoft.com/en-us/previous-versions/" address
#define PAGE_DELETE \
    CE_PAGE("DeleteFile (Windows Embedded CE 6.0)", "windows/embedded/ee490038(v=winembedded.60)")
#define PAGE_REMOVE CE_PAGE("RemoveDirectory (Windows CE 5.0)", "windows/embedded/ms891470(v=msdn.10)")
#define PAGE_CREATE CE_PAGE("CreateDirectory (Windows CE 5.0)", "windows/embedded/aa517316(v=msdn.10)")
#define PAGE_MOVE CE_PAGE("MoveFile (Windows CE 5.0)", "windows/embedded/ms891388(v=msdn.10)")
#define PAGE_ATTRIBUTES_6 \
    CE_PAGE("GetFileAttributes (Windows Embedded CE 6.0)", "windows/embedded/ee489560(v=winembedded.60)")
#define PAGE_FIND_FIRST CE_PAGE("FindFirstFile (Windows CE 5.0)", "windows/embedded/ms889678(v=msdn.10)")
#define PAGE_FIND_NEXT CE_PAGE("FindNextFile (Windows CE 5.0)", "windows/embedded/ms889873(v=msdn.10)")
#define PAGE_FIND_CLOSE \
    CE_PAGE("FindClose (Windows Embedded CE 6.0)", "windows/embedded/ee489804(v=winembedded.60)")
#define PAGE_FIND_DATA CE_PAGE("WIN32_FIND_DATA (Windows CE 5.0)", "windows/embedded/ms892378(v=msdn.10)")
#define PAGE_MODULE CE_PAGE("GetModuleFileName (Windows CE 5.0)", "windows/embedded/ms885629(v=msdn.10)")
#define PAGE_QUERY CE_PAGE("RegQueryValueEx (Windows CE 5.0)", "windows/embedded/ms891462(v=msdn.10)")
#define PAGE_CLOSE_KEY CE_PAGE("RegCloseKey (Windows CE 5.0)", "windows/embedded/ms891448(v=msdn.10)")
#define PAGE_REGISTRY CE_PAGE("Registry (Windows CE 5.0)", "windows/embedded/ms886046(v=msdn.10)")
#define AS_WINE " as Wine 8.0 answers"

constexpr const char* kWine = "Wine: Wine 8.0 answers so, and no device page speaks of the case";
constexpr const char* kInUse =
    "Windows CE knowledge base, HOWTO: Replace a File that Is In Use Under Windows CE (Q195605), "
    "https://www.betaarchive.com/wiki/index.php?title=Microsoft_KB_Archive/195605: \"a call to DeleteFile() "
    "fails if the file is in use, and a call to GetLastError() returns error code 5\"; \"you can use the "
    "MoveFile() API to move a file to a different directory, even if the file is in use. The system "
    "continues "
    "to use the file from its new location so an attempt to delete it after the move still fails\"";
constexpr const char* kAttributes =
    CE_PAGE("GetFileAttributes (Windows CE 5.0)", "windows/embedded/ms890895(v=msdn.10)") ": the attributes "
    "\"returned in a DWORD, indicates success. 0xFFFFFFFF indicates failure\", among them FILE_ATTRIBUTE_ARCHIVE, "
    "FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_READONLY; which of them an entry carries, and the error," AS_WINE;
constexpr const char* kFindRecord = PAGE_FIND_DATA
    ": \"This structure describes a file found by the FindFirstFile, FindFirstFileEx or "
    "FindNextFile function\", its fields dwFileAttributes, ftCreationTime, ftLastAccessTime, "
    "ftLastWriteTime, nFileSizeHigh, nFileSizeLow, dwOID and cFileName[MAX_PATH], dwOID where the "
    "desktop has a reserved field; assumption: the emulation has no object identifiers (0) and "
    "zeroes the record before it fills it";
constexpr const char* kModuleWhole = PAGE_MODULE
    ": with no module, \"GetModuleFileName returns the path for the file used to create the calling "
    "process\"; \"The length, in characters, of the string copied to the buffer indicates success\"";
constexpr const char* kModuleCut = PAGE_MODULE
    ": \"If the length of the path and file name exceeds this limit, the string is truncated\"; "
    "\"The length, in characters, of the string copied to the buffer indicates success\", so a "
    "success that leaves the last error as it was; assumption: the cut string is terminated, so its "
    "count is one less than the size given";
constexpr const char* kModuleNone = PAGE_MODULE
    ": \"Zero indicates failure\": a buffer of one unit or none holds no character of the path; "
    "assumption: the error is ERROR_INSUFFICIENT_BUFFER, the desktop's for a buffer too small" AS_WINE;
constexpr const char* kQuery = PAGE_QUERY
    ": \"This function retrieves the type and data for a specified value name\"; the sizes, "
    "ERROR_MORE_DATA and what a failure leaves in the buffers" AS_WINE;
constexpr const char* kRegistryLimits = PAGE_REGISTRY
    ": \"Key or value name length: 255 characters\", \"Data size: 4 KB\", \"Key hierarchy depth: Up "
    "to 16 nested subkeys\"; a registry file past them is refused at start-up";
constexpr const char* kClosedKey = PAGE_CLOSE_KEY
    ": \"The handle for a specified key should not be used after it has been closed, because it "
    "will no longer be valid\"; the error, ERROR_INVALID_HANDLE," AS_WINE;
constexpr const char* kNewName = PAGE_MOVE
    ": \"The new name must not already exist\", the entry's own name too, in any case (names compare "
    "without case, as Wine 8.0 compares them); assumption: the error is ERROR_ALREADY_EXISTS, as Wine 8.0 "
    "answers for a name that exists";
constexpr const char* kNaming =
    "Windows CE 3.0 reference, File-naming Limitations, "
    "https://msdn.microsoft.com/en-us/library/ms899829.aspx: "
    "\"Windows CE does not allow the following characters in a file or directory name: '*' , '\\\\', "
    "'/','?', "
    "'>', '<', ':', '\"', '|', and any character whose value is less than 32\"";
constexpr const char* kNoDotEntries =
    "assumption: the device's file system has no . and .. entries (no page lists them), so a search lists "
    "none "
    "and an empty folder ends the search at once (ERROR_NO_MORE_FILES)";
constexpr const char* kNoClimb =
    "assumption: " PAGE_CREATE
    " puts \"full path canonicalization\" in \"Windows CE 5.0 and later\"; the device "
    "runs 4.2, so . and .. are taken as names that are not there and no path climbs (ERROR_PATH_NOT_FOUND)";
constexpr const char* kNetworkName =
    "assumption: the device has no network names; a path that starts with two separators, of either kind, "
    "names one (ERROR_BAD_PATHNAME)";
constexpr const char* kLoneSurrogate =
    "assumption: a device name is text; one with a surrogate that is not half of a pair has no host name "
    "(ERROR_INVALID_NAME)";
constexpr const char* kLinkRule =
    "assumption: a device has no links; the emulation never follows one, so nothing outside is reached";

struct Case {
    std::string name;
    std::string script;   // requests, one a line: operation and arguments, tab-separated
    std::string answers;  // one a line
    const char* after;    // the tree after; nullptr: as before
    std::string source;
    const char* tree = kTree;
    const char* registry = nullptr;  // .reg text; nullptr: none
};

// The probe's verbs (probe.cpp) and the operations each may make, so that
// every operation of the table is shown to have a case; a case's requests
// are held to its verbs' operations as it runs.
struct Verb {
    std::string_view name;
    std::vector<cehost::Op> ops;
};

const Verb kVerbs[] = {
    {"Delete", {cehost::Op::delete_file}},
    {"CreateDirectory", {cehost::Op::create_directory}},
    {"RemoveDirectory", {cehost::Op::remove_directory}},
    {"Move", {cehost::Op::move_file}},
    {"Attributes", {cehost::Op::file_attributes}},
    {"Find", {cehost::Op::find_first, cehost::Op::find_next, cehost::Op::find_close}},
    {"FindFirst", {cehost::Op::find_first}},
    {"FindNext", {cehost::Op::find_next}},
    {"FindClose", {cehost::Op::find_close}},
    {"FindRecord", {cehost::Op::find_first, cehost::Op::find_close}},
    {"Module", {cehost::Op::module_file_name}},
    {"ModuleOf", {cehost::Op::module_file_name}},
    {"ModuleOfNone", {cehost::Op::module_file_name}},
    {"OpenKey", {cehost::Op::open_key}},
    {"Query", {cehost::Op::query_value}},
    {"CloseKey", {cehost::Op::close_key}},
};

// The names of the operations a script's verbs may make; an unknown verb fails.
std::set<std::string> operations_of(const std::string& script)
{
    std::set<std::string> out;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        const std::string verb = line.substr(0, line.find('\t'));
        const Verb* found = nullptr;
        for (const Verb& v : kVerbs)
            if (v.name == verb) found = &v;
        if (!found) ADD_FAILURE() << "no verb " << verb << " in kVerbs";
        if (found)
            for (const cehost::Op op : found->ops) out.insert(cehost::operation(op).name);
    }
    return out;
}

// The bytes of UTF-16 text as a query stores them (little-endian), in hex.
std::string le(std::u16string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char16_t unit : text)
        for (const int byte : {unit & 0xFF, unit >> 8}) {
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    return out;
}

// UTF-16 units as the probe shows a buffer of them: four hex digits a unit.
std::string units(std::u16string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char16_t unit : text)
        for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
    return out;
}

std::string times(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string k255(255, 'n');
const std::string k256(256, 'n');
const std::string kLongName = "\\" + k255;

#define WITHOUT(entry) "\\Temp\\ro.txt [ro]\n\\Temp\\sub\\inner.txt\n\\Temp\\empty\\\n" entry

// A query of the key's value into a buffer of `bytes`: open, query, close.
std::string query(const char* name, int bytes, const char* flags = "")
{
    return std::string("OpenKey\tSOFTWARE\\Apps\\Pack\nQuery\t") + name + "\t" + std::to_string(bytes) +
           "\t" + flags + "\nCloseKey";
}

const std::u16string kCab = u"\\Windows\\sp.cab";  // 32 bytes with its terminator

const Case kCases[] = {
    // Deletion.
    {"delete a file", "Delete\t\\Temp\\a.txt", "TRUE", WITHOUT(""),
     PAGE_DELETE ": \"This function deletes a file from a file system\""},
    {"delete in another case", "Delete\t\\TEMP\\A.TXT", "TRUE", WITHOUT(""), kWine},
    {"delete a folder", "Delete\t\\Temp\\empty", "FALSE 5", nullptr,
     PAGE_DELETE
     ": \"Use the RemoveDirectory function to delete a directory\", read as a refusal; the error" AS_WINE},
    {"delete a read-only file", "Delete\t\\Temp\\ro.txt", "FALSE 5", nullptr,
     PAGE_ATTRIBUTES_6
     ": FILE_ATTRIBUTE_READONLY, \"Applications can read the file, but cannot write to it or "
     "delete it\"; the error" AS_WINE},
    {"delete a missing file", "Delete\t\\Temp\\b.txt", "FALSE 2", nullptr,
     PAGE_DELETE ": \"If the file does not exist, this function fails\"; the error" AS_WINE},
    {"delete in a missing folder", "Delete\t\\Nowhere\\a.txt", "FALSE 3", nullptr, kWine},
    {"delete through a file", "Delete\t\\Temp\\a.txt\\x", "FALSE 3", nullptr, kWine},
    {"delete a file named as a folder", "Delete\t\\Temp\\a.txt\\", "FALSE 123", nullptr, kWine},
    {"delete with a wildcard", "Delete\t\\Temp\\*.txt", "FALSE 123", nullptr,
     std::string(kNaming) + "; the error" AS_WINE},
    {"delete the root", "Delete\t\\", "FALSE 5", nullptr, kWine},
    {"delete the empty path", "Delete\t", "FALSE 3", nullptr, kWine},
    {"delete through ..", "Delete\t\\Temp\\sub\\..\\a.txt", "FALSE 3", nullptr, kNoClimb},
    {"delete with a dot name", "Delete\t\\Temp\\.\\a.txt", "FALSE 3", nullptr, kNoClimb},
    {"delete with a drive letter", "Delete\tC:\\Temp\\a.txt", "FALSE 123", nullptr,
     std::string(kNaming) +
         "; assumption: a drive letter is then no name the device takes, as the device has none "
         "(\"Windows CE does not assign a letter label to a storage card in the same manner that "
         "a desktop computer assigns a drive letter to a hard disk\", Accessing Files on Other "
         "Storage Media (Windows CE 3.0), https://msdn.microsoft.com/en-us/library/ms899726.aspx), "
         "and the error is ERROR_INVALID_NAME, as Wine 8.0 answers for ':' elsewhere"},
    {"delete a network name", "Delete\t\\\\host\\Temp\\a.txt", "FALSE 161", nullptr,
     "assumption: the device has no network names (ERROR_BAD_PATHNAME)"},
    {"delete the running program", "Delete\t\\probe.exe", "FALSE 5", nullptr, kInUse},
    {"delete the running program after a move", "Move\t\\probe.exe\t\\Temp\\p.exe\nDelete\t\\Temp\\p.exe",
     "TRUE\nFALSE 5",
     "\\Temp\\p.exe [tool]\n\\Temp\\a.txt\n\\Temp\\ro.txt [ro]\n\\Temp\\sub\\inner.txt\n\\Temp\\empty\\",
     kInUse},
    {"delete a link, not its target", "Delete\t\\Temp\\dir.lnk", "TRUE",
     "\\Temp\\a.txt\n\\Temp\\sub\\inner.txt\n\\Temp\\secret.lnk -> {outside}\\secret.txt", kLinkRule, kLinks},
    {"delete through a link", "Delete\t\\Temp\\dir.lnk\\keep.txt", "FALSE 3", nullptr, kLinkRule, kLinks},
    {"delete up and out", "Delete\t\\Temp\\..\\..\\outside\\secret.txt", "FALSE 3", nullptr, kNoClimb,
     kLinks},
    {"delete a name of 255 units", "Delete\t\\" + k255, "TRUE", "", kWine, kLongName.c_str()},
    {"delete a name of 256 units", "Delete\t\\" + k256, "FALSE 206", nullptr,
     "assumption: no device page gives the longest name; the emulation takes 255 units, the desktop's "
     "limit, and refuses a longer name as too long (ERROR_FILENAME_EXCED_RANGE)"},
    // Folders.
    {"create a folder", "CreateDirectory\t\\Temp\\new", "TRUE", "\\Temp\\new\\\n\\Temp\\a.txt\n" WITHOUT(""),
     PAGE_CREATE ": \"This function creates a new directory\""},
    {"create a folder named with a trailing backslash", "CreateDirectory\t\\Temp\\new\\", "TRUE",
     "\\Temp\\new\\\n\\Temp\\a.txt\n" WITHOUT(""),
     PAGE_CREATE
     ": \"In Windows CE 5.0 and later, full path canonicalization is performed before "
     "CreateDirectory processes a path name. As a result, trailing backslashes that may appear in a "
     "user-provided path name are ignored\"; assumption: 4.2 ignores them too, as every request of "
     "the emulation does for a folder"},
    {"create through ..", "CreateDirectory\t\\Temp\\sub\\..\\new", "FALSE 3", nullptr, kNoClimb},
    {"create an existing folder in another case", "CreateDirectory\t\\TEMP", "FALSE 183", nullptr, kWine},
    {"create over a file", "CreateDirectory\t\\Temp\\a.txt", "FALSE 183", nullptr, kWine},
    {"create in a missing folder", "CreateDirectory\t\\Temp\\x\\y", "FALSE 3", nullptr,
     PAGE_CREATE
     ": \"if a parent or intermediate directory does not exist, the function will fail with error "
     "message ERROR_PATH_NOT_FOUND\""},
    {"create the empty path", "CreateDirectory\t", "FALSE 3", nullptr, kWine},
    {"create the root", "CreateDirectory\t\\", "FALSE 183", nullptr,
     "assumption: the root always exists (ERROR_ALREADY_EXISTS)"},
    {"create through a link", "CreateDirectory\t\\Temp\\dir.lnk\\new", "FALSE 3", nullptr, kLinkRule, kLinks},
    {"remove an empty folder", "RemoveDirectory\t\\temp\\EMPTY", "TRUE",
     "\\Temp\\a.txt\n\\Temp\\ro.txt [ro]\n\\Temp\\sub\\inner.txt",
     PAGE_REMOVE ": \"This function deletes an existing empty directory\"; names in another case" AS_WINE},
    {"remove a folder that holds a file", "RemoveDirectory\t\\Temp\\sub", "FALSE 145", nullptr,
     PAGE_REMOVE
     ": \"The path must specify an empty directory\", a refusal of one that is not; the error" AS_WINE},
    {"remove a file", "RemoveDirectory\t\\Temp\\a.txt", "FALSE 267", nullptr, kWine},
    {"remove a missing folder", "RemoveDirectory\t\\Temp\\gone", "FALSE 2", nullptr, kWine},
    {"remove a read-only folder", "RemoveDirectory\t\\Temp\\kept", "FALSE 5",
     "\\Temp\\kept\\",  // a snapshot marks no folder read-only
     PAGE_ATTRIBUTES_6
     ": FILE_ATTRIBUTE_READONLY, \"If it is a directory, applications cannot delete or move "
     "it\"; assumption: the error is ERROR_ACCESS_DENIED, as for a read-only file",
     "\\Temp\\kept\\ [ro]"},
    {"remove the root", "RemoveDirectory\t\\", "FALSE 5", nullptr,
     "assumption: the root is what may not be removed (ERROR_ACCESS_DENIED)"},
    {"remove the empty path", "RemoveDirectory\t", "FALSE 3", nullptr,
     "assumption: the empty path names nothing that can be found, as for the other requests"},
    {"remove a link to a folder", "RemoveDirectory\t\\Temp\\dir.lnk", "FALSE 267", nullptr, kLinkRule,
     kLinks},
    // Moves.
    {"move to a new name", "Move\t\\Temp\\a.txt\t\\Temp\\sub\\b.txt", "TRUE", WITHOUT("\\Temp\\sub\\b.txt"),
     PAGE_MOVE
     ": \"This function renames an existing file or a directory\", \"either in the same directory or "
     "across directories\""},
    {"move a read-only file", "Move\t\\Temp\\ro.txt\t\\Temp\\r2.txt", "TRUE",
     "\\Temp\\a.txt\n\\Temp\\r2.txt [ro]\n\\Temp\\sub\\inner.txt\n\\Temp\\empty\\", kWine},
    {"move onto an existing file", "Move\t\\Temp\\a.txt\t\\Temp\\ro.txt", "FALSE 183", nullptr, kNewName},
    {"move onto an existing name in another case", "Move\t\\Temp\\a.txt\t\\Temp\\SUB", "FALSE 183", nullptr,
     kNewName},
    {"move onto itself", "Move\t\\Temp\\a.txt\t\\Temp\\a.txt", "FALSE 183", nullptr, kNewName},
    {"move onto itself in another case", "Move\t\\Temp\\a.txt\t\\Temp\\A.TXT", "FALSE 183", nullptr,
     kNewName},
    {"move a read-only folder", "Move\t\\Temp\\kept\t\\Temp\\moved", "FALSE 5",
     "\\Temp\\kept\\",  // a snapshot marks no folder read-only
     PAGE_ATTRIBUTES_6
     ": FILE_ATTRIBUTE_READONLY, \"If it is a directory, applications cannot delete or move "
     "it\"; assumption: the error is ERROR_ACCESS_DENIED, as for a read-only file deleted",
     "\\Temp\\kept\\ [ro]"},
    {"move a missing file", "Move\t\\Temp\\gone\t\\Temp\\b.txt", "FALSE 2", nullptr,
     PAGE_MOVE ": lpExistingFileName \"names an existing file or directory\"; the error" AS_WINE},
    {"move into a missing folder", "Move\t\\Temp\\a.txt\t\\Gone\\b.txt", "FALSE 3", nullptr, kWine},
    {"move a folder into itself", "Move\t\\Temp\\sub\t\\Temp\\sub\\sub2", "FALSE 5", nullptr,
     "assumption: a move the file system does not allow is refused as access denied"},
    {"move a file named as a folder", "Move\t\\Temp\\a.txt\\\t\\Temp\\b.txt", "FALSE 123", nullptr, kWine},
    {"move a file to a folder's name", "Move\t\\Temp\\a.txt\t\\Temp\\b.txt\\", "FALSE 267", nullptr, kWine},
    {"move a folder named as one", "Move\t\\Temp\\sub\\\t\\Temp\\sub2\\", "TRUE",
     "\\Temp\\a.txt\n\\Temp\\ro.txt [ro]\n\\Temp\\sub2\\inner.txt\n\\Temp\\empty\\", kWine},
    {"move the root", "Move\t\\\t\\Temp\\root", "FALSE 5", nullptr,
     "assumption: the root is what may not be moved (ERROR_ACCESS_DENIED)"},
    {"move onto the root", "Move\t\\Temp\\a.txt\t\\", "FALSE 5", nullptr,
     "assumption: the root is what may not be moved onto either (ERROR_ACCESS_DENIED)"},
    // Attributes.
    {"attributes of a file", "Attributes\t\\Temp\\a.txt", "0x20", nullptr, kAttributes},
    {"attributes of a read-only file", "Attributes\t\\Temp\\ro.txt", "0x21", nullptr, kAttributes},
    {"attributes of a folder", "Attributes\t\\Temp\\sub", "0x10", nullptr, kAttributes},
    {"attributes of a folder named as one", "Attributes\t\\Temp\\sub\\", "0x10", nullptr, kWine},
    {"attributes of a file named as a folder", "Attributes\t\\Temp\\a.txt\\", "0xFFFFFFFF 3", nullptr, kWine},
    {"attributes of a missing file", "Attributes\t\\Temp\\gone", "0xFFFFFFFF 2", nullptr, kAttributes},
    {"attributes of the root", "Attributes\t\\", "0x10", nullptr, kWine},
    {"attributes of the empty path", "Attributes\t", "0xFFFFFFFF 3", nullptr, kWine},
    {"attributes in another case", "Attributes\t\\TEMP\\RO.TXT", "0x21", nullptr, kWine},
    {"attributes of a link", "Attributes\t\\Temp\\secret.lnk", "0x20", nullptr, kLinkRule, kLinks},
    {"attributes through a link", "Attributes\t\\Temp\\dir.lnk\\keep.txt", "0xFFFFFFFF 3", nullptr, kLinkRule,
     kLinks},
    // Searches.
    {"search every name", "Find\t\\Temp\\*.*", "a.txt|empty|ro.txt|sub 18", nullptr, kNoDotEntries},
    {"search by extension", "Find\t\\Temp\\*.TXT", "a.txt|ro.txt 18", nullptr, kWine},
    {"search one name", "Find\t\\Temp\\?.txt", "a.txt 18", nullptr, kWine},
    {"search a name without an extension by .*", "Find\t\\Temp\\sub.*", "sub 18", nullptr, kWine},
    {"search lists a name that starts with a dot", "Find\t\\Temp\\*.*", ".hidden|a.txt 18", nullptr,
     kNoDotEntries, "\\Temp\\.hidden\n\\Temp\\a.txt"},
    {"search that matches nothing", "Find\t\\Temp\\*.zip", "2", nullptr, kWine},
    {"search an empty folder", "Find\t\\Temp\\empty\\*.*", "18", nullptr, kNoDotEntries},
    {"search a missing folder", "Find\t\\Missing\\*.*", "3", nullptr, kWine},
    {"search through a file", "Find\t\\Temp\\a.txt\\*.*", "3", nullptr,
     "assumption: a path through a file does not lead to a folder (ERROR_PATH_NOT_FOUND), as for the other "
     "requests"},
    {"search lists a link, not through it", "Find\t\\Temp\\*\nFind\t\\Temp\\dir.lnk\\*",
     "a.txt|dir.lnk|secret.lnk|sub 18\n3", nullptr, kLinkRule, kLinks},
    {"search record of a file", "FindRecord\t\\Temp\\a.txt",
     "attributes 0x20 times ttt size 0:11 oid 0x0 name a.txt rest 254x0000", nullptr, kFindRecord},
    {"search record of a read-only file", "FindRecord\t\\Temp\\ro.txt",
     "attributes 0x21 times ttt size 0:12 oid 0x0 name ro.txt rest 253x0000", nullptr, kFindRecord},
    {"search record of a folder", "FindRecord\t\\Temp\\s*",
     "attributes 0x10 times ttt size 0:0 oid 0x0 name sub rest 256x0000", nullptr, kFindRecord},
    {"search record of a name of 255 units", "FindRecord\t\\n*",
     "attributes 0x20 times ttt size 0:256 oid 0x0 name " + k255 + " rest 4x0000", nullptr, kFindRecord,
     kLongName.c_str()},
    {"search record of nothing", "FindRecord\t\\Temp\\*.zip\nFindRecord\t\\Gone\\*",
     "FALSE 2 record untouched\nFALSE 3 record untouched", nullptr,
     PAGE_FIND_FIRST
     ": \"INVALID_HANDLE_VALUE indicates failure\"; the errors and the record left as it was" AS_WINE},
    {"search past its end", "FindFirst\t\\Temp\\a.*\nFindNext\nFindNext\nFindClose",
     "TRUE a.txt\nFALSE 18 a.txt\nFALSE 18 a.txt\nTRUE", nullptr,
     PAGE_FIND_NEXT ": \"If no matching files can be found, the GetLastError function returns "
                    "ERROR_NO_MORE_FILES\"; the record left as it was" AS_WINE},
    {"close a search twice", "FindFirst\t\\Temp\\a.*\nFindClose\nFindClose", "TRUE a.txt\nTRUE\nFALSE 6",
     nullptr,
     PAGE_FIND_CLOSE ": \"After this function is called, the handle specified by hFindFile cannot be used in "
                     "subsequent calls to either FindNextFile or this function\"; assumption: the error is "
                     "ERROR_INVALID_HANDLE, as for a search closed and used on (not run under Wine)"},
    {"search on after closing", "FindFirst\t\\Temp\\a.*\nFindClose\nFindNext",
     "TRUE a.txt\nTRUE\nFALSE 6 a.txt", nullptr,
     PAGE_FIND_CLOSE ": \"After this function is called, the handle specified by hFindFile cannot be used in "
                     "subsequent calls to either FindNextFile or this function\"; the error" AS_WINE},
    {"search across a deletion",
     "FindFirst\t\\Temp\\sub\\*\nDelete\t\\Temp\\sub\\inner.txt\nFindNext\nFindClose",
     "TRUE inner.txt\nTRUE\nFALSE 18 inner.txt\nTRUE",
     "\\Temp\\a.txt\n\\Temp\\ro.txt [ro]\n\\Temp\\sub\\\n\\Temp\\empty\\",
     "assumption: a search reads on from where it is after an entry it listed is deleted; no page speaks of "
     "it"},
    // The running program's path.
    {"module name with room for it", "Module\t11", "10 " + units(u"\\probe.exe") + "0000AAAAAAAA", nullptr,
     kModuleWhole},
    {"module name one unit short", "Module\t10", "9 " + units(u"\\probe.ex") + "0000AAAAAAAA", nullptr,
     kModuleCut},
    {"module name into one unit", "Module\t1", "0 122 0000AAAAAAAA", nullptr, kModuleNone},
    {"module name into no room", "Module\t0", "0 122 AAAAAAAA", nullptr, kModuleNone},
    {"module name of the program's own instance", "ModuleOf\t11",
     "10 " + units(u"\\probe.exe") + "0000AAAAAAAA", nullptr,
     std::string(kModuleWhole) + "; assumption: the program's own instance names its module"},
    {"module name of a handle that names no module: the buffer as it was", "ModuleOfNone\t4",
     "0 126 " + times("AAAA", 6), nullptr,
     PAGE_MODULE ": hModule is a \"Handle to the module whose executable file name is being requested\", and "
                 "\"Zero indicates failure\"; the error, ERROR_MOD_NOT_FOUND, and the buffer left" AS_WINE},
    // Separators: a run of them inside a path counts as one, of either
    // kind; two at the start make a network name, whichever the two are.
    {"attributes through forward slashes", "Attributes\t/Temp/a.txt", "0x20", nullptr, kWine},
    {"attributes through two backslashes inside", "Attributes\t\\Temp\\\\a.txt", "0x20", nullptr, kWine},
    {"attributes through two forward slashes inside", "Attributes\t\\Temp//a.txt", "0x20", nullptr, kWine},
    {"attributes through a backslash and a slash inside", "Attributes\t\\Temp\\/a.txt", "0x20", nullptr,
     kWine},
    {"attributes through a slash and a backslash inside", "Attributes\t\\Temp/\\a.txt", "0x20", nullptr,
     kWine},
    {"attributes of a network name of two backslashes", "Attributes\t\\\\Temp", "0xFFFFFFFF 161", nullptr,
     kNetworkName},
    {"attributes of a network name of two slashes", "Attributes\t//Temp", "0xFFFFFFFF 161", nullptr,
     kNetworkName},
    {"attributes of a network name of a backslash and a slash", "Attributes\t\\/Temp", "0xFFFFFFFF 161",
     nullptr, kNetworkName},
    {"attributes of a network name of a slash and a backslash", "Attributes\t/\\Temp", "0xFFFFFFFF 161",
     nullptr, kNetworkName},
    // Names at each length of UTF-8 on the host: each pair of characters
    // on either side of a boundary, found by its name and listed, by a
    // pattern of its first character, as it is.
    {"a name of the last 1-byte and the first 2-byte characters",
     "Attributes\t\\Temp\\\u007F\u0080\nFind\t\\Temp\\\u007F*", "0x20\n\u007F\u0080 18", nullptr, kWine,
     "\\Temp\\\x7F\xC2\x80"},
    {"a name of the last 2-byte and the first 3-byte characters",
     "Attributes\t\\Temp\\\u07FF\u0800\nFind\t\\Temp\\\u07FF*", "0x20\n\u07FF\u0800 18", nullptr, kWine,
     "\\Temp\\\xDF\xBF\xE0\xA0\x80"},
    {"a name of the last 3-byte and the first 4-byte characters",
     "Attributes\t\\Temp\\\uFFFF\U00010000\nFind\t\\Temp\\\uFFFF*", "0x20\n\uFFFF\U00010000 18", nullptr,
     kWine, "\\Temp\\\xEF\xBF\xBF\xF0\x90\x80\x80"},
    {"a name of the last character", "Attributes\t\\Temp\\\U0010FFFF\nFind\t\\Temp\\\U0010FFFF*",
     "0x20\n\U0010FFFF 18", nullptr, kWine, "\\Temp\\\xF4\x8F\xBF\xBF"},
    {"a name of the characters next to the surrogates",
     "Attributes\t\\Temp\\\uD7FF\uE000\nFind\t\\Temp\\\uD7FF*", "0x20\n\uD7FF\uE000 18", nullptr, kWine,
     "\\Temp\\\xED\x9F\xBF\xEE\x80\x80"},
    {"a path with a lone high surrogate", "Attributes\t\\Temp\\\xED\xA0\x80", "0xFFFFFFFF 123", nullptr,
     kLoneSurrogate},
    {"a path with a lone low surrogate", "Attributes\t\\Temp\\\xED\xB0\x80", "0xFFFFFFFF 123", nullptr,
     kLoneSurrogate},
    {"a path with a high surrogate at its end", "Attributes\t\\Temp\\a\xED\xA0\x80", "0xFFFFFFFF 123",
     nullptr, kLoneSurrogate},
    {"a path with a high surrogate before a letter",
     "Attributes\t\\Temp\\\xED\xA0\x80"
     "a",
     "0xFFFFFFFF 123", nullptr, kLoneSurrogate},
    {"a path with a surrogate pair in the wrong order", "Attributes\t\\Temp\\\xED\xB0\x80\xED\xA0\x80",
     "0xFFFFFFFF 123", nullptr, kLoneSurrogate},
    // Case, beyond ASCII.
    {"delete in another case beyond ASCII", "Delete\t\\Temp\\\u0386.TXT", "TRUE", "\\Temp\\", kWine,
     "\\Temp\\\xCE\xAC.txt"},
    {"final sigma is sigma", "Attributes\t\\Temp\\\u03A3", "0x20", nullptr,
     "assumption: names compare under the simple upper-case mapping, unit by unit", "\\Temp\\\xCF\x82"},
    // Registry.
    {"open a key in another case", "OpenKey\tsoftware\\APPS\\pack\nCloseKey", "0\n0", nullptr, kWine, kTree,
     kRegistry},
    {"open a missing key", "OpenKey\tSOFTWARE\\Apps\\Other", "2 key untouched", nullptr,
     "assumption: a failed open leaves the program's handle as it was; the device's page says nothing of it",
     kTree, kRegistry},
    {"query a text", query("cabfile", 64),
     "0\n0 type 0x1 size 32 data " + le(kCab) + "0000" + times("CC", 34) + "\n0", nullptr, kQuery, kTree,
     kRegistry},
    {"query into its exact size", query("CabFile", 32),
     "0\n0 type 0x1 size 32 data " + le(kCab) + "0000CCCC\n0", nullptr, kQuery, kTree, kRegistry},
    {"query one byte short", query("CabFile", 31), "0\n234 type 0x1 size 32 data " + times("CC", 33) + "\n0",
     nullptr, kQuery, kTree, kRegistry},
    {"query into one byte", query("CabFile", 1), "0\n234 type 0x1 size 32 data CCCCCC\n0", nullptr, kQuery,
     kTree, kRegistry},
    {"query into no bytes", query("CabFile", 0), "0\n234 type 0x1 size 32 data CCCC\n0", nullptr, kQuery,
     kTree, kRegistry},
    {"query without a data buffer", query("CabFile", 5, "n"), "0\n0 type 0x1 size 32\n0", nullptr, kQuery,
     kTree, kRegistry},
    {"query without a type", query("CabFile", 64, "t"),
     "0\n0 size 32 data " + le(kCab) + "0000" + times("CC", 34) + "\n0", nullptr, kQuery, kTree, kRegistry},
    {"query without data or size", query("CabFile", 64, "ns"), "0\n0 type 0x1\n0", nullptr, kQuery, kTree,
     kRegistry},
    {"query data without a size", query("CabFile", 64, "s"),
     "0\n87 type 0xDEADBEEF data " + times("CC", 66) + "\n0", nullptr, kQuery, kTree, kRegistry},
    {"query the exact bytes", query("Raw", 64),
     "0\n0 type 0x1 size 4 data 41004200" + times("CC", 62) + "\n0", nullptr,
     "assumption: a device's registry keeps the bytes it was given", kTree, kRegistry},
    {"query a number", query("Count", 4), "0\n0 type 0x4 size 4 data 10000000CCCC\n0", nullptr, kQuery, kTree,
     kRegistry},
    {"query a missing value", query("Absent", 64),
     "0\n2 type 0xDEADBEEF size 64 data " + times("CC", 66) + "\n0", nullptr, kQuery, kTree, kRegistry},
    {"open a key 16 levels deep", "OpenKey\t" + kDeepKey + "\nCloseKey", "0\n0", nullptr, kRegistryLimits,
     kTree, kLimits.c_str()},
    {"query a value name of 255 characters",
     "OpenKey\t" + kDeepKey + "\nQuery\t" + std::string(255, 'V') + "\t4\nCloseKey",
     "0\n0 type 0x4 size 4 data 01000000CCCC\n0", nullptr, kRegistryLimits, kTree, kLimits.c_str()},
    {"query a value name of 256 characters",
     "OpenKey\t" + kDeepKey + "\nQuery\t" + std::string(256, 'v') + "\t4\nCloseKey",
     "0\n2 type 0xDEADBEEF size 4 data " + times("CC", 6) + "\n0", nullptr,
     PAGE_REGISTRY ": \"Key or value name length: 255 characters\", so no value has a longer name; what a "
                   "query of one answers, ERROR_FILE_NOT_FOUND," AS_WINE,
     kTree, kLimits.c_str()},
    {"query data of 4 KB", "OpenKey\t" + kDeepKey + "\nQuery\tbig\t0\tn\nCloseKey",
     "0\n0 type 0x3 size 4096\n0", nullptr, kRegistryLimits, kTree, kLimits.c_str()},
    {"close a key twice", "OpenKey\tSOFTWARE\\Apps\\Pack\nCloseKey\nCloseKey", "0\n0\n6", nullptr, kClosedKey,
     kTree, kRegistry},
    {"query a closed key", "OpenKey\tSOFTWARE\\Apps\\Pack\nCloseKey\nQuery\tCabFile\t4",
     "0\n0\n6 type 0xDEADBEEF size 4 data " + times("CC", 6), nullptr, kClosedKey, kTree, kRegistry},
};

// Where Wine answers otherwise: the case, what Wine answers (nullptr: the
// case is not run under Wine), and why the emulation follows the device.
struct Difference {
    std::optional<std::string> wine_answers;
    const char* reason;
    const char* wine_after = nullptr;  // the tree Wine leaves; nullptr: the table's
};

constexpr const char* kFollowsLinks =
    "Wine follows symbolic links, outside the prefix too; a device has none, and the emulation never follows "
    "one";

constexpr const char* kWineModule =
    "the desktop's path of the program starts with its drive (C:\\probe.exe, 12 units), and Wine leaves a "
    "cut path unterminated and counts it as the buffer's size; the device's path has no drive, its page "
    "counts "
    "the characters copied, and the emulation terminates a cut path, which the page leaves open (it says the "
    "string is truncated)";
constexpr const char* kRecordRest =
    "Wine writes a name and its terminator and leaves the rest of the record's name as it was; the "
    "emulation zeroes the whole record, so that nothing of an earlier entry shows past the name";

constexpr const char* kWineNetwork =
    "Wine takes a path that starts with two separators for a network share and answers ERROR_BAD_DEV_TYPE; "
    "the device has no network names, and the emulation refuses such a path (ERROR_BAD_PATHNAME)";
constexpr const char* kWineSurrogate =
    "Wine looks for a name with a lone surrogate and finds none; no host name holds one, and the emulation "
    "refuses it as a name no device name can be (ERROR_INVALID_NAME)";

const std::map<std::string_view, Difference> kDifferences = {
    {"delete through ..",
     {"TRUE",
      "the desktop resolves .. by dropping the name before it; the device has no .. and the emulation "
      "takes it as a name that is not there, so that no path climbs",
      WITHOUT("")}},
    {"delete with a dot name",
     {"TRUE", "the desktop drops . from a path; the device has no such name", WITHOUT("")}},
    {"delete with a drive letter",
     {"TRUE", "the desktop has drive letters; the device has none, and ':' is no character of its names",
      WITHOUT("")}},
    {"delete a network name",
     {"FALSE 3",
      "Wine looks for a network host it cannot reach; the device has no network names and the emulation "
      "refuses such a path (ERROR_BAD_PATHNAME)"}},
    {"delete a name of 256 units",
     {"FALSE 2",
      "Wine takes names up to its path limit and finds none; the emulation refuses a name past 255 units "
      "as too long"}},
    {"move the root",
     {"FALSE 32",
      "Wine's root is its drive, in use as the current folder; the device's root "
      "is refused as what may not be moved (ERROR_ACCESS_DENIED)"}},
    {"move onto the root",
     {"FALSE 183",
      "Wine finds the root, which exists, where the new name must not; the device's root is refused as "
      "what may not be moved onto (ERROR_ACCESS_DENIED)"}},
    {"close a search twice",
     {std::nullopt,
      "Wine does not tell a closed search handle from an open one: it reads the freed search again, so its "
      "answer is not defined; the emulation refuses it (ERROR_INVALID_HANDLE)"}},
    {"delete a link, not its target", {std::nullopt, kFollowsLinks}},
    {"delete through a link", {std::nullopt, kFollowsLinks}},
    {"delete up and out", {std::nullopt, kFollowsLinks}},
    {"create through a link", {std::nullopt, kFollowsLinks}},
    {"remove a link to a folder", {std::nullopt, kFollowsLinks}},
    {"attributes of a link", {std::nullopt, kFollowsLinks}},
    {"attributes through a link", {std::nullopt, kFollowsLinks}},
    {"search lists a link, not through it", {std::nullopt, kFollowsLinks}},
    {"remove a read-only folder",
     {"TRUE",
      "Wine removes a folder without write bits; the device's GetFileAttributes page says applications "
      "cannot "
      "delete a read-only directory, and the emulation refuses it",
      "\\Temp\\"}},
    {"move a read-only folder",
     {"TRUE",
      "Wine moves a folder without write bits within its parent; the device's GetFileAttributes page says "
      "applications cannot move a read-only directory, and the emulation refuses it",
      "\\Temp\\moved\\"}},
    {"remove the root",
     {"FALSE 32",
      "Wine's root is its drive, in use as the current folder; the device's root "
      "is refused as what may not be removed (ERROR_ACCESS_DENIED)"}},
    {"remove the empty path",
     {"FALSE 123",
      "the desktop takes the empty path for an invalid name; on the device "
      "it names nothing that can be found (ERROR_PATH_NOT_FOUND)"}},
    {"move onto itself",
     {"TRUE",
      "Wine takes a move onto the same name for one that changes nothing; the device's page says the new "
      "name "
      "must not already exist, and it does"}},
    {"move onto itself in another case",
     {"TRUE",
      "Wine takes the move for one onto the same file and keeps the old case; the device's page says the new "
      "name must not already exist, and under names that compare without case it does"}},
    {"create through ..",
     {"TRUE",
      "the desktop canonicalizes the path, .. dropping the name before it; the device's CreateDirectory page "
      "puts canonicalization in Windows CE 5.0 and later, and the device runs 4.2, where the emulation takes "
      ".. as a name that is not there",
      "\\Temp\\new\\\n\\Temp\\a.txt\n" WITHOUT("")}},
    {"move a folder into itself",
     {"FALSE 87",
      "Wine answers ERROR_INVALID_PARAMETER; the emulation refuses the "
      "move as one the file system does not allow (ERROR_ACCESS_DENIED)"}},
    {"attributes of a network name of two backslashes", {"0xFFFFFFFF 66", kWineNetwork}},
    {"attributes of a network name of two slashes", {"0xFFFFFFFF 66", kWineNetwork}},
    {"attributes of a network name of a backslash and a slash", {"0xFFFFFFFF 66", kWineNetwork}},
    {"attributes of a network name of a slash and a backslash", {"0xFFFFFFFF 66", kWineNetwork}},
    {"a path with a lone high surrogate", {"0xFFFFFFFF 2", kWineSurrogate}},
    {"a path with a lone low surrogate", {"0xFFFFFFFF 2", kWineSurrogate}},
    {"a path with a high surrogate at its end", {"0xFFFFFFFF 2", kWineSurrogate}},
    {"a path with a high surrogate before a letter", {"0xFFFFFFFF 2", kWineSurrogate}},
    {"a path with a surrogate pair in the wrong order", {"0xFFFFFFFF 2", kWineSurrogate}},
    {"search every name",
     {".|..|a.txt|empty|ro.txt|sub 18", "desktop searches list . and ..; the device's do not"}},
    {"search lists a name that starts with a dot",
     {".|..|.hidden|a.txt 18", "desktop searches list . and ..; the device's do not"}},
    {"search an empty folder",
     {".|.. 18",
      "desktop searches list . and .., so an empty folder still has entries; "
      "on the device nothing matches (ERROR_NO_MORE_FILES)"}},
    {"search record of a file",
     {"attributes 0x20 times ttt size 0:11 oid 0x0 name a.txt rest 254xA5A5", kRecordRest}},
    {"search record of a read-only file",
     {"attributes 0x21 times ttt size 0:12 oid 0x0 name ro.txt rest 253xA5A5", kRecordRest}},
    {"search record of a folder",
     {"attributes 0x10 times ttt size 0:0 oid 0x0 name sub rest 256xA5A5", kRecordRest}},
    {"search record of a name of 255 units",
     {"attributes 0x20 times ttt size 0:256 oid 0x0 name " + k255 + " rest 4xA5A5", kRecordRest}},
    {"search across a deletion",
     {"TRUE .\nTRUE\nTRUE ..\nTRUE", "desktop searches list . and ..; the device's do not"}},
    {"module name with room for it", {"11 122 " + units(u"C:\\probe.ex") + "AAAAAAAA", kWineModule}},
    {"module name one unit short", {"10 122 " + units(u"C:\\probe.e") + "AAAAAAAA", kWineModule}},
    {"module name into one unit", {"1 122 0043AAAAAAAA", kWineModule}},
    {"module name of the program's own instance",
     {"11 122 " + units(u"C:\\probe.ex") + "AAAAAAAA", kWineModule}},
    {"search through a file",
     {"123",
      "Wine calls a file used as a folder an invalid name; on the device the path "
      "does not lead to a folder (ERROR_PATH_NOT_FOUND)"}},
    {"final sigma is sigma",
     {"0xFFFFFFFF 2",
      "Wine does not fold the final sigma; the device compares names under "
      "the simple upper-case mapping, which makes it sigma"}},
    {"open a missing key",
     {"2 key changed",
      "Wine clears the program's handle when an open fails; the emulation, with cerun, leaves it "
      "as it was, which no page contradicts"}},
    {"query the exact bytes",
     {"0\n0 type 0x1 size 6 data 410042000000" + times("CC", 60) + "\n0",
      "Wine's registry editor adds a terminator to text written as hex(1) without "
      "one; a device's registry keeps the bytes it was given, as the emulation "
      "does"}},
};

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string hex_of(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// What one implementation answered: the probe's answer lines, the requests
// it made as the trace shows them (where there is a trace), and the tree.
struct Answered {
    std::string answers, requests, tree;
};

// Splits a trace into the probe's reports, decoded, and the requests around
// them. A "?" in a report is the error of the last request that failed,
// which the device's probe cannot read but the trace shows.
void read_trace(const std::string& trace, Answered& out)
{
    static const std::regex error(R"(\(([0-9]+)\)( \[injected\])?$)");
    constexpr std::string_view head = "GetFileAttributesW(", tail = ") -> 0xFFFFFFFF (123)";
    std::istringstream lines(trace);
    std::vector<std::string> answers;
    std::string last_error = "none";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(std::string(head) + "\"|") && line.ends_with(tail)) {
            const auto text = cehost::unquoted(
                std::string_view(line).substr(head.size(), line.size() - head.size() - tail.size()));
            ASSERT_TRUE(text) << line;
            std::string report = cehost::to_utf8(*text).value_or("(not UTF-16)");
            for (size_t at; (at = report.find('?')) != std::string::npos;) report.replace(at, 1, last_error);
            if (report.starts_with("|+") && !answers.empty())
                answers.back() += report.substr(2);
            else
                answers.push_back(report.substr(1));
            continue;
        }
        out.requests += line + "\n";
        if (std::smatch m; std::regex_search(line, m, error)) last_error = m[1];
    }
    for (const auto& a : answers) out.answers += (out.answers.empty() ? "" : "\n") + a;
}

// A tree with the probe at its place, unless the tree says where it lies.
std::string tree_of(const char* tree)
{
    const std::string text(tree);
    return canonical(text.find(" [tool]") != std::string::npos ? text
                                                               : std::string(kProbeAt) + " [tool]\n" + text);
}

// A host call that fails with an error, from the session's start on.
struct Failing {
    cehost::HostCall call;
    int error;
};

// The emulation in this process: the probe's own entry, called here, or,
// under_cerun, the device probe on cerun's processor in this process.
Answered in_process(const Case& c, const std::string& command_line, bool shortcuts, bool under_cerun = false,
                    std::optional<Failing> failing = std::nullopt)
{
    Image image;
#ifdef CERUN_PATH
    const fs::path program = under_cerun ? fs::path(PROBE_DEVICE_EXE) : kProbe;
#else
    if (under_cerun) ADD_FAILURE() << "no cerun in this build";
    const fs::path program = kProbe;
#endif
    image.lay(tree_of(c.tree), program);
    cehost::DeviceConfig config;
    config.root = image.root().string();
    if (c.registry) {
        config.registry_file = (image.scratch() / "device.reg").string();
        write_file(config.registry_file, registry_file(c.registry));
    }
    config.trace_file = (image.scratch() / "trace.txt").string();
    config.program = host_path(image.root(), kProbeAt).string();
    config.program_needs_device_path = under_cerun;
    config.shortcuts = shortcuts;
    const std::string outside = image.outside_snapshot();
    std::u16string line(command_line.begin(), command_line.end());
#ifdef CERUN_PATH
    if (under_cerun) {
        const std::string file = read_file(program);
        const peimage::PeImage pe = peimage::read_pe(std::vector<std::uint8_t>(file.begin(), file.end()),
                                                     [](std::string_view name) { return std::string(name); });
        const auto process = std::make_unique<cerun::Process>(pe, "probe.exe", cerun::Options{});
        cehost::Session session(config);
        std::optional<cehost::HostCallFailure> failure;
        if (failing) failure.emplace(failing->call, failing->error);
        EXPECT_EQ(process->run(line), 0u);
    }
#endif
    if (!under_cerun) {
        cehost::Session session(config);
        std::optional<cehost::HostCallFailure> failure;
        if (failing) failure.emplace(failing->call, failing->error);
        EXPECT_EQ(WinMain(nullptr, nullptr, line.data(), 1), 0);
    }
    Answered out;
    read_trace(read_file(config.trace_file), out);
    out.tree = image.snapshot(program);
    EXPECT_EQ(image.outside_snapshot(), outside) << "something outside the device changed";
    return out;
}

// A probe program on a device of the host emulation: the host build, or the
// device executable under cerun.
Answered launched(const Case& c, const std::string& command_line, const Launcher& launcher)
{
    Emulation on(launcher);
    const std::string tree = tree_of(c.tree);
    const Scenario s{c.name.c_str(), tree.c_str(), c.registry, kProbeAt, ""};
    Rig rig(s, on);
    const Exit exit = rig.run({}, {command_line});
    EXPECT_EQ(exit.status, 0) << exit.error;
    Answered out;
    read_trace(rig.trace(), out);
    out.tree = rig.tree();
    EXPECT_TRUE(rig.outside_unchanged()) << "something outside the device changed";
    return out;
}

std::vector<Launcher> programs()
{
    std::vector<Launcher> out = {{"the host probe", kProbe, {}, {}}};
#ifdef CERUN_PATH
    for (const cerun::CpuModel& model : cerun::kCpuModels)
        out.push_back({"the device probe under cerun on " + std::string(model.name),
                       PROBE_DEVICE_EXE,
                       CERUN_PATH,
                       {{"CERUN_CPU", std::string(model.name)}}});
#endif
    return out;
}

class Conformance : public testing::TestWithParam<Case> {
protected:
#ifdef PROBE_EXE_PATH
    static void SetUpTestSuite()
    {
        try {
            wine_ = std::make_unique<Wine>(PROBE_EXE_PATH);
        } catch (const std::exception& e) {
            setup_error_ = e.what();
        }
    }
    static void TearDownTestSuite()
    {
        wine_.reset();
    }

    Answered on_wine(const Case& c, const std::string& command_line)
    {
        const std::string tree = tree_of(c.tree);
        const Scenario s{c.name.c_str(), tree.c_str(), c.registry, kProbeAt, ""};
        Rig rig(s, *wine_);
        const fs::path answers = wine_->drive_c() / "windows" / "temp" / "answers.txt";
        fs::remove(answers);
        const Exit exit = rig.run({}, {command_line, "C:\\windows\\temp\\answers.txt"});
        EXPECT_EQ(exit.status, 0) << exit.error;
        return {trimmed(read_file(answers)), "", rig.tree()};
    }

    static inline std::unique_ptr<Wine> wine_;
    static inline std::string setup_error_;
#endif
};

TEST_P(Conformance, EveryImplementationAnswersAsTheDevice)
{
    const Case& c = GetParam();
    const std::string command_line = hex_of(c.script + "\n");
    const std::string after = c.after ? tree_of(c.after) : tree_of(c.tree);
    SCOPED_TRACE(c.source);
    const Answered first = in_process(c, command_line, true);
    {
        const std::set<std::string> allowed = operations_of(c.script);
        std::istringstream requests(first.requests);
        for (std::string line; std::getline(requests, line);)
            EXPECT_TRUE(allowed.contains(line.substr(0, line.find('('))))
                << line << ": an operation that the case's verbs do not name in kVerbs";
    }
    {
        SCOPED_TRACE("the emulation in process, with its shortcuts");
        EXPECT_EQ(first.answers, c.answers);
        EXPECT_EQ(first.tree, after);
    }
    const auto same = [&](const Answered& other) {
        EXPECT_EQ(other.answers, c.answers);
        EXPECT_EQ(other.tree, after);
        EXPECT_EQ(other.requests, first.requests) << "the requests, line for line";
    };
    {
        SCOPED_TRACE("the emulation in process, without its shortcuts");
        same(in_process(c, command_line, false));
    }
    for (const Launcher& program : programs()) {
        SCOPED_TRACE(program.name);
        same(launched(c, command_line, program));
    }
#ifdef PROBE_EXE_PATH
    SCOPED_TRACE("Wine");
    if (!wine_) FAIL() << setup_error_;
    const auto difference = kDifferences.find(std::string_view(c.name));
    if (difference != kDifferences.end() && !difference->second.wine_answers) return;
    const Answered wine = on_wine(c, command_line);
    if (difference == kDifferences.end()) {
        EXPECT_EQ(wine.answers, c.answers);
        EXPECT_EQ(wine.tree, after);
    } else {
        const Difference& d = difference->second;
        EXPECT_EQ(wine.answers, *d.wine_answers) << d.reason;
        EXPECT_EQ(wine.tree, d.wine_after ? tree_of(d.wine_after) : after) << d.reason;
        EXPECT_TRUE(wine.answers != c.answers || wine.tree != after) << "no longer differs: " << d.reason;
    }
#endif
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Request, Conformance, testing::ValuesIn(kCases),
                         [](const auto& info) { return identifier(info.param.name.c_str()); });

// What a request answers for each error that the host can give it: every
// error that from_errno maps, met where a folder is made (mkdirat, whose
// error the request answers as mapped), and the errors that a request tells
// apart itself. Each case runs with that host call failing, on the emulation
// in this process with its shortcuts and without them and on the device probe
// under cerun in this process, whose calls meet the same failing host; the
// call fails from the session's start on, once the device is open.
struct HostError {
    cehost::HostCall call;
    int error;
    const char* script;
    const char* answers;
};

const HostError kHostErrors[] = {
    {cehost::HostCall::mkdirat, ENOENT, "CreateDirectory\t\\Temp\\new", "FALSE 2"},
    {cehost::HostCall::mkdirat, ENOTDIR, "CreateDirectory\t\\Temp\\new", "FALSE 3"},
    {cehost::HostCall::mkdirat, ELOOP, "CreateDirectory\t\\Temp\\new", "FALSE 3"},
    {cehost::HostCall::mkdirat, EACCES, "CreateDirectory\t\\Temp\\new", "FALSE 5"},
    {cehost::HostCall::mkdirat, EPERM, "CreateDirectory\t\\Temp\\new", "FALSE 5"},
    {cehost::HostCall::mkdirat, EROFS, "CreateDirectory\t\\Temp\\new", "FALSE 5"},
    {cehost::HostCall::mkdirat, EISDIR, "CreateDirectory\t\\Temp\\new", "FALSE 5"},
    {cehost::HostCall::mkdirat, ENOTEMPTY, "CreateDirectory\t\\Temp\\new", "FALSE 145"},
    {cehost::HostCall::mkdirat, EEXIST, "CreateDirectory\t\\Temp\\new", "FALSE 183"},
    {cehost::HostCall::mkdirat, EXDEV, "CreateDirectory\t\\Temp\\new", "FALSE 17"},
    {cehost::HostCall::mkdirat, EBUSY, "CreateDirectory\t\\Temp\\new", "FALSE 32"},
    {cehost::HostCall::mkdirat, ETXTBSY, "CreateDirectory\t\\Temp\\new", "FALSE 32"},
    {cehost::HostCall::mkdirat, ENAMETOOLONG, "CreateDirectory\t\\Temp\\new", "FALSE 206"},
    {cehost::HostCall::mkdirat, ENOMEM, "CreateDirectory\t\\Temp\\new", "FALSE 8"},
    {cehost::HostCall::mkdirat, ENOSPC, "CreateDirectory\t\\Temp\\new", "FALSE 112"},
    {cehost::HostCall::mkdirat, EDQUOT, "CreateDirectory\t\\Temp\\new", "FALSE 112"},
    {cehost::HostCall::mkdirat, EIO, "CreateDirectory\t\\Temp\\new", "FALSE 29"},
    {cehost::HostCall::mkdirat, EOVERFLOW, "CreateDirectory\t\\Temp\\new", "FALSE 31"},  // any other
    // A folder that holds entries, as the two host errors for it say.
    {cehost::HostCall::unlinkat, EEXIST, "RemoveDirectory\t\\Temp\\empty", "FALSE 145"},
    {cehost::HostCall::unlinkat, ENOTEMPTY, "RemoveDirectory\t\\Temp\\empty", "FALSE 145"},
    {cehost::HostCall::unlinkat, EBUSY, "Delete\t\\Temp\\a.txt", "FALSE 32"},
    // A move that the file system does not allow (a folder into itself), and one across file systems.
    {cehost::HostCall::renameat2, EINVAL, "Move\t\\Temp\\a.txt\t\\Temp\\b.txt", "FALSE 5"},
    {cehost::HostCall::renameat2, EXDEV, "Move\t\\Temp\\a.txt\t\\Temp\\b.txt", "FALSE 17"},
    // A folder on the way that cannot be opened: one that is gone or is no
    // folder is a path not found, any other error as mapped (a host out of
    // descriptors among them).
    {cehost::HostCall::openat, ENOENT, "Delete\t\\Temp\\a.txt", "FALSE 3"},
    {cehost::HostCall::openat, EACCES, "Delete\t\\Temp\\a.txt", "FALSE 5"},
    {cehost::HostCall::openat, EMFILE, "Delete\t\\Temp\\a.txt", "FALSE 31"},
    // An entry on the way that cannot be examined is not there.
    {cehost::HostCall::statx, EIO, "Attributes\t\\Temp\\a.txt", "0xFFFFFFFF 3"},
    // A search whose folder cannot be streamed fails as mapped; one whose
    // folder cannot be read on fails with a read fault (an I/O error) or as
    // mapped, and is never told as a folder read through.
    {cehost::HostCall::fdopendir, ENOMEM, "Find\t\\Temp\\*", "8"},
    {cehost::HostCall::readdir, EIO, "Find\t\\Temp\\*", "30"},
    {cehost::HostCall::readdir, ENOMEM, "Find\t\\Temp\\*", "8"},
};

std::string host_error_name(const HostError& e)
{
    return std::string(cehost::host_call_name(e.call)) + " " + strerrorname_np(e.error) + ": " + e.script;
}

class HostErrors : public testing::TestWithParam<HostError> {};

TEST_P(HostErrors, EachIsAnsweredAsMappedOnEveryRunner)
{
    const HostError& e = GetParam();
    const Case c{host_error_name(e), e.script, e.answers, nullptr, "assumption: the mapping of host errors"};
    const std::string command_line = hex_of(c.script + "\n");
    const std::string after = tree_of(c.tree);
    const Failing failing{e.call, e.error};
    for (const bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "the emulation in process, with its shortcuts"
                               : "the emulation in process, without its shortcuts");
        const Answered answered = in_process(c, command_line, shortcuts, false, failing);
        EXPECT_EQ(answered.answers, c.answers);
        EXPECT_EQ(answered.tree, after);
    }
#ifdef CERUN_PATH
    SCOPED_TRACE("the device probe under cerun in process");
    const Answered answered = in_process(c, command_line, true, true, failing);
    EXPECT_EQ(answered.answers, c.answers);
    EXPECT_EQ(answered.tree, after);
#endif
}

void PrintTo(const HostError& e, std::ostream* out)
{
    *out << host_error_name(e);
}

INSTANTIATE_TEST_SUITE_P(HostCall, HostErrors, testing::ValuesIn(kHostErrors),
                         [](const auto& info) { return identifier(host_error_name(info.param).c_str()); });

// The table itself: every difference names a case, and every row its source,
// which is Wine only where Wine answers the same, and a page only with its
// address and what it says, quoted.
TEST(Table, EveryRowNamesItsSourceAndEveryDifferenceACase)
{
    std::set<std::string_view> names;
    for (const Case& c : kCases) {
        EXPECT_TRUE(names.insert(c.name).second) << "two cases named " << c.name;
        const std::string_view source = c.source;
        EXPECT_TRUE(source.starts_with("Windows CE ") || source.starts_with("Wine: ") ||
                    source.starts_with("assumption: "))
            << c.name << ": " << source;
        if (source.find("Windows CE ") != std::string_view::npos)
            EXPECT_TRUE(source.find(", https://") != std::string_view::npos &&
                        source.find('"') != std::string_view::npos)
                << c.name << ": a page without its address or a quotation: " << source;
        if (source == kWine)
            EXPECT_FALSE(kDifferences.contains(std::string_view(c.name))) << c.name << ": Wine differs";
    }
    for (const auto& [name, difference] : kDifferences)
        EXPECT_TRUE(names.contains(name)) << name << " is no case";
}

// Every operation of the table has a case that makes it.
TEST(Table, EveryOperationHasACase)
{
    std::set<std::string> made;
    for (const Case& c : kCases) made.merge(operations_of(c.script));
    for (const cehost::Operation& op : cehost::kOperations)
        EXPECT_TRUE(made.contains(op.name)) << op.name << " has no conformance case";
}

// The one table of the twelve operations, against what each implementation
// holds: the emulation's requests (their trace lines and injected errors),
// cerun's bindings and the device build's import list.
std::string pattern_of(const cehost::Operation& op)
{
    static const std::pair<std::string_view, const char*> words[] = {
        {"TEXT", R"(("[^"]*"|NULL))"},
        {"NUMBER", "[0-9]+"},
        {"HEX", "0x[0-9A-F]+"},
        {"KEY", "(HKEY_[A-Z_]+|0x[0-9A-F]+)"},
        {"BOOL", R"((TRUE|FALSE \([0-9]+\)))"},
        {"ERROR", R"(\([0-9]+\))"},
    };
    std::string out = std::string("^") + op.name + "(";
    const std::string_view form = op.trace_form;
    for (size_t i = 0; i < form.size();) {
        bool word = false;
        for (const auto& [name, regex] : words)
            if (form.substr(i).starts_with(name)) {
                out += regex;
                i += name.size();
                word = true;
                break;
            }
        if (word) continue;
        const char ch = form[i++];
        if (ch == '[' || ch == '{')
            out += "(";
        else if (ch == '}')
            out += ")";
        else if (ch == ']')
            out += ")?";
        else if (ch == '|')
            out += "|";
        else if (std::isalnum(static_cast<unsigned char>(ch)) || ch == ' ' || ch == '_' || ch == ',' ||
                 ch == '>' || ch == '-')
            out += ch;
        else
            out += std::string("\\") + ch;
    }
    return out + R"()( \[injected\])?$)";
}

// A session's settings on the image, with the probe as its program, the
// key of kRegistry and a trace.
cehost::DeviceConfig session_on(const Image& image)
{
    cehost::DeviceConfig config;
    config.root = image.root().string();
    config.registry_file = (image.scratch() / "device.reg").string();
    write_file(config.registry_file, registry_file(kRegistry));
    config.trace_file = (image.scratch() / "trace.txt").string();
    config.program = host_path(image.root(), kProbeAt).string();
    return config;
}

// One request of each operation, in the table's order, each returning the
// error it leaves: the last error, or a registry request's result. The open
// key is the query's and the close's.
struct CallState {
    WIN32_FIND_DATAW entry;
    HKEY key = nullptr;
};

struct OneCall {
    cehost::Op op;
    DWORD (*make)(CallState&);
};

constexpr OneCall kOneCalls[] = {
    {cehost::Op::find_first,
     [](CallState& s) {
         FindFirstFileW(u"\\Temp\\*", &s.entry);
         return cehost::last_error();
     }},
    {cehost::Op::find_next,
     [](CallState& s) {
         FindNextFileW(reinterpret_cast<HANDLE>(1), &s.entry);
         return cehost::last_error();
     }},
    {cehost::Op::find_close,
     [](CallState&) {
         FindClose(reinterpret_cast<HANDLE>(1));
         return cehost::last_error();
     }},
    {cehost::Op::delete_file,
     [](CallState&) {
         DeleteFileW(u"\\Temp\\a.txt");
         return cehost::last_error();
     }},
    {cehost::Op::create_directory,
     [](CallState&) {
         CreateDirectoryW(u"\\Temp\\new", nullptr);
         return cehost::last_error();
     }},
    {cehost::Op::remove_directory,
     [](CallState&) {
         RemoveDirectoryW(u"\\Temp\\new");
         return cehost::last_error();
     }},
    {cehost::Op::move_file,
     [](CallState&) {
         MoveFileW(u"\\Temp\\b.txt", u"\\Temp\\c.txt");
         return cehost::last_error();
     }},
    {cehost::Op::module_file_name,
     [](CallState&) {
         char16_t path[MAX_PATH];
         GetModuleFileNameW(nullptr, path, MAX_PATH);
         return cehost::last_error();
     }},
    {cehost::Op::file_attributes,
     [](CallState&) {
         GetFileAttributesW(u"\\Temp");
         return cehost::last_error();
     }},
    {cehost::Op::open_key,
     [](CallState& s) {
         return static_cast<DWORD>(
             RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Pack", 0, KEY_ALL_ACCESS, &s.key));
     }},
    {cehost::Op::query_value,
     [](CallState& s) {
         BYTE data[64];
         DWORD type = 0, size = sizeof data;
         return static_cast<DWORD>(RegQueryValueExW(s.key, u"CabFile", nullptr, &type, data, &size));
     }},
    {cehost::Op::close_key, [](CallState& s) { return static_cast<DWORD>(RegCloseKey(s.key)); }},
};
static_assert(cehost::operation_table::one_per_row(kOneCalls),
              "one call of each operation of the table, in the table's order");

// Each operation, succeeding and made to fail, traces its line in its row's
// form, fails with its row's injected error, and writes a machine form that
// reads back to a record whose text line is that line (the scenarios hold
// the same of the operations the tool calls).
TEST(Operations, EachTracesInItsFormAndFailsWithItsInjectedError)
{
    for (const bool injected : {false, true}) {
        SCOPED_TRACE(injected ? "each made to fail" : "each as it goes");
        std::vector<std::string> forms[2];  // text, machine
        for (const cehost::TraceFormat format : {cehost::TraceFormat::text, cehost::TraceFormat::json}) {
            Image image;
            image.lay(R"(\Temp\a.txt
                         \Temp\b.txt
                         \probe.exe)");
            cehost::DeviceConfig config = session_on(image);
            config.faults.fail_all = injected;
            config.trace_format = format;
            std::vector<DWORD> errors;
            {
                cehost::Session session(config);
                CallState state;
                for (const OneCall& call : kOneCalls) errors.push_back(call.make(state));
            }
            std::istringstream trace(read_file(config.trace_file));
            std::vector<std::string>& lines = forms[format == cehost::TraceFormat::json];
            for (std::string line; std::getline(trace, line);) lines.push_back(line);
            ASSERT_EQ(lines.size(), cehost::kOperations.size());
            for (size_t i = 0; format == cehost::TraceFormat::text && i < lines.size(); ++i) {
                const cehost::Operation& op = cehost::kOperations[i];
                SCOPED_TRACE(op.name);
                EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern_of(op)))) << lines[i];
                EXPECT_EQ(lines[i].ends_with(" [injected]"), injected) << lines[i];
                if (injected) EXPECT_EQ(errors[i], op.injected);
            }
            if (!injected)
                EXPECT_EQ(image.snapshot(), canonical(R"(\Temp\c.txt
                                                                  \probe.exe)"));
        }
        for (size_t i = 0; i < cehost::kOperations.size(); ++i) {
            const auto record = cehost::read_json_line(forms[1][i]);
            ASSERT_TRUE(record) << forms[1][i];
            EXPECT_EQ(record->op, cehost::kOperations[i].op);
            EXPECT_EQ(cehost::text_line(*record), forms[0][i]) << forms[1][i];
        }
    }
}

// The errors that CEDEVICE_FAIL's description (the usage, the README) names
// are the table's injected errors: each row's is named, and no other.
TEST(Operations, TheFaultPlansDescriptionNamesTheInjectedErrors)
{
    std::string_view description;
    for (const auto& setting : cehost::device_settings())
        if (setting.name == "CEDEVICE_FAIL") description = setting.description;
    ASSERT_FALSE(description.empty());
    std::set<std::string> named, injected;
    static const std::regex error_word("ERROR_[A-Z_]+");
    const std::string text(description);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), error_word); it != std::sregex_iterator();
         ++it)
        named.insert(it->str());
    for (const cehost::Operation& op : cehost::kOperations) {
        const auto name = cehost::error_name(op.injected);
        ASSERT_TRUE(name) << op.name;
        injected.insert(std::string(*name));
    }
    EXPECT_EQ(named, injected);
}

// What a program sees of the emulation in this process, on both of its
// routes, where the probe cannot show it: the last error after a success
// (the device probe has no GetLastError), a whole trace line, and a search
// record's times and size against the host file's own.
class Answers : public testing::TestWithParam<bool> {
protected:
    // A session on a fresh device; `fail` "all" or empty for none, as CEDEVICE_FAIL.
    std::string run(const std::string& fail, const std::function<void()>& requests)
    {
        Image image;
        image.lay(R"(\Temp\a.txt
                     \Temp\big.bin
                     \probe.exe)");
        const fs::path big = host_path(image.root(), "\\Temp\\big.bin");
        // 70000 bytes, past 64 KiB, in a sparse file; last read 2001-09-09
        // 01:46:40 UTC, last written 2008-01-10 21:20:00 UTC.
        fs::resize_file(big, 70000);
        const struct timespec stamps[2] = {{1000000000, 0}, {1200000000, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, big.c_str(), stamps, 0), 0);
        cehost::DeviceConfig config = session_on(image);
        config.shortcuts = GetParam();
        config.faults.fail_all = fail == "all";
        {
            cehost::Session session(config);
            requests();
        }
        return read_file(config.trace_file);
    }
};

constexpr const char* kLastError =
    CE_PAGE("GetLastError (Windows CE 5.0)", "windows/embedded/ms885627(v=msdn.10)") ": \"Most functions in the "
    "Win32 API that set the thread's last error code value set it when they fail; a few functions set it when "
    "they succeed\", \"those cases are noted in each function's reference page\"; no page of the twelve notes "
    "one, so a success, a module path cut to fit among them, leaves the last failure's code";

TEST_P(Answers, ASuccessLeavesTheLastError)
{
    SCOPED_TRACE(kLastError);
    run("", [] {
        EXPECT_FALSE(DeleteFileW(u"\\Temp\\gone"));
        EXPECT_EQ(cehost::last_error(), DWORD{ERROR_FILE_NOT_FOUND});
        EXPECT_EQ(GetFileAttributesW(u"\\Temp\\a.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
        char16_t path[MAX_PATH];
        EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), 10u);
        EXPECT_EQ(GetModuleFileNameW(nullptr, path, 5), 4u) << "a path cut to fit";
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Pack", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        EXPECT_EQ(cehost::last_error(), DWORD{ERROR_FILE_NOT_FOUND});
    });
}

TEST_P(Answers, AnInjectedFailureTerminatesAOneUnitModuleBuffer)
{
    SCOPED_TRACE(kModuleNone);
    run("all", [] {
        char16_t path[1] = {0xAAAA};
        EXPECT_EQ(GetModuleFileNameW(nullptr, path, 1), 0u);
        EXPECT_EQ(cehost::last_error(), DWORD{ERROR_ACCESS_DENIED});
        EXPECT_EQ(path[0], 0);
    });
}

TEST_P(Answers, AQueryThatDoesNotFitTracesTheSizeItNeeds)
{
    SCOPED_TRACE(kQuery);
    const std::string trace = run("", [] {
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Pack", 0, KEY_ALL_ACCESS, &key);
        BYTE data[31];
        DWORD type = 0, size = sizeof data;
        EXPECT_EQ(RegQueryValueExW(key, u"CabFile", nullptr, &type, data, &size), ERROR_MORE_DATA);
        EXPECT_EQ(size, 32u);
        RegCloseKey(key);
    });
    std::istringstream lines(trace);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, R"(RegQueryValueExW(0x1, "CabFile", 31) -> 234 (32 bytes))");
}

TEST_P(Answers, ASearchRecordHoldsTheFilesTimesAndWholeSize)
{
    SCOPED_TRACE(kFindRecord);
    run("", [] {
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW(u"\\Temp\\big.bin", &entry);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_EQ(entry.nFileSizeHigh, 0u);
        EXPECT_EQ(entry.nFileSizeLow, 70000u);
        // FILETIME: 100-nanosecond units since 1601-01-01; 11644473600 s lie before 1970.
        const auto ticks = [](const FILETIME& t) {
            return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
        };
        EXPECT_EQ(ticks(entry.ftLastWriteTime), (1200000000ull + 11644473600ull) * 10000000ull);
        EXPECT_EQ(ticks(entry.ftLastAccessTime), (1000000000ull + 11644473600ull) * 10000000ull);
        FindClose(search);
    });
}

INSTANTIATE_TEST_SUITE_P(Route, Answers, testing::Bool(),
                         [](const auto& info) { return info.param ? "WithShortcuts" : "WithoutShortcuts"; });

#ifdef CERUN_PATH
// cerun binds the table's operations by their names (its bindings are keyed
// by the rows), and the device build's import library, written from the
// table, holds every one: the device probe, which calls each, imports
// exactly the table's names from COREDLL.dll.
TEST(Operations, CerunBindsAndTheDeviceProbeImportsEveryOperation)
{
    std::set<std::string> table, bound, imported;
    for (const cehost::Operation& op : cehost::kOperations) table.insert(op.name);
    for (const cerun::Binding& b : cerun::coredll_bindings()) bound.insert(b.name);
    const std::string file = read_file(PROBE_DEVICE_EXE);
    const peimage::PeImage probe = peimage::read_pe(std::vector<std::uint8_t>(file.begin(), file.end()),
                                                    [](std::string_view name) { return std::string(name); });
    for (const peimage::Import& import : probe.imports) {
        EXPECT_EQ(import.dll, "COREDLL.dll");
        imported.insert(import.name);
    }
    EXPECT_EQ(bound, table);
    EXPECT_EQ(imported, table);
}
#endif

}  // namespace
}  // namespace devtest
