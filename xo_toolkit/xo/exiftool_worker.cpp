#include "xo/exiftool_worker.h"

#include "xo/exiftool_answer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace xo {

namespace {

// The log lines name the function that writes them.
constexpr const char* sig_write = "bool xo::exiftool_worker::write(const QString &)";
constexpr const char* sig_read_output = "void xo::exiftool_worker::read_output()";
constexpr const char* sig_start = "bool xo::exiftool_worker::start()";
constexpr const char* sig_send_restart = "bool xo::exiftool_worker::send_restart()";
constexpr const char* sig_shutdown = "bool xo::exiftool_worker::shutdown()";
constexpr const char* sig_lose_process = "void xo::exiftool_worker::lose_process(const QString &)";
constexpr const char* sig_become_unavailable =
    "void xo::exiftool_worker::become_unavailable(const QString &)";

std::atomic<int> timeout_ms{exiftool_default_timeout_ms};

// Long stray output is cut in the log.
QByteArray log_excerpt(const QByteArray& bytes)
{
    constexpr int limit = 200;
    return bytes.size() <= limit ? bytes : bytes.left(limit) + "...";
}

QStringList exiftool_arguments(const QString& script)
{
    return {script,        "-stay_open", "1",     "-@",    "-",          "-common_args",
            "-charset",    "filename=utf8", "-args", "-sort", "-fast", "-userParam",
            QStringLiteral("processOwner=%1").arg(QCoreApplication::applicationName())};
}

} // namespace

int exiftool_timeout_ms()
{
    return timeout_ms.load();
}

void set_exiftool_timeout_ms(int milliseconds)
{
    timeout_ms.store(milliseconds);
}

QString exiftool_no_answer_text(int milliseconds)
{
    return QStringLiteral("ExifTool did not answer within %1")
        .arg(milliseconds % 1000 == 0 ? QStringLiteral("%1 s").arg(milliseconds / 1000)
                                      : QStringLiteral("%1 ms").arg(milliseconds));
}

exiftool_command find_exiftool_command(const QString& override_path)
{
    exiftool_command command;
    command.perl = QStandardPaths::findExecutable(QStringLiteral("perl"));

    const QString from_environment = qEnvironmentVariable(exiftool_script_variable);
    const QString bundled = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/exiftool/exiftool")
        : QString();
    if (!override_path.isEmpty()) {
        command.script = override_path;
        command.origin = QStringLiteral("set by the program");
    } else if (!from_environment.isEmpty()) {
        command.script = from_environment;
        command.origin = QStringLiteral("from %1").arg(exiftool_script_variable);
    } else if (!bundled.isEmpty() && QFileInfo(bundled).isFile()) {
        command.script = bundled;
        command.origin = QStringLiteral("in the application's resources");
    } else {
        command.script = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        command.origin = QStringLiteral("found on the PATH");
    }

    if (command.perl.isEmpty())
        command.problem = QStringLiteral("perl was not found on the PATH");
    else if (command.script.isEmpty())
        command.problem = QStringLiteral("no ExifTool script was found at '%1' nor on the PATH").arg(bundled);
    else if (!QFileInfo(command.script).isFile())
        command.problem = QStringLiteral("the ExifTool script '%1' (%2) does not exist")
                              .arg(command.script, command.origin);
    return command;
}

namespace {

// Marks every descriptor above standard error close-on-exec, in the child
// between fork and exec: ExifTool gets its three pipes and nothing else this
// process holds open, nor what it inherited from whoever started it. Marked
// rather than closed, so that QProcess still learns of a failed exec through
// its own close-on-exec pipe. System calls only.
void close_other_descriptors_on_exec()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: one descriptor at a time, up to the process's limit.
    rlimit open_files{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY
                           ? open_files.rlim_cur
                           : rlim_t(1) << 20;
    for (rlim_t fd = 3; fd < end; ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// ExifTool in stay-open mode keeps polling its argument stream after the end
// of input, so a child whose parent died without shutting it down would run
// for ever. The kernel ends it when the thread that started it goes away.
class child_process : public QProcess {
public:
    using QProcess::QProcess;

protected:
    // Runs in the child between fork and exec: system calls only.
    void setupChildProcess() override
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Its own process group: Ctrl+C in a terminal reaches only the
        // program, which finishes the file in hand and then stops ExifTool.
        setpgid(0, 0);
        // A file whose text inflates to gigabytes makes perl fail an
        // allocation ("Out of memory!") and exit, instead of taking the
        // machine's memory.
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) == 0) {
            const rlim_t wanted = static_cast<rlim_t>(exiftool_memory_limit_bytes);
            limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
            limit.rlim_max = limit.rlim_cur;
            setrlimit(RLIMIT_AS, &limit);
        }
        // The program ignores SIGPIPE; ExifTool gets the usual behaviour.
        signal(SIGPIPE, SIG_DFL);
        // A program started with SIGTERM ignored passes that on: ExifTool
        // would then outlive it, deaf to PR_SET_PDEATHSIG's signal.
        signal(SIGTERM, SIG_DFL);
        // The program blocks its stop signals in every thread but one, and
        // the mask is inherited: unblocked, SIGTERM (PR_SET_PDEATHSIG's too)
        // ends ExifTool as it ends any program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        close_other_descriptors_on_exec();
    }
};

QString megabytes(unsigned long long bytes)
{
    return QStringLiteral("%1 MB").arg(bytes >> 20);
}

} // namespace

exiftool_worker::exiftool_worker(const exiftool_command& command_)
    : command(command_), process(new child_process(this)), watchdog(new QTimer(this))
{
    process->setReadChannel(QProcess::StandardOutput);
    connect(process, &QProcess::readyReadStandardOutput, this, &exiftool_worker::read_output);
    connect(process, &QProcess::readyReadStandardError, this, &exiftool_worker::log_standard_error);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &exiftool_worker::process_finished);
    connect(process, &QProcess::errorOccurred, this, &exiftool_worker::process_error);
    process->setProgram(command.perl.isEmpty() ? QStringLiteral("perl") : command.perl);
    process->setArguments(exiftool_arguments(command.script));

    watchdog->setSingleShot(true);
    watchdog->setTimerType(Qt::PreciseTimer);
    connect(watchdog, &QTimer::timeout, this, &exiftool_worker::request_overdue);
}

exiftool_worker::~exiftool_worker()
{
    shutdown();
}

QByteArray exiftool_worker::gen_execute(int id) const
{
    return QStringLiteral("\n-execute%1\n").arg(id).toUtf8();
}

QByteArray exiftool_worker::gen_marker(int id) const
{
    return QStringLiteral("{ready%1}\n").arg(id).toUtf8();
}

void exiftool_worker::verbose(bool on)
{
    verbose_flag.store(on);
}

void exiftool_worker::do_ping(bool on)
{
    ping.store(on);
}

bool exiftool_worker::start()
{
    if (!command.problem.isEmpty()) {
        become_unavailable(command.problem);
        return false;
    }
    qInfo("%s: Running the ExifTool script '%s' (%s) with '%s'.", sig_start, qUtf8Printable(command.script),
          qUtf8Printable(command.origin), qUtf8Printable(command.perl));
    launch();
    if (!process->waitForStarted(2000)) {
        qWarning("%s: Could not start exiftool: %s (%d).", sig_start, qUtf8Printable(process->errorString()),
                 int(process->error()));
        become_unavailable(QStringLiteral("perl could not be started: %1").arg(process->errorString()));
        return false;
    }
    return true;
}

bool exiftool_worker::send_restart()
{
    stop_expected = true;
    while (process->state() != QProcess::NotRunning) {
        write(QStringLiteral("-stay_open\n0\n"));
        if (!process->waitForFinished(500))
            process->kill();
    }
    // The old process took its requests with it.
    fail_pending(QStringLiteral("ExifTool was started again"));
    return start_process();
}

void exiftool_worker::launch()
{
    stop_expected = false;
    process_has_spoken = false;
    out_of_memory = false;
    process->start(open_mode);
}

bool exiftool_worker::start_process()
{
    launch();
    qDebug("%s: Waiting for exiftool to start.", sig_send_restart);
    if (!process->waitForStarted(5000))
        qWarning("%s: Could not start exiftool: %s (%d).", sig_send_restart,
                 qUtf8Printable(process->errorString()), int(process->error()));
    return process->state() == QProcess::Running;
}

bool exiftool_worker::ensure_running()
{
    if (unavailable)
        return false;
    if (process->state() == QProcess::Running)
        return true;
    if (!start_process()) {
        become_unavailable(QStringLiteral("it could not be started again: %1").arg(process->errorString()));
        return false;
    }
    return true;
}

void exiftool_worker::add_task(std::shared_ptr<exif_response> response, const QByteArray& arguments)
{
    // The waiter of an overdue request may give up a moment before the
    // watchdog fires; the next request must not queue behind it. (Both
    // clocks are the monotonic clock; nanoseconds keep the order exact.)
    if (busy && sent.nsecsElapsed() >= qint64(exiftool_timeout_ms()) * 1000000)
        request_overdue();
    if (!ended_for.isEmpty()) {
        response->fail(ended_for);
        return;
    }
    if (!ensure_running()) {
        response->mark_error(exif_error::failed);
        return;
    }
    queue.push_back(task{std::move(response), arguments});
    execute_task();
}

void exiftool_worker::execute_task()
{
    if (busy || queue.empty())
        return;
    busy = true;
    const task& next = queue.front();
    const int id = next.response->id;
    expected_marker = gen_marker(id);
    output.clear();
    searched = 0;
    QByteArray bytes = next.arguments + gen_execute(id);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // Sent as bytes: a file name that is not UTF-8 must reach ExifTool as it is.
    if (!write_bytes(bytes)) {
        lose_process(QStringLiteral("request %1 could not be sent").arg(id));
        return;
    }
    sent.start();
    watchdog->start(std::max(exiftool_timeout_ms(), 0));
}

bool exiftool_worker::write(const QString& text)
{
    return write_bytes(text.toUtf8());
}

bool exiftool_worker::write_bytes(const QByteArray& bytes)
{
    if (process->state() != QProcess::Running) {
        qWarning("%s: Not writing: Process is not running.", sig_write);
        return false;
    }
    if (verbose_flag.load())
        qDebug("%s: Writing '%s' to process.", sig_write, bytes.constData());

    constexpr int attempts = 11;
    const qint64 total = bytes.size();
    qint64 written = 0;
    for (int attempt = 0; attempt < attempts && written < total; ++attempt) {
        const qint64 count = process->write(bytes.constData() + written, total - written);
        if (count < 0) {
            qWarning("%s: Failed to write to process: %s (%d).", sig_write,
                     qUtf8Printable(process->errorString()), int(process->error()));
            continue;
        }
        written += count;
    }
    if (written != total) {
        qCritical("%s: Couldn't write all data. Wrote %d/%d bytes after %d attempts.", sig_write, int(written),
                  int(total), attempts);
        return false;
    }
    return true;
}

void exiftool_worker::read_output()
{
    char chunk[2048];
    while (process->bytesAvailable() > 0) {
        const qint64 count = process->read(chunk, sizeof chunk);
        if (count < 0) {
            qWarning("%s: Reading process output failed: %s (%d).", sig_read_output,
                     qUtf8Printable(process->errorString()), int(process->error()));
            break;
        }
        output.append(chunk, int(count));
        if (count > 0)
            process_has_spoken = true;
        if (!busy) {
            discard_output("answers no request");
            continue;
        }
        // Tags inflated from a few KB of a file can fill any memory: the
        // reader's copies of an answer cost several times its size.
        if (output.size() > exiftool_answer_limit_bytes) {
            lose_process(QStringLiteral("its tags take more than %1").arg(megabytes(exiftool_answer_limit_bytes)));
            return;
        }
        take_answer();
    }
}

void exiftool_worker::take_answer()
{
    const int at = find_answer_marker(output, expected_marker, searched);
    if (at < 0) {
        searched = output.size();
        return;
    }
    task answered = std::move(queue.front());
    queue.pop_front();
    watchdog->stop();
    busy = false;
    silent_exits = 0;

    const QByteArray answer = output.left(at);
    output.remove(0, at + expected_marker.size());
    // ExifTool prints nothing between an answer and the next request, which
    // is only written now: what follows the marker answers no request.
    discard_output("follows an answer");

    answered.response->set_data(answer);
    answered.response->mark_ready();
    execute_task();
}

void exiftool_worker::discard_output(const char* why)
{
    if (!output.isEmpty())
        qWarning("%s: Discarding output that %s: '%s'.", sig_read_output, why, log_excerpt(output).constData());
    output.clear();
    searched = 0;
}

void exiftool_worker::log_standard_error()
{
    const QByteArray text = process->readAllStandardError();
    if (text.isEmpty())
        return;
    // perl's words when an allocation fails, here at the memory limit.
    if (text.contains("Out of memory"))
        out_of_memory = true;
    qDebug("exiftool cerr: '%s'", text.constData());
}

void exiftool_worker::process_finished(int exit_code, QProcess::ExitStatus status)
{
    if (stop_expected)
        return;
    // Its last words decide what it died of.
    log_standard_error();
    QString reason;
    if (out_of_memory)
        reason = QStringLiteral("ExifTool ran out of memory (it may use %1)")
                     .arg(megabytes(exiftool_memory_limit_bytes));
    else if (status == QProcess::CrashExit)
        reason = QStringLiteral("ExifTool crashed");
    else
        reason = QStringLiteral("ExifTool stopped with exit code %1").arg(exit_code);
    // A process that ends by itself before it ever wrote a byte did not get
    // to run (a broken script, missing perl modules); twice in a row, it
    // cannot be started. One that ran out of memory or crashed did run: the
    // file of its request killed it.
    if (process_has_spoken || out_of_memory || status == QProcess::CrashExit) {
        silent_exits = 0;
    } else if (++silent_exits >= 2) {
        become_unavailable(reason + QStringLiteral(" before it answered anything, the second time in a row"));
        return;
    }
    lose_process(reason);
}

void exiftool_worker::process_error(QProcess::ProcessError error)
{
    // A closed input pipe leaves a running process that can no longer be
    // asked anything.
    if (error == QProcess::WriteError && !stop_expected)
        lose_process(QStringLiteral("ExifTool stopped reading requests: %1").arg(process->errorString()));
}

void exiftool_worker::request_overdue()
{
    if (busy && !queue.empty())
        lose_process(exiftool_no_answer_text(exiftool_timeout_ms()));
}

void exiftool_worker::stop_process_now()
{
    watchdog->stop();
    stop_expected = true;
    // Waiting for the process lets it report output and its end; none of
    // that may re-enter read_output or lose_process while a loss is handled.
    const QSignalBlocker quiet(process);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(2000);
    }
    // What the lost process printed answers nothing, and must not reach the
    // answer of the next process's first request.
    if (process->isOpen()) {
        process->readAllStandardOutput();
        process->readAllStandardError();
    }
}

void exiftool_worker::give_up(const std::shared_ptr<exif_response>& response)
{
    if (busy && !queue.empty() && queue.front().response == response) {
        request_overdue();
        return;
    }
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->response == response) {
            queue.erase(it);
            return;
        }
    }
}

void exiftool_worker::end_request_in_flight(const QString& reason, bool take_more)
{
    if (!take_more)
        ended_for = reason;
    if (busy && !queue.empty())
        lose_process(reason);
}

void exiftool_worker::lose_process(const QString& reason)
{
    stop_process_now();
    // Every loss gets a new process for the next request: one file ExifTool
    // is slow on, or dies of, costs its own tags and nothing else. After a
    // stop no process is started again, and the queued requests fail too.
    const bool taking_more = ended_for.isEmpty();
    const int in_flight = busy && !queue.empty() ? 1 : 0;
    const int failed = taking_more ? in_flight : static_cast<int>(queue.size());
    qWarning("%s: %s; %d pending requests failed. %s", sig_lose_process, qUtf8Printable(reason), failed,
             taking_more ? "ExifTool is started again for the next request." : "ExifTool takes no more requests.");
    fail_request_in_flight(reason);
    if (!ended_for.isEmpty())
        fail_pending(ended_for);
    else if (!queue.empty() && ensure_running())
        execute_task();
}

void exiftool_worker::fail_request_in_flight(const QString& reason)
{
    watchdog->stop();
    output.clear();
    searched = 0;
    const bool answering = busy && !queue.empty();
    busy = false;
    if (!answering)
        return;
    const task lost = std::move(queue.front());
    queue.pop_front();
    lost.response->fail(reason);
}

void exiftool_worker::become_unavailable(const QString& reason)
{
    stop_process_now();
    if (!unavailable) {
        unavailable = true;
        qCritical("%s: ExifTool is unavailable: %s. Images are read without their tags and written "
                  "without tag changes.",
                  sig_become_unavailable, qUtf8Printable(reason));
    }
    fail_pending();
}

void exiftool_worker::fail_pending(const QString& reason)
{
    watchdog->stop();
    busy = false;
    output.clear();
    searched = 0;
    std::deque<task> failed;
    failed.swap(queue);
    for (task& t : failed)
        t.response->fail(reason);
}

bool exiftool_worker::shutdown()
{
    watchdog->stop();
    stop_expected = true;
    const int wait_ms = busy ? 1000 : 200;
    const int tries = busy ? 5 : 25;
    int iterations = 0;
    if (process->state() != QProcess::NotRunning) {
        do {
            if (!write(QStringLiteral("-stay_open\n0\n")))
                qDebug("%s: Failed to write close command.", sig_shutdown);
            if (process->waitForFinished(wait_ms)) {
                qDebug("%s: Process finished on iteration %d", sig_shutdown, iterations);
                break;
            }
            if (iterations < tries - 1) {
                qDebug("%s: Sending termination signal to process.", sig_shutdown);
                process->terminate();
            } else {
                qDebug("%s: Sending kill signal to process.", sig_shutdown);
                process->kill();
            }
            ++iterations;
        } while (process->state() != QProcess::NotRunning && iterations < tries);
    }
    qDebug("%s: Did %d iterations, state: %d", sig_shutdown, iterations, int(process->state()));
    // Nothing answers the requests still pending.
    fail_pending(QStringLiteral("ExifTool was shut down"));
    return process->state() == QProcess::NotRunning;
}

} // namespace xo
