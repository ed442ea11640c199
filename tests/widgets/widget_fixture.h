// SPDX-License-Identifier: MIT
#pragma once
// Widgets without a display: a renderer context with no styles resolves to
// the empty style, which has no font and measures 8 pixels per byte.

#include <gtest/gtest.h>

#include "toolkit/draw/palette.h"
#include "toolkit/draw/renderer_context.h"
#include "toolkit/widgets/widget.h"

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        widget_host = WidgetHost{};
        widget_host.ctx = &ctx;
        current_theme = nullptr;
        window_theme = nullptr;
    }
    void TearDown() override {
        widget_host = WidgetHost{};
        current_theme = nullptr;
        window_theme = nullptr;
    }
    RendererContext ctx;
};

// Counts how often a callback ran.
struct CallCounter {
    int calls = 0;
    auto callback() {
        return [this] { ++calls; };
    }
};
