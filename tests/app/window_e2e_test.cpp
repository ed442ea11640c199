// SPDX-License-Identifier: MIT
// The built program's window on a private X server: title, geometry, the
// close protocol, and the actions driven through XTEST.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/themes.h"
#include "sampler/logic_output.h"
#include "tests/app/window_layout.h"
#include "tests/app/window_test_support.h"

namespace {

// Widget areas of the layout, in window pixels.
constexpr Area kStatusLabel{20, 520, 740, 542};
constexpr Area kViewFirstLine{24, 193, 736, 212};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') + 1);
}

// The class hint a desktop entry's StartupWMClass is matched against.
std::string window_class(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return "";
    std::string both = std::string(hint.res_name ? hint.res_name : "") + "," +
                       (hint.res_class ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
    return both;
}

std::string utf8_title(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &left,
                           &data) != Success || data == nullptr)
        return "";
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return type == utf8 && format == 8 ? title : "";
}

std::uint32_t packed(RGB c) { return static_cast<std::uint32_t>(c.r) << 16 | c.g << 8 | c.b; }

// How a look shows a focused entry: a two-pixel ring on its edge, and the
// caret at the start of its empty text.
struct FocusLook {
    const char* name;
    std::vector<std::string> args;
    std::uint32_t ring;
    std::uint32_t caret;
    int caret_x;
};

// The caret column spans the entry's height less 5 pixels at each end.
constexpr int kCaretRows = 32 - 12;

struct FocusShown {
    bool ring = false;
    int caret_pixels = 0;
    friend bool operator==(const FocusShown&, const FocusShown&) = default;
};
void PrintTo(const FocusShown& f, std::ostream* os) {
    *os << (f.ring ? "ring" : "no ring") << ", " << f.caret_pixels << " caret pixels";
}
constexpr FocusShown kFocused{true, kCaretRows};
constexpr FocusShown kUnfocused{false, 0};

// The entry whose top row is y0 (32 pixels high), as the screen shows it.
FocusShown focus_shown(Display* d, Window w, int y0, const FocusLook& look) {
    const Pixels edge = grab(d, w, 144, y0 + 16, 2, 1);
    const Pixels caret = grab(d, w, look.caret_x, y0 + 6, 1, kCaretRows);
    if (edge.rgb.empty() || caret.rgb.empty()) return {true, -1};
    return FocusShown{edge.at(0, 0) == look.ring && edge.at(1, 0) == look.ring,
                      static_cast<int>(std::count(caret.rgb.begin(), caret.rgb.end(), look.caret))};
}

class WindowE2ETest : public ::testing::Test {
protected:
    TestDisplay x;
    Display* d = x.display;
};

struct GeometryCase {
    std::vector<std::string> args;
    Box expected;
};

TEST_F(WindowE2ETest, TitleGeometryAndCloseThroughTheDeleteProtocol) {
    const Box screen{0, 0, DisplayWidth(d, 0), DisplayHeight(d, 0)};
    ASSERT_EQ(screen.width, 1920);
    ASSERT_EQ(screen.height, 1080);
    const std::vector<GeometryCase> cases = {
        {{}, {20, 20, 760, 560}},
        {{"--geometry", "300x200"}, {20, 20, 300, 200}},
        {{"--fullscreen"}, {0, 0, 1918, 1078}},
        {{"--geometry", "300x200", "--fullscreen"}, {0, 0, 1918, 1078}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        WindowRun run(d, c.args);
        ASSERT_NE(run.window, 0u) << "no window titled " << kWindowTitle;
        EXPECT_EQ(window_title(d, run.window), kWindowTitle);
        EXPECT_EQ(utf8_title(d, run.window), kWindowTitle);
        EXPECT_EQ(window_class(d, run.window), "iotally,iotally");
        Box box;
        ASSERT_TRUE(window_box(d, run.window, box));
        EXPECT_EQ(box, c.expected);
        ProcessResult r = run.close(d);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(r.timed_out);
    }
}

TEST_F(WindowE2ETest, OtherClientMessagesAreIgnored) {
    WindowRun run(d, {});
    ASSERT_NE(run.window, 0u);
    for (const char* atom : {"WM_TAKE_FOCUS", "WM_SAVE_YOURSELF", "_NET_WM_PING"}) {
        send_protocol_message(d, run.window, atom);
    }
    // A click that repaints proves the loop went past the messages alive.
    click_at(run.window, kExampleButton.x, kExampleButton.y);
    EXPECT_TRUE(shows(d, run.window, kCommandLabel, "mock data"));
    EXPECT_TRUE(window_exists(d, run.window));
    ProcessResult r = run.close(d);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(WindowE2ETest, OpensShowingTheExampleReport) {
    const LogicOutput example = make_example_output();
    WindowRun run(d, {});
    ASSERT_NE(run.window, 0u);
    EXPECT_TRUE(shows(d, run.window, kCommandLabel, "mock data (launch)"));
    EXPECT_TRUE(shows(d, run.window, kStatusLabel, last_line(example.out)));
    EXPECT_TRUE(shows(d, run.window, kViewFirstLine, first_line(example.out)));
    // The launch report went to the terminal as a console run prints it.
    ProcessResult r = run.close(d);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, example.out);
    EXPECT_EQ(r.err, "");
}

TEST_F(WindowE2ETest, ButtonsAndEntriesRunTheActions) {
    const LogicOutput example = make_example_output();
    WindowRun run(d, {});
    ASSERT_NE(run.window, 0u);
    const Window w = run.window;
    ASSERT_TRUE(shows(d, w, kCommandLabel, "mock data (launch)"));

    click_at(w, kExampleButton.x, kExampleButton.y);
    EXPECT_TRUE(shows(d, w, kCommandLabel, "mock data"));
    EXPECT_TRUE(shows(d, w, kStatusLabel, last_line(example.out)));

    click_at(w, kSelftestButton.x, kSelftestButton.y);
    EXPECT_TRUE(shows(d, w, kCommandLabel, "selftest: rc 0"));
    EXPECT_TRUE(shows(d, w, kStatusLabel, "selftest: ok (", true));

    // Return in the Top entry validates it before any sample.
    click_at(w, kTopEntry.x, kTopEntry.y);
    type_text("0");
    press_keys({"Return"});
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: bad top"));
    EXPECT_TRUE(shows(d, w, kStatusLabel, "iotally: GUI top must be between 1 and 100"));
    EXPECT_TRUE(shows(d, w, kViewFirstLine, "iotally: GUI top must be between 1 and 100"));

    // The keyboard stays with the entry a press picked.
    press_keys({"BackSpace"});
    click_at(w, kIntervalEntry.x, kIntervalEntry.y);
    type_text("11");
    press_keys({"Return"});
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: bad interval"));
    EXPECT_TRUE(shows(d, w, kStatusLabel, "iotally: GUI interval must be between 0.2 and 10 seconds"));

    press_keys({"BackSpace", "BackSpace"});
    type_text("0.2");
    press_keys({"Return"});
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: rc 0"));
    EXPECT_TRUE(shows(d, w, kViewFirstLine, "total disk I/O in sample: ", true));

    // A fresh label proves the button ran a second sample.
    click_at(w, kExampleButton.x, kExampleButton.y);
    ASSERT_TRUE(shows(d, w, kCommandLabel, "mock data"));
    click_at(w, kSampleButton.x, kSampleButton.y);
    EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: rc 0"));

    ProcessResult r = run.close(d);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Launch and the button, then the self-test and two samples.
    EXPECT_EQ(r.out.substr(0, 2 * example.out.size()), example.out + example.out);
    EXPECT_EQ(count_of(r.out, example.out), 3u);
    EXPECT_EQ(count_of(r.out, "selftest: ok ("), 1u);
    EXPECT_EQ(count_of(r.out, "total disk I/O in sample: "), 6u);
    EXPECT_EQ(r.err,
              "iotally: GUI top must be between 1 and 100\n"
              "iotally: GUI interval must be between 0.2 and 10 seconds\n");
}

TEST_F(WindowE2ETest, SurvivesBeingDraggedPartlyOffScreenAndRepaintsWhole) {
    WindowRun run(d, {"--theme", "nord"});
    ASSERT_NE(run.window, 0u);
    const Window w = run.window;
    ASSERT_TRUE(shows(d, w, kCommandLabel, "mock data (launch)"));

    // Off the right and bottom edges, then a repaint: the rounded look
    // reads window pixels back, which the server refuses there.
    ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", std::to_string(w), "1500", "700"}).exit_code, 0);
    // Only the left part of the view is on screen; its rows change when
    // the self-test report replaces the example.
    const Pixels before = grab(d, w, 24, 200, 380, 100);
    click_at(w, kSelftestButton.x, kSelftestButton.y);
    ASSERT_TRUE(wait_until([&] { return grab(d, w, 24, 200, 380, 100) != before; }, 15.0));
    grab_settled(d, w, 24, 200, 380, 100);

    ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", std::to_string(w), "20", "20"}).exit_code, 0);
    const Pixels moved_back = grab_settled(d, w, 0, 0, 760, 560);
    EXPECT_TRUE(shows(d, w, kCommandLabel, "selftest: rc 0"));
    // A press released off the button changes nothing but repaints it all.
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", std::to_string(w), "240", "137", "mousedown",
                        "1", "mousemove", "--window", std::to_string(w), "240", "300", "mouseup", "1"})
                  .exit_code,
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Pixels repainted = grab_settled(d, w, 0, 0, 760, 560);
    ASSERT_FALSE(repainted.rgb.empty());
    EXPECT_TRUE(moved_back == repainted) << "uncovered parts came from a stale copy";

    ProcessResult r = run.close(d);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
}

TEST_F(WindowE2ETest, OnlyTheEntryThatTakesTheKeysShowsTheFocus) {
    const Theme& nord = *find_theme("nord");
    // The plain entry's focus colour and caret, and the theme's accent and
    // foreground; the caret sits at the text's inset, 8 or 14 pixels in.
    const std::vector<FocusLook> looks = {
        {"core", {}, packed({60, 120, 200}), packed({20, 20, 20}), 145 + 8},
        {"rounded", {"--theme", "nord"}, packed(theme_slot(nord, 3)), packed(theme_slot(nord, 1)), 145 + 14},
    };
    constexpr int kTopRow = 12;
    constexpr int kIntervalRow = 50;
    for (const FocusLook& look : looks) {
        SCOPED_TRACE(look.name);
        WindowRun run(d, look.args);
        ASSERT_NE(run.window, 0u);
        const Window w = run.window;
        ASSERT_TRUE(shows(d, w, kCommandLabel, "mock data (launch)"));
        EXPECT_EQ(focus_shown(d, w, kTopRow, look), kUnfocused);

        click_at(w, kTopEntry.x, kTopEntry.y);
        EXPECT_TRUE(wait_until([&] { return focus_shown(d, w, kTopRow, look) == kFocused; }, 15.0));
        click_at(w, kIntervalEntry.x, kIntervalEntry.y);
        EXPECT_TRUE(wait_until([&] { return focus_shown(d, w, kIntervalRow, look) == kFocused; }, 15.0));
        // Drawn in the same frame, before the entry below it.
        EXPECT_EQ(focus_shown(d, w, kTopRow, look), kUnfocused);

        // The keys go to the entry shown: an interval of 0 is refused, while
        // the empty Top stands for 10 rows.
        type_text("0");
        press_keys({"Return"});
        EXPECT_TRUE(shows(d, w, kCommandLabel, "sample: bad interval"));
        EXPECT_EQ(focus_shown(d, w, kTopRow, look), kUnfocused);
        EXPECT_TRUE(focus_shown(d, w, kIntervalRow, look).ring);
        ProcessResult r = run.close(d);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "iotally: GUI interval must be between 0.2 and 10 seconds\n");
    }
}

}  // namespace
