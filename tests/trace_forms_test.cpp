// The trace's two forms, its text lines and its machine form, are two
// renderings of the same records: on every scenario, with every request made
// to fail and without, on the host build and the device image under cerun,
// each machine line reads back to the record whose text line the text trace
// holds, byte for byte, and every operation shows in both forms both as a
// success and as a failure.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "launchers.h"
#include "rig.h"
#include "scenarios.h"
#include "trace_json.h"
#include "trace_line.h"

namespace devtest {
namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "a trace ends with a whole line";
    return out;
}

Launcher with(const Launcher& launcher, const Environment& more)
{
    Launcher out = launcher;
    out.env.insert(out.env.end(), more.begin(), more.end());
    return out;
}

TEST(TraceForms, TheMachineFormReadsBackToTheTextLineOfEachRequest)
{
    std::map<const Launcher*, std::set<std::pair<cehost::Op, bool>>> seen;  // operation, failed
    std::vector<const Scenario*> all;
    for (const auto& s : scenarios()) all.push_back(&s);
    for (const auto& s : hostile_scenarios()) all.push_back(&s);
    for (const Launcher* launcher : every_launcher()) {
        for (const Scenario* s : all) {
            if (launcher != &host_build() &&
                (s->not_on_the_device_image || !std::string_view(s->start).size()))
                continue;
            // No fault, every request failed, and the last close of each
            // kind of the clean run failed (a close is reached only so).
            std::vector<Environment> plans{{}, {{"CEDEVICE_FAIL", "all"}}};
            for (size_t p = 0; p < plans.size(); ++p) {
                const Environment& plan = plans[p];
                SCOPED_TRACE(launcher->name + ", " + s->name + ", plan " + std::to_string(p));
                const Outcome text = run_scenario(*s, with(*launcher, plan));
                Environment machine = plan;
                machine.emplace_back("CEDEVICE_TRACE_FORMAT", "json");
                const Outcome json = run_scenario(*s, with(*launcher, machine));
                EXPECT_EQ(json.tree, text.tree);
                const auto text_lines = lines_of(text.trace), json_lines = lines_of(json.trace);
                ASSERT_EQ(json_lines.size(), text_lines.size());
                std::map<cehost::Op, size_t> last;
                for (size_t i = 0; i < json_lines.size(); ++i) {
                    const auto record = cehost::read_json_line(json_lines[i]);
                    ASSERT_TRUE(record) << json_lines[i];
                    EXPECT_EQ(record->number, i + 1);
                    EXPECT_EQ(cehost::text_line(*record), text_lines[i]) << json_lines[i];
                    EXPECT_EQ(cehost::json_line(*record), json_lines[i]);
                    seen[launcher].emplace(record->op, record->status != 0);
                    if (record->op == cehost::Op::find_close || record->op == cehost::Op::close_key)
                        last[record->op] = i + 1;
                }
                if (p == 0 && !last.empty()) {
                    std::string list;
                    for (const auto& [op, number] : last)
                        list += (list.empty() ? "" : ",") + std::to_string(number);
                    plans.push_back({{"CEDEVICE_FAIL", list}});
                }
            }
        }
    }
    // Every operation that the tool calls, each way, on every launcher (the
    // conformance test holds the two forms of every operation of the table).
    std::set<cehost::Op> called;
    for (const auto& [launcher, ops] : seen)
        for (const auto& [op, failed] : ops) called.insert(op);
    EXPECT_FALSE(called.empty());
    for (const auto& [launcher, ops] : seen)
        for (const cehost::Op op : called)
            for (const bool failed : {false, true})
                EXPECT_TRUE(ops.contains({op, failed}))
                    << launcher->name << ": " << cehost::operation(op).name
                    << (failed ? " failing" : " succeeding") << " never traced";
}

// What the machine form cannot have written is not read as a record.
TEST(TraceForms, AReaderTakesOnlyWhatTheMachineFormWrites)
{
    const char* const refused[] = {
        "",
        "not json",
        R"({"request":1,"operation":"DeleteFileX","arguments":["\\a"],"results":[],"status":0,"injected":false})",
        R"({"request":1,"operation":"DeleteFileW","arguments":[],"results":[],"status":0,"injected":false})",
        R"({"request":1,"operation":"DeleteFileW","arguments":[5],"results":[],"status":0,"injected":false})",
        R"({"request":1,"operation":"DeleteFileW","arguments":["\\a"],"results":[],"status":-1,"injected":false})",
        R"({"request":1,"operation":"DeleteFileW","arguments":["\\a"],"results":[],"status":0})",
        R"({"request":1,"operation":"DeleteFileW","arguments":[{"utf16":"005C0061","terminated":true}],"results":[],"status":0,"injected":false})",
        R"({"request":1,"operation":"DeleteFileW","arguments":[{"utf16":"5C","terminated":false}],"results":[],"status":0,"injected":false})",
        R"({"request":1,"operation":"FindNextFileW","arguments":[1],"results":[],"status":0,"injected":false})",
    };
    for (const char* line : refused) EXPECT_FALSE(cehost::read_json_line(line)) << line;
    // A lone surrogate, and a text that the request read to its limit, in the object form.
    const auto record = cehost::read_json_line(
        R"({"request":2,"operation":"DeleteFileW","arguments":[{"utf16":"005CD800","terminated":true}],"results":[],"status":5,"injected":true})");
    ASSERT_TRUE(record);
    EXPECT_EQ(cehost::text_line(*record), R"(DeleteFileW("\{U+D800}") -> FALSE (5) [injected])");
    EXPECT_EQ(cehost::text_line(*record, cehost::ErrorsShown::named),
              R"(DeleteFileW("\{U+D800}") -> FALSE (5 ERROR_ACCESS_DENIED) [injected])");
}

}  // namespace
}  // namespace devtest
