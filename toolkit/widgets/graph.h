// SPDX-License-Identifier: MIT
#pragma once
// The throughput graph: two rate series (read and write) over a time span,
// on the face of a box like the text view's, with a time axis, a rate scale
// that follows the peak, grid lines and a legend. Takes no input.

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/widgets/graph_layout.h"
#include "toolkit/widgets/widget.h"

struct Graph : WidgetHeader {
    GraphHistory history;
    double line_width = 2.0;
    RGB face_color{255, 255, 255};
    RGB read_color{30, 150, 30};
    RGB write_color{240, 130, 0};
    RGB grid_color{150, 150, 150};
    RGB label_color{0, 0, 0};
    // The text of a rate in bytes per second on the scale.
    std::function<std::string(std::uint64_t)> rate_label;
    // A figure the application adds to the legend, left of its entries;
    // empty: none.
    std::string legend_note;

    // Header from widget_host, colours from the themes (face as the text
    // view's, read slot 11, write slot 16, grid slot 6, labels slot 1).
    Graph(int x0, int y0, int x1, int y1);

    // The widest rate label the scale can show is measured with this text.
    static constexpr const char* kWidestLabel = "1000.0 MB/s";

    // Where everything goes, for the style's font.
    GraphLayout layout(const Style& style) const;
    void draw();
};
