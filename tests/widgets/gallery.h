// SPDX-License-Identifier: MIT
#pragma once
// Every widget kind in each of its main states, drawn into one window, so a
// screenshot shows the whole toolkit at a glance.

#include <string>

#include "tests/widgets/x11_window.h"

// Draws the gallery into the window (760 x 560).
void draw_gallery(TestWindow& window);

// Snapshot of the gallery saved as PNG: into IOTALLY_SHOT_DIR when set,
// else into a fresh temporary directory that is removed again. Returns the
// PNG's width and height read back from its header, or 0 x 0.
struct SavedShot {
    int width = 0;
    int height = 0;
    std::string error;
};
SavedShot save_gallery(TestWindow& window, const std::string& name);
