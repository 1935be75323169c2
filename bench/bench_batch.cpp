// The batch on photographic JPEGs at the default settings: images per second,
// the time of each stage, peak memory, and the floor: libjpeg-turbo decoding
// every source from memory on one thread, measured in the same process and
// run. A batch that decodes every pixel of every source on one decoding
// thread cannot be faster than that floor.
//
// Sources are generated once into <build>/bench-data/batch (a few minutes:
// photographic texture at 24 and 12 megapixels is slow to synthesise).

#include "mainwindow.h"

#include "output_naming.h"

#include "xo/exiftool.h"
#include "xo/image_scaled_load.h"
#include "xo/image_simple.h"
#include "xo/input_dark.h"
#include "xo/timer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run(const QString& program, const QStringList& arguments, const QString& output_file = QString())
{
    QProcess process;
    if (!output_file.isEmpty())
        process.setStandardOutputFile(output_file);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

QString data_dir()
{
    const char* build = std::getenv("XO_BENCH_DATA");
    const QString dir = build ? QString::fromLocal8Bit(build) : QDir::currentPath() + "/bench-data/batch";
    QDir().mkpath(dir);
    return dir;
}

// A photograph's entropy: a plasma fractal (texture at every scale), scene
// lighting from a gradient, a few soft shapes for edges and sensor-like
// noise, at quality 90 with a camera's (4:2:2) or a phone's (4:2:0) chroma.
// Smooth or enlarged images decode several times faster than photographs.
QString base_photo(int width, int height, const QString& sampling, int seed)
{
    const QString path = data_dir() + QString("/base_%1x%2_%3.jpg").arg(width).arg(height).arg(seed);
    if (!QFileInfo::exists(path)) {
        const QString size = QString("%1x%2").arg(width).arg(height);
        const int cx = width * (2 + seed % 5) / 8, cy = height * (1 + seed % 3) / 4, r = height / (5 + seed % 4);
        run("convert-im6.q16",
            {"-seed", QString::number(1000 + seed), "-size", size, "plasma:fractal", "-blur", "0x1", "(", "-size",
             size, "gradient:orange-navy", ")", "-compose", "softlight", "-composite", "-fill",
             "rgba(250,240,220,0.55)", "-draw", QString("circle %1,%2 %3,%2").arg(cx).arg(cy).arg(cx + r), "-fill",
             "rgba(20,30,40,0.5)", "-draw",
             QString("rectangle %1,%2 %3,%4").arg(width / 10).arg(height * 6 / 10).arg(width * 4 / 10).arg(height * 9 / 10),
             "-blur", "0x0.6", "-attenuate", "0.5", "+noise", "Gaussian", "-quality", "90", "-sampling-factor",
             sampling, path});
    }
    return path;
}

// Twelve 6000 x 4000 and twelve 4000 x 3000 photos with camera tags: a third
// turned by their orientation (90 degrees either way, two by 180), a third
// with an Adobe RGB compatible profile, a third with sRGB's.
std::vector<std::string> batch_sources()
{
    std::vector<std::string> sources;
    const QString adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    const QString srgb = "/usr/share/color/icc/sRGB.icc";
    const QString bases[] = {base_photo(6000, 4000, "2x1", 0), base_photo(6000, 4000, "2x1", 1),
                             base_photo(4000, 3000, "2x2", 2), base_photo(4000, 3000, "2x2", 3)};
    for (int b = 0; b < 2; ++b) {
        for (int k = 0; k < 12; ++k) {
            const int i = 12 * b + k;
            const QString path = data_dir() + QString("/photo_%1_%2.jpg").arg(b).arg(k, 2, 10, QChar('0'));
            if (!QFileInfo::exists(path)) {
                QFile::copy(bases[2 * b + k % 2], path);
                QStringList tags = {"-q", "-overwrite_original", "-Make=Bench", "-Artist=Bench",
                                    "-XResolution=300", "-YResolution=300", "-ResolutionUnit=inches"};
                const int orientation = i == 9 || i == 21 ? 3 : (i % 6 == 1 ? 6 : (i % 6 == 4 ? 8 : 1));
                tags << QString("-Orientation#=%1").arg(orientation);
                if (i % 3 == 0 && QFileInfo::exists(adobe))
                    tags << "-ICC_Profile<=" + adobe << "-ColorSpace#=65535" << "-InteropIndex=R03";
                else if (i % 3 == 1 && QFileInfo::exists(srgb))
                    tags << "-ICC_Profile<=" + srgb << "-ColorSpace#=1";
                else
                    tags << "-ColorSpace#=1";
                run("exiftool", tags << path);
            }
            sources.push_back(path.toStdString());
        }
    }
    return sources;
}

QByteArray file_bytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// libjpeg-turbo alone on one thread: each source decoded from memory (read
// first, untimed) into a reused band of 16 rows, pixels discarded.
double jpeg_floor_seconds(const std::vector<std::string>& sources)
{
    double total = 0;
    std::vector<unsigned char> band;
    for (const std::string& source : sources) {
        const QByteArray bytes = file_bytes(source);
        const auto start = std::chrono::steady_clock::now();
        jpeg_decompress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        const std::size_t stride = std::size_t(info.output_width) * static_cast<std::size_t>(info.output_components);
        band.resize(stride * 16);
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[16];
            for (std::size_t k = 0; k < 16; ++k)
                rows[k] = band.data() + stride * k;
            jpeg_read_scanlines(&info, rows, 16);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        total += seconds_since(start);
    }
    return total;
}

long peak_rss_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

long minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The whole batch as the program runs it, then the floor on the same files.
// Peak memory is taken before the floor runs.
void BM_BatchDefaultSettings(benchmark::State& state)
{
    const std::vector<std::string> sources = batch_sources();
    const QString out_dir = data_dir() + "/out";
    QDir(out_dir).removeRecursively();
    QDir().mkpath(out_dir);
    QSettings settings;
    settings.clear();
    settings.setValue("rb_dir", 2);
    settings.setValue("save_dir", out_dir);
    MainWindow window(nullptr);
    double seconds = 0;
    long faults = 0;
    for (auto _ : state) {
        const long faults_before = minor_faults();
        const auto start = std::chrono::steady_clock::now();
        window.process_files(sources);
        seconds = seconds_since(start);
        faults = minor_faults() - faults_before;
        state.SetIterationTime(seconds);
    }
    const double peak = static_cast<double>(peak_rss_mb());
    const double floor = jpeg_floor_seconds(sources);
    double megapixels = 0;
    for (const std::string& source : sources)
        megapixels += source.find("photo_0_") != std::string::npos ? 24.0 : 12.0;
    state.counters["images_per_s"] = static_cast<double>(sources.size()) / seconds;
    state.counters["batch_s"] = seconds;
    state.counters["floor_decode_s"] = floor;
    state.counters["ratio_to_floor"] = seconds / floor;
    state.counters["floor_MP_per_s"] = megapixels / floor;
    state.counters["peak_rss_MB"] = peak;
    state.counters["page_faults_per_image"] = static_cast<double>(faults) / static_cast<double>(sources.size());
}
BENCHMARK(BM_BatchDefaultSettings)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The batch's steps for one image at a time, timed apart, so the split shows
// where time goes; the calls are the batch's (app/batch.cpp). The batch
// loads on its own thread (tags read by ExifTool while the file decodes,
// colour, the scaling made while decoding, the turn and size handed over)
// while a worker writes the output before (profile, encode, tag write): its
// time is about the load side plus the last output. The sources are opaque
// JPEGs, which the batch composites over nothing.
void BM_BatchStages(benchmark::State& state)
{
    const output_settings settings;
    const auto size_while_decoding = [&settings](int w, int h) -> std::optional<std::pair<int, int>> {
        const output_size size = output_size_for(settings, w, h, xo::image_freeimage::usable_memory());
        if (!size.problem.empty() || (size.width == w && size.height == h))
            return std::nullopt;
        return std::make_pair(size.width, size.height);
    };
    const std::vector<std::string> sources = batch_sources();
    const QString out_dir = data_dir() + "/stages";
    QDir().mkpath(out_dir);
    double load = 0, convert = 0, scale = 0, profile = 0, save = 0;
    for (auto _ : state) {
        for (const std::string& source : sources) {
            const QString path = QString::fromStdString(source);
            auto t = std::chrono::steady_clock::now();
            xo::scaled_load loaded(size_while_decoding);
            if (!loaded.load(path, false)) {
                state.SkipWithError(("cannot load " + source).c_str());
                return;
            }
            load += seconds_since(t);

            t = std::chrono::steady_clock::now();
            loaded.convert_to_32_bits();
            convert += seconds_since(t);

            const int turn = xo::orientation_code_of(loaded.source().tags);
            const bool transposed = turn >= 5;
            const output_size size =
                output_size_for(settings, transposed ? loaded.source().height() : loaded.source().width(),
                                transposed ? loaded.source().width() : loaded.source().height(),
                                xo::image_freeimage::usable_memory());
            t = std::chrono::steady_clock::now();
            xo::image_unified<xo::image_freeimage> output = loaded.scaled(turn, size.width, size.height);
            scale += seconds_since(t);

            t = std::chrono::steady_clock::now();
            output.set_icc_profile_bytes(loaded.source().icc_profile_bytes());
            profile += seconds_since(t);

            const QString out = out_dir + "/" + QFileInfo(path).completeBaseName() + ".jpg";
            t = std::chrono::steady_clock::now();
            const xo::saving_outcome saved =
                output.save_with_outcome(out, "", settings.quality, xo::save_libraries::freeimage, true, true, false);
            save += seconds_since(t);
            if (!saved) {
                state.SkipWithError(("cannot write " + out.toStdString()).c_str());
                return;
            }
        }
    }
    state.counters["load_s"] = load;
    state.counters["convert_s"] = convert;
    state.counters["scale_s"] = scale;
    state.counters["profile_s"] = profile;
    state.counters["save_s"] = save;
    state.counters["load_side_s"] = load + convert + scale;
    state.counters["output_side_s"] = profile + save;
}
BENCHMARK(BM_BatchStages)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication::setOrganizationName("Corvelle");
    QCoreApplication::setApplicationName("Tavrik v2 bench");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    xo::exiftool::shutdown();
    return 0;
}
