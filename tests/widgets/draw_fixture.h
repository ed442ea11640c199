// SPDX-License-Identifier: MIT
#pragma once
// The cases of a drawing suite share one 760 x 560 window, cleared before
// each case.

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/widgets/x11_window.h"
#include "toolkit/draw/text.h"

class WindowDrawTest : public ::testing::Test {
protected:
    // Called from the suite's SetUpTestSuite, once its theme is settled.
    static void open_window(RGB background, const StyleColours& style) {
        window = new TestWindow;
        ASSERT_TRUE(window->open(760, 560, background, style));
    }
    static void TearDownTestSuite() {
        delete window;
        window = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(window->display, nullptr);
        window->clear();
    }
    static XFontStruct* font() { return window->ctx.styles[0].font; }
    static int width(const std::string& s) { return text_width(font(), s); }
    static inline TestWindow* window = nullptr;
};
