// SPDX-License-Identifier: MIT
// The screenshot is the window's whole content whatever covers or clips
// it: a window under another window, and one taller than the screen, give
// the picture that an uncovered window which fits gives, pixel for pixel, in
// each render mode and in both looks.

#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>
#include <vector>

#include "tests/app/window_test_support.h"
#include "tests/draw/png_decode.h"

namespace {

// Taller than the small screen below, and showing the fixed example report
// the window opens with, so every run draws the same frame.
constexpr int kWidth = 760;
constexpr int kHeight = 900;
constexpr const char* kSmallScreen = "1280x600x24";
constexpr const char* kFittingScreen = "1280x1024x24";

struct Look {
    const char* name;
    std::vector<std::string> args;
};
const std::vector<Look> kLooks = {{"core", {}}, {"rounded", {"--theme", "nord"}}};
const std::vector<std::string> kModes = {"immediate", "dirty", "retained"};

std::string wrapper() { return std::string(IOTALLY_SOURCE_DIR) + "/tests/support/with-xvfb.sh"; }

// One capture of one look and mode in one situation.
struct Shot {
    std::string name;
    std::vector<std::string> args;
    RunningProcess process;
    std::string path;
};

std::vector<std::string> shot_args(const Look& look, const std::string& mode, const std::string& path) {
    std::vector<std::string> args = look.args;
    args.insert(args.end(), {"--render-mode", mode, "--geometry", std::to_string(kWidth) + "x" +
                             std::to_string(kHeight), "--screenshot", path});
    return args;
}

// The program on a server of its own with this screen, always stopped.
RunningProcess start_on_own_server(const std::string& screen, const std::vector<std::string>& args) {
    std::vector<std::string> argv{wrapper(), "--screen", screen, "--"};
    const std::vector<std::string> program = iotally_argv(args);
    argv.insert(argv.end(), program.begin(), program.end());
    return start_process(argv);
}

// A plain window over the whole screen, in a colour the window never shows.
struct Cover {
    Display* display;
    Window window;
    explicit Cover(Display* d)
        : display(d),
          window(XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(DisplayWidth(d, 0)),
                                     static_cast<unsigned>(DisplayHeight(d, 0)), 0, 0, 0xFF00FFu)) {
        XMapRaised(d, window);
        XSync(d, False);
    }
    ~Cover() {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;
    void raise() {
        XRaiseWindow(display, window);
        XSync(display, False);
    }
};

// Whether a lies above b among the root's children (bottom to top).
bool stacked_above(Display* d, Window a, Window b) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return false;
    int at_a = -1, at_b = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == a) at_a = static_cast<int>(i);
        if (children[i] == b) at_b = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return at_a > at_b && at_b >= 0;
}

std::size_t colours_in(const DecodedPng& png) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 2 < png.rgb.size(); i += 3)
        seen.insert(static_cast<std::uint32_t>(png.rgb[i]) << 16 | png.rgb[i + 1] << 8 | png.rgb[i + 2]);
    return seen.size();
}

std::size_t differing_pixels(const DecodedPng& a, const DecodedPng& b) {
    if (a.rgb.size() != b.rgb.size()) return a.rgb.size() / 3 + b.rgb.size() / 3;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

TEST(WindowCaptureTest, CoveredAndTallerThanTheScreenGiveTheUncoveredFrame) {
    TempDir dir("iotally-capture");
    TestDisplay x;
    Display* d = x.display;
    struct Combo {
        std::string name;
        Shot reference, tall, covered;
    };
    std::vector<Combo> combos;
    for (const Look& look : kLooks) {
        for (const std::string& mode : kModes) {
            const std::string name = std::string(look.name) + "-" + mode;
            Combo c;
            c.name = name;
            c.reference.path = dir / (name + "-reference.png");
            c.tall.path = dir / (name + "-tall.png");
            c.covered.path = dir / (name + "-covered.png");
            c.reference.args = shot_args(look, mode, c.reference.path);
            c.tall.args = shot_args(look, mode, c.tall.path);
            c.covered.args = shot_args(look, mode, c.covered.path);
            combos.push_back(std::move(c));
        }
    }
    // One covered run at a time, held still from the moment its window
    // shows until the cover lies over it, well before its capture is due.
    // They go first: a dozen servers starting beside them on a loaded
    // machine could hold a window back past the wait for it.
    Cover cover(d);
    std::vector<Window> seen{cover.window};
    for (Combo& c : combos) {
        SCOPED_TRACE(c.name);
        c.covered.process = start_process(iotally_argv(c.covered.args));
        const Window w = find_top_level(d, kWindowTitle, 30.0, seen);
        ASSERT_NE(w, 0u);
        kill(c.covered.process.pid, SIGSTOP);
        seen.push_back(w);
        cover.raise();
        const bool under = stacked_above(d, cover.window, w);
        Box box;
        const bool placed = window_box(d, w, box);
        // What the screen shows there; the window's own read gives black.
        const Pixels shown = grab(d, DefaultRootWindow(d), box.x, box.y, kWidth, kHeight);
        kill(c.covered.process.pid, SIGCONT);
        EXPECT_TRUE(under);
        ASSERT_TRUE(placed);
        EXPECT_EQ(std::set<std::uint32_t>(shown.rgb.begin(), shown.rgb.end()), std::set<std::uint32_t>{0xFF00FFu})
            << "the screen does not show the cover over the window";
    }
    for (Combo& c : combos) {
        c.reference.process = start_on_own_server(kFittingScreen, c.reference.args);
        c.tall.process = start_on_own_server(kSmallScreen, c.tall.args);
    }
    for (Combo& c : combos) {
        SCOPED_TRACE(c.name);
        for (Shot* shot : {&c.reference, &c.tall, &c.covered}) {
            ProcessResult r = wait_process(shot->process, 60.0);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "screenshot written to " + shot->path + "\n");
        }
        const DecodedPng reference = decode_png(c.reference.path);
        ASSERT_TRUE(reference.ok) << reference.message;
        EXPECT_EQ(reference.width, kWidth);
        EXPECT_EQ(reference.height, kHeight);
        // The frame itself: the layout's many colours, not one fill.
        EXPECT_GT(colours_in(reference), 4u);
        for (const Shot* shot : {&c.tall, &c.covered}) {
            SCOPED_TRACE(shot->path);
            const DecodedPng png = decode_png(shot->path);
            ASSERT_TRUE(png.ok) << png.message;
            EXPECT_EQ(png.width, kWidth);
            EXPECT_EQ(png.height, kHeight);
            EXPECT_EQ(differing_pixels(png, reference), 0u) << "not the frame of the uncovered window that fits";
        }
    }
}

}  // namespace
