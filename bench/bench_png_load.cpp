// What the batch's load (xo::scaled_load: the tags from ExifTool while the
// file decodes, the profile, the scaling while decoding) costs on a 640 x 480
// PNG photograph with a text chunk of 1.15 GB before its pixels, and on the
// same photograph without it.
//
//   build/bench/bench_png_load
//
// Counters: peak_rss_MB, the program's largest resident size during one load
// (VmHWM, reset before each), and file_MB. The files are made once into
// bench-data/png_load below the current folder (or $XO_BENCH_DATA/../png_load).

#include "bench_loading.h"
#include "photo_like.h"

#include "xo/exiftool.h"
#include "xo/fpng.h"
#include "xo/image_scaled_load.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr unsigned width = 640;
constexpr unsigned height = 480;
// 1100 MiB of text, 1.15 GB.
constexpr std::uint32_t text_blocks = 1100;
constexpr std::uint32_t text_block_size = 1u << 20;

std::string folder()
{
    static const std::string made = bench_loading::data_folder("png_load");
    return made;
}

std::string big_endian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

bool exists(const std::string& path)
{
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        return true;
    }
    return false;
}

// The photograph, with `text_blocks` MiB of text in a tEXt chunk right after
// its header chunk when asked for; made once.
std::string png_file(bool with_text)
{
    const std::string path = folder() + (with_text ? "/huge_text.png" : "/plain.png");
    if (exists(path))
        return path;
    const std::vector<unsigned char> pixels = bench_images::photo_like(width, height);
    std::vector<unsigned char> png;
    if (!fpng::fpng_encode_image_to_memory(pixels.data(), width, height, 4, png))
        return {};
    // The signature (8 bytes) and the header chunk (25).
    constexpr std::size_t after_header = 33;
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wbe");
    if (!file)
        return {};
    std::fwrite(png.data(), 1, after_header, file);
    if (with_text) {
        const std::string keyword("Comment\0", 8);
        const std::string start =
            big_endian(std::uint32_t(keyword.size()) + text_blocks * text_block_size) + "tEXt" + keyword;
        std::fwrite(start.data(), 1, start.size(), file);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(start.data() + 4), uInt(start.size() - 4));
        const std::string block(text_block_size, 't');
        for (std::uint32_t i = 0; i < text_blocks; ++i) {
            std::fwrite(block.data(), 1, block.size(), file);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), uInt(block.size()));
        }
        const std::string end = big_endian(std::uint32_t(crc));
        std::fwrite(end.data(), 1, end.size(), file);
    }
    std::fwrite(png.data() + after_header, 1, png.size() - after_header, file);
    if (std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0)
        return {};
    return path;
}

using bench_loading::peak_resident_bytes;
using bench_loading::quiet_standard_output;
using bench_loading::reset_peak_resident_size;

// Argument: with the huge text chunk (1) or without (0). The default box of
// the batch holds the photograph, so it keeps its size.
void BM_BatchLoadPng(benchmark::State& state)
{
    const bool with_text = state.range(0) != 0;
    const std::string path = png_file(with_text);
    if (path.empty()) {
        state.SkipWithError("the PNG could not be made");
        return;
    }
    state.SetLabel(with_text ? "640x480 with 1.15 GB of tEXt" : "640x480");
    const auto keep_size = [](int, int) -> std::optional<std::pair<int, int>> { return std::nullopt; };
    std::uint64_t peak = 0;
    {
        const quiet_standard_output quiet;
        for (auto _ : state) {
            reset_peak_resident_size();
            xo::scaled_load loaded(keep_size);
            if (!loaded.load(QString::fromStdString(path), false)) {
                state.SkipWithError(("not loaded: " + loaded.source().impl.load_outcome().reason).c_str());
                break;
            }
            benchmark::DoNotOptimize(loaded.source().impl.bitmap);
            peak = std::max(peak, peak_resident_bytes());
        }
    }
    state.counters["peak_rss_MB"] = double(peak) / 1048576.0;
    state.counters["file_MB"] = double(QFileInfo(QString::fromStdString(path)).size()) / 1048576.0;
}

// The loading thread waits for ExifTool: wall time is what counts.
BENCHMARK(BM_BatchLoadPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The first request pays perl's start-up.
    xo::exiftool::read_tags(QString::fromStdString(png_file(false)));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    xo::exiftool::shutdown();
    return 0;
}
