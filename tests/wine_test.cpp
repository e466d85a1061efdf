// Every device scenario on SPCleanup.exe under Wine, a real implementation of
// the platform's API, held against the expected tree and against the host
// build's run of the same scenario.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "device_image.h"
#include "scenarios.h"

namespace devtest {
namespace {

const fs::path kHostTool = SPCLEANUP_PATH;
const fs::path kWindowsTool = SPCLEANUP_EXE_PATH;

// Differences between desktop Win32 (as Wine implements it) and the device
// that the run does not depend on. Each is named here and in the README.
struct KnownDifference {
    const char* scenario;
    const char* reason;
    const char* wine_after;  // the tree Wine leaves; nullptr: the scenario cannot run under Wine
};

// Wine follows a symbolic link wherever it meets one: it deletes a link's
// target, and enters and empties a linked folder, outside the prefix as well.
// A device has no links; the emulation never follows them.
#define FOLLOWS_LINKS "Wine follows symbolic links, which a device does not have"

const KnownDifference kDifferences[] = {
    {"started from outside the device",
     "a program outside the device is outside every drive of the prefix, and Wine cannot start it", nullptr},
    {"link in the old folder", FOLLOWS_LINKS, nullptr},
    {"old folder is a link to a folder outside", FOLLOWS_LINKS, nullptr},
    {"CabFile names a link", FOLLOWS_LINKS, nullptr},
    {"CabFile passes through a link to a folder outside", FOLLOWS_LINKS, nullptr},
};

const KnownDifference* known_difference(const Scenario& s)
{
    for (const auto& d : kDifferences)
        if (std::string_view(d.scenario) == s.name) return &d;
    return nullptr;
}

fs::path find_program(std::initializer_list<const char*> names)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/lib/wine";
    for (const char* name : names)
        for (size_t start = 0; start <= dirs.size();) {
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    return {};
}

// One throwaway Wine prefix for the whole suite, whose C: drive is the device.
class Wine {
public:
    Wine()
    {
        wine_ = find_program({"wine"});
        wineserver_ = find_program({"wineserver", "wineserver64"});
        if (wine_.empty() || wineserver_.empty())
            throw std::runtime_error("Wine is not installed: apt-get install wine wine64");
        std::string pattern = (fs::temp_directory_path() / "spcleanup-wine-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        scratch_ = pattern;
        env_ = {{"WINEPREFIX", (scratch_ / "prefix").string()},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                {"HOME", scratch_.string()},
                {"PATH", "/usr/bin:/bin"},
                {"LC_ALL", "C.UTF-8"}};
        const Exit boot = run(wine_, env_, {"wineboot", "-i"});
        run(wineserver_, env_, {"-w"});
        if (boot.status != 0 || !fs::is_directory(drive_c()))
            throw std::runtime_error("wineboot failed: " + boot.error);
        // Only C: remains, so that nothing outside the prefix can be reached
        // through a drive.
        for (const auto& device : fs::directory_iterator(scratch_ / "prefix" / "dosdevices"))
            if (device.path().filename() != "c:") fs::remove(device.path());
        for (const auto& entry : fs::directory_iterator(drive_c()))
            baseline_.insert(entry.path().filename().string());
    }

    ~Wine()
    {
        run(wineserver_, env_, {"-k"});
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(scratch_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(scratch_, ec);
    }

    fs::path drive_c() const { return scratch_ / "prefix" / "drive_c"; }

    Outcome run_scenario(const Scenario& s)
    {
        reset();
        lay_tree(drive_c(), outside(), s.before, kWindowsTool);
        import_registry(s.registry);
        Outcome out;
        out.outside_before = snapshot_tree(outside(), outside());
        out.exit = run(wine_, env_, {std::string("C:") + s.start}, drive_c());
        out.tree = snapshot_tree(drive_c(), outside(), kWindowsTool, baseline_);
        out.outside_after = snapshot_tree(outside(), outside());
        return out;
    }

private:
    fs::path outside() const { return scratch_ / "outside"; }

    // Back to the prefix as wineboot left it, and a fresh folder beside it.
    void reset()
    {
        fs::create_directories(outside());
        for (const auto& root : {drive_c(), outside()}) {
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
                 ++it) {
                if (it.depth() == 0 && root == drive_c() &&
                    baseline_.contains(it->path().filename().string())) {
                    it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_symlink())
                    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
            }
            for (const auto& entry : fs::directory_iterator(root))
                if (root != drive_c() || !baseline_.contains(entry.path().filename().string()))
                    fs::remove_all(entry.path());
        }
        fs::create_directories(outside() / "dir");
        write_file(outside() / "secret.txt", "secret");
        write_file(outside() / "dir" / "keep.txt", "keep");
    }

    // Removes the previous scenario's record and imports this one's, with
    // Wine's own registry editor.
    void import_registry(const char* registry)
    {
        std::string_view body = registry ? registry : "";
        std::string header = "REGEDIT4";
        if (const auto end = body.find('\n'); end != std::string_view::npos && body.starts_with("REGEDIT4")) {
            body.remove_prefix(end + 1);
        } else if (end != std::string_view::npos && body.starts_with("Windows Registry Editor")) {
            header = std::string(body.substr(0, end));
            body.remove_prefix(end + 1);
        }
        const fs::path file = drive_c() / "windows" / "temp" / "spcleanup-scenario.reg";
        fs::create_directories(file.parent_path());
        write_file(file, registry_file(header + "\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps]\n\n" +
                                       std::string(body)));
        const Exit imported =
            run(wine_, env_, {"regedit", "/S", "C:\\windows\\temp\\spcleanup-scenario.reg"});
        if (imported.status != 0) throw std::runtime_error("regedit failed: " + imported.error);
    }

    fs::path wine_, wineserver_, scratch_;
    Environment env_;
    std::set<std::string> baseline_;
};

class WineScenario : public testing::TestWithParam<Scenario> {
protected:
    static void SetUpTestSuite() { wine_ = std::make_unique<Wine>(); }
    static void TearDownTestSuite() { wine_.reset(); }
    static std::unique_ptr<Wine> wine_;
};

std::unique_ptr<Wine> WineScenario::wine_;

TEST_P(WineScenario, AgreesWithTheHostBuild)
{
    const Scenario& s = GetParam();
    const KnownDifference* difference = known_difference(s);
    if (difference && !difference->wine_after) GTEST_SKIP() << difference->reason;

    const Outcome wine = wine_->run_scenario(s);
    EXPECT_EQ(wine.exit.status, 0) << wine.exit.error;
    EXPECT_EQ(wine.outside_after, wine.outside_before);
    const Outcome host = run_on_host(s, kHostTool);
    if (difference) {
        EXPECT_EQ(wine.tree, canonical(difference->wine_after)) << difference->reason;
        EXPECT_NE(wine.tree, host.tree) << "no longer differs: " << difference->reason;
    } else {
        EXPECT_EQ(wine.tree, canonical(s.after));
        EXPECT_EQ(wine.tree, host.tree);
    }
}

INSTANTIATE_TEST_SUITE_P(Device, WineScenario, testing::ValuesIn(scenarios().begin(), scenarios().end()),
                         [](const auto& info) { return identifier(info.param.name); });

}  // namespace
}  // namespace devtest
