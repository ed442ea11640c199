// SPDX-License-Identifier: MIT
#include "tests/widgets/gallery.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "toolkit/widgets/button.h"
#include "toolkit/widgets/entry.h"
#include "toolkit/widgets/label.h"
#include "toolkit/widgets/text_view.h"

namespace {

// Draws a fixed set of buttons, labels, entries and text views in their various states, and saves
// a window's picture as a PNG. Each widget lives only as long as it takes to place and draw it.
// save_gallery does not draw: it takes a snapshot of what the window holds, so draw_gallery has to
// run before it. It also reads the size back from the written file.
void draw_buttons() {
    const char* names[] = {"Normal", "Pressed", "Disabled", "Focused", "Outlined"};
    for (int i = 0; i < 5; ++i) {
        Button b(names[i], 20 + i * 145, 135);
        b.y0 = 10;
        b.y1 = 44;
        b.pressed = i == 1;
        b.enabled = i != 2;
        b.focused = i == 3;
        b.outlined = i == 4;
        b.draw();
    }
}

void draw_entries() {
    Entry hint("hint shown while empty", 54);
    hint.draw();
    Entry focused("", 92);
    focused.set_text("focused, text selected");
    focused.focused = true;
    // Set after set_text, which moves the anchor to the end. "focused, " is 9 bytes long, so the
    // selection is "text selected".
    focused.anchor = 9;
    focused.draw();
    Entry masked("", 130);
    masked.set_text("secret");
    masked.masked = true;
    masked.focused = true;
    masked.draw();
    Entry disabled("", 168);
    disabled.set_text("disabled entry");
    disabled.enabled = false;
    disabled.draw();
    Entry scrolled("", 206);
    scrolled.focused = true;
    scrolled.set_text("a long text that scrolls: " + std::string(80, '#') + " end");
    scrolled.draw();
}

void draw_labels() {
    const char* captions[] = {"&Plain caption", "Disabled caption", "Selected caption"};
    for (int i = 0; i < 3; ++i) {
        // The tops at 58, 96 and 134 sit 4 pixels below those of the entries at 54, 92 and 130, so
        // captions and entries line up.
        Label l(captions[i], 58 + i * 38, 115);
        l.x0 = 10;
        l.x1 = 140;
        l.enabled = i != 1;
        l.selectable = i == 2;
        // All three labels get the range, but only the last is selectable; its 8 bytes are the
        // word "Selected".
        l.sel_start = 0;
        l.sel_end = 8;
        l.draw();
    }
    Label right("right aligned", 250, 300);
    right.xalign = 1.0;
    right.draw();
    Label wrapped("a wrapped caption that breaks at spaces into lines", 250, 400);
    wrapped.x0 = 340;
    wrapped.x1 = 600;
    wrapped.y1 = wrapped.y0 + 34;
    wrapped.wrap = true;
    wrapped.xalign = 0.5;
    wrapped.draw();
}

void draw_views() {
    TextView focused;
    focused.x0 = 20;
    focused.y0 = 290;
    focused.x1 = 375;
    focused.y1 = 540;
    focused.set_text(
        "Focused view, wrapping long lines at spaces and inside words: "
        "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz\n\nline three\nline four");
    focused.focused = true;
    // The text before the alphabet is 62 bytes long, so the cursor stands 8 letters into the long
    // word, before its first "i".
    focused.cursor = 70;
    focused.draw();
    TextView disabled;
    disabled.x0 = 385;
    disabled.y0 = 290;
    disabled.x1 = 740;
    disabled.y1 = 540;
    disabled.set_text("Disabled view\nsecond line");
    disabled.enabled = false;
    disabled.draw();
}

// Width and height from the IHDR chunk that follows the 8-byte signature.
bool png_size(const std::string& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    // 24 bytes cover the signature, the chunk's length and type, and the two 4-byte sizes. A
    // shorter file fails here and leaves width and height untouched.
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) {
        return false;
    }
    if (head[0] != 0x89 || head[1] != 'P' || head[12] != 'I' || head[15] != 'R') {
        return false;
    }
    // PNG stores numbers with the high byte first: 0, 0, 2, 248 is 2 * 256 + 248 = 760.
    width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
    return true;
}

}  // namespace

void draw_gallery(TestWindow& window) {
    window.clear();
    draw_buttons();
    draw_labels();
    draw_entries();
    draw_views();
}

SavedShot save_gallery(TestWindow& window, const std::string& name) {
    SavedShot shot;
    const char* keep = std::getenv("IOTALLY_SHOT_DIR");
    std::string dir;
    // An empty variable counts as unset, here and in the cleanup below.
    if (keep != nullptr && *keep != '\0') {
        dir = keep;
    } else {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "iotally-widgets.XXXXXX").string();
        // mkdtemp writes the final name over the X's in pattern itself, which is why pattern is
        // then used as the directory.
        if (mkdtemp(pattern.data()) == nullptr) {
            shot.error = "mkdtemp failed";
            return shot;
        }
        dir = pattern;
    }
    const std::string path = dir + "/" + name + ".png";
    // The size is read only after a successful save, so "not a PNG" cannot replace the error of a
    // failed one.
    if (window.snapshot().save_png(path, shot.error) && !png_size(path, shot.width, shot.height)) {
        shot.error = "not a PNG: " + path;
    }
    // The temporary directory goes even after a failure; a directory named by the variable stays
    // with its picture.
    if (keep == nullptr || *keep == '\0') {
        std::filesystem::remove_all(dir);
    }
    return shot;
}
