#include "rehearsal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "device_copy.h"
#include "escaping.h"
#include "fd.h"
#include "host_files.h"
#include "mounts.h"
#include "name_lookup.h"
#include "refusal.h"
#include "scratch_folders.h"
#include "text.h"
#include "wine_prefix.h"

namespace rehearse {

namespace {

// The program that the plan's runner starts as the tool.
const fs::path& tool_of(const Plan& plan)
{
    const Programs& p = plan.programs;
    return plan.runner == Runner::host    ? p.host_build
           : plan.runner == Runner::cerun ? p.device_image
                                          : p.windows_build;
}

// The entry of folder named name, as the device finds it (name_lookup.h);
// empty when there is none.
fs::path find_name(const fs::path& folder, const std::string& name)
{
    if (fs::exists(fs::symlink_status(folder / name))) return folder / name;
    const cehost::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw Refusal("cannot open " + cehost::printable(folder.string()));
    const auto found = cehost::case_matches(fd.get(), {cehost::from_host(name)}).front();
    return found ? folder / *found : fs::path();
}

// The host path of a device path below root, each name found as the device finds it.
fs::path place_folder(const fs::path& root, std::initializer_list<const char*> names, bool& made)
{
    fs::path folder = root;
    std::string shown;
    for (const char* name : names) {
        shown += std::string("\\") + name;
        fs::path next = find_name(folder, name);
        if (next.empty()) {
            next = folder / name;
            fs::create_directory(next);
            made = true;
        } else if (const auto status = fs::symlink_status(next); !fs::is_directory(status)) {
            // A link is never followed: what it points to may lie outside the device.
            throw Refusal("the device's " + shown +
                          (fs::is_symlink(status) ? " is a link" : " is not a folder") +
                          ", so the tool cannot be placed in it");
        }
        folder = next;
    }
    return folder;
}

// Copies a program through descriptors closed on exec, so that no program
// that another rehearsal starts meanwhile holds it open for writing, which
// would keep it from being started.
void copy_program(const fs::path& from, const fs::path& to)
{
    const cehost::UniqueFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    ::unlink(to.c_str());
    const cehost::UniqueFd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755)};
    struct stat st {};
    if (in.get() < 0 || out.get() < 0 || ::fstat(in.get(), &st) != 0)
        throw Refusal("cannot copy " + cehost::printable(from.string()) + " onto the device");
    for (off_t done = 0; done < st.st_size;) {
        const ssize_t n = ::sendfile(out.get(), in.get(), &done, static_cast<size_t>(st.st_size - done));
        if (n <= 0) throw Refusal("cannot copy " + cehost::printable(from.string()) + " onto the device");
    }
}

// Opens a folder to read, without changing its access time where the host allows.
cehost::UniqueFd open_folder(const fs::path& folder)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(folder.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(folder.c_str(), flags);
    return cehost::UniqueFd(fd);
}

// The registry file's bytes, for Wine's editor: read once, through what was
// opened, without waiting on a pipe or moving its access time where the
// host allows (a link the user named is the user's, and followed).
std::string read_registry(const fs::path& file)
{
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(file.c_str(), flags);
    const cehost::UniqueFd in(fd);
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Refusal("REGISTRY: " + cehost::printable(file.string()) +
                      " is no longer a regular file to read");
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(in.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// The registry's text for Wine's editor, which reads the file as it is; a
// .reg file saved as UTF-16 is read back to text first.
std::string registry_text(const fs::path& file)
{
    std::string text = file.empty() ? "" : read_registry(file);
    if (text.starts_with("\xFF\xFE")) {
        std::u16string units;
        for (size_t i = 2; i + 1 < text.size(); i += 2)
            units += static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                           static_cast<unsigned char>(text[i + 1]) << 8);
        std::erase(units, u'\r');
        text = cehost::to_utf8(units).value_or("");
    }
    return text;
}

// A scratch folder made in the temporary folder, which must lie outside
// the device: a copy into a folder inside the device would copy itself
// without end. Inside is told by the kernel's identity of folders and
// mounts, so a second mount of the device is inside too.
fs::path scratch_outside(const cehost::Folder& device, const std::string& shown)
{
    const fs::path temporary = fs::temp_directory_path();
    const cehost::UniqueFd temp(::open(temporary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (temp && cehost::lies_within(temp.get(), ".", device))
        throw Refusal("the temporary folder " + cehost::printable(temporary.string()) + " lies inside " +
                      shown + "; set TMPDIR to a folder outside it");
    fs::path scratch = temp ? make_scratch(temporary) : fs::path();
    if (scratch.empty())
        throw Refusal("cannot make a scratch folder in the temporary folder " +
                      cehost::printable(temporary.string()) + " (" + std::generic_category().message(errno) +
                      "); set TMPDIR to a folder you may write in");
    return scratch;
}

}  // namespace

const char* runner_name(Runner runner)
{
    switch (runner) {
        case Runner::host: return "the host build";
        case Runner::cerun: return "the device image under cerun";
        case Runner::wine: return "the Windows build under Wine";
    }
    return "?";
}

std::string missing_for(const Plan& plan)
{
    const auto missing = [](const fs::path& file) { return file.empty() || !fs::exists(file); };
    if (missing(tool_of(plan)) || (plan.runner == Runner::cerun && missing(plan.programs.cerun)))
        return std::string("--runner: ") + runner_name(plan.runner) +
               " is not built here (build/default configured without it, or not built)";
    return {};
}

Rehearsal::Rehearsal(const Plan& plan, std::optional<FileId> keep) : plan_(plan)
{
    const std::string device = cehost::printable(plan_.device.string());
    const cehost::UniqueFd from = open_folder(plan_.device);
    struct stat from_st {};
    if (!from || ::fstat(from.get(), &from_st) != 0)
        throw Refusal("DEVICE: " + device + " cannot be read (" + std::generic_category().message(errno) +
                      ")");
    scratch_ = scratch_outside({from.get(), from_st}, device);
    try {
        const FileId scratch = lay_root();
        copy_in(from.get(), device, scratch, keep);
        if (wine_) {
            const std::string text = registry_text(plan_.registry);
            wine_->set_registry(plan_.registry.empty() ? nullptr : text.c_str());
        }
        place_tool();
    } catch (...) {
        wine_.reset();
        if (!wine_scratch_.empty()) drop_scratch(wine_scratch_);
        drop_scratch(scratch_);
        throw;
    }
}

FileId Rehearsal::lay_root()
{
    const cehost::UniqueFd scratch(::open(scratch_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat scratch_st {};
    if (!scratch || ::fstat(scratch.get(), &scratch_st) != 0)
        throw Refusal("cannot make a scratch folder in the temporary folder");
    if (plan_.runner == Runner::wine) {
        wine_ = std::make_unique<WinePrefix>();
        wine_scratch_ = wine_->scratch();
        register_scratch(wine_scratch_);
    }
    if (!wine_ && ::mkdirat(scratch.get(), "device", 0700) != 0)
        throw Refusal("cannot make a scratch folder in the temporary folder");
    return id_of(scratch_st);
}

void Rehearsal::copy_in(int from, const std::string& device, const FileId& scratch,
                        std::optional<FileId> keep)
{
    const std::string shown = "the scratch folder " + cehost::printable(scratch_.string());
    CopyRules rules;
    rules.never_enter = {scratch};
    CopyNames names{plan_.device,
                    shown,
                    "set TMPDIR to a folder with room for it",
                    {shown + " lies inside " + device + "; set TMPDIR to a folder outside it"}};
    if (keep) {
        rules.never_enter.push_back(*keep);
        names.entered.push_back("--keep: the kept folder lies inside " + device +
                                ", which the rehearsal never changes");
    }
    const cehost::UniqueFd to = open_folder(root());
    if (!to) throw Refusal("cannot open " + cehost::printable(root().string()));
    std::set<FileId> merged;
    if (wine_) {
        // The device's folders are merged with the prefix's of the same
        // name but for case; what else the prefix holds is not the device's.
        prefix_own_ = identities_below(to.get());
        rules.others = Others::refused;
        rules.merge_case_twins = true;
        rules.merged_into = &merged;
    }
    copy_device(from, to.get(), rules, names);
    for (const FileId& id : merged) prefix_own_.erase(id);
}

void Rehearsal::place_tool()
{
    const fs::path staging = place_folder(root(), {"Temp", "ServicePack"}, made_staging_);
    const fs::path tool = staging / "SPCleanup.exe";
    if (const auto status = fs::symlink_status(tool); fs::exists(status) && !fs::is_regular_file(status))
        throw Refusal(std::string("the device's \\Temp\\ServicePack\\SPCleanup.exe is ") +
                      (fs::is_symlink(status) ? "a link" : "not a file"));
    // A read-only staging folder takes the tool all the same, as the
    // installation put it there, and keeps its permissions.
    const fs::perms staging_perms = fs::symlink_status(staging).permissions();
    fs::permissions(staging, staging_perms | fs::perms::owner_write);
    copy_program(tool_of(plan_), tool);
    fs::permissions(staging, staging_perms);
    struct stat st {};
    ::lstat(tool.c_str(), &st);
    tool_inode_ = st.st_ino;
    tool_dev_ = st.st_dev;
}

Rehearsal::~Rehearsal()
{
    wine_.reset();
    if (!wine_scratch_.empty()) drop_scratch(wine_scratch_);
    drop_scratch(scratch_);
}

fs::path Rehearsal::root() const
{
    return wine_ ? wine_->drive_c() : scratch_ / "device";
}

std::optional<std::string> Rehearsal::tool_path() const
{
    for (const auto& e : listing())
        if (e.id.inode == tool_inode_ && e.id.kind == S_IFREG) return e.path;
    return std::nullopt;
}

Exit Rehearsal::run(const Environment& extra)
{
    const auto at = tool_path();
    if (!at) return Exit{-1, 0, "the tool's executable lies nowhere on the device"};
    if (wine_) {
        std::string device = "\\" + *at;
        std::replace(device.begin(), device.end(), '/', '\\');
        return wine_->start(device, extra, {}, -1);
    }
    const fs::path trace = scratch_ / "trace.txt";
    std::error_code ec;
    fs::remove(trace, ec);
    Environment env{{"CEDEVICE_ROOT", root().string()}, {"CEDEVICE_TRACE", trace.string()}};
    if (!plan_.registry.empty()) env.emplace_back("CEDEVICE_REGISTRY", plan_.registry.string());
    if (!plan_.fail.empty()) env.emplace_back("CEDEVICE_FAIL", plan_.fail);
    if (plan_.runner == Runner::cerun && !plan_.cpu.empty()) env.emplace_back("CERUN_CPU", plan_.cpu);
    env.insert(env.end(), extra.begin(), extra.end());
    const fs::path program = root() / *at;
    if (plan_.runner == Runner::cerun) return rehearse::run(plan_.programs.cerun, env, {program.string()});
    return rehearse::run(program, env);
}

std::optional<std::vector<Request>> Rehearsal::requests() const
{
    if (wine_) return std::nullopt;
    const fs::path trace = scratch_ / "trace.txt";
    if (!fs::exists(trace)) return std::vector<Request>{};
    return read_trace(read_file(trace));
}

void Rehearsal::keep(int to, const fs::path& shown, KeptTool* tool) const
{
    const cehost::UniqueFd from = open_folder(root());
    if (!from) throw Refusal("cannot open " + cehost::printable(root().string()));
    CopyRules rules;
    if (wine_) rules.left_out = &prefix_own_;
    if (tool)
        rules.place_file = [&](int in, const struct stat& st, int folder, const char* name) {
            return st.st_ino == tool_inode_ && st.st_dev == tool_dev_ && tool->place(in, st, folder, name);
        };
    copy_device(
        from.get(), to, rules,
        {root(), "--keep: " + cehost::printable(shown.string()), "name a folder with room for it", {}});
}

}  // namespace rehearse
