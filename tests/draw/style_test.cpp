// SPDX-License-Identifier: MIT
// Style lookup without a display: styles are put on the context directly.

// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "toolkit/draw/renderer_context.h"
#include "toolkit/draw/style.h"
#include "toolkit/draw/text.h"

namespace {

Style named(const std::string& name, unsigned long bg) {
    Style s;
    s.name = name;
    s.bg = bg;
    s.rgb_known = true;
    s.radius = 6;
    return s;
}

TEST(ResolveStyle, ByNameElseTheActiveOne) {
    RendererContext ctx;
    ctx.styles = {named("default", 1), named("dark", 2), named("dark", 3)};
    ctx.active_style = 0;
    struct Case {
        const char* name;
        unsigned long bg;
        const char* resolved_name;
    };
    const Case cases[] = {
        {"dark", 2, "dark"},         // the first of two with that name
        {"default", 1, "default"},
        {"", 1, "default"},          // no name: the active style
        {"Dark", 1, "default"},      // byte-wise, so another name
        {"nosuch", 1, "default"},
    };
    for (const Case& c : cases) {
        const Style s = resolve_style(ctx, c.name);
        EXPECT_EQ(s.bg, c.bg) << c.name;
        EXPECT_EQ(s.name, c.resolved_name) << c.name;
    }
    ctx.active_style = 1;
    EXPECT_EQ(resolve_style(ctx, "").bg, 2u);
}

TEST(ResolveStyle, OutOfRangeActiveIsRepaired) {
    RendererContext ctx;
    ctx.styles = {named("default", 1), named("dark", 2)};
    for (int active : {5, 2, -1}) {
        ctx.active_style = active;
        EXPECT_EQ(resolve_style(ctx, "other").bg, 1u) << active;
        EXPECT_EQ(ctx.active_style, 0) << active;
    }
    // A match by name leaves a bad index alone until it is needed.
    ctx.active_style = 7;
    EXPECT_EQ(resolve_style(ctx, "dark").bg, 2u);
    EXPECT_EQ(ctx.active_style, 7);
}

TEST(ResolveStyle, NoStylesGiveTheEmptyStyle) {
    RendererContext ctx;
    ctx.active_style = 3;
    const Style s = resolve_style(ctx, "default");
    EXPECT_EQ(s.border_width, 1);
    EXPECT_EQ(s.radius, 0);
    EXPECT_FALSE(s.rgb_known);
    EXPECT_EQ(s.font, nullptr);
    EXPECT_TRUE(s.name.empty());
    EXPECT_EQ(s.bg | s.fg | s.border | s.pressed_bg, 0u);
}

TEST(ResolveStyle, CopyDoesNotChangeTheRegisteredStyle) {
    RendererContext ctx;
    ctx.styles = {named("default", 1)};
    Style s = resolve_style(ctx, "default");
    s.bg = 99;
    s.name = "changed";
    EXPECT_EQ(ctx.styles[0].bg, 1u);
    EXPECT_EQ(ctx.styles[0].name, "default");
}

// Without a font: 8 pixels a byte, "..." is 24.
TEST(FitTextWithoutFont, Cases) {
    const Style s;
    EXPECT_EQ(text_width(nullptr, "abc"), 24);
    EXPECT_EQ(text_width(nullptr, ""), 0);
    struct Case {
        const char* text;
        int max;
        const char* fitted;
    };
    const Case cases[] = {
        {"abcdef", 0, ""},
        {"abcdef", -5, ""},
        {"abcdef", 48, "abcdef"},   // exactly its width
        {"abcdef", 47, "ab..."},    // one pixel short: "abc..." is 48 too
        {"abcdef", 23, "ab"},       // no room for dots: longest prefix <= 23
        {"abcdef", 7, ""},          // not even one byte fits
        {"abcdef", 24, "..."},      // "a..." is 32
        {"abcdef", 31, "..."},
        {"abcdef", 32, "a..."},
        {"", 10, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_text(s, c.text, c.max), c.fitted) << c.text << " in " << c.max;
    }
}

}  // namespace
