// SPDX-License-Identifier: MIT
// The live window's graph drawn in this process from a known history, in a
// dark and a light theme (rounded look) and without a theme (core look):
// the scale's labels in the report's units, the time axis, the legend, the
// series where their rates put them, the axes, and the status label above
// the band still readable. Each look is also written as a PNG (into
// IOTALLY_SHOT_DIR when set) to be looked at.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common_options.h"
#include "app/main_window.h"
#include "app/repaint.h"
#include "app/themes.h"
#include "app/window_state.h"
#include "tests/app/in_process_window.h"
#include "tests/app/window_test_support.h"
#include "toolkit/draw/png_writer.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/text.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

std::uint32_t hex(RGB c) {
    return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b);
}

int distance(std::uint32_t a, std::uint32_t b) {
    auto ch = [](std::uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
    return std::abs(ch(a, 16) - ch(b, 16)) + std::abs(ch(a, 8) - ch(b, 8)) + std::abs(ch(a, 0) - ch(b, 0));
}

struct Look {
    const char* name;
    const char* theme;  // null: no theme, the core look
    RGB face, read, write, grid, label, status_fg;
};

RGB slot(const char* theme, int n) { return theme_slot(*find_theme(theme), n); }

Look themed(const char* name) {
    return Look{name, name, slot(name, 2), slot(name, 11), slot(name, 16), slot(name, 6), slot(name, 1),
                slot(name, 1)};
}

// Two minutes at one report a second: reads steady at 1 MiB/s, writes none
// for the first minute and 4 MiB/s after, so the scale tops at 4.0 MB/s.
GraphHistory known_history() {
    GraphHistory h;
    for (int i = 0; i < 120; ++i) {
        GraphPoint p;
        p.time = 1000.0 + i;
        p.window = 1.0;
        p.read = kMiB;
        p.write = i < 60 ? 0.0 : 4 * kMiB;
        push_point(h, p);
    }
    return h;
}

void save_picture(const Pixels& p, const std::string& name) {
    const char* dir = std::getenv("IOTALLY_SHOT_DIR");
    const std::string base = dir != nullptr ? dir : make_temp_dir("iotally-graph");
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t v : p.rgb) {
        rgb.push_back(static_cast<std::uint8_t>(v >> 16));
        rgb.push_back(static_cast<std::uint8_t>(v >> 8));
        rgb.push_back(static_cast<std::uint8_t>(v));
    }
    std::string error;
    EXPECT_TRUE(write_png(base + "/graph-" + name + ".png", p.width, p.height, rgb, error)) << error;
    if (dir == nullptr) std::filesystem::remove_all(base);
}

// The colour appears in one of the rows next to y in column x.
bool near_row(const Pixels& p, int x, double y, std::uint32_t colour) {
    for (int row = static_cast<int>(y) - 2; row <= static_cast<int>(y) + 2; ++row)
        if (row >= 0 && row < p.height && p.at(x, row) == colour) return true;
    return false;
}

class WindowGraphTest : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override {
        const Look& look = GetParam();
        common_options = CommonOptions{};
        common_options.live = true;
        const Theme* theme = look.theme != nullptr ? find_theme(look.theme) : nullptr;
        common_options.theme = theme;
        current_theme = theme;
        window_theme = theme;
        if (theme != nullptr) {
            unsetenv("QUARLE_ROUNDED");
            apply_rounded_style(theme);
        } else {
            setenv("QUARLE_ROUNDED", "off", 1);
        }
        display = open_window_in_process();
        ASSERT_NE(display, nullptr);
        ASSERT_NE(window_state.graph, nullptr) << "live mode has a graph";
    }
    void TearDown() override {
        if (display != nullptr) close_main_window();
        unsetenv("QUARLE_ROUNDED");
        common_options = CommonOptions{};
    }
    Display* display = nullptr;
};

TEST_P(WindowGraphTest, ReadsCorrectly) {
    const Look& look = GetParam();
    EXPECT_EQ(rounded_active(), look.theme != nullptr);
    Graph& graph = *window_state.graph;
    EXPECT_EQ(graph.x0, 20);
    EXPECT_EQ(graph.y0, 540);
    EXPECT_EQ(graph.x1, 740);
    EXPECT_EQ(graph.y1, 690);
    graph.history = known_history();
    graph.legend_note = "io pressure 12 %";
    repaint_all();
    settle_window(display);
    const Window w = window_state.main_window;
    const Pixels shot = grab_settled(display, w, 0, 0, 760, 700);
    ASSERT_EQ(shot.height, 700);
    save_picture(shot, look.name);

    const GraphLayout g = graph.layout(window_state.renderer->styles[0]);
    const PlotRect& plot = g.plot;
    const RateScale scale = choose_rate_scale(history_peak(graph.history));
    ASSERT_DOUBLE_EQ(scale.top(), 4 * kMiB);
    const std::uint32_t label = hex(look.label);

    // The scale in the report's units, each label beside its grid line.
    const char* rates[] = {"0.0 B/s", "1.0 MB/s", "2.0 MB/s", "3.0 MB/s", "4.0 MB/s"};
    for (int i = 0; i <= 4; ++i) {
        const int y = static_cast<int>(rate_to_y(plot, i * scale.step, scale));
        EXPECT_TRUE(area_shows_text_in(display, w, g.text_left, y - 8, g.rate_label_right + 1, y + 9, rates[i], label))
            << rates[i];
    }
    // The time axis and the legend.
    EXPECT_TRUE(area_shows_text_in(display, w, plot.left - 10, g.time_baseline - 11, plot.left + 50,
                                   g.time_baseline + 3, "-120 s", label));
    EXPECT_TRUE(area_shows_text_in(display, w, plot.right - 40, g.time_baseline - 12, g.text_right,
                                   g.time_baseline + 3, "now", label));
    EXPECT_TRUE(area_shows_text_in(display, w, plot.right - 40, g.legend_baseline - 12, g.legend_right + 1,
                                   g.legend_baseline + 3, "write", label));
    EXPECT_TRUE(area_shows_text_in(display, w, plot.right - 110, g.legend_baseline - 12, plot.right - 50,
                                   g.legend_baseline + 3, "read", label));
    // The application's figure ends a swatch and a gap left of "read".
    const Style& style = window_state.renderer->styles[0];
    const int read_left = g.legend_right - text_width(style.font, "write") - 28 - text_width(style.font, "read");
    const int note_right = read_left - 28;
    const int note_left = note_right - text_width(style.font, graph.legend_note);
    EXPECT_TRUE(area_shows_text_in(display, w, note_left - 3, g.legend_baseline - 12, note_right + 3,
                                   g.legend_baseline + 3, "io pressure 12 %", label));

    // Writes at the top for the last minute, on the floor before; reads a
    // quarter up all along.
    const int late = plot.right - 20;
    const int early = plot.left + 40;
    EXPECT_TRUE(near_row(shot, late, rate_to_y(plot, 4 * kMiB, scale), hex(look.write)));
    EXPECT_TRUE(near_row(shot, early, rate_to_y(plot, 0, scale), hex(look.write)));
    EXPECT_FALSE(near_row(shot, early, rate_to_y(plot, 4 * kMiB, scale), hex(look.write)));
    EXPECT_TRUE(near_row(shot, late, rate_to_y(plot, kMiB, scale), hex(look.read)));
    EXPECT_TRUE(near_row(shot, early, rate_to_y(plot, kMiB, scale), hex(look.read)));
    // The axes, and the face of the plot between the lines.
    EXPECT_EQ(shot.at(plot.left, plot.top + 5), hex(look.grid));
    EXPECT_EQ(shot.at(plot.right - 10, plot.bottom), hex(look.grid));
    const int gap = static_cast<int>(rate_to_y(plot, 2.5 * kMiB, scale));
    EXPECT_LE(distance(shot.at(plot.left + 100, gap), hex(look.face)), 24);

    // The status label above the band stays readable.
    EXPECT_TRUE(area_shows_text_in(display, w, 20, 520, 740, 540, "example disk I/O, postgres busiest",
                                   hex(look.status_fg)));
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowGraphTest,
                         ::testing::Values(Look{"core", nullptr, {255, 255, 255}, {30, 150, 30}, {240, 130, 0},
                                                {150, 150, 150}, {0, 0, 0}, {20, 20, 20}},
                                           themed("github-light"), themed("nord")),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
