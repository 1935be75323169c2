// The batch on photographic JPEGs at the default settings: images per second,
// the time of each stage, peak memory, and the floor libjpeg-turbo's own
// tools need to decode the sources and encode the outputs on one thread.
//
// Sources are generated once into <build>/bench-data/batch (about a minute).

#include "mainwindow.h"

#include "compositing.h"

#include "xo/exiftool.h"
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
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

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

// A photographic-looking JPEG: a plasma field enlarged, with fine noise.
QString base_photo(int width, int height)
{
    const QString path = data_dir() + QString("/base_%1x%2.jpg").arg(width).arg(height);
    if (!QFileInfo::exists(path)) {
        const QString size = QString("%1x%2").arg(width / 4).arg(height / 4);
        run("convert-im6.q16", {"-seed", "11", "-size", size, "plasma:fractal", "-resize", "400%", "-attenuate",
                                "0.3", "+noise", "Gaussian", "-sampling-factor", "2x2", "-quality", "90", path});
    }
    return path;
}

// Twelve copies of each size; every third carries an orientation that turns
// it, every fourth an embedded Adobe RGB compatible profile.
std::vector<std::string> batch_sources()
{
    std::vector<std::string> sources;
    const QString adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    const QString bases[] = {base_photo(6000, 4000), base_photo(4000, 3000)};
    for (int b = 0; b < 2; ++b) {
        for (int i = 0; i < 12; ++i) {
            const QString path = data_dir() + QString("/photo_%1_%2.jpg").arg(b).arg(i, 2, 10, QChar('0'));
            if (!QFileInfo::exists(path)) {
                QFile::copy(bases[b], path);
                QStringList tags = {"-q", "-overwrite_original", "-Artist=Bench"};
                if (i % 3 == 0)
                    tags << "-Orientation#=6";
                if (i % 4 == 0 && QFileInfo::exists(adobe))
                    tags << "-ICC_Profile<=" + adobe;
                run("exiftool", tags << path);
            }
            sources.push_back(path.toStdString());
        }
    }
    return sources;
}

// libjpeg-turbo alone, one thread: decode every source, encode one output of
// the batch's size per source (4:2:2, quality 60).
double jpeg_floor_seconds(const std::vector<std::string>& sources)
{
    const QString ppm = data_dir() + "/floor_output.ppm";
    const QString out = data_dir() + "/floor_output.jpg";
    double total = 0;
    for (const std::string& source : sources) {
        const QString src = QString::fromStdString(source);
        const bool big = src.contains("photo_0_");
        if (!QFileInfo::exists(ppm + (big ? ".big" : ".small")))
            run("convert-im6.q16", {src, "-resize", big ? "1500x1000!" : "1500x1125!", "ppm:" + ppm + (big ? ".big" : ".small")});
        auto start = std::chrono::steady_clock::now();
        run("djpeg", {src}, "/dev/null");
        run("cjpeg", {"-quality", "60", "-sample", "2x1", "-outfile", out, ppm + (big ? ".big" : ".small")});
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
    const double floor = jpeg_floor_seconds(sources);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        window.process_files(sources);
        seconds = seconds_since(start);
        state.SetIterationTime(seconds);
    }
    state.counters["images_per_s"] = static_cast<double>(sources.size()) / seconds;
    state.counters["batch_s"] = seconds;
    state.counters["jpeg_floor_s"] = floor;
    state.counters["ratio_to_floor"] = seconds / floor;
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_mb());
}
BENCHMARK(BM_BatchDefaultSettings)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The same pipeline stage by stage, so the split shows where time goes. The
// batch loads on its own thread (tags, decode and colour, orientation,
// scale) while a worker finishes the output before (composite, encode, tag
// write): its time is about the load side plus the last output.
void BM_BatchStages(benchmark::State& state)
{
    using image = xo::image_unified<xo::image_freeimage>;
    const std::vector<std::string> sources = batch_sources();
    const QString out_dir = data_dir() + "/stages";
    QDir().mkpath(out_dir);
    double read_tags = 0, decode = 0, orientation = 0, scale = 0, composite = 0, encode = 0, write_tags = 0;
    for (auto _ : state) {
        for (const std::string& source : sources) {
            const QString path = QString::fromStdString(source);
            auto t = std::chrono::steady_clock::now();
            const xo::exif_tag_map tags = xo::exiftool::read_tags(path, false, false);
            read_tags += seconds_since(t);

            t = std::chrono::steady_clock::now();
            image loaded(std::in_place, path, false, tags);
            loaded.tags = tags;
            loaded.convert_to_32_bits();
            decode += seconds_since(t);

            t = std::chrono::steady_clock::now();
            if (tags.count("Orientation") && tags.at("Orientation").contains("Rotate 90 CW"))
                loaded.correct_orientation(8);
            orientation += seconds_since(t);

            int w = 0, h = 0;
            fit_into(loaded.width(), loaded.height(), 1500, 1500, w, h);
            t = std::chrono::steady_clock::now();
            image output = loaded.scaled_bilinear(w, h);
            scale += seconds_since(t);

            t = std::chrono::steady_clock::now();
            composite_over_white(output);
            composite += seconds_since(t);

            output.copy_impl_details(loaded.impl);
            const QString out = out_dir + "/" + QFileInfo(path).completeBaseName() + ".jpg";
            t = std::chrono::steady_clock::now();
            output.impl.save(out, 60, xo::save_libraries::freeimage);
            encode += seconds_since(t);

            xo::exif_tag_map map;
            map["Orientation#"] = "1";
            map["ExifImageWidth"] = QString::number(w);
            map["ExifImageHeight"] = QString::number(h);
            t = std::chrono::steady_clock::now();
            xo::exiftool::write_tags(out, map);
            write_tags += seconds_since(t);
        }
    }
    state.counters["read_tags_s"] = read_tags;
    state.counters["decode_colour_s"] = decode;
    state.counters["orientation_s"] = orientation;
    state.counters["scale_s"] = scale;
    state.counters["composite_s"] = composite;
    state.counters["encode_s"] = encode;
    state.counters["write_tags_s"] = write_tags;
    state.counters["load_side_s"] = read_tags + decode + orientation + scale;
    state.counters["output_side_s"] = composite + encode + write_tags;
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
