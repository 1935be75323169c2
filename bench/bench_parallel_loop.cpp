// The parallel image loop: what one call costs with strips that do nothing
// (1500 x 1000, the batch's output for a 3:2 photo in the default 1500 x 1500
// box) and how a byte kernel over a 6000 x 4000 32-bit image speeds up from
// one worker to all.
//
//   build/bench/bench_parallel_loop --benchmark_min_time=1

#include "xo/global_storage.h"
#include "xo/image_simple.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <thread>

namespace {

using store = xo::global_storage<std::string, int>;
using image_type = xo::image_unified<xo::image_freeimage>;

const std::string core_count_key = "custom_core_count";

int hardware_threads()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// A lookup per byte, as the gamma and level operations do.
const std::array<unsigned char, 256>& curve()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[static_cast<std::size_t>(i)] = static_cast<unsigned char>((i * i) / 255);
        return t;
    }();
    return table;
}

void apply_curve(unsigned char* first, unsigned char* last)
{
    const std::array<unsigned char, 256>& table = curve();
    for (unsigned char* p = first; p < last; ++p)
        *p = table[*p];
}

void rectangle_no_op(benchmark::State& state)
{
    store::set(core_count_key, hardware_threads());
    image_type image(1500, 1000, false);
    const QRect all(0, 0, image.width(), image.height());
    for (auto _ : state)
        xo::image_threaded_process<xo::image_freeimage, 0>(image, all, [](image_type&, QRect) {}, false);
    state.counters["workers"] = hardware_threads();
}

void iterator_no_op(benchmark::State& state)
{
    store::set(core_count_key, hardware_threads());
    image_type image(1500, 1000, false);
    for (auto _ : state) {
        xo::image_threaded_process<xo::image_freeimage, 0>(
            image, [](image_type&, xo::unified_pixel_iterator<xo::image_freeimage>,
                      xo::unified_pixel_iterator<xo::image_freeimage>, unsigned int) {});
    }
    state.counters["workers"] = hardware_threads();
}

void rectangle_byte_kernel(benchmark::State& state)
{
    store::set(core_count_key, static_cast<int>(state.range(0)));
    image_type image(6000, 4000, false);
    const QRect all(0, 0, image.width(), image.height());
    for (auto _ : state) {
        xo::image_threaded_process<xo::image_freeimage, 0>(
            image, all,
            [](image_type& target, QRect strip) {
                for (int y = strip.top(); y <= strip.bottom(); ++y)
                    apply_curve(target.data_row(y), target.data_row(y) + 4 * (strip.right() + 1));
            },
            false);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image.size());
    store::set(core_count_key, hardware_threads());
}

void iterator_byte_kernel(benchmark::State& state)
{
    store::set(core_count_key, static_cast<int>(state.range(0)));
    image_type image(6000, 4000, false);
    for (auto _ : state) {
        xo::image_threaded_process<xo::image_freeimage, 0>(
            image, [](image_type&, xo::unified_pixel_iterator<xo::image_freeimage> begin,
                      xo::unified_pixel_iterator<xo::image_freeimage> end,
                      unsigned int) { apply_curve(begin.pointer, end.pointer); });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image.size());
    store::set(core_count_key, hardware_threads());
}

void worker_counts(benchmark::internal::Benchmark* benchmark)
{
    for (int workers = 1; workers < hardware_threads(); workers *= 2)
        benchmark->Arg(workers);
    benchmark->Arg(hardware_threads());
}

} // namespace

// The no-op runs come first: the rectangle form's pool is made by its first
// call, with every hardware thread.
BENCHMARK(rectangle_no_op)->Unit(benchmark::kMicrosecond);
BENCHMARK(iterator_no_op)->Unit(benchmark::kMicrosecond);
BENCHMARK(rectangle_byte_kernel)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(iterator_byte_kernel)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
