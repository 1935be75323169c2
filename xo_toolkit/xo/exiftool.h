#pragma once

#include "xo/exif_response.h"
#include "xo/exif_tag_map.h"

#include <QByteArray>
#include <QLatin1String>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace xo {

// The argument lines of one ExifTool request. Every request is built here: a
// line break in a path or tag name would add arguments of its own (ExifTool's
// "-if" runs Perl code), so the builder refuses such input, sends paths as
// absolute paths (no path line can start with "-"), resolved as the kernel
// resolves them (xo::absolute_path), and tag names only in ExifTool's own
// shape, and turns line breaks inside values into spaces.
class exiftool_request {
public:
    // One of the program's own options, such as "-G1".
    exiftool_request& option(QLatin1String text);
    exiftool_request& file(const QString& path);
    // Asks for one tag.
    exiftool_request& tag(const QString& name);
    // Sets one tag: "-name=value".
    exiftool_request& assignment(const QString& name, const QString& value);

    bool is_refused() const { return !refusal_reason.isEmpty(); }
    // Why the request must not be sent; empty when it may.
    const QString& refusal() const { return refusal_reason; }
    const QByteArray& arguments() const { return text; }

private:
    void add_line(const QString& line);
    void add_bytes(const QByteArray& line);
    void refuse(const QString& reason);

    QByteArray text;
    QString refusal_reason;
};

// Why a tag request got no answer, or ExifTool reported that a write failed,
// in a few words ("ExifTool did not answer within 60 s", "ExifTool ran out of
// memory (it may use 256 MB)", "ExifTool reported an error writing them");
// empty when it answered, and when ExifTool is unavailable or the request
// was refused (both are said on their own). The caller names the image whose
// tags were lost.
struct tags_read {
    xo::exif_tag_map tags; // empty without an answer
    QString problem;
};
struct tags_written {
    bool written = false;
    QString problem;
};

// The front of the ExifTool bridge: reads the tags of a file into a tag map,
// writes a tag map into a file and strips the tags ExifTool cannot write.
// Every operation blocks the calling thread (which still processes its
// non-input events) for at most the time-out; when ExifTool is unavailable
// reads return an empty map and writes false at once.
class exiftool : public QObject {
    Q_OBJECT

public:
    exiftool() = delete;

    static xo::exif_tag_map read_tags(const QString& path, bool group_names = false, bool dump = false);
    // read_tags in two steps, so that the caller can work while ExifTool
    // reads: the request goes out at once, tags_of waits for its answer (as
    // read_tags does, time-out included) and parses it.
    static std::shared_ptr<xo::exif_response> start_reading_tags(const QString& path);
    static xo::tags_read tags_of(const std::shared_ptr<xo::exif_response>& response);
    static xo::exif_tag_map read_specific_tags(const QString& path, const std::vector<QString>& names);
    static bool write_tags(const QString& path, const xo::exif_tag_map& tags);
    // write_tags with its problem. Its log lines name the file `shown_as`
    // when that is given: the name the person knows, where `path` is a
    // temporary file that takes that name afterwards.
    static xo::tags_written write_tags_with_outcome(const QString& path, const xo::exif_tag_map& tags,
                                                    const QString& shown_as = QString());
    static bool write_application_info_to_exif(const QString& path);
    static void set_application_info(xo::exif_tag_map& tags);
    static xo::exif_tag_map remove_nonwriteable_tags(const xo::exif_tag_map& tags, bool keep_file_name);

    static void verbose(bool on);
    static void do_ping(bool on);

    // Queues a request with the worker (starting the bridge on first use). A
    // refused request, or one the worker cannot take, comes back failed.
    static std::shared_ptr<xo::exif_response> start_task(const xo::exiftool_request& request);
    // Stops the process, the worker and its thread; a later request starts them again.
    static void shutdown();
    // For a request whose waiter stopped waiting: when ExifTool is still
    // working on it the process is stopped (it is started again for the next
    // request), otherwise the request leaves the queue. Returns once nothing
    // works on it any more.
    static void give_up(const std::shared_ptr<xo::exif_response>& response);
    // Ends the request ExifTool is working on, whoever waits for it, so that
    // a stop never waits for a slow file: the process is killed, the request
    // fails for `reason`, and queued requests go to a new process. With
    // `take_more` false, the queued requests and every later one fail for
    // `reason` too, until a shutdown: a stopping program waits for no
    // ExifTool work (a new process alone takes seconds on a busy machine).
    // Does nothing when the bridge has not started. Any thread.
    static void end_request_in_flight(const QString& reason, bool take_more = true);

    // The ExifTool script to use instead of the one found by searching; takes
    // effect when the bridge starts next.
    static void set_script_path(const QString& path);

    // Whether a path can be handed to ExifTool: not empty, no CR, LF or NUL.
    static bool is_safe_path(const QString& path);
    // Whether a key has the shape of an ExifTool tag name ("Artist",
    // "IFD0:Orientation", "XMP-dc:Title", "Orientation#").
    static bool is_tag_name(const QString& key);
    // Whether a value is ExifTool's placeholder for binary data, which must
    // never be written back as the tag's content.
    static bool is_binary_placeholder(const QString& value);
    // Turns an answer in ExifTool's argument format into a tag map.
    static xo::exif_tag_map parse_answer(const QByteArray& answer);
};

// Starts the worker thread and the ExifTool process once per process (again
// after a shutdown). Every request operation calls it.
void exiftool_worker_init();

} // namespace xo
