// SPDX-License-Identifier: MIT
// Cost of rasterising the rounded shapes the window draws: a button, an
// entry and the text view, each with its shadow.
#include <benchmark/benchmark.h>

#include "tests/draw/nord_look.h"
#include "toolkit/draw/rasterizer.h"

namespace {

// Arguments: width, height, radius; buttons weigh the shadow 1.0, boxes 0.5.
void raster_args(benchmark::internal::Benchmark* b) {
    b->Args({140, 34, 8, 100})->Args({595, 32, 16, 50})->Args({720, 322, 18, 50});
}

// The nord key of those arguments, with the dark theme's shadow 0.45.
ShapeKey args_key(const benchmark::State& state) {
    auto arg = [&state](int i) { return static_cast<int>(state.range(i)); };
    return nord_key(arg(0), arg(1), arg(2), 0.45 * state.range(3) / 100.0);
}

void BM_RasterArgb(benchmark::State& state) {
    const ShapeKey key = args_key(state);
    std::size_t pixels = 0;
    for (auto _ : state) {
        ShapeImage image = raster_argb(key);
        pixels = image.pixels.size();
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.counters["pixels"] = static_cast<double>(pixels);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}
BENCHMARK(BM_RasterArgb)->Apply(raster_args)->Unit(benchmark::kMicrosecond);

// The fallback image is computed at every use, never cached.
void BM_RasterOpaque(benchmark::State& state) {
    const ShapeKey key = args_key(state);
    for (auto _ : state) {
        ShapeImage image = raster_opaque(key);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_RasterOpaque)->Apply(raster_args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
