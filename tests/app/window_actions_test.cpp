// SPDX-License-Identifier: MIT
// The window actions without a display: text cleaning, the status line,
// the Top/Interval validation and what each action puts into the widgets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sampler/logic_driver.h"
#include "sampler/logic_output.h"
#include "app/window_actions.h"
#include "tests/app/stream_capture.h"
#include "tests/sampler/fake_proc.h"
#include "tests/sampler/hostile_names.h"
#include "toolkit/draw/palette.h"
#include "toolkit/draw/renderer_context.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"
#include "toolkit/widgets/widget.h"

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(SanitizeForDisplay, KeepsPrintableTabAndNewlineAndReplacesTheRest) {
    const std::vector<TextCase> cases = {
        {"plain text 123 ~!", "plain text 123 ~!"},
        {"a\tb\nc", "a\tb\nc"},
        {"\x1b[31mred\x1b[0m", "red"},
        {"x\x1b[1;2Hy", "xy"},
        {"cut\x1b[12;3", "cut"},
        {"\x1b[", ""},
        {"\x1bX", "?X"},
        {"end\x1b", "end?"},
        {"\xc3\xa9", "??"},
        {"\r\x7f\x01\x1f", "????"},
        {"\x80\xff", "??"},
        {std::string("a\0b", 3), "a?b"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        // PrintToString escapes control bytes, so a failing input can be read in the log and does
        // not act on the terminal.
        EXPECT_EQ(sanitize_for_display(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

TEST(StatusLine, IsTheLastLineWithTextCutTo110) {
    const std::string long_line(130, 'x');
    // Empty lines at the end are skipped before the last line is chosen, and text without any
    // filled line gives "". The cut applies beyond 110 characters: 130 x's shrink to 110, while a
    // line of exactly 110 stays whole.
    const std::vector<TextCase> cases = {
        {"a\nlast line\n\n", "last line"},
        {"", ""},
        {"\n\n\n", ""},
        {"single", "single"},
        {"first\nsecond", "second"},
        {"x\n\x1b[1mbold\x1b[0m\n", "bold"},
        {"first\n\xc3\xa9\n", "??"},
        {"top\n" + long_line + "\n", std::string(110, 'x')},
        {std::string(110, 'y'), std::string(110, 'y')},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(status_line_from(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

// A top_n of 0 can mark a refusal because the smallest accepted top is 1; the window of such a
// case is not compared.
struct PlanCase {
    std::string top;
    std::string interval;
    int top_n;           // 0: refused
    double window;
    std::string command;  // of a refusal
};

TEST(PlanGuiSample, ValidatesTopThenInterval) {
    const std::string bad_top = "sample: bad top";
    const std::string bad_interval = "sample: bad interval";
    // Blanks around a value are ignored, an empty entry falls back to 10 rows or 1 second, and a
    // leading number counts despite trailing letters ("3.5s" is 3.5). Both limits are inclusive,
    // and 10.0001 and 0.19999 show that nothing is rounded before the check. NaN compares false
    // with either limit, so it passes a test that only asks for too small or too large. With "0"
    // and "x" both entries are bad and the top is the one reported.
    const std::vector<PlanCase> cases = {
        {"", "", 10, 1, ""},
        {"7", "", 7, 1, ""},
        {"  12  ", "", 12, 1, ""},
        {"\t5\r\n", " \n", 5, 1, ""},
        {"1", "0.2", 1, 0.2, ""},
        {"100", "10", 100, 10, ""},
        {"", "0.25", 10, 0.25, ""},
        {"", "2", 10, 2, ""},
        {"", "3.5s", 10, 3.5, ""},
        {"12abc", "", 12, 1, ""},
        {"0", "", 0, 0, bad_top},
        {"101", "", 0, 0, bad_top},
        {"abc", "", 0, 0, bad_top},
        {"-3", "", 0, 0, bad_top},
        {"99999999999", "", 0, 0, bad_top},
        {"0", "x", 0, 0, bad_top},
        {"", "0.1", 0, 0, bad_interval},
        {"", "11", 0, 0, bad_interval},
        {"", "x", 0, 0, bad_interval},
        {"", "nan", 0, 0, bad_interval},
        {"5", "10.0001", 0, 0, bad_interval},
        {"5", "0.19999", 0, 0, bad_interval},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE("top '" + c.top + "' interval '" + c.interval + "'");
        const GuiSamplePlan plan = plan_gui_sample(c.top, c.interval);
        EXPECT_EQ(plan.run, c.top_n != 0);
        if (plan.run) {
            EXPECT_EQ(plan.top_n, c.top_n);
            // Exact equality works here because the entry text and the literal spell the same
            // decimal and so round to the same double.
            EXPECT_EQ(plan.window, c.window);
            continue;
        }
        EXPECT_EQ(plan.command, c.command);
        EXPECT_EQ(plan.failure.out, "");
        EXPECT_EQ(plan.failure.rc, 2);
        const std::string line = c.command == bad_top ? "iotally: GUI top must be between 1 and 100"
                                                      : "iotally: GUI interval must be between 0.2 and 10 seconds";
        EXPECT_EQ(plan.failure.err, std::vector<std::string>{line});
    }
}

// The five widgets of the actions, built without a display.
class WindowActionsTest : public ::testing::Test {
protected:
    // The themes and the widget host are globals that outlive a single test, so each test starts
    // by resetting them.
    void SetUp() override {
        current_theme = nullptr;
        window_theme = nullptr;
        widget_host = WidgetHost{};
        widget_host.ctx = &ctx;
        top = std::make_unique<Entry>("top", 12);
        interval = std::make_unique<Entry>("interval", 50);
        view = std::make_unique<TextView>();
        view->x0 = 20;
        view->y0 = 190;
        view->x1 = 740;
        view->y1 = 512;
        view->editable = false;
        command = std::make_unique<Label>("", 162, 720);
        status = std::make_unique<Label>("", 520, 720);
        // These are borrowed pointers into the fixture's unique_ptrs, so they are taken only once
        // all five widgets exist; a test that replaced a widget would have to fill targets again.
        targets = ActionTargets{top.get(), interval.get(), view.get(), command.get(), status.get()};
    }
    // The host points at the fixture's ctx, which dies with the fixture after this call; clearing
    // it here leaves no dangling pointer for the next test.
    void TearDown() override { widget_host = WidgetHost{}; }

    // Runs f and returns what it printed on stdout and stderr.
    template <typename F>
    std::pair<std::string, std::string> printed(F f) {
        FdCapture out(1);
        FdCapture err(2);
        f();
        // The captures end in the reverse of the order they began, stderr first, though the
        // returned pair has stdout first.
        std::string e = err.finish();
        return {out.finish(), e};
    }

    // Declared before the widgets and therefore destroyed after them.
    RendererContext ctx;
    std::unique_ptr<Entry> top, interval;
    std::unique_ptr<TextView> view;
    std::unique_ptr<Label> command, status;
    ActionTargets targets;
};

TEST_F(WindowActionsTest, ShowOutputPrintsThenFillsViewAndLabels) {
    // Old text, a moved cursor, a scrolled view and a label selection are planted so that the
    // checks below can tell a reset from a default.
    view->set_text("old\nold\nold");
    view->cursor = 5;
    view->scroll_line = 2;
    command->sel_start = 1;
    command->sel_end = 3;
    LogicOutput output;
    output.out = "report\x1b[0m\n";
    // The second line has 135 characters, past the 110 of a status line, so a cut would show in
    // the last check.
    output.err = {"first \xc3\xa9", "second problem " + std::string(120, 'z')};
    output.rc = 1;
    const auto [out, err] = printed([&] { show_output(targets, output, "cmd\x01 rc 1"); });
    // The streams get the text as it came, escape sequence and raw bytes included; only the
    // widgets get the cleaned form.
    EXPECT_EQ(out, output.out);
    EXPECT_EQ(err, output.err[0] + "\n" + output.err[1] + "\n");
    EXPECT_EQ(view->text, "report\nfirst ??\nsecond problem " + std::string(120, 'z') + "\n");
    EXPECT_EQ(view->cursor, 0);
    EXPECT_EQ(view->scroll_line, 0);
    EXPECT_EQ(command->text, "cmd? rc 1");
    EXPECT_EQ(command->sel_start, -1);
    EXPECT_EQ(command->sel_end, -1);
    // The last err line is shown whole, not cut like a status line of out.
    EXPECT_EQ(status->text, output.err[1]);
}

TEST_F(WindowActionsTest, ShowOutputWithoutErrUsesTheLastLineAndTheViewLimit) {
    // "one\n" and "two\n" fill the 8 characters exactly. The status still says "three", so it
    // comes from the output and not from the shortened view.
    view->max_length = 8;
    LogicOutput output;
    output.out = "one\ntwo\nthree\n\n";
    printed([&] { show_output(targets, output, "c"); });
    EXPECT_EQ(view->text, "one\ntwo\n");
    EXPECT_EQ(status->text, "three");
    output.out.clear();
    printed([&] { show_output(targets, output, "c"); });
    EXPECT_EQ(status->text, "");
}

TEST_F(WindowActionsTest, ExampleDataShowsOutOnlyAndTheCommandUnchanged) {
    const LogicOutput example = make_example_output();
    const auto [out, err] = printed([&] { show_example_data(targets, "mock\x01 data"); });
    EXPECT_EQ(out, example.out);
    EXPECT_EQ(err, "");
    EXPECT_EQ(view->text, sanitize_for_display(example.out));
    // The control byte survives here, whereas show_output turns the same byte into a question
    // mark.
    EXPECT_EQ(command->text, "mock\x01 data");
    EXPECT_EQ(status->text, "example disk I/O, postgres busiest");
}

TEST_F(WindowActionsTest, SampleRunsTheDriverWithTheEntryValues) {
    std::vector<SampleRequest> calls;
    auto runner = [&](const SampleRequest& request) {
        calls.push_back(request);
        SampleOutcome outcome;
        outcome.sampled = true;
        // 1024 bytes in 0.25 seconds are 4096 B/s, shown as 4.0 kB/s in the status. The single row
        // holds the whole total, so its bar is full.
        outcome.report.window_asked = outcome.report.window_seconds = 0.25;
        outcome.report.total = 1024;
        outcome.report.rows = {{42, "dd", 0, 1024}};
        outcome.output.out = "sampled\n";
        outcome.output.rc = 3;
        return outcome;
    };
    top->set_text(" 7 ");
    interval->set_text("0.25");
    const auto [out, err] = printed([&] { run_gui_sample(targets, runner); });
    // An assertion that stops the test, since calls[0] below would be out of range without a call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].settings.top_n, 7);
    EXPECT_EQ(calls[0].window, 0.25);
    EXPECT_FALSE(calls[0].selftest);
    EXPECT_EQ(out, "sampled\n");
    EXPECT_EQ(command->text, "sample: rc 3");
    // The status is the report's last line, not text read back.
    EXPECT_EQ(status->text, "    42 dd                 R    0.0 B/s  W   4.0 kB/s |##############################|");
}

// The window prints every result to the terminal it was started from, as
// the report text: names of a fixture tree that would command that
// terminal come out cleaned there, each on its own row.
TEST_F(WindowActionsTest, SampleNamesReachTheTerminalCleaned) {
    const std::vector<HostileName> attacks = terminal_attacks();
    FakeProc proc;
    // The second counter grows by 20480 for the first process, 19456 for the next and so on, so
    // the rows are expected in index order. The subtraction is unsigned and would wrap with more
    // than 21 names.
    for (std::size_t i = 0; i < attacks.size(); ++i)
        proc.add_changing(static_cast<int>(100 + i), {io_text(0, 0), io_text(0, 1024 * (20 - i))},
                          attacks[i].raw + "\n");
    auto runner = [&](const SampleRequest& request) { return take_one_report(request, {proc.root(), "/sys"}); };
    // The default of 10 rows could leave names out; 20 is also the most this loop can serve with a
    // growth above zero.
    top->set_text("20");
    interval->set_text("0.2");
    const auto [out, err] = printed([&] { run_gui_sample(targets, runner); });
    const std::vector<std::string> lines = split_lines(out);
    // One heading plus one row per name: a name that managed to break its line would change the
    // count.
    ASSERT_EQ(lines.size(), 1 + attacks.size()) << out;
    for (std::size_t i = 0; i < attacks.size(); ++i) {
        std::string field = attacks[i].csv;
        // Pads a short name with spaces and cuts a long one, to the 18 characters of the column.
        field.resize(18, ' ');
        // The 28 characters are 3 blanks, a 3-digit pid, 1 blank, the 18 of the name and the 3 of
        // " R ".
        EXPECT_EQ(lines[1 + i].substr(0, 28), "   " + std::to_string(100 + i) + " " + field + " R ") << attacks[i].what;
    }
    // Nothing but printable ASCII in those names, so the view shows the same.
    EXPECT_EQ(view->text, out);
}

TEST_F(WindowActionsTest, RefusedEntriesTakeNoSample) {
    int calls = 0;
    auto runner = [&](const SampleRequest&) {
        ++calls;
        return SampleOutcome{};
    };
    top->set_text("0");
    const auto [out, err] = printed([&] { run_gui_sample(targets, runner); });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "iotally: GUI top must be between 1 and 100\n");
    EXPECT_EQ(view->text, "iotally: GUI top must be between 1 and 100\n");
    EXPECT_EQ(command->text, "sample: bad top");
    EXPECT_EQ(status->text, "iotally: GUI top must be between 1 and 100");

    // An empty top is valid and means 10, which leaves the interval, above its limit of 10, as the
    // only reason to refuse.
    top->set_text("");
    interval->set_text("11");
    printed([&] { run_gui_sample(targets, runner); });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(command->text, "sample: bad interval");
    EXPECT_EQ(status->text, "iotally: GUI interval must be between 0.2 and 10 seconds");
}

TEST_F(WindowActionsTest, SelftestRunsTheDriverWithSelftestOnly) {
    SampleRequest seen;
    auto runner = [&](const SampleRequest& request) {
        seen = request;
        SampleOutcome outcome;
        outcome.output.err = {"iotally: /proc: gone"};
        outcome.output.rc = 1;
        return outcome;
    };
    // 50 would be accepted by a normal sample, so a request for 5 rows shows that the entry was
    // not read.
    top->set_text("50");
    printed([&] { run_gui_selftest(targets, runner); });
    EXPECT_TRUE(seen.selftest);
    EXPECT_EQ(seen.settings.top_n, 5) << "whatever the entries say";
    // The interval entry is empty, which would mean 1 second for a normal sample; 0.2 is the
    // selftest's own window.
    EXPECT_EQ(seen.window, 0.2);
    EXPECT_EQ(command->text, "selftest: rc 1");
    EXPECT_EQ(status->text, "iotally: /proc: gone");
}

}  // namespace
