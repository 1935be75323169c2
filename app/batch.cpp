// The batch: every accepted path becomes a resized JPEG. It touches no
// widget: what it has to show goes to its progress (batch_progress).

#include "batch.h"

#include "compositing.h"
#include "output_naming.h"
#include "output_worker.h"
#include "scan_dir.h"
#include "stop_signals.h"

#include "xo/file_io.h"
#include "xo/freeimage_file_extensions.h"
#include "xo/image_scaled_load.h"
#include "xo/image_simple.h"
#include "xo/string_helpers.h"
#include "xo/timer.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <sys/stat.h>

namespace {

using freeimage_image = xo::image_unified<xo::image_freeimage>;

bool all_alpha_zero(const freeimage_image& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.impl.data_row(y);
        for (int x = 0; x < image.width(); ++x)
            if (row[4 * x + 3] != 0)
                return false;
    }
    return true;
}

// A file as the file system knows it, whatever name leads to it.
struct file_identity {
    dev_t device;
    ino_t inode;
    bool operator<(const file_identity& other) const
    {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

// The file a path leads to; with `follow_link` false, a symbolic link there
// is taken as itself.
std::optional<file_identity> identity_of(const std::string& path, bool follow_link = true)
{
    struct stat info {};
    if ((follow_link ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return std::nullopt;
    return file_identity{info.st_dev, info.st_ino};
}

// Every file the batch reads: no output may take the place of one of them.
std::set<file_identity> sources_of(const std::vector<std::string>& paths)
{
    std::set<file_identity> sources;
    for (const std::string& path : paths) {
        if (const std::optional<file_identity> id = identity_of(path))
            sources.insert(*id);
    }
    return sources;
}

bool is_normal_image_suffix(const QString& suffix)
{
    return xo::freeimage_file_extensions::filter_normal().contains("*." + suffix);
}

bool is_raw_image_suffix(const QString& suffix)
{
    return xo::freeimage_file_extensions::filter_raw().contains("*." + suffix);
}

// A console line, made whole and written in one piece: the worker's lines
// are kept and printed by the batch's thread, and no line splits another.
// Names and reasons (a decoder's message quoting the file, say) show their
// control characters escaped, so the line stays one line and says what is.
std::string skipped_line(const std::string& source, const std::string& reason)
{
    return "Skipping " + xo::escape_control_characters(source) + ": " + xo::escape_control_characters(reason) +
           ".\n";
}

// The toolkit's assertion text ends its own line.
std::string failed_assertion_line(const std::string& source, std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return "Skipping " + xo::escape_control_characters(source) + ": " + xo::escape_control_characters(text) + "\n";
}

std::string not_written_line(const std::string& source, const std::string& output, const std::string& reason)
{
    return skipped_line(source, "could not write " + output + ": " + reason);
}

// An image whose tags ExifTool did not deliver (it was too slow, the file
// inflated beyond ExifTool's memory or the answer beyond its limit) is
// written without them, and named.
std::string tags_lost_line(const std::string& file, const char* what, const QString& reason)
{
    return "The tags of " + xo::escape_control_characters(file) + " could not be " + what + ": " +
           xo::escape_control_characters(reason.toStdString()) + ".\n";
}

void print_lines(const std::string& lines)
{
    if (!lines.empty())
        std::cout << lines << std::flush;
}

void report_skipped(const std::string& source, const std::string& reason)
{
    print_lines(skipped_line(source, reason));
}

void report_not_written(const std::string& source, const std::string& output, const std::string& reason)
{
    print_lines(not_written_line(source, output, reason));
}

std::string reason_or(const std::string& reason, const char* otherwise)
{
    return reason.empty() ? otherwise : reason;
}

// An image scaled into its output: what is left to do runs on the worker.
struct output_job {
    std::string path; // as given, for messages
    std::string output_path;
    std::string folder;
    freeimage_image output;
    bool needs_compositing = false;
    int quality = 0;
    // The source's ICC block, for a scaled output: embedding it builds colour
    // transforms, which takes milliseconds better spent beside the next load.
    std::optional<std::vector<unsigned char>> source_profile;
};

// What the worker made of a job, read once the worker has returned.
struct output_outcome {
    std::string lines;         // console lines, printed by the batch in order
    bool folder_tried = false; // the output folder was made or tried
    std::string folder;        // that folder
    bool counted = false;      // the write was tried: the image counts as done
};

// Composites, makes the folder, guards the sources and writes the output.
// Runs on the worker: it touches no widget and prints nothing itself.
output_outcome finish_output(output_job& job, const std::set<file_identity>& sources)
{
    output_outcome outcome;
    try {
        if (job.source_profile)
            job.output.set_icc_profile_bytes(*job.source_profile);
        if (job.needs_compositing)
            composite_over_white(job.output);
        // An output whose folder cannot be made counts as done, as a failed
        // write does.
        if (job.folder.empty()) {
            outcome.lines = not_written_line(job.path, job.output_path, "no output folder is set");
            outcome.counted = true;
            return outcome;
        }
        std::string why;
        const bool folder_made = xo::make_folders(QByteArray::fromStdString(job.folder), why);
        outcome.folder_tried = true;
        outcome.folder = job.folder;
        if (!folder_made) {
            outcome.lines = not_written_line(job.path, job.output_path, why);
            outcome.counted = true;
            return outcome;
        }
        // No output takes the place of a file of this batch, under whatever
        // name (the source itself, another original named like this output).
        // A symbolic link at the output's name is the link itself here: the
        // write refuses it, wherever it points. Such an image counts as done,
        // as a failed write does.
        const std::optional<file_identity> existing = identity_of(job.output_path, false);
        if (existing && sources.count(*existing)) {
            outcome.lines = skipped_line(job.path, "the output would replace the original");
            outcome.counted = true;
            return outcome;
        }
        const xo::saving_outcome saved =
            job.output.save_with_outcome(xo::decode_file_name(QByteArray::fromStdString(job.output_path)), "",
                                         job.quality, xo::save_libraries::freeimage, true, true, false);
        if (!saved)
            outcome.lines = not_written_line(job.path, job.output_path, reason_or(saved.reason, "the write failed"));
        else if (!saved.tags_problem.isEmpty())
            outcome.lines = tags_lost_line(job.output_path, "written", saved.tags_problem);
        outcome.counted = true;
    } catch (const std::exception& e) {
        outcome.lines = not_written_line(job.path, job.output_path, e.what());
    } catch (const std::string& text) {
        outcome.lines = failed_assertion_line(job.path, text);
    }
    return outcome;
}

// The same file, whatever name leads to it; a path that does not exist yet
// is the same as the other only by its name.
bool same_file(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    const std::optional<file_identity> first = identity_of(a);
    const std::optional<file_identity> second = identity_of(b);
    return first && second && !(*first < *second) && !(*second < *first);
}

// The output in flight and the progress it drives. Outputs finish in the
// order they were handed over, one at a time; an image counts on the
// progress (the counter, the remaining time) once its output has been
// written.
class output_pipeline {
public:
    output_pipeline(batch_progress& progress_, int count_, std::int64_t start_, const std::set<file_identity>& sources_)
        : progress(progress_), count(count_), start(start_), sources(sources_)
    {
        set_output_finisher([this] { finish_before_exit(); });
    }
    ~output_pipeline() { set_output_finisher({}); }
    output_pipeline(const output_pipeline&) = delete;
    output_pipeline& operator=(const output_pipeline&) = delete;

    // Hands the output of image `index` to the worker; an output still in
    // flight is finished first.
    void hand_over(output_job job, int index)
    {
        finish();
        in_flight = std::make_unique<output_job>(std::move(job));
        in_flight_index = index;
        output_job* flying = in_flight.get();
        worker.start([this, flying] { outcome = finish_output(*flying, sources); });
    }

    // Reports the output in flight once it is written; waits for it while
    // the progress handles the events waiting, input aside. True when an
    // image was counted.
    bool finish()
    {
        if (!in_flight)
            return false;
        worker.wait([this] { progress.handle_events_except_input(); });
        in_flight.reset();
        const output_outcome done = std::move(outcome);
        report(done);
        if (done.counted)
            show_done(in_flight_index + 1);
        return done.counted;
    }

    // For a stop during a decode, on the stopping thread while the batch's
    // thread is held in the decode: the output in flight is written and its
    // lines printed, and the last output folder is stored and the batch's
    // time printed, as the batch's end does. Nothing is shown and the
    // progress hears of nothing else: that is the batch's thread's own.
    void finish_before_exit()
    {
        if (in_flight) {
            try {
                worker.wait();
            } catch (...) {
                // Nothing is left to do with it: the program is ending.
            }
            print_lines(outcome.lines);
            note_folder(outcome);
        }
        if (last_folder)
            progress.store_last_output_folder(*last_folder);
        xo::timer batch_time("", true, 0);
        batch_time.start = start;
    }

    // Reports the output in flight if it has been written, without waiting.
    void finish_if_written()
    {
        if (in_flight && worker.job_returned())
            finish();
    }

    // An output in flight may write to `path`.
    bool may_write(const std::string& path) const { return in_flight && same_file(in_flight->output_path, path); }

    // Stopped before image `started`: it and the ones after it are not written.
    void show_canceled(int started) { progress.batch_canceled(started, count); }

    // `done` images are done, and the remaining time at the pace so far.
    void show_done(int done)
    {
        const double elapsed = static_cast<double>((xo::timer::now() - start) / 1000) / 1000000.0;
        const int remaining = static_cast<int>((elapsed / done) * (count - done));
        progress.image_done(done, count, remaining);
    }

private:
    // The output's lines, and the folder it used.
    void report(const output_outcome& done)
    {
        print_lines(done.lines);
        if (note_folder(done))
            progress.output_folder_used(*last_folder);
    }

    // Keeps the folder the output used, if it made or tried one.
    bool note_folder(const output_outcome& done)
    {
        if (!done.folder_tried)
            return false;
        last_folder = xo::decode_file_name(QByteArray::fromStdString(done.folder));
        return true;
    }

    batch_progress& progress;
    const int count;
    const std::int64_t start;
    const std::set<file_identity>& sources;
    output_worker worker;
    std::unique_ptr<output_job> in_flight;
    int in_flight_index = 0;
    output_outcome outcome; // written by the worker, read after it has returned
    std::optional<QString> last_folder; // of this batch's outputs so far
};

// Whether the batch reads the file at all: its suffix is one of an accepted
// image, and it is a regular file (a FIFO or a device would block the
// program or never end). A refusal is said on the console.
bool is_accepted_source(const std::string& path, const QString& suffix, const struct stat& source_info)
{
    if (!is_normal_image_suffix(suffix)) {
        print_lines("Not loading " + xo::escape_control_characters(path) + " as it's suffix '"
                    + xo::escape_control_characters(xo::encode_file_name(suffix).toStdString())
                    + "' is not in the list of normal images.\n");
        return false;
    }
    if (!S_ISREG(source_info.st_mode)) {
        report_skipped(path, "it is not a regular file");
        return false;
    }
    return true;
}

// The output size a photograph is scaled to while it decodes; nothing when it
// keeps its size or no output can have the size.
xo::scaled_load::output_size_rule size_while_decoding(const output_settings& settings)
{
    return [&settings](int w, int h) -> std::optional<std::pair<int, int>> {
        const output_size size = output_size_for(settings, w, h, xo::image_freeimage::usable_memory());
        if (!size.problem.empty() || (size.width == w && size.height == h))
            return std::nullopt;
        return std::make_pair(size.width, size.height);
    };
}

// What the loaded image becomes: its orientation code (applied while
// scaling), its upright size, the output's size and where it goes.
struct output_plan {
    int turn = 0;
    double width = 0;
    double height = 0;
    output_size size;
    std::string folder;
    std::string path;
};

output_plan plan_output(const output_settings& settings, const freeimage_image& loaded, bool turn_while_scaling,
                        const QFileInfo& source)
{
    output_plan plan;
    plan.turn = turn_while_scaling ? xo::orientation_code_of(loaded.tags) : 0;
    const bool transposed = plan.turn >= 5;
    plan.width = transposed ? loaded.height() : loaded.width();
    plan.height = transposed ? loaded.width() : loaded.height();
    plan.size = output_size_for(settings, plan.width, plan.height, xo::image_freeimage::usable_memory());
    plan.folder = output_folder(settings, xo::encode_file_name(source.absolutePath()).toStdString());
    if (plan.size.problem.empty())
        plan.path = output_path(plan.folder, xo::encode_file_name(source.completeBaseName()).toStdString(),
                                expand_keywords(settings.suffix, plan.size.width, plan.size.height, settings.quality));
    return plan;
}

// A fully transparent image becomes white, except where a fourth byte of
// zero everywhere means the format's unused byte: such an image (the usual
// 32-bit BMP) is opaque in intent. `loaded_bytes_per_pixel` is the loaded
// image's depth before its conversion to 32 bits.
bool needs_compositing(const freeimage_image& converted, int loaded_bytes_per_pixel)
{
    return (loaded_bytes_per_pixel == 4 || loaded_bytes_per_pixel == 8 || loaded_bytes_per_pixel == 16
            || loaded_bytes_per_pixel == 32)
           && !(loaded_bytes_per_pixel == 4 && all_alpha_zero(converted)
                && xo::fourth_byte_commonly_unused(converted.impl.load_outcome().format));
}

// Turns the loaded image into its output job: converted to 32 bits, then
// taken as it is at its size (no copy of its pixels, profile and colour
// transforms), else the output scaled while it decoded, else scaled now.
std::optional<output_job> make_output_job(xo::scaled_load& loaded, int loaded_bytes_per_pixel, const output_plan& plan,
                                          const std::string& path, int quality)
{
    const std::string unconverted = loaded.convert_to_32_bits();
    if (!unconverted.empty() || loaded.source().bytes_per_pixel() != 4) {
        report_skipped(path, reason_or(unconverted, "it cannot be converted to 32 bits per pixel"));
        return std::nullopt;
    }
    const bool compositing = needs_compositing(loaded.source(), loaded_bytes_per_pixel);
    const int target_w = plan.size.width;
    const int target_h = plan.size.height;
    const bool same_size = plan.width == target_w && plan.height == target_h;
    freeimage_image output;
    if (same_size) {
        output = loaded.take_source();
        output.correct_orientation(plan.turn);
    } else {
        output = loaded.scaled(plan.turn, target_w, target_h);
    }
    if (!output) {
        report_not_written(path, plan.path, "no memory for its output image");
        return std::nullopt;
    }
    output_job job{path, plan.path, plan.folder, std::move(output), compositing, quality, std::nullopt};
    if (!same_size)
        job.source_profile = loaded.source().icc_profile_bytes();
    return job;
}

// Loads one image and scales it into its output, on the batch's thread; the
// source's pixels are gone when it returns. Nothing when the image is
// skipped (its line has been printed).
std::optional<output_job> load_and_scale(const output_settings& settings, const std::string& path,
                                         const std::string& source, const struct stat& source_info)
{
    const QString qpath = xo::decode_file_name(QByteArray::fromStdString(source));
    const QFileInfo info(qpath);
    const QString suffix = info.suffix().toLower();
    if (!is_accepted_source(path, suffix, source_info))
        return std::nullopt;
    std::string output_path;
    try {
        // The orientation is applied while scaling (the same bytes, without
        // a turned copy of the source); RAW files, whose tone step follows
        // it, are turned as they load.
        const bool turn_while_scaling = !is_raw_image_suffix(suffix);
        xo::scaled_load loaded(size_while_decoding(settings));
        loaded.load(qpath, !turn_while_scaling);
        const int loaded_bytes_per_pixel = loaded.source().bytes_per_pixel();
        const xo::loading_outcome& loading = loaded.source().impl.load_outcome();
        if (!loaded.source()) {
            report_skipped(path, reason_or(loading.reason, "it cannot be read"));
            return std::nullopt;
        }
        if (!loading.tags_problem.isEmpty())
            print_lines(tags_lost_line(path, "read", loading.tags_problem));
        const output_plan plan = plan_output(settings, loaded.source(), turn_while_scaling, info);
        // A box or percentage too large for any output, or not finite.
        if (!plan.size.problem.empty()) {
            report_skipped(path, plan.size.problem);
            return std::nullopt;
        }
        output_path = plan.path;
        return make_output_job(loaded, loaded_bytes_per_pixel, plan, path, settings.quality);
    } catch (const std::exception& e) {
        if (output_path.empty())
            report_skipped(path, e.what());
        else
            report_not_written(path, output_path, e.what());
    } catch (const std::string& text) {
        print_lines(failed_assertion_line(path, text));
    }
    return std::nullopt;
}

// Every image of the batch, in order: each is loaded and scaled here while
// the output of the one before is written on the worker. True when the
// batch was stopped before its end.
bool write_every_image(const std::vector<std::string>& paths, const output_settings& settings, output_pipeline& outputs,
                       batch_progress& progress, const std::atomic<bool>& stop)
{
    const auto stopping = [&stop] { return stop.load() || stop_signal_received(); };
    const int n = static_cast<int>(paths.size());
    for (int i = 0; i < n; ++i) {
        outputs.finish_if_written();
        // Cancel stops before the next load; the output in flight is finished.
        if (stopping()) {
            outputs.finish();
            outputs.show_canceled(i);
            return true;
        }
        // Paths are the file system's bytes from here to the output file.
        const std::string& path = paths[static_cast<std::size_t>(i)];
        const xo::resolved_path source = xo::absolute_path(path);
        // The same name twice in one batch: the output in flight is complete
        // before this image reads it.
        if (source.error == 0 && outputs.may_write(source.path))
            outputs.finish();
        struct stat source_info {};
        const int error =
            source.error != 0 ? source.error : (::stat(source.path.c_str(), &source_info) == 0 ? 0 : errno);
        if (error == ENOENT) {
            // A path that is gone (or a link that leads nowhere) counts as done.
            outputs.finish();
            outputs.show_done(i + 1);
            progress.handle_events();
            continue;
        }
        // A file that is there but cannot be looked up (a loop of links, a
        // folder without search permission, a path too long) is named.
        if (error != 0) {
            report_skipped(path, "it cannot be reached: " + xo::error_text(error));
            continue;
        }
        std::optional<output_job> job = load_and_scale(settings, path, source.path, source_info);
        if (!job)
            continue;
        outputs.finish();
        // Cancelled while this image loaded: it is not written.
        if (stopping()) {
            outputs.show_canceled(i);
            return true;
        }
        outputs.hand_over(std::move(*job), i);
        // The events waiting, Cancel among them, while the output is written.
        progress.handle_events();
    }
    return false;
}

} // namespace

bool run_image_batch(const std::vector<std::string>& paths, const output_settings& settings, batch_progress& progress,
                     const std::atomic<bool>& stop)
{
    const std::set<file_identity> sources = sources_of(paths);

    xo::timer batch_timer("", true, 0);
    output_pipeline outputs(progress, static_cast<int>(paths.size()), batch_timer.start, sources);
    progress.batch_started(static_cast<int>(paths.size()));
    const bool canceled = write_every_image(paths, settings, outputs, progress, stop);
    // The end steps follow the last output.
    if (outputs.finish())
        progress.handle_events();
    progress.batch_ended(canceled);
    return canceled;
}
