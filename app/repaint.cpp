// SPDX-License-Identifier: MIT
#include "app/repaint.h"

#include <algorithm>

#include "app/common_options.h"
#include "app/window_state.h"
#include "toolkit/draw/x_error_trap.h"

namespace {

// Draws the main window's widgets and keeps a pixmap copy of the result, so that an expose can be
// answered by copying pixels instead of drawing again. A repaint draws to the window first and
// then copies the window into the buffer; handle_expose() copies the other way, and returns false
// when the caller has to repaint. In mode kImmediate the buffer is neither filled nor used, in
// kDirty the exposed rectangle alone is copied back, and in other modes the whole frame is. The
// buffer's valid flag ties these paths together: a resize, another window or an incomplete copy
// clears it.
constexpr int kImmediate = 0;
constexpr int kDirty = 1;

// Shared by all functions here. valid says that the pixmap can stand in for the window's content;
// exposed is set by the first expose, and before that no snapshot is taken, since the server may
// discard what is drawn to a window not yet shown.
BackBuffer buffer;

// The strips of the two labels whose text changes, by their top row;
// labels paint no background of their own.
constexpr int kStripLeft = 20;
constexpr int kStripWidth = 720;
constexpr int kStripHeight = 22;
constexpr int kCommandStrip = 162;
// The strip covers rows 520 to 541, so the band that draw_widgets() draws last begins at row 540.
constexpr int kStatusStrip = 520;

// Where a frame goes: the window, whose areas the server clears to its
// background, or a pixmap, which has no background and is filled with the
// window's by hand (fill is then a GC in that colour).
struct FrameTarget {
    Drawable drawable = 0;
    GC fill = nullptr;
};

FrameTarget window_target() { return FrameTarget{window_state.main_window, nullptr}; }

void clear_strip(const FrameTarget& target, int y) {
    // XClearArea() works on windows only, so a pixmap needs the fill.
    if (target.fill == nullptr) {
        // False asks for no Expose events; with True each clearing would call for another repaint.
        XClearArea(window_state.display, target.drawable, kStripLeft, y, kStripWidth, kStripHeight, False);
    } else {
        XFillRectangle(window_state.display, target.drawable, target.fill, kStripLeft, y, kStripWidth, kStripHeight);
    }
}

// Every widget draws to its header's drawable.
void aim_widgets(Drawable drawable) {
    WindowState& s = window_state;
    WidgetHeader* const all[] = {s.top_label.get(),      s.interval_label.get(), s.caption_label.get(),
                                 s.top_entry.get(),      s.interval_entry.get(), s.sample_button.get(),
                                 s.selftest_button.get(), s.example_button.get(), s.command_label.get(),
                                 s.output_view.get(),    s.status_label.get(),   s.graph.get()};
    for (WidgetHeader* w : all) {
        // A missing widget is skipped here, but draw_widgets() tolerates only a missing graph.
        if (w != nullptr) w->drawable = drawable;
    }
}

// target serves only the clearing of the strips. The widgets draw to the drawable in their own
// headers, so those must already point at target.drawable; draw_frame_pixmap() sees to that with
// aim_widgets().
void draw_widgets(const FrameTarget& target) {
    WindowState& s = window_state;
    s.top_label->draw();
    s.interval_label->draw();
    s.caption_label->draw();
    s.top_entry->draw();
    s.interval_entry->draw();
    s.sample_button->draw();
    s.selftest_button->draw();
    s.example_button->draw();
    // Has to come before the label is drawn, or a shorter new text would leave the end of the old
    // one standing.
    clear_strip(target, kCommandStrip);
    s.command_label->draw();
    s.output_view->draw();
    clear_strip(target, kStatusStrip);
    s.status_label->draw();
    // The band starts two rows above the status strip's end, which hold no
    // ink of the label; drawn after it, the strip's clearing cannot cut it.
    if (s.graph) s.graph->draw();
}

// A pixmap of the window's size and depth; 0 when the server has none to
// give (a window too large for its memory).
Pixmap create_frame_pixmap(const XWindowAttributes& attrs) {
    // XCreatePixmap() returns an id at once, even if the server later refuses the request. The
    // refusal comes as an X error, which would end the program by default, so the trap's result
    // decides whether the id is usable.
    XErrorTrap trap;
    x_error_trap_begin(trap, window_state.display);
    const Pixmap pixmap = XCreatePixmap(window_state.display, window_state.main_window,
                                        static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                                        static_cast<unsigned>(attrs.depth));
    return x_error_trap_end(trap) ? 0 : pixmap;
}

// The pixmap must already have the size in buffer.width and buffer.height. valid is set although
// the copy is only queued; if the server reports missing areas later, note_graphics_expose()
// clears it again.
void copy_window_into_buffer() {
    Display* d = window_state.display;
    XCopyArea(d, window_state.main_window, buffer.pixmap, DefaultGC(d, DefaultScreen(d)), 0, 0,
              static_cast<unsigned>(buffer.width), static_cast<unsigned>(buffer.height), 0, 0);
    buffer.valid = true;
}

void take_snapshot() {
    Display* d = window_state.display;
    XWindowAttributes attrs{};
    if (!trapped_window_attributes(window_state.display, window_state.main_window, attrs)) return;
    // An unmapped window has no pixels to copy, and a pixmap of zero width or height is an X
    // error.
    if (attrs.map_state != IsViewable || attrs.width <= 0 || attrs.height <= 0) return;
    if (buffer.window != window_state.main_window) {
        buffer.valid = false;
        buffer.window = window_state.main_window;
    }
    // A pixmap cannot be resized, so a new size needs a new one; at an unchanged size the old one
    // is reused.
    if (buffer.pixmap == 0 || buffer.width != attrs.width || buffer.height != attrs.height) {
        if (buffer.pixmap != 0) XFreePixmap(d, buffer.pixmap);
        buffer.pixmap = XCreatePixmap(d, window_state.main_window, static_cast<unsigned>(attrs.width),
                                      static_cast<unsigned>(attrs.height),
                                      static_cast<unsigned>(attrs.depth));
        buffer.width = attrs.width;
        buffer.height = attrs.height;
        buffer.valid = false;
    }
    copy_window_into_buffer();
}

void copy_back(int x, int y, int width, int height) {
    Display* d = window_state.display;
    XCopyArea(d, buffer.pixmap, window_state.main_window, DefaultGC(d, DefaultScreen(d)), x, y,
              static_cast<unsigned>(width), static_cast<unsigned>(height), x, y);
}

}  // namespace

const BackBuffer& back_buffer() { return buffer; }

void repaint_all() {
    XClearWindow(window_state.display, window_state.main_window);
    draw_widgets(window_target());
    XFlush(window_state.display);
    // Comes after the drawing because the snapshot is copied from the window itself.
    if (process_render_mode() != kImmediate && buffer.exposed) take_snapshot();
}

void repaint_command_label() {
    WindowState& s = window_state;
    clear_strip(window_target(), kCommandStrip);
    s.command_label->draw();
    XFlush(s.display);
    // A stale buffer is not patched, since one fresh strip would not make the rest current; the
    // next repaint_all() that takes a snapshot replaces it whole.
    if (process_render_mode() == kImmediate || !buffer.exposed || !buffer.valid || buffer.window != s.main_window)
        return;
    Display* d = s.display;
    XCopyArea(d, s.main_window, buffer.pixmap, DefaultGC(d, DefaultScreen(d)), kStripLeft, kCommandStrip,
              kStripWidth, kStripHeight, kStripLeft, kCommandStrip);
}

// width and height are written only on success.
Pixmap draw_frame_pixmap(int& width, int& height) {
    Display* d = window_state.display;
    XWindowAttributes attrs{};
    if (!trapped_window_attributes(d, window_state.main_window, attrs) || attrs.width <= 0 || attrs.height <= 0)
        return 0;
    const Pixmap pixmap = create_frame_pixmap(attrs);
    if (pixmap == 0) return 0;
    XGCValues values{};
    values.foreground = window_state.background_pixel;
    GC fill = XCreateGC(d, pixmap, GCForeground, &values);
    // A new pixmap has undefined contents, so all of it is filled before anything is drawn.
    XFillRectangle(d, pixmap, fill, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height));
    aim_widgets(pixmap);
    draw_widgets(FrameTarget{pixmap, fill});
    // The caller frees the pixmap, so widgets left aimed at it would draw to a dead drawable at
    // the next repaint.
    aim_widgets(window_state.main_window);
    XFreeGC(d, fill);
    XFlush(d);
    width = attrs.width;
    height = attrs.height;
    return pixmap;
}

bool handle_expose(Window window, int x, int y, int width, int height) {
    // Set before any return, so that the repaint a caller does after false can take the first
    // snapshot.
    buffer.exposed = true;
    if (process_render_mode() == kImmediate || !buffer.valid || buffer.pixmap == 0 ||
        buffer.window != window) {
        return false;
    }
    XWindowAttributes attrs{};
    if (!trapped_window_attributes(window_state.display, window, attrs)) return false;
    if (attrs.width != buffer.width || attrs.height != buffer.height) {
        buffer.valid = false;
        return false;
    }
    // The rectangle is clipped to the buffer: x = -5 with width 20 gives columns 0 to 14. If
    // nothing is left, nothing is copied and the expose still counts as handled.
    if (process_render_mode() == kDirty && width > 0 && height > 0) {
        const int left = std::max(x, 0);
        const int top = std::max(y, 0);
        const int right = std::min(x + width, buffer.width);
        const int bottom = std::min(y + height, buffer.height);
        if (left < right && top < bottom) copy_back(left, top, right - left, bottom - top);
    } else {
        // Also taken in kDirty when the given width or height is not positive.
        copy_back(0, 0, buffer.width, buffer.height);
    }
    XFlush(window_state.display);
    return true;
}

void note_graphics_expose(Drawable drawable) {
    if (buffer.pixmap != 0 && drawable == buffer.pixmap) buffer.valid = false;
}

void release_back_buffer() {
    if (buffer.pixmap != 0 && window_state.display != nullptr) {
        XFreePixmap(window_state.display, buffer.pixmap);
    }
    // Resets exposed too, so a new snapshot waits for another expose.
    buffer = BackBuffer{};
}
