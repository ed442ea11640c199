// SPDX-License-Identifier: MIT
// The window's frame costs on a real X server: the first frame, a warm full
// repaint in the rounded look and in the core way, and an expose served
// from the back buffer.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/common_options.h"
#include "app/event_loop.h"
#include "app/main_window.h"
#include "app/repaint.h"
#include "app/themes.h"
#include "app/window_state.h"
#include "toolkit/draw/palette.h"
#include "toolkit/draw/rounded_style.h"

namespace {

Display* display = nullptr;

void settle() {
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        dispatch_event(event);
    }
}

// The rounded look needs a theme before the widgets take their colours.
bool open_once() {
    if (display != nullptr) return true;
    XInitThreads();
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Theme* nord = find_theme("nord");
    current_theme = nord;
    window_theme = nord;
    common_options.theme = nord;
    apply_rounded_style(nord);
    process_render_mode() = 2;
    return true;
}

void BM_FirstFrame(benchmark::State& state) {
    if (!open_once()) {
        state.SkipWithError("no display");
        return;
    }
    // Cold caches only exist once per process: one timed iteration.
    for (auto _ : state) {
        open_main_window(display);
        XSync(display, False);
    }
    settle();
}
BENCHMARK(BM_FirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void repaint_loop(benchmark::State& state, bool rounded) {
    if (window_state.display == nullptr) {
        state.SkipWithError("window not open");
        return;
    }
    if (rounded) {
        unsetenv("QUARLE_ROUNDED");
    } else {
        setenv("QUARLE_ROUNDED", "off", 1);
    }
    state.counters["rounded"] = rounded_active() ? 1 : 0;
    repaint_all();
    settle();
    for (auto _ : state) {
        repaint_all();
        XSync(display, False);
    }
    settle();
    unsetenv("QUARLE_ROUNDED");
}

void BM_RepaintRounded(benchmark::State& state) { repaint_loop(state, true); }
void BM_RepaintCore(benchmark::State& state) { repaint_loop(state, false); }
BENCHMARK(BM_RepaintRounded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintCore)->Unit(benchmark::kMillisecond);

void BM_ExposeFromBackBuffer(benchmark::State& state) {
    if (window_state.display == nullptr) {
        state.SkipWithError("window not open");
        return;
    }
    process_render_mode() = static_cast<int>(state.range(0));
    repaint_all();
    settle();
    if (!back_buffer().valid) {
        state.SkipWithError("no back buffer");
        return;
    }
    const Window w = window_state.main_window;
    for (auto _ : state) {
        // Retained copies the whole frame; dirty only a 200x100 area.
        benchmark::DoNotOptimize(handle_expose(w, 100, 200, 200, 100));
        XSync(display, False);
    }
    settle();
}
BENCHMARK(BM_ExposeFromBackBuffer)->Arg(2)->Arg(1)->ArgName("mode")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
