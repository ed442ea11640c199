// Cost of rasterising the rounded shapes the window draws: a button, an
// entry and the text view, each with its shadow.
#include <benchmark/benchmark.h>

#include "toolkit/draw/rasterizer.h"

namespace {

ShapeKey widget_key(int width, int height, int radius, double shadow) {
    ShapeKey key;
    key.width = width;
    key.height = height;
    key.radius = radius;
    key.band = 1;
    key.shadow_dy = 6;
    key.shadow_blur = 16;
    key.shadow_alpha = shadow;
    key.top = RGB{73, 79, 94};
    key.bottom = RGB{56, 63, 78};
    key.edge = RGB{236, 239, 244};
    key.backdrop = RGB{46, 52, 64};
    return key;
}

// Arguments: width, height, radius; buttons weigh the shadow 1.0, boxes 0.5.
void raster_args(benchmark::internal::Benchmark* b) {
    b->Args({140, 34, 8, 100})->Args({595, 32, 16, 50})->Args({720, 322, 18, 50});
}

void BM_RasterArgb(benchmark::State& state) {
    const ShapeKey key = widget_key(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                    static_cast<int>(state.range(2)), 0.45 * state.range(3) / 100.0);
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
    const ShapeKey key = widget_key(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                    static_cast<int>(state.range(2)), 0.45 * state.range(3) / 100.0);
    for (auto _ : state) {
        ShapeImage image = raster_opaque(key);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_RasterOpaque)->Apply(raster_args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
