// SPDX-License-Identifier: MIT
// A warm repaint of soft boxes: the raster comes from the shape cache, so
// each draw is a read-back, a client-side blend and a put. Real time counts
// the server's work; CPU time is this process only.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include "app/themes.h"
#include "tests/draw/nord_look.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/shapes.h"

namespace {

struct Scene {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
};

Scene& scene() {
    static Scene s = [] {
        Scene out;
        out.display = XOpenDisplay(nullptr);
        if (out.display == nullptr) {
            return out;
        }
        apply_rounded_style(find_theme("nord"));
        const int screen = DefaultScreen(out.display);
        out.window = XCreateSimpleWindow(out.display, RootWindow(out.display, screen), 0, 0, 760, 560,
                                         0, 0, 0x2e3440);
        XSelectInput(out.display, out.window, StructureNotifyMask);
        XMapWindow(out.display, out.window);
        XEvent event;
        do {
            XNextEvent(out.display, &event);
        } while (event.type != MapNotify);
        out.gc = DefaultGC(out.display, screen);
        return out;
    }();
    return s;
}

// Arguments: x0, y0, width, height, radius, shadow weight in percent.
void BM_SoftBoxWarm(benchmark::State& state) {
    Scene& s = scene();
    if (s.display == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    const int x0 = static_cast<int>(state.range(0));
    const int y0 = static_cast<int>(state.range(1));
    const int x1 = x0 + static_cast<int>(state.range(2));
    const int y1 = y0 + static_cast<int>(state.range(3));
    const int radius = static_cast<int>(state.range(4));
    const double weight = state.range(5) / 100.0;
    auto draw = [&] {
        draw_soft_box(s.display, s.window, s.gc, x0, y0, x1, y1, radius, kNordTop, kNordBottom,
                      kNordBorder, weight, nullptr);
    };
    draw();
    const std::size_t rasters = shape_raster_count();
    for (auto _ : state) {
        draw();
        XSync(s.display, False);  // the put is only done once the server says so
    }
    if (shape_raster_count() != rasters) {
        state.SkipWithError("the shape cache missed");
    }
}
BENCHMARK(BM_SoftBoxWarm)
    ->Args({30, 480, 140, 34, 8, 100})
    ->Args({100, 40, 595, 32, 16, 50})
    ->Args({20, 120, 720, 322, 18, 50})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
