// The filters: megapixels per second of each driver (one-byte, four-byte
// simple, crossbreed and FreeImage images) and variant (128-bit, AVX2) at
// radius 1, 8 and 64 on 1920 x 1080 and 6000 x 4000, with one worker and with
// all of them; after the runs, the speed-up from one to all workers. The
// families are BoxBlur, BlurTransparentAdjacent and ShrinkFromTransparent.
//
// ArtificialShadow: milliseconds per drop shadow on a 2 MP (1920 x 1080) and
// a 12 MP (4000 x 3000) four-byte image, each variant, all workers, with
// typical parameters (radii of 1 % and 0.5 % of the longer side, the mask
// moved by 1 %). Its timers' reports are discarded during the runs.
//
//   build/bench/bench_filters --benchmark_min_time=0.5
//   build/bench/bench_filters --benchmark_filter='BoxBlur/Simple1_AVX2/6000x4000'
//   build/bench/bench_filters --benchmark_filter='Shrink'
//   build/bench/bench_filters --benchmark_filter='ArtificialShadow'
//
// Every call works in place (both passes) and makes its own temporary, as a
// caller's call does. The box blur's four-byte rows pass runs on one worker
// whatever the worker count. AVX2 runs are skipped on processors without
// AVX2. The transparent filters run on a mask (or alpha) that is 0 outside an
// ellipse and in a grid of small holes, so every kind of window occurs.
//
// Memory: like the program's batch, the runs keep large freed blocks in the
// heap for reuse, so a call's temporary costs no fresh pages (on this
// platform the kernel's page faults and zeroing of a new 96 MB block cost
// more than the blur itself).
//
// Worker counts: a pool keeps the size of its first call, so main() makes
// every pool with all hardware threads before the runs; a run then sets
// "custom_core_count" to n, which cuts each pass into n strips.

#include "xo/filter.h"
#include "xo/global_storage.h"
#include "xo/image_simple.h"
#include "xo/simd_availability.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using store = xo::global_storage<std::string, int>;
using simple_1 = xo::image_simple<1, unsigned char>;
using simple_4 = xo::image_simple<4, unsigned char>;

const std::string core_count_key = "custom_core_count";

int hardware_threads()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Patterned bytes; with `masked`, the last byte of each pixel (the mask or
// alpha) is 0 outside a centred ellipse and in holes every 64 pixels.
template <typename Impl>
xo::image_unified<Impl> image_of(int width, int height, int bytes, bool masked)
{
    xo::image_unified<Impl> image = [&] {
        if constexpr (std::is_same_v<Impl, xo::image_freeimage>) {
            if (bytes == 1)
                return xo::image_unified<Impl>(std::in_place, width, height, xo::pixel_w{0});
        }
        return xo::image_unified<Impl>(width, height, false);
    }();
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image.data_row(y);
        for (int x = 0; x < width * bytes; ++x)
            row[x] = static_cast<unsigned char>((x * 7 + y * 13) ^ (x >> 5));
        if (!masked)
            continue;
        const double dy = (y - height / 2.0) / (height * 0.45);
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / (width * 0.45);
            const bool hole = x % 64 < 3 && y % 64 < 3;
            unsigned char& sample = row[x * bytes + bytes - 1];
            sample = (dx * dx + dy * dy > 1.0 || hole) ? 0 : static_cast<unsigned char>(sample | 1);
        }
    }
    return image;
}

template <typename Impl>
using driver = std::function<void(xo::image_unified<Impl>&, int radius)>;

template <typename Impl>
void run_filter(benchmark::State& state, const driver<Impl>& run, bool needs_avx2, int bytes, bool masked, int width,
                int height, int radius, int workers)
{
    if (needs_avx2 && !simd_availability::instance().avx2) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    xo::image_unified<Impl> image = image_of<Impl>(width, height, bytes, masked);
    store::set(core_count_key, workers);
    run(image, radius); // the heap grows for the temporary once, untimed
    for (auto _ : state) {
        run(image, radius);
        benchmark::DoNotOptimize(image.data_row(0));
    }
    const double megapixels = static_cast<double>(width) * static_cast<double>(height) * 1e-6;
    state.counters["MP/s"] = benchmark::Counter(megapixels * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

struct driver_entry {
    std::string name; // family/kind_variant
    std::function<void(benchmark::State&, int width, int height, int radius, int workers)> run;
};

// `masked`: the filter works on transparent areas, so the image gets some.
template <typename Impl>
driver_entry entry(const std::string& name, driver<Impl> run, bool needs_avx2, int bytes, bool masked)
{
    return {name, [run, needs_avx2, bytes, masked](benchmark::State& state, int width, int height, int radius,
                                                   int workers) {
                run_filter<Impl>(state, run, needs_avx2, bytes, masked, width, height, radius, workers);
            }};
}

template <typename Impl>
driver_entry box(const std::string& name, void (*blur)(xo::image_unified<Impl>&, int, bool, bool),
                 bool needs_avx2, int bytes)
{
    return entry<Impl>("BoxBlur/" + name, [blur](xo::image_unified<Impl>& image, int radius) {
        blur(image, radius, true, true);
    }, needs_avx2, bytes, false);
}

std::vector<driver_entry> drivers()
{
    using freeimage = xo::image_freeimage;
    using crossbreed = xo::image_crossbreed;
    const std::string transparent = "BlurTransparentAdjacent/";
    const std::string shrink = "ShrinkFromTransparent/";
    return {
        box<simple_1>("Simple1_128", xo::blur_box_bpp1_sse2, false, 1),
        box<simple_1>("Simple1_AVX2", xo::blur_box_bpp1_avx2, true, 1),
        box<simple_4>("Simple4_128", xo::blur_box_bpp4_sse2_simple4, false, 4),
        box<simple_4>("Simple4_AVX2", xo::blur_box_bpp4_avx2_simple4, true, 4),
        box<crossbreed>("Crossbreed_128", xo::blur_box_bpp4_sse2_crossbreed, false, 4),
        box<crossbreed>("Crossbreed_AVX2", xo::blur_box_bpp4_avx2_crossbreed, true, 4),
        box<freeimage>("FreeImage_128", xo::blur_box_bpp4_sse2_freeimage, false, 4),
        box<freeimage>("FreeImage_AVX2", xo::blur_box_bpp4_avx2_freeimage, true, 4),
        entry<simple_1>(transparent + "Simple1_128", xo::blur_transparent_adjacent_bpp1_sse2_simple1, false, 1, true),
        entry<simple_1>(transparent + "Simple1_AVX2", xo::blur_transparent_adjacent_bpp1_avx2_simple1, true, 1, true),
        entry<freeimage>(transparent + "FreeImage1_128", xo::blur_transparent_adjacent_bpp1_sse2_freeimage, false, 1,
                         true),
        entry<freeimage>(transparent + "FreeImage1_AVX2", xo::blur_transparent_adjacent_bpp1_avx2_freeimage, true, 1,
                         true),
        entry<simple_4>(transparent + "Simple4_128", xo::blur_transparent_adjacent_bpp4_sse2_simple4, false, 4, true),
        entry<simple_4>(transparent + "Simple4_AVX2", xo::blur_transparent_adjacent_bpp4_avx2_simple4, true, 4, true),
        entry<crossbreed>(transparent + "Crossbreed_128", xo::blur_transparent_adjacent_bpp4_sse2_crossbreed, false, 4,
                          true),
        entry<crossbreed>(transparent + "Crossbreed_AVX2", xo::blur_transparent_adjacent_bpp4_avx2_crossbreed, true, 4,
                          true),
        entry<freeimage>(transparent + "FreeImage4_128", xo::blur_transparent_adjacent_bpp4_sse2_freeimage, false, 4,
                         true),
        entry<freeimage>(transparent + "FreeImage4_AVX2", xo::blur_transparent_adjacent_bpp4_avx2_freeimage, true, 4,
                         true),
        entry<simple_1>(shrink + "Simple1_128", xo::shrink_from_transparent_bpp1_sse2_simple1, false, 1, true),
        entry<simple_1>(shrink + "Simple1_AVX2", xo::shrink_from_transparent_bpp1_avx2_simple1, true, 1, true),
        entry<freeimage>(shrink + "FreeImage1_128", xo::shrink_from_transparent_bpp1_sse2_freeimage, false, 1, true),
        entry<freeimage>(shrink + "FreeImage1_AVX2", xo::shrink_from_transparent_bpp1_avx2_freeimage, true, 1, true),
    };
}

// Standard output goes nowhere while it lives (the shadow's timers print on
// every call).
class silenced_output {
public:
    silenced_output() : saved(std::cout.rdbuf(nullptr)) {}
    ~silenced_output() { std::cout.rdbuf(saved); }
    silenced_output(const silenced_output&) = delete;
    silenced_output& operator=(const silenced_output&) = delete;

private:
    std::streambuf* saved;
};

// One drop shadow per iteration, in place (the cost does not depend on the
// pixels, so the image is not restored between iterations).
void run_shadow(benchmark::State& state, bool avx2, int width, int height)
{
    if (avx2 && !simd_availability::instance().avx2) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    xo::image_unified<simple_4> image = image_of<simple_4>(width, height, 4, true);
    const xo::image_access_argb32 view{reinterpret_cast<xo::pixel_argb*>(image.data_row(0)), width, height, 0};
    const auto shadow = avx2 ? xo::shadow_artificial_avx2 : xo::shadow_artificial_sse2;
    store::set(core_count_key, hardware_threads());
    const silenced_output quiet;
    shadow(view, 0.6f, 0.01f, 0.005f, 0.01f, 0.01f); // the heap grows once, untimed
    for (auto _ : state) {
        shadow(view, 0.6f, 0.01f, 0.005f, 0.01f, 0.01f);
        benchmark::DoNotOptimize(image.data_row(0));
    }
}

void register_shadows()
{
    struct size {
        const char* name;
        int width;
        int height;
    };
    for (const bool avx2 : {false, true})
        for (const size s : {size{"2MP", 1920, 1080}, size{"12MP", 4000, 3000}}) {
            const std::string name = std::string("ArtificialShadow/") + (avx2 ? "AVX2" : "128") + "/" + s.name;
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                run_shadow(state, avx2, s.width, s.height);
            })->Unit(benchmark::kMillisecond)->UseRealTime();
        }
}

// Makes every pool the filters use, with all hardware threads (the other
// filters use the same instantiations of the parallel loop).
void make_pools()
{
    store::set(core_count_key, hardware_threads());
    xo::image_unified<simple_1> one(8, 8, false);
    xo::blur_box_bpp1_sse2(one, 1, true, true);
    xo::image_unified<simple_4> four(8, 8, false);
    xo::blur_box_bpp4_sse2_simple4(four, 1, true, true);
    xo::image_unified<xo::image_crossbreed> crossbreed(8, 8, false);
    xo::blur_box_bpp4_sse2_crossbreed(crossbreed, 1, true, true);
    xo::image_unified<xo::image_freeimage> freeimage(8, 8, false);
    xo::blur_box_bpp4_sse2_freeimage(freeimage, 1, true, true);
}

// Prints the runs as usual, then the speed-up from one worker to all.
class speed_up_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const std::string& name = run.run_name.function_name;
            const std::size_t split = name.rfind("/workers:");
            const auto rate = run.counters.find("MP/s");
            if (split == std::string::npos || rate == run.counters.end())
                continue;
            const bool one = name.substr(split) == "/workers:1";
            (one ? single : all)[name.substr(0, split)] = rate->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nSpeed-up from 1 to %d workers (megapixels per second):\n", hardware_threads());
        for (const auto& [name, rate] : single) {
            const auto found = all.find(name);
            if (found != all.end() && rate > 0.0)
                std::printf("  %-40s %9.1f -> %9.1f  x%.2f\n", name.c_str(), rate, found->second,
                            found->second / rate);
        }
    }

private:
    std::map<std::string, double> single;
    std::map<std::string, double> all;
};

} // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    make_pools();
    const int all_workers = hardware_threads();
    struct size {
        int width;
        int height;
    };
    for (const driver_entry& driver : drivers())
        for (const size s : {size{1920, 1080}, size{6000, 4000}})
            for (const int radius : {1, 8, 64})
                for (const int workers : {1, all_workers}) {
                    const std::string name = driver.name + "/" + std::to_string(s.width) + "x"
                                             + std::to_string(s.height) + "/r:" + std::to_string(radius)
                                             + "/workers:" + std::to_string(workers);
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                        driver.run(state, s.width, s.height, radius, workers);
                    })->Unit(benchmark::kMillisecond)->UseRealTime();
                }
    register_shadows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    speed_up_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
