// Rotation of a 3000 x 2000 image by 30 degrees: megapixels per second for
// the AVX2 and the 128-bit kernels, 1-, 3- and 4-byte pixels, bilinear and
// nearest, on one worker (the kernel itself) and on all of them.
//
//   build/bench/bench_rotation --benchmark_min_time=1
//
// Names read rotate/avx2:1/bytes:4/smooth:1/workers:1 (avx2:0 is the 128-bit
// kernel); AVX2 runs are skipped on processors without AVX2.
//
// Worker counts: the rectangle form's pool keeps the size of its first call,
// so main() makes each pool with every hardware thread before any benchmark
// runs; a benchmark then sets "custom_core_count" to n strips.

#include "xo/global_storage.h"
#include "xo/image_simple.h"
#include "xo/simd_availability.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using store = xo::global_storage<std::string, int>;

const std::string core_count_key = "custom_core_count";
constexpr int image_width = 3000;
constexpr int image_height = 2000;
constexpr float angle = 30.0f;

int hardware_threads()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

template <int N>
const xo::image_unified<xo::image_simple<N, unsigned char>>& photo()
{
    static const xo::image_unified<xo::image_simple<N, unsigned char>> image = [] {
        xo::image_unified<xo::image_simple<N, unsigned char>> made(image_width, image_height, false);
        for (int y = 0; y < image_height; ++y) {
            unsigned char* row = made.data_row(y);
            for (int x = 0; x < image_width * N; ++x)
                row[x] = static_cast<unsigned char>((x * 7 + y * 13) ^ (x >> 5));
        }
        return made;
    }();
    return image;
}

template <int N>
void rotate_photo(bool smooth)
{
    const auto result = photo<N>().rotated(angle, smooth);
    benchmark::DoNotOptimize(result.data_row(0));
}

void rotate(benchmark::State& state)
{
    const bool avx2 = state.range(0) != 0;
    const int bytes = static_cast<int>(state.range(1));
    const bool smooth = state.range(2) != 0;
    const int workers = static_cast<int>(state.range(3));
    simd_availability::force_128_bit(false);
    if (avx2 && !simd_availability::instance().avx2) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    simd_availability::force_128_bit(!avx2);
    store::set(core_count_key, workers);
    // Every rotation reports its time on standard output; dropped here.
    std::ostringstream dropped;
    std::streambuf* const output = std::cout.rdbuf(dropped.rdbuf());
    for (auto _ : state) {
        switch (bytes) {
        case 1: rotate_photo<1>(smooth); break;
        case 3: rotate_photo<3>(smooth); break;
        default: rotate_photo<4>(smooth); break;
        }
        dropped.str(std::string());
    }
    std::cout.rdbuf(output);
    store::erase(core_count_key);
    simd_availability::force_128_bit(false);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(image_width) * image_height / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void cases(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"avx2", "bytes", "smooth", "workers"});
    for (const int avx2 : {1, 0})
        for (const int bytes : {1, 3, 4})
            for (const int smooth : {1, 0})
                for (const int workers : {1, hardware_threads()})
                    benchmark->Args({avx2, bytes, smooth, workers});
}

} // namespace

BENCHMARK(rotate)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Make each pool with every hardware thread (see the top of this file),
    // and the images before any timing.
    store::set(core_count_key, hardware_threads());
    std::ostringstream dropped;
    std::streambuf* const output = std::cout.rdbuf(dropped.rdbuf());
    rotate_photo<1>(true);
    rotate_photo<3>(true);
    rotate_photo<4>(true);
    std::cout.rdbuf(output);
    store::erase(core_count_key);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
