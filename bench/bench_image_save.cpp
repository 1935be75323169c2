// Writing a FreeImage image into a file, as the batch does for every output:
// JPEG at quality 60 from a 32-bit image (24-bit copy, encode, write beside
// the target, rename), from a 24-bit image for comparison, and the PNG kit's
// file writer in both modes. Sizes: the batch's output for a 3:2 photo in the
// default 1500 x 1500 box (1500 x 1000) and a 24-megapixel camera (6000 x
// 4000). The PNG codec's own encode and decode throughput is in bench_png.
//
//   build/bench/bench_image_save --benchmark_min_time=1

#include "photo_like.h"

#include "xo/image_simple.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const xo::image_freeimage& source(int width, int height, int bytes_per_pixel)
{
    static std::map<std::tuple<int, int, int>, xo::image_freeimage> cache;
    const std::tuple<int, int, int> key{width, height, bytes_per_pixel};
    const auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    xo::image_freeimage image(width, height, false);
    const std::vector<unsigned char> pixels =
        bench_images::photo_like(static_cast<unsigned>(width), static_cast<unsigned>(height));
    std::memcpy(image.data_ptr(), pixels.data(), pixels.size()); // 32-bit rows are contiguous
    if (bytes_per_pixel != 4)
        image.set_bytes_per_pixel(bytes_per_pixel);
    return cache.emplace(key, std::move(image)).first->second;
}

QString output_folder()
{
    static const QTemporaryDir folder;
    return folder.path();
}

void save(benchmark::State& state, int bytes_per_pixel, const char* file_name, int quality,
          xo::save_libraries library)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const xo::image_freeimage& image = source(width, height, bytes_per_pixel);
    const QString path = QDir(output_folder()).filePath(QString::fromLatin1(file_name));
    for (auto _ : state) {
        if (!image.save(path, quality, library))
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
    state.counters["file_bytes_per_pixel"] =
        static_cast<double>(QFileInfo(path).size()) / (static_cast<double>(width) * height);
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Args({1500, 1000})->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(save, jpeg_q60_from_32_bit, 4, "out.jpg", 60, xo::save_libraries::freeimage)->Apply(sizes);
BENCHMARK_CAPTURE(save, jpeg_q60_from_24_bit, 3, "out.jpg", 60, xo::save_libraries::freeimage)->Apply(sizes);
BENCHMARK_CAPTURE(save, fpng_file_fast, 4, "out.png", 60, xo::save_libraries::fpng)->Apply(sizes);
BENCHMARK_CAPTURE(save, fpng_file_slower, 4, "out.png", 40, xo::save_libraries::fpng)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
