// SPDX-License-Identifier: MIT
// Colours, fonts, styles and text against a real server and a core font.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/draw/nord_look.h"
#include "tests/draw/x_fixture.h"
#include "tests/support/process_runner.h"
#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/renderer_context.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/style.h"
#include "toolkit/draw/text.h"

namespace {

// The base X fonts serve 7 by 13 cells for it: ascent 11, descent 2.
const char* const kFont = "-misc-fixed-medium-r-normal--13-*";

std::string self_path() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Runs one test of this program in a fresh process, so the caching switch
// and the caches start undecided and empty there.
ProcessResult run_child(const std::string& test, std::vector<std::pair<std::string, std::string>> env,
                        bool unset_no_cache) {
    ProcessOptions options;
    env.emplace_back("IOTALLY_DRAW_CHILD", "1");
    options.set_env = std::move(env);
    if (unset_no_cache) {
        options.unset_env.push_back("QUARLE_NO_CACHE");
    }
    options.timeout_seconds = 30;
    return run_process({self_path(), "--gtest_filter=" + test}, options);
}

bool in_child() { return std::getenv("IOTALLY_DRAW_CHILD") != nullptr; }

class XTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = test_display();
        ASSERT_NE(display_, nullptr);
    }
    Display* display_ = nullptr;
};

using ColourCache = XTest;

TEST_F(ColourCache, AllocatesEachColourOnce) {
    if (!caching_enabled()) {
        GTEST_SKIP() << "run with QUARLE_NO_CACHE set";
    }
    const int screen = DefaultScreen(display_);
    const std::size_t start = color_alloc_count();
    // 8-bit values times 256: 255 asks for 65280, which is still 0xFF.
    EXPECT_EQ(color_pixel(display_, screen, 255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(color_pixel(display_, screen, 255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(color_alloc_count(), start + 1);
    // Only the low 8 bits count: 300 is 44, in the key and the request.
    EXPECT_EQ(color_pixel(display_, screen, 300, 10, 10), 0x2C0A0Au);
    EXPECT_EQ(color_pixel(display_, screen, 44, 10, 10), 0x2C0A0Au);
    EXPECT_EQ(color_pixel(display_, screen, RGB{44 + 512, 10 - 256, 10}), 0x2C0A0Au);
    EXPECT_EQ(color_alloc_count(), start + 2);
    // Another connection is another key; it stays open, as the first does.
    static Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(color_pixel(other, screen, 255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(color_alloc_count(), start + 3);
}

// In the child: the switch as decided from the inherited variable, and what
// it does to the colour and text-width caches.
TEST_F(ColourCache, SwitchChild) {
    if (!in_child()) {
        GTEST_SKIP() << "runs as a child of SwitchFromTheEnvironment";
    }
    const bool expect_enabled = std::string(std::getenv("EXPECT_ENABLED")) == "1";
    EXPECT_EQ(caching_enabled(), expect_enabled);
    // Read once: a later change of the variable has no effect.
    setenv("QUARLE_NO_CACHE", expect_enabled ? "1" : "0", 1);
    EXPECT_EQ(caching_enabled(), expect_enabled);
    const int screen = DefaultScreen(display_);
    for (int i = 0; i < 3; ++i) {
        color_pixel(display_, screen, 1, 2, 3);
    }
    EXPECT_EQ(color_alloc_count(), expect_enabled ? 1u : 3u);
    XFontStruct* font = load_font(display_, kFont);
    ASSERT_NE(font, nullptr);
    XFontStruct* again = load_font(display_, kFont);
    EXPECT_EQ(again == font, expect_enabled);
    text_width(font, "abc");
    text_width(font, "abcd");
    EXPECT_EQ(text_width_cache_size(), expect_enabled ? 2u : 0u);
    if (!expect_enabled) {
        // Uncached fonts belong to no one; the leak checker would see them.
        XFreeFont(display_, font);
        XFreeFont(display_, again);
    }
}

TEST_F(ColourCache, SwitchFromTheEnvironment) {
    if (in_child()) {
        GTEST_SKIP();
    }
    struct Case {
        const char* value;  // null: unset
        bool enabled;
    };
    const Case cases[] = {
        {nullptr, true}, {"", true},    {"1", false},  {"on", false},  {"ON", true},
        {"yes", true},   {"0", true},   {"off", true}, {"1 ", true},   {"true", true},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> env{{"EXPECT_ENABLED", c.enabled ? "1" : "0"}};
        if (c.value != nullptr) {
            env.emplace_back("QUARLE_NO_CACHE", c.value);
        }
        const ProcessResult r = run_child("ColourCache.SwitchChild", env, c.value == nullptr);
        EXPECT_EQ(r.exit_code, 0) << (c.value ? c.value : "<unset>") << "\n" << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    }
}

class FontTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        unsetenv("QUARLE_ROUNDED");
        rounded_style() = RoundedStyle{};
        font_ = load_font(display_, kFont);
        ASSERT_NE(font_, nullptr);
        // The cases below count on 7-pixel cells.
        ASSERT_EQ(XTextWidth(font_, "M", 1), 7);
        ASSERT_EQ(font_->ascent, 11);
        ASSERT_EQ(font_->descent, 2);
        style_.font = font_;
        style_.fg = 0xFFFFFF;
    }
    void TearDown() override { rounded_style() = RoundedStyle{}; }
    XFontStruct* font_ = nullptr;
    Style style_;
};

TEST_F(FontTest, LoadFontCachesByName) {
    EXPECT_EQ(load_font(display_, kFont), font_);
    EXPECT_EQ(load_font(display_, ""), nullptr);
    EXPECT_EQ(load_font(display_, "-nosuch-font-*"), nullptr);
    EXPECT_EQ(load_font(display_, "-nosuch-font-*"), nullptr);
}

TEST_F(FontTest, FitTextInAFont) {
    struct Case {
        const char* text;
        int max;
        const char* fitted;
    };
    const Case cases[] = {
        {"abcdef", 42, "abcdef"},  // exactly its width
        {"abcdef", 41, "ab..."},   // one short: "abc..." is 42 too
        {"abcdef", 10, "a"},       // "..." is 21: no dots, "ab" is 14
        {"abcdef", 6, ""},
        {"abcdef", 21, "..."},     // "a..." is 28
        {"abcdef", 28, "a..."},
        {"abcdef", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_text(style_, c.text, c.max), c.fitted) << c.text << " in " << c.max;
    }
}

TEST_F(FontTest, WidthCacheIsEmptiedPast8192Entries) {
    if (!caching_enabled()) {
        GTEST_SKIP() << "run with QUARLE_NO_CACHE set";
    }
    EXPECT_EQ(text_width(font_, "width-cache"), 77);
    int n = 0;
    while (text_width_cache_size() <= 8192) {
        text_width(font_, "w" + std::to_string(n++));
    }
    EXPECT_EQ(text_width_cache_size(), 8193u);
    // Hits do not grow or flush it.
    text_width(font_, "w0");
    EXPECT_EQ(text_width_cache_size(), 8193u);
    // The next new text empties it first, leaving itself.
    EXPECT_EQ(text_width(font_, "one more"), 56);
    EXPECT_EQ(text_width_cache_size(), 1u);
    // The same text in no font measures 8 a byte and is not stored.
    EXPECT_EQ(text_width(nullptr, "one more"), 64);
    EXPECT_EQ(text_width_cache_size(), 1u);
}

// Draws the text into one pixmap with draw_text_in_box and into another at
// the expected spot with XDrawString; the two must be the same.
void expect_drawn_at(Display* display, const Style& style, int x0, int y0, int x1, int y1,
                     const std::string& text, const std::string& shown, int x, int y) {
    const Window root = DefaultRootWindow(display);
    const unsigned depth = static_cast<unsigned>(DefaultDepth(display, 0));
    const Pixmap a = XCreatePixmap(display, root, 200, 60, depth);
    const Pixmap b = XCreatePixmap(display, root, 200, 60, depth);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, a, gc, 0, 0, 200, 60);
    XFillRectangle(display, b, gc, 0, 0, 200, 60);
    draw_text_in_box(display, a, gc, style, x0, y0, x1, y1, text);
    if (!shown.empty()) {
        XSetForeground(display, gc, 0xFFFFFF);
        XSetFont(display, gc, style.font->fid);
        XDrawString(display, b, gc, x, y, shown.data(), static_cast<int>(shown.size()));
    }
    const auto pa = read_area(display, a, 0, 0, 200, 60);
    const auto pb = read_area(display, b, 0, 0, 200, 60);
    EXPECT_EQ(pa, pb) << "'" << text << "' expected at " << x << "," << y;
    bool any = false;
    for (auto p : pa) {
        any = any || p != 0;
    }
    EXPECT_EQ(any, !shown.empty());
    XFreeGC(display, gc);
    XFreePixmap(display, a);
    XFreePixmap(display, b);
}

TEST_F(FontTest, CaptionCentredInTheBox) {
    // Box 140 by 34 at (10, 10): baseline 10 + (34 + 11 - 2) / 2 = 31.
    // A 42-pixel text starts (140 - 42) / 2 = 49 right of x0.
    expect_drawn_at(display_, style_, 10, 10, 150, 44, "abcdef", "abcdef", 59, 31);
    // Odd height: 10 + (33 + 9) / 2 = 31; odd room: (140 - 49) / 2 = 45.
    expect_drawn_at(display_, style_, 10, 10, 150, 43, "abcdefg", "abcdefg", 55, 31);
    // Height below the text: (4 + 9) / 2 rounds down to 6; (140 - 14) / 2 = 63.
    expect_drawn_at(display_, style_, 10, 10, 150, 14, "ab", "ab", 73, 16);
}

TEST_F(FontTest, CaptionFittedWithThePadOfTheLook) {
    const std::string wide(30, 'x');  // 210 pixels
    // Plain look, pad 2: fitted into 136: 16 x's and "..." = 133;
    // x = 10 + max(2, (140 - 133) / 2) = 13, and 150 - 2 - 133 = 15 is not smaller.
    expect_drawn_at(display_, style_, 10, 10, 150, 44, wide, std::string(16, 'x') + "...", 13, 31);
    // Rounded look, pad 14 (lround(16 * 0.9)): into 112: 13 x's and "..." =
    // 112; x = 10 + max(14, 14) = 24, and 150 - 14 - 112 = 24 is not smaller.
    apply_nord_look();
    ASSERT_TRUE(rounded_active());
    expect_drawn_at(display_, style_, 10, 10, 150, 44, wide, std::string(13, 'x') + "...", 24, 31);
    // Narrower than twice the pad: nothing is drawn.
    expect_drawn_at(display_, style_, 10, 10, 38, 44, "abc", "", 0, 0);
}

TEST_F(FontTest, NoFontOrNoTextDrawsNothing) {
    Style none = style_;
    none.font = nullptr;
    expect_drawn_at(display_, none, 10, 10, 150, 44, "abc", "", 0, 0);
    expect_drawn_at(display_, style_, 10, 10, 150, 44, "", "", 0, 0);
}

using StyleTest = XTest;

TEST_F(StyleTest, AddStyleFillsPixelsAndFallsBackSilently) {
    RendererContext ctx;
    ctx.display = display_;
    ctx.screen = DefaultScreen(display_);
    const RGB bg{59, 66, 82}, pressed{76, 86, 106}, border{236, 239, 244}, fg{1, 2, 3};
    add_style(ctx, "default", bg, pressed, border, fg, 6, 1, kFont);
    add_style(ctx, "dark", bg, pressed, border, fg, 6, 2, "-nosuch-font-*");
    ASSERT_EQ(ctx.styles.size(), 2u);
    const Style& s = ctx.styles[0];
    EXPECT_EQ(s.bg, 0x3b4252u);
    EXPECT_EQ(s.pressed_bg, 0x4c566au);
    EXPECT_EQ(s.border, 0xeceff4u);
    EXPECT_EQ(s.fg, 0x010203u);
    EXPECT_EQ(s.border_rgb, border);
    EXPECT_TRUE(s.rgb_known);
    EXPECT_EQ(s.font, load_font(display_, kFont));
    EXPECT_EQ(ctx.styles[1].font, load_font(display_, "fixed"));
    EXPECT_EQ(ctx.styles[1].border_width, 2);
    EXPECT_EQ(resolve_style(ctx, "dark").name, "dark");
}

// In the child: with an empty font path not even the fallbacks load.
TEST_F(StyleTest, FontFailureChild) {
    if (!in_child()) {
        GTEST_SKIP() << "runs as a child of FontFailureMessage";
    }
    int count = 0;
    char** saved = XGetFontPath(display_, &count);
    const TempDir dir("iotally-fonts");
    write_file(dir.path + "/fonts.dir", "0\n");
    char* path[] = {const_cast<char*>(dir.path.c_str())};
    XSetFontPath(display_, path, 1);
    RendererContext ctx;
    ctx.display = display_;
    add_style(ctx, "default", RGB{}, RGB{}, RGB{}, RGB{}, 6, 1, "");
    add_style(ctx, "dark", RGB{}, RGB{}, RGB{}, RGB{}, 6, 1, "-nosuch-font-*");
    std::fflush(stdout);
    XSetFontPath(display_, saved, count);
    XFreeFontPath(saved);
    EXPECT_TRUE(ctx.styles.empty());
    EXPECT_EQ(resolve_style(ctx, "default").border_width, 1);
}

TEST_F(StyleTest, FontFailureMessage) {
    if (in_child()) {
        GTEST_SKIP();
    }
    const ProcessResult r = run_child("StyleTest.FontFailureChild", {}, false);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\nFailed to load any font (tried: fixed, helvetica)\n"
                         "Failed to load any font (tried: -nosuch-font-*, fixed, helvetica)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("Failed"), std::string::npos);
}

}  // namespace
