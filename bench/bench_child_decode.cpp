// What decoding in a child process (xo/image_freeimage_child_decode.h) costs
// beside decoding in the program itself: whole loads of files of the rarer
// formats at two sizes, each way, the bare cost of a child for an image of
// one pixel, and the decode of a TIFF of half a gigabyte, uncompressed and
// LZW, in either byte order, each way (what a TIFF costs in the child).
//
//   build/bench/bench_child_decode --benchmark_min_time=1
//
// Counters of the child route: child_ms (start to end of the child, as the
// program waits for it), child_peak_MB (the child's largest resident size)
// and memfd_MB (what came back). The files (about 2 GB) are made once into
// bench-data/child_decode below the current folder.

#include "bench_loading.h"
#include "photo_like.h"

#include "xo/file_io.h"
#include "xo/image_freeimage.h"
#include "xo/image_freeimage_child_decode.h"
#include "xo/image_freeimage_library.h"
#include "xo/memory_policy.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct format_file {
    const char* name;
    FREE_IMAGE_FORMAT format;
    const char* suffix;
};

// PSD and TGA of 24 bits, an 8-bit GIF, Radiance floats.
const format_file formats[] = {
    {"PSD", FIF_PSD, "psd"},
    {"TGA", FIF_TARGA, "tga"},
    {"GIF", FIF_GIF, "gif"},
    {"HDR", FIF_HDR, "hdr"},
};

const unsigned sizes[][2] = {{1, 1}, {1500, 1000}, {6000, 4000}};

// Files are made once into bench-data/child_decode below the current folder
// (or $XO_BENCH_DATA/../child_decode, beside the batch's photographs).
std::string folder()
{
    static const std::string made = bench_loading::data_folder("child_decode");
    return made;
}

struct bitmap_unloader {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_unloader>;

bitmap_ptr photo(unsigned width, unsigned height)
{
    const std::vector<unsigned char> pixels = bench_images::photo_like(width, height);
    bitmap_ptr rgba(FreeImage_ConvertFromRawBits(const_cast<BYTE*>(pixels.data()), int(width), int(height),
                                                 int(width * 4), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                                 FI_RGBA_BLUE_MASK, TRUE));
    return bitmap_ptr(FreeImage_ConvertTo24Bits(rgba.get()));
}

bool file_exists(const std::string& path)
{
    FILE* existing = std::fopen(path.c_str(), "rb");
    if (existing)
        std::fclose(existing);
    return existing != nullptr;
}

// Made once per format and size.
std::string file_for(const format_file& kind, unsigned width, unsigned height)
{
    const std::string path = folder() + "/" + std::to_string(width) + "x" + std::to_string(height) + "." + kind.suffix;
    if (file_exists(path))
        return path;
    xo::image_freeimage::init();
    bitmap_ptr colour = photo(width, height);
    bitmap_ptr saved;
    if (kind.format == FIF_GIF)
        saved.reset(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    else if (kind.format == FIF_HDR)
        saved.reset(FreeImage_ConvertToRGBF(colour.get()));
    FreeImage_Save(kind.format, saved ? saved.get() : colour.get(), path.c_str(), 0);
    return path;
}

using bench_loading::quiet_standard_output;

// Arguments: format, size, in a child (1) or here (0).
void BM_Load(benchmark::State& state)
{
    const format_file& kind = formats[state.range(0)];
    const unsigned* size = sizes[state.range(1)];
    const bool in_child = state.range(2) != 0;
    const std::string path = file_for(kind, size[0], size[1]);
    state.SetLabel(std::string(kind.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                   (in_child ? " child" : " here"));
    xo::child_decoding::enabled = in_child;
    double child_seconds = 0;
    double child_peak = 0;
    double memfd = 0;
    {
        const quiet_standard_output quiet;
        for (auto _ : state) {
            xo::image_freeimage image(QString::fromStdString(path), false, xo::exif_tag_map());
            if (!image) {
                state.SkipWithError("not loaded");
                break;
            }
            benchmark::DoNotOptimize(image.bitmap);
            const xo::child_decode_cost& cost = image.load_outcome().child_cost;
            child_seconds += cost.seconds;
            child_peak = double(cost.peak_memory);
            memfd = double(cost.bitmap_bytes);
        }
    }
    xo::child_decoding::enabled = true;
    if (in_child && state.iterations() > 0) {
        state.counters["child_ms"] = 1000.0 * child_seconds / double(state.iterations());
        state.counters["child_peak_MB"] = child_peak / 1048576.0;
        state.counters["memfd_MB"] = memfd / 1048576.0;
    }
}

void arguments(benchmark::internal::Benchmark* benchmark)
{
    for (int format = 0; format < int(std::size(formats)); ++format)
        for (int size = 0; size < int(std::size(sizes)); ++size)
            for (int child = 0; child <= 1; ++child)
                benchmark->Args({format, size, child});
}

BENCHMARK(BM_Load)->Apply(arguments)->Unit(benchmark::kMillisecond);

// The TIFF of BM_LargeTiff in the other byte order: the same tags and the
// same strips, copied raw (8-bit samples compress to the same bytes in
// either order).
bool write_big_endian_copy(const std::string& little, const std::string& big)
{
    TIFF* in = TIFFOpen(little.c_str(), "r");
    TIFF* out = in ? TIFFOpen(big.c_str(), "wb") : nullptr;
    bool copied = in && out;
    if (copied) {
        const ttag_t numbers[] = {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP};
        const ttag_t shorts[] = {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION,
                                 TIFFTAG_PHOTOMETRIC,   TIFFTAG_PLANARCONFIG,    TIFFTAG_PREDICTOR};
        for (const ttag_t tag : numbers) {
            std::uint32_t value = 0;
            TIFFGetField(in, tag, &value);
            TIFFSetField(out, tag, value);
        }
        for (const ttag_t tag : shorts) {
            std::uint16_t value = 0;
            if (TIFFGetField(in, tag, &value))
                TIFFSetField(out, tag, value);
        }
        std::vector<unsigned char> strip;
        for (tstrip_t i = 0; copied && i < TIFFNumberOfStrips(in); ++i) {
            strip.resize(static_cast<std::size_t>(TIFFRawStripSize(in, i)));
            const tmsize_t got = TIFFReadRawStrip(in, i, strip.data(), static_cast<tmsize_t>(strip.size()));
            copied = got >= 0 && TIFFWriteRawStrip(out, i, strip.data(), got) == got;
        }
    }
    if (out)
        TIFFClose(out);
    if (in)
        TIFFClose(in);
    return copied;
}

// The TIFF of BM_LargeTiff, made once: little-endian by FreeImage's writer,
// big-endian copied from that.
std::string large_tiff(bool lzw, bool big_endian)
{
    const std::string little = folder() + (lzw ? "/large_lzw.tif" : "/large.tif");
    const std::string big = folder() + (lzw ? "/large_lzw_be.tif" : "/large_be.tif");
    if (!file_exists(little)) {
        bitmap_ptr colour = photo(12000, 14000);
        FreeImage_Save(FIF_TIFF, colour.get(), little.c_str(), lzw ? TIFF_LZW : TIFF_NONE);
    }
    if (big_endian && !file_exists(big) && !write_big_endian_copy(little, big))
        std::remove(big.c_str());
    return big_endian ? big : little;
}

// A TIFF of half a gigabyte (12000 x 14000 RGB), uncompressed and LZW, in
// either byte order, made once (the LZW one takes a minute or so), decoded
// each way: FreeImage from memory here, as a decode in the program would, or
// through decode_in_child, which decodes every TIFF; the rest of a load is
// the same either way. Arguments: LZW (1) or not (0), big-endian (1) or
// little-endian (0), in a child (1) or here (0), and the heap: as the
// previous decode left it (0) or given back first (1), as a batch's heap may
// be when a large image follows others. One decode per repetition, with the
// fastest and the median of the repetitions; on a busy machine run them
// interleaved:
//
//   build/bench/bench_child_decode --benchmark_filter=LargeTiff
//       --benchmark_enable_random_interleaving=true
void BM_LargeTiff(benchmark::State& state)
{
    const bool lzw = state.range(0) != 0;
    const bool big_endian = state.range(1) != 0;
    const bool in_child = state.range(2) != 0;
    const bool heap_given_back = state.range(3) != 0;
    xo::image_freeimage::init();
    const std::string path = large_tiff(lzw, big_endian);
    QByteArray bytes;
    std::string why;
    if (!xo::read_regular_file(QByteArray::fromStdString(path), bytes, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (heap_given_back)
        xo::release_kept_buffers();
    state.SetLabel(std::string(lzw ? "TIFF LZW" : "TIFF") + (big_endian ? " big-endian" : " little-endian")
                   + " 12000x14000" + (in_child ? " child" : " here") + (heap_given_back ? ", heap given back" : ""));
    // The child maps the file, as it does in a load.
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    xo::child_decode_cost cost;
    for (auto _ : state) {
        FIBITMAP* bitmap = nullptr;
        if (in_child) {
            const xo::child_decode_result decoded = xo::decode_in_child(
                FIF_TIFF, bytes, 0, [](FIBITMAP*) { return std::string(); }, file);
            bitmap = decoded.bitmap;
            cost = decoded.cost;
        } else {
            FIMEMORY* stream =
                FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
            bitmap = FreeImage_LoadFromMemory(FIF_TIFF, stream, 0);
            FreeImage_CloseMemory(stream);
        }
        if (!bitmap) {
            state.SkipWithError("not decoded");
            break;
        }
        if (!xo::unload_lent_bitmap(bitmap))
            FreeImage_Unload(bitmap);
    }
    ::close(file);
    if (in_child) {
        state.counters["child_ms"] = 1000.0 * cost.seconds;
        state.counters["child_peak_MB"] = double(cost.peak_memory) / 1048576.0;
        state.counters["memfd_MB"] = double(cost.bitmap_bytes) / 1048576.0;
    }
}

double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_LargeTiff)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

using bench_loading::peak_resident_bytes;

// An icon of 50 kB whose bitmap claims 128 x 8388512 pixels of 32 bits: 4.3 GB
// decoded, 8.6 GB by the memory rule with the working copy. Where that is
// more than half of the memory it is refused from its header; otherwise it
// loads, and the counters say what the program (program_peak_MB, its peak
// resident size during the load) and the child paid.
void BM_IconClaimingGigabytes(benchmark::State& state)
{
    const std::string path = folder() + "/bomb.ico";
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    constexpr std::uint32_t width = 128, height = 8388512, total = 50 * 1024;
    put(0, 2), put(1, 2), put(1, 2);
    put(128, 1), put(0, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2), put(total - 22, 4), put(22, 4);
    put(40, 4), put(width, 4), put(2 * height, 4), put(1, 2), put(32, 2);
    for (int field = 0; field < 6; ++field)
        put(0, 4);
    while (bytes.size() < total)
        bytes += static_cast<char>(bytes.size() * 7);
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    xo::child_decoding::enabled = true;
    bool loaded = false;
    std::uint64_t program_peak = 0;
    xo::child_decode_cost cost;
    {
        const quiet_standard_output quiet;
        for (auto _ : state) {
            bench_loading::reset_peak_resident_size();
            const std::uint64_t before = peak_resident_bytes();
            {
                xo::image_freeimage image(QString::fromStdString(path), false, xo::exif_tag_map());
                loaded = static_cast<bool>(image);
                cost = image.load_outcome().child_cost;
            }
            program_peak = peak_resident_bytes() - before;
        }
    }
    state.counters["loaded"] = loaded ? 1 : 0;
    state.counters["program_peak_MB"] = double(program_peak) / 1048576.0;
    state.counters["child_peak_MB"] = double(cost.peak_memory) / 1048576.0;
    state.counters["child_ms"] = 1000.0 * cost.seconds;
}

BENCHMARK(BM_IconClaimingGigabytes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
