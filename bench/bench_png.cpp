// PNG codec throughput: encoding in both modes and decoding, on photo-like
// RGBA images of a typical output size and of a 24-megapixel camera.

#include "photo_like.h"

#include "xo/fpng.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
using bench_images::photo_like;

// Each size's pixels are made once and kept; an empty vector means not yet made, and std::map
// nodes never move, so the returned reference stays valid as other sizes are added.
const bytes& image(unsigned width, unsigned height)
{
    static std::map<std::pair<unsigned, unsigned>, bytes> cache;
    bytes& pixels = cache[{width, height}];
    if (pixels.empty())
        pixels = photo_like(width, height);
    return pixels;
}

void BM_encode(benchmark::State& state, unsigned flags)
{
    const unsigned width = unsigned(state.range(0));
    const unsigned height = unsigned(state.range(1));
    const bytes& pixels = image(width, height);
    bytes png;
    // The output vector is reused across iterations, so after the loop it holds the last encoding,
    // which the file-size counter reads.
    for (auto _ : state) {
        if (!fpng::fpng_encode_image_to_memory(pixels.data(), width, height, 4, png, flags))
            state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    // Compressed bytes per pixel: a 1500 x 1000 image encoding to 3,000,000 bytes reports 2.0.
    state.counters["png_bytes_per_pixel"] = double(png.size()) / (double(width) * height);
}

void BM_decode(benchmark::State& state)
{
    const unsigned width = unsigned(state.range(0));
    const unsigned height = unsigned(state.range(1));
    const bytes& pixels = image(width, height);
    bytes png;
    // Encoded once, outside the timed loop and in the fast mode, so only decoding is timed.
    fpng::fpng_encode_image_to_memory(pixels.data(), width, height, 4, png, 0);
    bytes out;
    unsigned decoded_width = 0, decoded_height = 0, channels = 0;
    for (auto _ : state) {
        // The last argument asks for four channels, so every decode yields RGBA like the source.
        if (fpng::fpng_decode_memory(png.data(), unsigned(png.size()), out, decoded_width, decoded_height, channels,
                                     4) != fpng::FPNG_DECODE_SUCCESS)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts decoded RGBA bytes: 1500 x 1000 x 4 = 6,000,000 per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Args({1500, 1000})->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_encode, fast, 0u)->Apply(sizes);
BENCHMARK_CAPTURE(BM_encode, slower, unsigned(fpng::FPNG_ENCODE_SLOWER))->Apply(sizes);
BENCHMARK(BM_decode)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
