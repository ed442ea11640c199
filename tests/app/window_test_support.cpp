// SPDX-License-Identifier: MIT
#include "tests/app/window_test_support.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

namespace {

// Drives the built program from outside and judges it by its pixels. A run is started and its
// window looked up by title; input goes through xdotool or client messages, and results are read
// back with XGetImage. Text is recognised by drawing the expected string with this font and
// sliding its mask over the grabbed area, so the pattern must name the font the window uses. The
// program reacts in its own time, so a shared polling loop repeats checks. A TestDisplay must
// exist first: its constructor installs the error handler that lets queries on vanished windows
// fail quietly.
constexpr const char* kFontPattern = "-misc-fixed-medium-r-normal--13-*";

// Requests on windows that vanish (a child that just exited) must not end
// the test through Xlib's default handler.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Ink of an area: true where a pixel differs from the most common one.
struct InkMask {
    int width = 0;
    int height = 0;
    std::vector<bool> ink;
    // Cells are stored row by row and the index is not checked, so callers keep x and y inside the
    // mask.
    bool at(int x, int y) const { return ink[static_cast<std::size_t>(y) * width + x]; }
};

InkMask ink_of(const Pixels& p) {
    std::map<std::uint32_t, int> counts;
    for (std::uint32_t v : p.rgb) ++counts[v];
    std::uint32_t background = 0;
    int best = -1;
    for (const auto& [value, count] : counts) {
        // The strict comparison settles a tie for the smaller colour value, because the map is
        // walked in ascending order.
        if (count > best) {
            best = count;
            background = value;
        }
    }
    InkMask m{p.width, p.height, {}};
    m.ink.reserve(p.rgb.size());
    for (std::uint32_t v : p.rgb) m.ink.push_back(v != background);
    return m;
}

// The text drawn by the test with the window's font, as a mask.
InkMask render_text(Display* display, const std::string& text) {
    XFontStruct* font = XLoadQueryFont(display, kFontPattern);
    if (font == nullptr) throw std::runtime_error("test font missing");
    // An empty text has width 0, which X refuses for a pixmap, hence the minimum of 1.
    const int width = std::max(1, XTextWidth(font, text.c_str(), static_cast<int>(text.size())));
    const int height = font->ascent + font->descent;
    const Window root = DefaultRootWindow(display);
    const int depth = DefaultDepth(display, DefaultScreen(display));
    Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    // A new pixmap's contents are undefined, so it is painted black before the white text goes on;
    // otherwise leftovers would count as ink.
    XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetForeground(display, gc, WhitePixel(display, DefaultScreen(display)));
    XSetFont(display, gc, font->fid);
    // The y argument is the baseline, so drawing at the ascent puts the top of the font's box on
    // row 0.
    XDrawString(display, pixmap, gc, 0, font->ascent, text.c_str(), static_cast<int>(text.size()));
    XImage* image = XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    InkMask m{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) m.ink.push_back(XGetPixel(image, x, y) != BlackPixel(display, 0));
    XDestroyImage(image);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XFreeFont(display, font);
    return m;
}

bool matches_at(const InkMask& area, const InkMask& text, int dx, int dy, bool prefix_only) {
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            // The offset places the text's box in the area: with dx 4 and a text 18 wide, columns
            // 4 to 21 are compared cell by cell. Ink in column 3 always fails the match, while ink
            // from column 22 on is accepted with prefix_only, on whatever row it lies.
            const bool inside = x >= dx && x < dx + text.width && y >= dy && y < dy + text.height;
            if (inside) {
                if (area.at(x, y) != text.at(x - dx, y - dy)) return false;
            } else if (area.at(x, y) && !(prefix_only && x >= dx + text.width)) {
                return false;
            }
        }
    }
    return true;
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_tool(argv);
    // Throwing ends the test here, so later checks do not run against input that was never
    // delivered.
    if (r.exit_code != 0) throw std::runtime_error("xdotool failed: " + r.err);
}

}  // namespace

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) the first pass ends at 8 and the second starts at 9 and
    // ends at 13; start then becomes 14 and the loop stops. The last directory needs no colon
    // after it.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

ProcessResult run_tool(const std::vector<std::string>& argv) {
    std::vector<std::string> full = argv;
    // Only the first element is replaced by its absolute path, so argv must hold at least the
    // program's name.
    full[0] = find_program(argv[0]);
    if (full[0].empty()) throw std::runtime_error(argv[0] + " not found on PATH");
    return run_process(full);
}

bool wait_until(const std::function<bool()>& done, double timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    // The predicate runs before the clock is read, so it gets one try even with a timeout of 0,
    // and another after the last sleep. A slow predicate can overrun the timeout, since it is not
    // interrupted.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

TestDisplay::TestDisplay() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("cannot open the test display");
    // The handler is process-wide in Xlib, so it covers connections opened elsewhere in the test
    // too.
    XSetErrorHandler(ignore_x_errors);
}

TestDisplay::~TestDisplay() {
    if (display != nullptr) XCloseDisplay(display);
}

std::string window_title(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) title = name;
    // Xlib allocates the name, so it is copied into the string and then released; a window without
    // a name gives an empty title.
    if (name != nullptr) XFree(name);
    return title;
}

bool window_exists(Display* display, Window window) {
    XWindowAttributes attrs{};
    // For an id that is gone the server answers with an error, which the installed handler
    // swallows, and the call returns 0.
    return XGetWindowAttributes(display, window, &attrs) != 0;
}

Window find_top_level(Display* display, const std::string& title, double timeout_seconds,
                      const std::vector<Window>& exclude) {
    Window found = 0;
    wait_until(
        [&] {
            Window root_return = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            // Only direct children of the root are looked at, and the list is fetched anew on each
            // poll because windows come and go.
            if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0)
                return false;
            for (unsigned int i = 0; i < count && found == 0; ++i) {
                const Window w = children[i];
                if (std::find(exclude.begin(), exclude.end(), w) != exclude.end()) continue;
                XWindowAttributes attrs{};
                // A window may vanish between the tree query and this one; it is then skipped like
                // an unmapped one.
                if (XGetWindowAttributes(display, w, &attrs) == 0 || attrs.map_state != IsViewable) continue;
                if (window_title(display, w) == title) found = w;
            }
            if (children != nullptr) XFree(children);
            return found != 0;
        },
        timeout_seconds);
    return found;
}

bool window_box(Display* display, Window window, Box& box) {
    XWindowAttributes attrs{};
    // X reports the position relative to the parent, which is the root for windows from
    // find_top_level. On failure box keeps its old values.
    if (XGetWindowAttributes(display, window, &attrs) == 0) return false;
    box = Box{attrs.x, attrs.y, attrs.width, attrs.height};
    return true;
}

void send_protocol_message(Display* display, Window window, const std::string& atom_name) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, atom_name.c_str(), False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // The sync makes sure the server has the message before returning; it does not wait for the
    // program to act on it.
    XSync(display, False);
}

Pixels grab(Display* display, Window window, int x, int y, int width, int height) {
    Pixels p{width, height, {}};
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // XGetImage fails for an unmapped window or an area reaching outside it. The empty result has
    // width and height 0, so callers test rgb before using at().
    if (image == nullptr) return Pixels{};
    p.rgb.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            p.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, col, row) & 0xFFFFFFu));
    XDestroyImage(image);
    return p;
}

Pixels grab_settled(Display* display, Window window, int x, int y, int width, int height) {
    Pixels last = grab(display, window, x, y, width, height);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Pixels next = grab(display, window, x, y, width, height);
        // Two failed grabs would also compare equal, so empty ones never count as settled. After
        // 40 rounds, at least 4 seconds, the last read is returned even if the area still changes.
        if (next == last && !next.rgb.empty()) return next;
        last = std::move(next);
    }
    return last;
}

bool area_shows_text(Display* display, Window window, int x0, int y0, int x1, int y1, const std::string& text,
                     bool prefix_only) {
    const Pixels pixels = grab(display, window, x0, y0, x1 - x0, y1 - y0);
    if (pixels.rgb.empty()) return false;
    const InkMask area = ink_of(pixels);
    const InkMask expected = render_text(display, text);
    // Tries each offset where the text fits whole: an area 20 rows high and a text of 13 rows give
    // dy 0 to 7. A text larger than the area leaves the loops empty and yields false.
    for (int dy = 0; dy + expected.height <= area.height; ++dy)
        for (int dx = 0; dx + expected.width <= area.width; ++dx)
            if (matches_at(area, expected, dx, dy, prefix_only)) return true;
    return false;
}

bool area_shows_text_in(Display* display, Window window, int x0, int y0, int x1, int y1, const std::string& text,
                        std::uint32_t colour, bool prefix_only) {
    const Pixels pixels = grab(display, window, x0, y0, x1 - x0, y1 - y0);
    if (pixels.rgb.empty()) return false;
    InkMask area{pixels.width, pixels.height, {}};
    for (std::uint32_t v : pixels.rgb) area.ink.push_back(v == colour);
    const InkMask expected = render_text(display, text);
    for (int dy = 0; dy + expected.height <= area.height; ++dy)
        for (int dx = 0; dx + expected.width <= area.width; ++dx)
            if (matches_at(area, expected, dx, dy, prefix_only)) return true;
    return false;
}

bool wait_for_text(Display* display, Window window, int x0, int y0, int x1, int y1, const std::string& text,
                   double timeout_seconds, bool prefix_only) {
    return wait_until([&] { return area_shows_text(display, window, x0, y0, x1, y1, text, prefix_only); },
                      timeout_seconds);
}

WindowRun::WindowRun(Display* display, const std::vector<std::string>& args)
    : process(start_process(iotally_argv(args))), window(find_top_level(display, kWindowTitle, 15.0)) {}

WindowRun::~WindowRun() {
    // No close request is sent here, so a run that still has its pid gets only a tenth of a second
    // instead of the 20 that close() allows.
    if (process.pid > 0) wait_process(process, 0.1);
}

ProcessResult WindowRun::close(Display* display) {
    send_protocol_message(display, window, "WM_DELETE_WINDOW");
    return wait_process(process, 20.0);
}

Window find_and_place(Display* display, std::vector<Window>& seen) {
    const Window w = find_top_level(display, kWindowTitle, 15.0, seen);
    if (w == 0) return 0;
    // The slot is the number of windows seen before this one, five to a row: slot 7 goes to x 20 +
    // 2 * 360 = 740 and y 20 + 1 * 260 = 280.
    const std::size_t slot = seen.size();
    seen.push_back(w);
    const int x = 20 + static_cast<int>(slot % 5) * 360;
    const int y = 20 + static_cast<int>(slot / 5) * 260;
    run_tool({"xdotool", "windowmove", std::to_string(w), std::to_string(x), std::to_string(y)});
    return w;
}

MapWatcher::MapWatcher() {
    XSelectInput(x.display, DefaultRootWindow(x.display), SubstructureNotifyMask);
    // Without this sync the selection could still sit in the output buffer, and windows mapped
    // right after construction would go uncounted.
    XSync(x.display, False);
}

int MapWatcher::maps() {
    XSync(x.display, False);
    int count = 0;
    // Events are taken off the queue, so each call counts the maps since the previous one.
    // XPending keeps XNextEvent from blocking; other events are dropped uncounted.
    while (XPending(x.display) > 0) {
        XEvent e;
        XNextEvent(x.display, &e);
        count += e.type == MapNotify;
    }
    return count;
}

void click_at(Window window, int x, int y) {
    // Both actions go into one xdotool call, so the click follows the move directly.
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
             "click", "1"});
}

// Keys are named by keysym, such as BackSpace. Neither this nor type_text names a window: the
// input goes to whatever has the focus, so tests click an entry first.
void press_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key", "--delay", "20"};
    args.insert(args.end(), keys.begin(), keys.end());
    xdotool(args);
}

void type_text(const std::string& text) { xdotool({"type", "--delay", "20", text}); }
