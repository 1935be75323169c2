// Scaling in the batch pipeline: a 6000 x 4000 32-bit photo reduced to fit
// the default 1500 x 1500 box, which makes it 1500 x 1000 (area average, 4
// source pixels per target each way), the same photo reduced to 1620 x 1080
// (shares split between targets), and a 1000 x 667 image enlarged to fit the
// default box, 1500 x 1000 (bilinear).
// Reports milliseconds per image and source megapixels per second for 1, 2,
// 4, ... workers and for all of them.
//
//   build/bench/bench_scaling --benchmark_min_time=1
//
// Worker counts: the rectangle form's pool keeps the size of its first call,
// so main() makes the pool with every hardware thread before any benchmark
// runs; a benchmark then sets "custom_core_count" to n, which splits each
// pass into n strips, so exactly n workers compute while the others idle.
// Running one count per process, for example
// --benchmark_filter=reduce_to_default_box/1/, gives the same figures.

#include "xo/global_storage.h"
#include "xo/image_simple.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace {

using store = xo::global_storage<std::string, int>;
using image_type = xo::image_unified<xo::image_freeimage>;

const std::string core_count_key = "custom_core_count";

double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int hardware_threads()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Made once per size: building 96 MB takes longer than scaling it.
const image_type& photo(int width, int height)
{
    static std::map<std::pair<int, int>, image_type> made;
    const auto found = made.find({width, height});
    if (found != made.end())
        return found->second;
    image_type& image = made.emplace(std::make_pair(width, height), image_type(width, height, false)).first->second;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image.data_row(y);
        for (int x = 0; x < width * 4; ++x)
            row[x] = static_cast<unsigned char>((x * 7 + y * 13) ^ (x >> 5));
    }
    return image;
}

void scale(benchmark::State& state, int source_width, int source_height, int width, int height)
{
    const image_type& source = photo(source_width, source_height);
    const int workers = static_cast<int>(state.range(0));
    store::set(core_count_key, workers);
    // The enlargement reports its time on standard output on every call;
    // those lines are dropped here.
    std::ostringstream dropped;
    std::streambuf* const output = std::cout.rdbuf(dropped.rdbuf());
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        image_type result = source.scaled_bilinear(width, height);
        benchmark::DoNotOptimize(result.data_row(0));
        dropped.str(std::string());
    }
    const double cpu_seconds = process_cpu_seconds() - cpu_start;
    std::cout.rdbuf(output);
    const double source_pixels = static_cast<double>(source_width) * source_height;
    state.counters["workers"] = workers;
    // Processor time of every thread per image: what the work costs,
    // whatever else the machine runs.
    state.counters["cpu_ms"] = cpu_seconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["source_MP/s"] = benchmark::Counter(source_pixels * static_cast<double>(state.iterations()) / 1e6,
                                                       benchmark::Counter::kIsRate);
    store::erase(core_count_key);
}

void reduce_to_default_box(benchmark::State& state)
{
    scale(state, 6000, 4000, 1500, 1000);
}

void reduce_with_split_shares(benchmark::State& state)
{
    scale(state, 6000, 4000, 1620, 1080);
}

void enlarge_to_default_box(benchmark::State& state)
{
    scale(state, 1000, 667, 1500, 1000);
}

// The batch turns every photo whose orientation asks for it, before scaling:
// a quarter turn of the 6000 x 4000 photo, all workers.
void quarter_turn(benchmark::State& state)
{
    image_type image = photo(6000, 4000);
    for (auto _ : state)
        image.correct_orientation(8);
    state.counters["source_MP_per_s"] =
        benchmark::Counter(6000.0 * 4000.0 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void worker_counts(benchmark::internal::Benchmark* benchmark)
{
    for (int workers = 1; workers < hardware_threads(); workers *= 2)
        benchmark->Arg(workers);
    benchmark->Arg(hardware_threads());
}

} // namespace

BENCHMARK(reduce_to_default_box)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reduce_with_split_shares)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(enlarge_to_default_box)->Apply(worker_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(quarter_turn)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Make the pool with every hardware thread (see the top of this file).
    store::set(core_count_key, hardware_threads());
    (void)image_type(64, 64, false).scaled_bilinear(16, 16);
    store::erase(core_count_key);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
