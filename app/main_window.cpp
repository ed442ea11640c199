// SPDX-License-Identifier: MIT
#include "app/main_window.h"

#include <X11/Xutil.h>

#include <cstring>

#include "app/common_options.h"
#include "app/event_loop.h"
#include "app/monitor.h"
#include "app/repaint.h"
#include "app/window_runner.h"
#include "app/window_sampling.h"
#include "app/window_state.h"
#include "sampler/report.h"
#include "toolkit/draw/color_cache.h"
#include "toolkit/draw/palette.h"
#include "toolkit/draw/style.h"

// Builds the window on an open X connection, runs the event loop and tears everything down again.
// Opening goes from the X window to the renderer, the widgets and their callbacks, then shows
// example data, starts sampling and paints. The steps share window_state, which owns the widgets
// and the renderer. Closing stops sampling and lets the monitor go first, since a capture has to
// finish or be refused while the connection is still open.
WindowState window_state;

namespace {

constexpr const char* kTitle = "iotally - util_panekit";

// Desktops match launchers by WM_CLASS and show the UTF-8 title when the
// window manager reads _NET_WM_NAME instead of WM_NAME.
void name_window(Display* display, Window window) {
    XStoreName(display, window, kTitle);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    // Format 8 makes the length a count of bytes, so strlen fits and the terminating zero stays
    // out of the property.
    XChangeProperty(display, window, net_name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kTitle),
                    static_cast<int>(std::strlen(kTitle)));
    // XClassHint takes non-const char pointers, hence a local array instead of a literal. Xlib
    // copies the text into the property, so the array may go out of scope afterwards.
    char app_name[] = "iotally";
    XClassHint hint{app_name, app_name};
    XSetClassHint(display, window, &hint);
}
constexpr const char* kFont = "-misc-fixed-medium-r-normal--13-*";
// Key and button press and release, pointer motion, exposure, structure.
constexpr long kInputMask = 163917;

// Falls back to the screen's white when there is no theme or the colormap has no room for the
// colour, so the caller gets a usable pixel either way.
unsigned long background_pixel(Display* display, int screen) {
    if (window_theme == nullptr) return WhitePixel(display, screen);
    const RGB c = theme_slot(*window_theme, 0);
    XColor colour{};
    // X colour channels are 16 bits wide. Multiplying by 257 maps the 8-bit range exactly onto
    // them: 0 stays 0 and 255 becomes 65535.
    colour.red = static_cast<unsigned short>(c.r * 257);
    colour.green = static_cast<unsigned short>(c.g * 257);
    colour.blue = static_cast<unsigned short>(c.b * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, DefaultColormap(display, screen), &colour) == 0) {
        return WhitePixel(display, screen);
    }
    return colour.pixel;
}

void register_styles(RendererContext& ctx) {
    add_style(ctx, "default", theme_color(2, {225, 225, 225}), theme_color(5, {120, 120, 120}),
              theme_color(1, {60, 60, 60}), theme_color(1, {20, 20, 20}), 6, 1, kFont);
    add_style(ctx, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1, kFont);
    // The active style is stored as an index, so it is looked up by name and does not depend on
    // the order of the add_style calls.
    for (std::size_t i = 0; i < ctx.styles.size(); ++i) {
        if (ctx.styles[i].name == "default") {
            ctx.active_style = static_cast<int>(i);
            break;
        }
    }
}

// The context lives on the heap, owned by window_state, because widget_host keeps a plain pointer
// to it. The GC is the screen's default one, shared and not created here, so it must not be freed.
void create_renderer(Display* display, int screen, Window window) {
    WindowState& s = window_state;
    s.renderer = std::make_unique<RendererContext>();
    RendererContext& ctx = *s.renderer;
    ctx.display = display;
    ctx.window = window;
    ctx.screen = screen;
    ctx.gc = DefaultGC(display, screen);
    register_styles(ctx);
    widget_host = WidgetHost{display, screen, window, ctx.gc, &ctx};
}

void create_output_view() {
    auto view = std::make_unique<TextView>();
    view->x0 = 20;
    view->y0 = 190;
    view->x1 = 740;
    view->y1 = 512;
    view->class_name = "GtkTextView";
    view->editable = false;
    view->bg_color = theme_color(2, {255, 255, 255});
    view->disabled_bg_color = theme_color(2, {235, 235, 235});
    view->focus_color = theme_color(3, {60, 120, 200});
    view->disabled_text_color = theme_color(6, {140, 140, 140});
    view->cursor_color = theme_color(1, {20, 20, 20});
    window_state.output_view = std::move(view);
}

// The band from 540 to 690 fits the 700 pixel default height of live mode; the ordinary 560 would
// cut it off.
void create_graph() {
    auto graph = std::make_unique<Graph>(20, 540, 740, 690);
    graph->rate_label = [](std::uint64_t bytes_per_second) { return format_rate(bytes_per_second); };
    window_state.graph = std::move(graph);
}

void create_widgets() {
    WindowState& s = window_state;
    s.top_label = std::make_unique<Label>("Top (-n):", 17, 115);
    s.interval_label = std::make_unique<Label>("Interval (s):", 55, 115);
    s.caption_label =
        std::make_unique<Label>("Ranked by read+write bytes/s over the sample; only nonzero rows show.", 93, 720);
    s.top_entry = std::make_unique<Entry>("show top N, 1 to 100 (empty = 10)", 12);
    s.interval_entry = std::make_unique<Entry>("sampling interval, 0.2 to 10s (empty = 1)", 50);
    s.sample_button = std::make_unique<Button>("Sample", 20, 140);
    s.selftest_button = std::make_unique<Button>("Run selftest", 170, 140);
    s.example_button = std::make_unique<Button>("Show example data", 320, 190);
    s.command_label = std::make_unique<Label>("", 162, 720);
    create_output_view();
    s.status_label = std::make_unique<Label>("", 520, 720);
    // Without live mode window_state.graph stays null.
    if (common_options.live) create_graph();
}

// Run this after create_widgets, since it dereferences the widget pointers. The sample button and
// both entries share one action.
void bind_actions() {
    WindowState& s = window_state;
    auto sample = [] {
        sample_action();
        repaint_all();
    };
    s.sample_button->on_activate = sample;
    s.top_entry->on_activate = sample;
    s.interval_entry->on_activate = sample;
    s.selftest_button->on_activate = [] {
        selftest_action();
        repaint_all();
    };
    s.example_button->on_activate = [] {
        show_example_data(window_state.action_targets(), "mock data");
        repaint_all();
    };
    s.top_entry->on_change = entries_changed;
    s.interval_entry->on_change = entries_changed;
}

}  // namespace

WindowGeometry main_window_geometry(int screen_width, int screen_height) {
    // The window has a border one pixel wide on each side, outside its width and height: a 1920 by
    // 1080 screen gives 1918 by 1078.
    if (common_options.fullscreen) return WindowGeometry{0, 0, screen_width - 2, screen_height - 2};
    // Zero means no size was given, and each dimension falls back on its own: width 900 without a
    // height gives 900 by 700 in live mode.
    const int width = common_options.width != 0 ? common_options.width : 760;
    // Live mode adds the graph's band below the status label.
    const int height = common_options.height != 0 ? common_options.height : common_options.live ? 700 : 560;
    return WindowGeometry{20, 20, width, height};
}

void open_main_window(Display* display) {
    WindowState& s = window_state;
    const int screen = DefaultScreen(display);
    s.display = display;
    const unsigned long background = background_pixel(display, screen);
    s.background_pixel = background;
    const WindowGeometry g = main_window_geometry(DisplayWidth(display, screen), DisplayHeight(display, screen));
    s.main_window = XCreateSimpleWindow(display, RootWindow(display, screen), g.x, g.y,
                                        static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), 1,
                                        BlackPixel(display, screen), background);
    // start_monitor exits with status 2 when the log is refused, so it runs before mapping and no
    // window flashes up first.
    if (!common_options.logging_path.empty() || !common_options.screenshot_path.empty()) {
        start_monitor();
    }
    name_window(display, s.main_window);
    // Events are selected before the window is mapped, or the first Expose could be missed.
    XSelectInput(display, s.main_window, kInputMask);
    s.delete_window_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With this protocol set, the window manager sends a ClientMessage on close instead of cutting
    // the connection.
    XSetWMProtocols(display, s.main_window, &s.delete_window_atom, 1);
    XMapWindow(display, s.main_window);
    create_renderer(display, screen, s.main_window);
    create_widgets();
    bind_actions();
    show_example_data(s.action_targets(), "mock data (launch)");
    start_window_sampling(make_window_runner(), common_options.live);
    repaint_all();
}

void close_main_window() {
    WindowState& s = window_state;
    // A sample still running is let go: closing does not wait for it.
    stop_window_sampling();
    // No capture may start on the connection from here on.
    monitor_release_display();
    release_back_buffer();
    XCloseDisplay(s.display);
    s.display = nullptr;
    if (s.renderer) s.renderer->styles.clear();
    // Drops the copies of the closed display and the pointer to the renderer context.
    widget_host = WidgetHost{};
}

// May not return: with a screenshot requested, or on SIGINT or SIGTERM while the monitor runs, the
// monitor thread ends the whole process itself.
int run_main_window(Display* display) {
    open_main_window(display);
    run_event_loop();
    close_main_window();
    return 0;
}
