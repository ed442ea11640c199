// SPDX-License-Identifier: MIT
#pragma once
// The process-wide values of the main window, set up once by the window and
// read by the repaint, the event loop and the actions. Main thread only.

#include <X11/Xlib.h>

#include <memory>

#include "app/window_actions.h"
#include "toolkit/draw/renderer_context.h"
#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/graph.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

struct WindowState {
    Display* display = nullptr;
    Window main_window = 0;
    // What the server paints where the window is cleared; a frame drawn
    // into a pixmap is filled with it by hand.
    unsigned long background_pixel = 0;
    // Lives as long as the event loop; the widgets point at it.
    std::unique_ptr<RendererContext> renderer;
    std::unique_ptr<Label> top_label;
    std::unique_ptr<Label> interval_label;
    std::unique_ptr<Label> caption_label;
    std::unique_ptr<Entry> top_entry;
    std::unique_ptr<Entry> interval_entry;
    std::unique_ptr<Button> sample_button;
    std::unique_ptr<Button> selftest_button;
    std::unique_ptr<Button> example_button;
    std::unique_ptr<Label> command_label;
    std::unique_ptr<TextView> output_view;
    std::unique_ptr<Label> status_label;
    // Only in live mode: the throughput graph below the status label.
    std::unique_ptr<Graph> graph;

    // Changed only by mouse presses in an entry's row; the one entry whose
    // focused mark is set (the event loop keeps it so).
    Entry* focused_entry = nullptr;
    Atom delete_window_atom = 0;

    ActionTargets action_targets() const {
        return ActionTargets{top_entry.get(), interval_entry.get(), output_view.get(),
                             command_label.get(), status_label.get()};
    }
};

extern WindowState window_state;
