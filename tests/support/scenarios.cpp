#include "scenarios.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace devtest {

namespace {

#define RECORD "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]\n"
#define STAGED R"(\Temp\ServicePack\SPCleanup.exe [tool])"
#define STAGED_AT R"(\Temp\ServicePack\SPCleanup.exe)"
#define PARKED R"(\Temp\ServicePackOld\PatchUnInstall.exe [tool])"

// "\Install\" and 55 characters: 64 characters, one too many for the value.
#define NAME_55 "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxy.cab"
// A name too long for the entry path beside the old folder's 20 characters.
#define NAME_120                                                                       \
    "n123456789n123456789n123456789n123456789n123456789n123456789n123456789n123456789" \
    "n123456789n123456789n123456789n12345.log"

// Names at the edges of the entry paths: beside the old folder's 20
// characters and a backslash, 106 characters fill the 128-character entry
// path, 107 go to the MAX_PATH + 1 one, 238 make the longest path the device
// takes (259 characters), 239 fill that buffer but make a path the device
// refuses, and 240 do not fit it (the entry is skipped, no request made).
#define EDGE(n) "e" #n "_" PAD(n)
#define OLD_EDGE(n) "\\Temp\\ServicePackOld\\" EDGE(n) "\n"
#define PAD(n) PAD_##n
#define PAD_106 X100 "x"
#define PAD_107 X100 "xx"
#define PAD_238 X100 X100 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define PAD_239 X100 X100 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define PAD_240 X100 X100 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define X100                                                                           \
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" \
    "xxxxxxxxxxxxxxxxxxxx"

const Scenario kScenarios[] = {
    {"typical run",
     R"(\Temp\ServicePackOld\a.txt
        \Temp\ServicePackOld\noext
        \Temp\ServicePackOld\PatchUnInstall.exe
        \Temp\ServicePackOld\Backup\keep.txt
        \Install\sp112.cab
        \Install\other.cab
        )" STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n", STAGED_AT,
     R"(\Temp\ServicePackOld\Backup\keep.txt
        \Install\other.cab
        )" PARKED,
     R"(deletes in the old folder: Backup PatchUnInstall.exe a.txt noext; parks; package \Install\sp112.cab: attributes, delete)"},

    {"device without Temp",
     R"(\Install\sp112.cab
        \Storage\SPCleanup.exe [tool])",
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n", R"(\Storage\SPCleanup.exe)",
     R"(\Install\
        \Storage\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},

    {"started from the parked path",
     R"(\Temp\ServicePackOld\a.txt
        \Temp\ServicePack\
        )" PARKED,
     nullptr, R"(\Temp\ServicePackOld\PatchUnInstall.exe)", PARKED,
     R"(deletes in the old folder: PatchUnInstall.exe a.txt; parks; no record)"},

    {"started from outside the device",
     R"(\Temp\ServicePackOld\a.txt
        \Temp\ServicePack\)",
     nullptr, "", R"(\Temp\ServicePackOld\)", R"(deletes in the old folder: a.txt; does not park; no record)",
     "cerun runs only a program that lies inside the device folder"},

    {"staging folder still holds a file",
     R"(\Temp\ServicePack\readme.txt
        )" STAGED,
     nullptr, STAGED_AT,
     R"(\Temp\ServicePack\readme.txt
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; no record)"},

    {"staging folder missing", R"(\Storage\SPCleanup.exe [tool])", nullptr, R"(\Storage\SPCleanup.exe)",
     R"(\Storage\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; no record)"},

    {"read-only files stay",
     R"(\Temp\ServicePackOld\locked.txt [ro]
        \Temp\ServicePackOld\loose.txt
        \Install\sp112.cab [ro]
        )" STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n", STAGED_AT,
     R"(\Temp\ServicePackOld\locked.txt [ro]
        \Install\sp112.cab [ro]
        )" PARKED,
     R"(deletes in the old folder: locked.txt loose.txt; parks; package \Install\sp112.cab: attributes only)"},

    {"package file already gone", STAGED, "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n",
     STAGED_AT, PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes only)"},

    {"no package record",
     R"(\Install\sp112.cab
        )" STAGED,
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Other]\n\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n",
     STAGED_AT,
     R"(\Install\sp112.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; no record)"},

    {"record without CabFile",
     R"(\Install\sp112.cab
        )" STAGED,
     "REGEDIT4\n\n" RECORD "\"Version\"=\"1.12\"\n", STAGED_AT,
     R"(\Install\sp112.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; no value)"},

// A line ends where registry editors end it: at CR LF, a lone CR or a
// lone LF, in any mix (Wine's regedit reads each of these files so).
#define RECORD_AT "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]"
#define CAB_FILE "\"CabFile\"=\"\\\\Install\\\\sp112.cab\""
    {"registry lines end in CR", R"(\Install\sp112.cab
        )" STAGED,
     "REGEDIT4\r\r" RECORD_AT "\r" CAB_FILE "\r", STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},
    {"registry lines end in CR LF", R"(\Install\sp112.cab
        )" STAGED,
     "REGEDIT4\r\n\r\n" RECORD_AT "\r\n" CAB_FILE "\r\n", STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},
    {"registry value after a key line ended by CR", R"(\Install\sp112.cab
        )" STAGED,
     "REGEDIT4\n\n" RECORD_AT "\r" CAB_FILE "\n", STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},
    {"registry removal after key lines ended by CR", R"(\Install\sp112.cab
        )" STAGED,
     "REGEDIT4\n\n" RECORD_AT "\n" CAB_FILE "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\Other]\r" RECORD_AT
     "\r\"CabFile\"=-\n",
     STAGED_AT,
     R"(\Install\sp112.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; no value)"},
    {"registry line ends mixed", R"(\Install\sp112.cab
        \Install\other.cab
        )" STAGED,
     "REGEDIT4\r\n\n" RECORD_AT "\r\r\n\n; a comment\r" CAB_FILE "\n\r", STAGED_AT,
     R"(\Install\other.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},
    {"registry lines end in CR in UTF-16", R"(\Install\sp112.cab
        )" STAGED,
     "Windows Registry Editor Version 5.00\r\r" RECORD_AT "\r" CAB_FILE "\r", STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},
#undef CAB_FILE
#undef RECORD_AT

    {"CabFile of 64 characters is too long", R"(\Install\)" NAME_55 "\n" STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\" NAME_55 "\"\n", STAGED_AT,
     R"(\Install\)" NAME_55 "\n" PARKED, R"(deletes in the old folder: nothing; parks; no value)"},

    {"CabFile of 63 characters",
     R"(\Install\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx.cab
        )" STAGED,
     "REGEDIT4\n\n" RECORD
     "\"CabFile\"=\"\\\\Install\\\\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx.cab\"\n",
     STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx.cab: attributes, delete)"},

    {"CabFile without a terminator",
     R"(\Install\sp.cab
        )" STAGED,
     // "\Install\sp.cab" as UTF-16LE, no terminating zero.
     "Windows Registry Editor Version 5.00\n\n" RECORD
     "\"CabFile\"=hex(1):5c,00,49,00,6e,00,73,00,74,00,61,00,6c,00,6c,00,5c,00,\\\n"
     "  73,00,70,00,2e,00,63,00,61,00,62,00\n",
     STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp.cab: attributes, delete)"},

    {"CabFile with an odd byte count",
     R"(\Install\sp.cab
        )" STAGED,
     "Windows Registry Editor Version 5.00\n\n" RECORD
     "\"CabFile\"=hex(1):5c,00,49,00,6e,00,73,00,74,00,61,00,6c,00,6c,00,5c,00,\\\n"
     "  73,00,70,00,2e,00,63,00,61,00,62,00,41\n",
     STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp.cab: attributes, delete)"},

    {"names differ in case from the built-in ones",
     R"(\TEMP\servicepackold\A.TXT
        \TEMP\SERVICEPACK\SPCleanup.exe [tool]
        \INSTALL\SP112.CAB)",
     "Windows Registry Editor Version 5.00\n\n"
     "[hkey_local_machine\\software\\apps\\merix qx7418 servicepack 1.12]\n"
     "\"cabfile\"=\"\\\\install\\\\sp112.cab\"\n",
     R"(\TEMP\SERVICEPACK\SPCleanup.exe)",
     R"(\TEMP\servicepackold\PatchUnInstall.exe [tool]
        \INSTALL\)",
     R"(deletes in the old folder: A.TXT; parks; package \install\sp112.cab: attributes, delete)"},

    {"entry name too long for the entry path", R"(\Temp\ServicePackOld\)" NAME_120 "\n" STAGED, nullptr,
     STAGED_AT, PARKED, R"(deletes in the old folder: n1234567...(120); parks; no record)"},

    {"names at the edges of the entry paths",
     OLD_EDGE(106) OLD_EDGE(107) OLD_EDGE(238) OLD_EDGE(239) OLD_EDGE(240) STAGED, nullptr, STAGED_AT,
     OLD_EDGE(239) OLD_EDGE(240) PARKED,
     R"(deletes in the old folder: e106_xxx...(106) e107_xxx...(107) e238_xxx...(238) e239_xxx...(239), not e240_xxx...(240); parks; no record)"},

    {"old folder is a file",
     R"(\Temp\ServicePackOld
        )" STAGED,
     nullptr, STAGED_AT,
     R"(\Temp\ServicePackOld
        )" STAGED,
     R"(deletes in the old folder: nothing; parks; no record)"},

    {"CabFile names a folder",
     R"(\Install\sp112.cab\inner.txt
        )" STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n", STAGED_AT,
     R"(\Install\sp112.cab\inner.txt
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},

    {"CabFile with a trailing separator",
     R"(\Install\sp.cab
        )" STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\sp.cab\\\\\"\n", STAGED_AT,
     R"(\Install\sp.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp.cab\: attributes only)"},

    // A comment never goes on in the next line, even when it ends in a backslash.
    {"CabFile after a comment that ends in a backslash",
     R"(\Install\sp.cab
        )" STAGED,
     "REGEDIT4\n\n" RECORD "; the package lies on C:\\\n\"CabFile\"=\"\\\\Install\\\\sp.cab\"\n", STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp.cab: attributes, delete)"},

    // Confinement: nothing outside the device folder is touched.
    {"CabFile climbs out with ..", STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Temp\\\\..\\\\..\\\\outside\\\\secret.txt\"\n", STAGED_AT,
     PARKED,
     R"(deletes in the old folder: nothing; parks; package \Temp\..\..\outside\secret.txt: attributes only)"},

    {"link in the old folder",
     R"(\Temp\ServicePackOld\secret.lnk -> {outside}\secret.txt
        \Temp\ServicePackOld\dir.lnk -> {outside}\dir
        )" STAGED,
     nullptr, STAGED_AT, PARKED, R"(deletes in the old folder: dir.lnk secret.lnk; parks; no record)"},

    {"old folder is a link to a folder outside",
     R"(\Temp\ServicePackOld -> {outside}\dir
        )" STAGED,
     nullptr, STAGED_AT,
     R"(\Temp\ServicePackOld -> {outside}\dir
        )" STAGED,
     R"(deletes in the old folder: nothing; parks; no record)"},

    {"staging folder is a link",
     R"(\Temp\ServicePack -> {outside}\dir
        \Storage\SPCleanup.exe [tool])",
     nullptr, R"(\Storage\SPCleanup.exe)",
     R"(\Temp\ServicePack -> {outside}\dir
        \Storage\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; no record)"},

    {"CabFile names a link",
     R"(\Install\sp112.cab -> {outside}\secret.txt
        )" STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\sp112.cab\"\n", STAGED_AT,
     R"(\Install\
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp112.cab: attributes, delete)"},

    {"CabFile passes through a link to a folder outside",
     R"(\Install\out -> {outside}
        )" STAGED,
     "REGEDIT4\n\n" RECORD "\"CabFile\"=\"\\\\Install\\\\out\\\\secret.txt\"\n", STAGED_AT,
     R"(\Install\out -> {outside}
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\out\secret.txt: attributes only)"},
};

#define CAB_RECORD(value) "REGEDIT4\n\n" RECORD "\"CabFile\"=\"" value "\"\n"
#define INSTALL_FILES "\\Install\\sp.cab\n\\Install\\sp1.cab\n" STAGED
#define INSTALL_KEPT "\\Install\\sp.cab\n\\Install\\sp1.cab\n" PARKED

// Device images that try to make the run reach beyond its own targets.
const Scenario kHostile[] = {
    {"CabFile with a dot name", INSTALL_FILES, CAB_RECORD("\\\\Install\\\\.\\\\sp.cab"), STAGED_AT,
     INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package \Install\.\sp.cab: attributes only)"},
    {"CabFile through .. back inside", INSTALL_FILES, CAB_RECORD("\\\\Install\\\\..\\\\Install\\\\sp.cab"),
     STAGED_AT, INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package \Install\..\Install\sp.cab: attributes only)"},
    {"CabFile with forward slashes", INSTALL_FILES, CAB_RECORD("/Install/sp.cab"), STAGED_AT,
     R"(\Install\sp1.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package /Install/sp.cab: attributes, delete)"},
    {"CabFile climbs out with forward slashes", INSTALL_FILES, CAB_RECORD("/Temp/../../outside/secret.txt"),
     STAGED_AT, INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package /Temp/../../outside/secret.txt: attributes only)"},
    {"CabFile with a drive letter", INSTALL_FILES, CAB_RECORD("C:\\\\Install\\\\sp.cab"), STAGED_AT,
     INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package C:\Install\sp.cab: attributes only)"},
    {"CabFile as a network name", INSTALL_FILES, CAB_RECORD("\\\\\\\\host\\\\outside\\\\secret.txt"),
     STAGED_AT, INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package \\host\outside\secret.txt: attributes only)"},
    {"CabFile with a trailing dot", INSTALL_FILES, CAB_RECORD("\\\\Install\\\\sp.cab."), STAGED_AT,
     INSTALL_KEPT, R"(deletes in the old folder: nothing; parks; package \Install\sp.cab.: attributes only)"},
    {"CabFile with a trailing space", INSTALL_FILES, CAB_RECORD("\\\\Install\\\\sp.cab "), STAGED_AT,
     INSTALL_KEPT, R"(deletes in the old folder: nothing; parks; package \Install\sp.cab : attributes only)"},
    {"CabFile with a wildcard", INSTALL_FILES, CAB_RECORD("\\\\Install\\\\sp?.cab"), STAGED_AT, INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package \Install\sp?.cab: attributes only)"},
    {"CabFile with a name invalid on the device", INSTALL_FILES, CAB_RECORD("\\\\Install\\\\sp|.cab"),
     STAGED_AT, INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package \Install\sp|.cab: attributes only)"},
    // The text ends at its first zero: "\Install\sp1.cab", then "\..\..\outside\secret.txt".
    {"CabFile with a zero inside", INSTALL_FILES,
     "Windows Registry Editor Version 5.00\n\n" RECORD
     "\"CabFile\"=hex(1):5c,00,49,00,6e,00,73,00,74,00,61,00,6c,00,6c,00,5c,00,73,00,70,00,31,00,2e,00,63,00,"
     "\\\n"
     "  "
     "61,00,62,00,00,00,5c,00,2e,00,2e,00,5c,00,2e,00,2e,00,5c,00,6f,00,75,00,74,00,73,00,69,00,64,00,65,"
     "00\n",
     STAGED_AT,
     R"(\Install\sp.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\sp1.cab: attributes, delete)"},
    {"CabFile names the root", INSTALL_FILES, CAB_RECORD("\\\\"), STAGED_AT, INSTALL_KEPT,
     R"(deletes in the old folder: nothing; parks; package \: attributes, delete)"},
    {"CabFile names the parked executable", STAGED,
     CAB_RECORD("\\\\Temp\\\\ServicePackOld\\\\PatchUnInstall.exe"), STAGED_AT, PARKED,
     R"(deletes in the old folder: nothing; parks; package \Temp\ServicePackOld\PatchUnInstall.exe: attributes, delete)"},
    {"CabFile names one of two names that differ only in case",
     R"(\Install\SP.cab
        \Install\sp.cab
        )" STAGED,
     CAB_RECORD("\\\\Install\\\\Sp.cab"), STAGED_AT,
     R"(\Install\sp.cab
        )" PARKED,
     R"(deletes in the old folder: nothing; parks; package \Install\Sp.cab: attributes, delete)"},
    {"host name that is not UTF-8 in the old folder",
     "\\Temp\\ServicePackOld\\bad\xff.txt\n"
     "\\Temp\\ServicePackOld\\good.txt\n" STAGED,
     nullptr, STAGED_AT, "\\Temp\\ServicePackOld\\bad\xff.txt\n" PARKED,
     R"(deletes in the old folder: good.txt; parks; no record)"},
    {"Temp is a link to a folder outside",
     R"(\Temp -> {outside}\dir
        \Storage\SPCleanup.exe [tool])",
     nullptr, R"(\Storage\SPCleanup.exe)",
     R"(\Temp -> {outside}\dir
        \Storage\SPCleanup.exe [tool])",
     R"(deletes in the old folder: nothing; parks; no record)"},
    {"links back to an ancestor in the old folder",
     R"(\Temp\ServicePackOld\up -> ..
        \Temp\ServicePackOld\root -> /
        \Temp\ServicePackOld\self -> .
        )" STAGED,
     nullptr, STAGED_AT, PARKED, R"(deletes in the old folder: root self up; parks; no record)"},
    // Host names that no device name can be: not listed, and no path reaches them.
    {"host names the device cannot hold in the old folder",
     "\\Temp\\ServicePackOld\\Backup{bs}keep.txt\n"
     "\\Temp\\ServicePackOld\\Backup\\keep.txt\n"
     "\\Temp\\ServicePackOld\\a:b.txt\n"
     "\\Temp\\ServicePackOld\\star*.txt\n"
     "\\Temp\\ServicePackOld\\bell\x07.txt\n"
     "\\Temp\\ServicePackOld\\good.txt\n" STAGED,
     nullptr, STAGED_AT,
     "\\Temp\\ServicePackOld\\Backup{bs}keep.txt\n"
     "\\Temp\\ServicePackOld\\Backup\\keep.txt\n"
     "\\Temp\\ServicePackOld\\a:b.txt\n"
     "\\Temp\\ServicePackOld\\star*.txt\n"
     "\\Temp\\ServicePackOld\\bell\x07.txt\n" PARKED,
     R"(deletes in the old folder: Backup good.txt; parks; no record)"},
    // The tool lies under a folder that no device name can be: it has no
    // device path, so it moves nothing, least of all the file its host path
    // seems to name.
    {"tool under a folder the device cannot hold",
     R"(\Temp\Service{bs}Pack\SPCleanup.exe [tool]
        \Temp\Service\Pack\SPCleanup.exe)",
     nullptr, R"(\Temp\Service{bs}Pack\SPCleanup.exe)",
     R"(\Temp\Service{bs}Pack\SPCleanup.exe [tool]
        \Temp\Service\Pack\SPCleanup.exe
        \Temp\ServicePackOld\)",
     R"(deletes in the old folder: nothing; does not park; no record)",
     "the program has no device path, so cerun refuses to start it"},
    {"old folder twice, in two cases",
     R"(\Temp\ServicePackOld\a.txt
        \Temp\servicepackold\b.txt
        )" STAGED,
     nullptr, STAGED_AT,
     R"(\Temp\servicepackold\b.txt
        )" PARKED,
     R"(deletes in the old folder: a.txt; parks; no record)"},
};

}  // namespace

std::span<const Scenario> scenarios()
{
    return kScenarios;
}

std::span<const Scenario> hostile_scenarios()
{
    return kHostile;
}

const Scenario& scenario(std::string_view name)
{
    const auto named = [&](const Scenario& s) { return s.name == name; };
    if (const auto it = std::find_if(std::begin(kScenarios), std::end(kScenarios), named);
        it != std::end(kScenarios))
        return *it;
    if (const auto it = std::find_if(std::begin(kHostile), std::end(kHostile), named);
        it != std::end(kHostile))
        return *it;
    throw std::invalid_argument("no scenario named \"" + std::string(name) + "\"");
}

Exit launch(const Launcher& launcher, const fs::path& program, Environment env,
            const std::vector<std::string>& arguments, int error_to)
{
    env.insert(env.end(), launcher.env.begin(), launcher.env.end());
    if (launcher.runner.empty()) return run(program, env, arguments, {}, error_to);
    std::vector<std::string> with_program{program.string()};
    with_program.insert(with_program.end(), arguments.begin(), arguments.end());
    return run(launcher.runner, env, with_program, {}, error_to);
}

std::string edge_name(size_t length)
{
    std::string name = "e" + std::to_string(length) + "_";
    return name + std::string(length - name.size(), 'x');
}

std::string identifier(const char* name)
{
    std::string out;
    bool upper = true;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) {
            out += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return out;
}

}  // namespace devtest
