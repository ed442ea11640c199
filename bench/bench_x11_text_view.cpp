// SPDX-License-Identifier: MIT
// Layout and drawing of the text view: a 100-row report and one long line,
// the way the window shows command output.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "toolkit/draw/renderer_context.h"
#include "toolkit/draw/rounded_style.h"
#include "toolkit/draw/style.h"
#include "toolkit/widgets/text_view.h"

namespace {

struct BenchWindow {
    Display* display = nullptr;
    Window window = 0;
    RendererContext ctx;
};

// One window for the whole program, with the window's "default" style.
BenchWindow& bench_window() {
    static BenchWindow w = [] {
        BenchWindow b;
        b.display = XOpenDisplay(nullptr);
        if (b.display == nullptr) {
            return b;
        }
        const int screen = DefaultScreen(b.display);
        b.window =
            XCreateSimpleWindow(b.display, RootWindow(b.display, screen), 0, 0, 760, 560, 0,
                                BlackPixel(b.display, screen), WhitePixel(b.display, screen));
        XSelectInput(b.display, b.window, ExposureMask);
        XMapWindow(b.display, b.window);
        XEvent event;
        do {
            XNextEvent(b.display, &event);
        } while (event.type != Expose);
        b.ctx.display = b.display;
        b.ctx.window = b.window;
        b.ctx.screen = screen;
        b.ctx.gc = DefaultGC(b.display, screen);
        add_style(b.ctx, "default", RGB{225, 225, 225}, RGB{120, 120, 120}, RGB{60, 60, 60},
                  RGB{20, 20, 20}, 6, 1, "-misc-fixed-medium-r-normal--13-*");
        widget_host = WidgetHost{b.display, screen, b.window, b.ctx.gc, &b.ctx};
        return b;
    }();
    return w;
}

// A report of the given number of rows, about 80 bytes each.
std::string report(int rows) {
    std::string text = "  PID  COMMAND            READ/s     WRITE/s    TOTAL/s\n";
    char line[128];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line,
                      "%5d  worker-%-11d %8.1f KiB %8.1f KiB %8.1f KiB  ##########\n", 1000 + i, i,
                      12.5 * i, 3.25 * i, 15.75 * i);
        text += line;
    }
    return text;
}

// Words of 1 to 9 letters, so breaks fall at spaces; or one word.
std::string long_line(int bytes, bool words) {
    std::string text;
    int n = 0;
    while (static_cast<int>(text.size()) < bytes) {
        n = (n + 1) % 9;
        text += words && n == 0 ? ' ' : static_cast<char>('a' + static_cast<int>(text.size()) % 26);
    }
    return text;
}

TextView make_view(const std::string& text) {
    bench_window();
    TextView v;
    v.x0 = 20;
    v.y0 = 190;
    v.x1 = 740;
    v.y1 = 512;
    v.editable = false;
    v.set_text(text);
    v.focused = true;
    return v;
}

bool have_display(benchmark::State& state) {
    if (bench_window().display == nullptr) {
        state.SkipWithError("no display");
        return false;
    }
    return true;
}

// range(0) 1: the view remembers its last layout; 0: every layout is
// computed afresh, as after each change of the text.
void BM_LayoutReport(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    const TextView v = make_view(report(100));
    for (auto _ : state) {
        v.layout_memo.valid = state.range(0) != 0;
        benchmark::DoNotOptimize(v.layout());
    }
}

void BM_DrawReport(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    TextView v = make_view(report(100));
    for (auto _ : state) {
        v.draw();
        XSync(bench_window().display, False);
    }
}

// range(0) bytes; range(1) 1 with spaces, 0 one long word; range(2) as
// range(0) of BM_LayoutReport.
void BM_LayoutLongLine(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    const TextView v = make_view(long_line(static_cast<int>(state.range(0)), state.range(1) != 0));
    for (auto _ : state) {
        v.layout_memo.valid = state.range(2) != 0;
        benchmark::DoNotOptimize(v.layout());
    }
}

void BM_DrawLongLine(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    TextView v = make_view(long_line(10000, true));
    v.cursor = 9000;
    v.scroll_to_cursor();
    for (auto _ : state) {
        v.draw();
        XSync(bench_window().display, False);
    }
}

// Last, since the rounded look cannot be switched off again.
void BM_DrawReportRounded(benchmark::State& state) {
    if (!have_display(state)) {
        return;
    }
    static const Theme theme{
        "bench", "Bench", "", 1, {{46, 52, 64}, {216, 222, 233}, {59, 66, 82}}};
    apply_rounded_style(&theme);
    TextView v = make_view(report(100));
    for (auto _ : state) {
        v.draw();
        XSync(bench_window().display, False);
    }
}

}  // namespace

BENCHMARK(BM_LayoutReport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawReport)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutLongLine)
    ->ArgsProduct({{2500, 5000, 10000, 20000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawLongLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawReportRounded)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
