#pragma once

#include "xo/exif_response.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <memory>

class QTimer;

namespace xo {

// How long a request may take: its waiter gives up after this time, and the
// worker takes ExifTool for stuck when a request written this long ago is still
// unanswered. Tests lower it.
inline constexpr int exiftool_default_timeout_ms = 60000;
int exiftool_timeout_ms();
void set_exiftool_timeout_ms(int milliseconds);
// "ExifTool did not answer within 60 s" (or "... 400 ms").
QString exiftool_no_answer_text(int milliseconds);

// ExifTool inflates compressed text and profiles whole: a file of a few
// hundred KB can ask it for gigabytes. Its process may use this much address
// space (reading and writing the tags of a 150 MB TIFF takes some 40 MB); a
// request that needs more costs its process and its own tags, nothing else.
inline constexpr unsigned long long exiftool_memory_limit_bytes = 256ull << 20;
// The largest answer taken for one request; a larger one is refused (its
// tags are lost, the process that prints it is replaced).
inline constexpr int exiftool_answer_limit_bytes = 64 << 20;

// Names the environment variable that points the bridge at an ExifTool script.
inline constexpr const char* exiftool_script_variable = "XO_EXIFTOOL_SCRIPT";

// How ExifTool is run: perl and the script, or why it cannot run.
struct exiftool_command {
    QString perl;    // perl found on the PATH; empty when there is none
    QString script;  // the ExifTool script; empty when none was found
    QString origin;  // where the script was found, for the log
    QString problem; // why ExifTool cannot run; empty when it can
};

// Finds perl on the PATH and the ExifTool script, in this order: `override_path`
// when not empty, the environment variable named above, the application's
// "/../Resources/exiftool/exiftool", then "exiftool" on the PATH.
exiftool_command find_exiftool_command(const QString& override_path);

// The only code that talks to the ExifTool child process. It lives alone in its
// own thread; requests reach it through blocking queued calls and are answered
// one at a time in arrival order.
//
// The bridge never hangs on a lost answer: a process that stops (it may run
// out of its memory limit), a request that cannot be written, an answer larger
// than the answer limit and a request left unanswered for the time-out all fail
// the request in flight at once, saying why (exif_response::failure_reason);
// requests queued behind it go to a new process, however often that happens.
// A process that cannot be started (perl or the script missing, or a process
// that ends twice in a row before it writes anything) makes the bridge
// unavailable: one critical line, then every request fails at once.
class exiftool_worker : public QObject {
    Q_OBJECT

public:
    struct task {
        std::shared_ptr<exif_response> response;
        QByteArray arguments; // UTF-8, one argument per line
    };

    explicit exiftool_worker(const exiftool_command& command);
    ~exiftool_worker() override;
    exiftool_worker(const exiftool_worker&) = delete;
    exiftool_worker& operator=(const exiftool_worker&) = delete;

    bool write(const QString& text);
    bool write_bytes(const QByteArray& bytes);
    QByteArray gen_execute(int id) const;
    QByteArray gen_marker(int id) const;

public slots:
    bool send_restart();
    void read_output();
    void execute_task();
    bool start();
    bool shutdown();
    void add_task(std::shared_ptr<xo::exif_response> response, const QByteArray& arguments);
    void verbose(bool on = true);
    void do_ping(bool on = true);
    // The waiter of `response` stopped waiting: a request in flight costs the
    // process (a new one serves the next request), a queued one leaves the queue.
    void give_up(const std::shared_ptr<xo::exif_response>& response);
    // Ends the request in flight at once, for `reason` (the program is
    // stopping): its process is killed, queued requests go to a new one, or
    // without `take_more` they and every later request fail for `reason`.
    void end_request_in_flight(const QString& reason, bool take_more);

private:
    bool ensure_running();
    bool start_process();
    // Starts the process afresh, with nothing said by it or expected of it yet.
    void launch();
    void take_answer();
    void discard_output(const char* why);
    void log_standard_error();
    void process_finished(int exit_code, QProcess::ExitStatus status);
    void process_error(QProcess::ProcessError error);
    void request_overdue();
    void stop_process_now();
    void lose_process(const QString& reason);
    void become_unavailable(const QString& reason);
    void fail_request_in_flight(const QString& reason);
    void fail_pending(const QString& reason = QString());

    exiftool_command command;
    QProcess* process;
    // Every start uses this mode, so answers read the same after a restart.
    QIODevice::OpenMode open_mode = QIODevice::ReadWrite;
    std::atomic<bool> verbose_flag{false};
    std::atomic<bool> ping{false};
    std::deque<task> queue; // front: the request in flight (when busy) or the next one
    bool busy = false;
    QByteArray expected_marker;
    QByteArray output;
    int searched = 0; // bytes of `output` already searched for the marker

    QTimer* watchdog;
    QElapsedTimer sent; // since the request in flight was written
    bool stop_expected = false;    // our own stop: the exit is no failure
    bool unavailable = false;
    QString ended_for;               // why no request is taken any more (a stop), if none is
    bool process_has_spoken = false; // the current process wrote to its output
    bool out_of_memory = false;      // the current process said it ran out of memory
    int silent_exits = 0;            // processes that ended before writing anything, in a row
};

} // namespace xo
