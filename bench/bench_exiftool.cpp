// Round trip of one ExifTool request through the bridge on a small JPEG: every
// image of a batch costs one read and one write.

#include "xo/exiftool.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QString bench_image;

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

void read_tags(benchmark::State& state)
{
    for (auto _ : state) {
        const xo::exif_tag_map tags = xo::exiftool::read_tags(bench_image);
        if (tags.empty()) {
            state.SkipWithError("no tags read");
            break;
        }
        benchmark::DoNotOptimize(tags);
    }
}

void write_tags(benchmark::State& state)
{
    const xo::exif_tag_map tags{{"Artist", "Bench"}, {"Orientation#", "1"}, {"ExifImageWidth", "64"},
                                {"ExifImageHeight", "48"}};
    for (auto _ : state) {
        if (!xo::exiftool::write_tags(bench_image, tags)) {
            state.SkipWithError("write failed");
            break;
        }
    }
}

// The calling thread only waits, so wall time is what counts.
BENCHMARK(read_tags)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(write_tags)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    bench_image = dir.filePath("bench.jpg");
    if (!run("convert-im6.q16", {"-size", "64x48", "gradient:red-blue", bench_image}) ||
        !run("exiftool", {"-q", "-overwrite_original", "-Artist=Somebody", "-Orientation#=6", bench_image})) {
        std::fprintf(stderr, "bench_exiftool: could not make the test image\n");
        return 1;
    }
    // Start the process before measuring: the first request pays perl's start-up.
    xo::exiftool::read_tags(bench_image);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    xo::exiftool::shutdown();
    return 0;
}
