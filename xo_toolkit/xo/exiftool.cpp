#include "xo/exiftool.h"

#include "xo/exiftool_answer.h"
#include "xo/exiftool_data.h"
#include "xo/exiftool_worker.h"
#include "xo/file_io.h"
#include "xo/string_helpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace xo {

namespace {

constexpr const char* sig_worker_init = "void xo::exiftool_worker_init()";
constexpr const char* sig_shutdown = "static void xo::exiftool::shutdown()";
constexpr const char* sig_start_task =
    "static std::shared_ptr<xo::exif_response> xo::exiftool::start_task(const xo::exiftool_request &)";
constexpr const char* sig_write_tags =
    "static bool xo::exiftool::write_tags(const QString &, const xo::exif_tag_map &)";

// The process-wide bridge: one thread with one worker, made on first use.
struct bridge_state {
    std::recursive_mutex mutex;
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives in the thread; blocking calls run there
    exiftool_worker* worker = nullptr;
    QString script_override;
};

bridge_state& bridge()
{
    static bridge_state state;
    return state;
}

std::atomic<int> next_request_id{0};

// The call that call_in_thread hands to the bridge's thread. Handed over
// under a standard mutex rather than inside Qt's queued call, so that
// ThreadSanitizer, which cannot see Qt's own locks, sees the hand-over too.
std::mutex pending_mutex;
const std::function<void()>* pending_call = nullptr;

void run_pending_call()
{
    const std::function<void()>* call = nullptr;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        std::swap(call, pending_call);
    }
    if (call)
        (*call)();
    // Publishes what the call changed before the caller goes on.
    std::lock_guard<std::mutex> lock(pending_mutex);
}

// Runs `function` in the thread of `context` and waits for it. Callers hold
// the bridge's lock, so one call is pending at a time. Must not be called
// from that thread.
bool call_in_thread(QObject* context, const std::function<void()>& function)
{
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        pending_call = &function;
    }
    // A lambda without captures: Qt's copy of it holds nothing to read.
    const bool invoked =
        QMetaObject::invokeMethod(context, [] { run_pending_call(); }, Qt::BlockingQueuedConnection);
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending_call = nullptr;
    return invoked;
}

bool has_line_break_or_nul(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
           text.contains(QLatin1Char('\0'));
}

// Log lines stay one line, whatever a refused path contains.
QString printable(const QString& text)
{
    return escape_control_characters(text);
}

QString one_line(QString value)
{
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (const QChar c : {QLatin1Char('\r'), QLatin1Char('\n'), QLatin1Char('\0')})
        value.replace(c, QLatin1Char(' '));
    return value;
}

bool is_tag_name_char(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '-' || u == ':';
}

// Why a request that got no answer got none; empty when that is said
// elsewhere (ExifTool unavailable, a refused request).
QString reason_for_no_answer(const exif_response& response, int waited_ms)
{
    const QString reason = response.failure_reason();
    if (!reason.isEmpty() || response.has_failed())
        return reason;
    return exiftool_no_answer_text(waited_ms);
}

// The answer to a request, or nothing and why when it did not come in time.
struct answer_or_problem {
    std::optional<QByteArray> answer;
    QString problem;
};

// A request given up on is stopped first: no ExifTool goes on working on its
// file once the caller has moved on.
answer_or_problem answer_to(const std::shared_ptr<exif_response>& response)
{
    const int limit = exiftool_timeout_ms();
    if (!response->await(limit)) {
        exiftool::give_up(response);
        return {std::nullopt, reason_for_no_answer(*response, limit)};
    }
    return {response->get_data(), QString()};
}

answer_or_problem answer_of(const exiftool_request& request)
{
    return answer_to(exiftool::start_task(request));
}

// ExifTool takes some 65 bytes of its memory for each byte of a JPEG
// comment it writes: a comment of 4 MB (a PNG's text) runs it out of its
// 256 MB, and every tag of that write is lost. A value of more bytes than
// this is left out of a write, so that the others are written.
constexpr int longest_written_value = 1 << 20;

bool is_too_long_to_write(const QString& value)
{
    // UTF-8 takes at most three bytes for a UTF-16 unit.
    return value.size() > longest_written_value / 3 && value.toUtf8().size() > longest_written_value;
}

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// --- requests -------------------------------------------------------------

void exiftool_request::add_line(const QString& line)
{
    add_bytes(line.toUtf8());
}

void exiftool_request::add_bytes(const QByteArray& line)
{
    if (is_refused())
        return;
    text += line;
    text += '\n';
}

void exiftool_request::refuse(const QString& reason)
{
    if (!is_refused())
        refusal_reason = reason;
}

exiftool_request& exiftool_request::option(QLatin1String option_text)
{
    const QString line(option_text);
    if (!line.startsWith(QLatin1Char('-')) || has_line_break_or_nul(line))
        refuse(QStringLiteral("'%1' is not an option").arg(printable(line)));
    add_line(line);
    return *this;
}

exiftool_request& exiftool_request::file(const QString& path)
{
    if (!exiftool::is_safe_path(path)) {
        refuse(QStringLiteral("the path '%1' is empty or contains a line break or NUL").arg(printable(path)));
        return *this;
    }
    // The file system's own bytes: ExifTool opens a name that is not UTF-8
    // as it is given. The file is the one the kernel finds, as the image's
    // own reading finds it: "link/.." is the parent of the link's target.
    // A path that cannot be resolved goes as it is (never read as an
    // option), so ExifTool's look-up fails where the kernel's did.
    const QByteArray native = encode_file_name(path);
    const resolved_path resolved = absolute_path(native.toStdString());
    if (resolved.error == 0)
        add_bytes(QByteArray::fromStdString(resolved.path));
    else
        add_bytes(native.startsWith('/') ? native : "./" + native);
    return *this;
}

exiftool_request& exiftool_request::tag(const QString& name)
{
    if (!exiftool::is_tag_name(name)) {
        refuse(QStringLiteral("'%1' is not a tag name").arg(printable(name)));
        return *this;
    }
    add_line(QLatin1Char('-') + name);
    return *this;
}

exiftool_request& exiftool_request::assignment(const QString& name, const QString& value)
{
    if (!exiftool::is_tag_name(name)) {
        refuse(QStringLiteral("'%1' is not a tag name").arg(printable(name)));
        return *this;
    }
    add_line(QLatin1Char('-') + name + QLatin1Char('=') + one_line(value));
    return *this;
}

// --- checks and parsing ---------------------------------------------------

bool exiftool::is_safe_path(const QString& path)
{
    return !path.isEmpty() && !has_line_break_or_nul(path);
}

bool exiftool::is_tag_name(const QString& key)
{
    // ExifTool's own pattern for a tag name in an argument, [-:\w]+#?, with a
    // letter, digit or "_" first so that no key reads as an option.
    const int length = key.endsWith(QLatin1Char('#')) ? key.size() - 1 : key.size();
    if (length == 0 || key.at(0) == QLatin1Char('-') || key.at(0) == QLatin1Char(':'))
        return false;
    for (int i = 0; i < length; ++i) {
        if (!is_tag_name_char(key.at(i)))
            return false;
    }
    return true;
}

bool exiftool::is_binary_placeholder(const QString& value)
{
    static const QRegularExpression placeholder(
        QStringLiteral("^\\(Binary data \\d+ bytes(, use -b option to extract)?\\)$"));
    return value.startsWith(QLatin1String("(Binary data ")) && placeholder.match(value).hasMatch();
}

exif_tag_map exiftool::parse_answer(const QByteArray& answer)
{
    return parse_exiftool_answer(answer);
}

// --- bridge lifecycle -----------------------------------------------------

void exiftool_worker_init()
{
    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.thread)
        return;
    qRegisterMetaType<xo::exif_response*>("xo::exif_response*");
    qRegisterMetaType<xo::exif_error>("xo::exif_error");

    state.thread = new QThread;
    state.thread->setObjectName(QStringLiteral("Exiftol IO Worker"));
    state.context = new QObject;
    state.context->moveToThread(state.thread);
    state.thread->start(QThread::InheritPriority);

    // The worker is made, used and deleted in its own thread only.
    const exiftool_command command = find_exiftool_command(state.script_override);
    bool started = false;
    if (!call_in_thread(state.context, [&] {
            state.worker = new exiftool_worker(command);
            started = state.worker->start();
        }))
        qWarning("Failed to call start method on exiftool worker");
    qInfo("%s: Worker started: %s", sig_worker_init, started ? "Ok" : "Failed");

    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, state.thread, [] { exiftool::shutdown(); },
                         Qt::DirectConnection);
}

std::shared_ptr<exif_response> exiftool::start_task(const exiftool_request& request)
{
    if (request.is_refused()) {
        qWarning("%s: Not sending a request to ExifTool: %s.", sig_start_task,
                 qUtf8Printable(request.refusal()));
        auto refused = std::make_shared<exif_response>(-1);
        refused->mark_error(exif_error::failed);
        return refused;
    }

    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    exiftool_worker_init();
    auto response = std::make_shared<exif_response>(next_request_id.fetch_add(1));
    exiftool_worker* worker = state.worker;
    const bool invoked = worker && call_in_thread(state.context, [&] {
        worker->add_task(response, request.arguments());
    });
    if (!invoked) {
        qWarning("%s: Failed to invoke add_task method in exiftool worker.", sig_start_task);
        response->mark_error(exif_error::failed);
    }
    return response;
}

void exiftool::give_up(const std::shared_ptr<exif_response>& response)
{
    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (!state.worker || response->is_ready() || response->has_failed())
        return;
    exiftool_worker* worker = state.worker;
    call_in_thread(state.context, [&] { worker->give_up(response); });
}

void exiftool::end_request_in_flight(const QString& reason, bool take_more)
{
    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (!state.worker)
        return;
    exiftool_worker* worker = state.worker;
    call_in_thread(state.context, [&] { worker->end_request_in_flight(reason, take_more); });
}

void exiftool::shutdown()
{
    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (!state.thread)
        return;
    bool stopped = false;
    const bool invoked = call_in_thread(state.context, [&] {
        if (state.worker)
            stopped = state.worker->shutdown();
        // Deleted in its own thread; its destructor finds the process stopped.
        delete state.worker;
        state.worker = nullptr;
        delete state.context;
        state.context = nullptr;
    });
    if (!invoked)
        qWarning("Failed to call shutdown method on exiftool worker");
    qInfo("%s: Worker shutdown: %s", sig_shutdown, stopped ? "Ok" : "Failed");

    state.thread->quit();
    if (state.thread->wait(10000))
        delete state.thread;
    else
        state.thread->deleteLater();
    state.thread = nullptr;
    state.worker = nullptr;
    state.context = nullptr;
}

void exiftool::set_script_path(const QString& path)
{
    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    state.script_override = path;
}

void exiftool::verbose(bool on)
{
    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.worker)
        state.worker->verbose(on);
}

void exiftool::do_ping(bool on)
{
    bridge_state& state = bridge();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.worker)
        state.worker->do_ping(on);
}

// --- tag operations -------------------------------------------------------

std::shared_ptr<exif_response> exiftool::start_reading_tags(const QString& path)
{
    exiftool_request request;
    request.file(path);
    return start_task(request);
}

tags_read exiftool::tags_of(const std::shared_ptr<exif_response>& response)
{
    answer_or_problem reply = answer_to(response);
    if (!reply.answer)
        return {exif_tag_map(), std::move(reply.problem)};
    return {parse_answer(*reply.answer), QString()};
}

exif_tag_map exiftool::read_tags(const QString& path, bool group_names, bool dump)
{
    exiftool_request request;
    if (group_names)
        request.option(QLatin1String("-G1"));
    request.file(path);
    const std::optional<QByteArray> answer = answer_of(request).answer;
    if (!answer)
        return {};
    exif_tag_map tags = parse_answer(*answer);
    if (dump)
        qDebug() << path << tags;
    return tags;
}

exif_tag_map exiftool::read_specific_tags(const QString& path, const std::vector<QString>& names)
{
    exiftool_request request;
    for (const QString& name : names)
        request.tag(name);
    request.file(path);
    const std::optional<QByteArray> answer = answer_of(request).answer;
    return answer ? parse_answer(*answer) : exif_tag_map();
}

bool exiftool::write_tags(const QString& path, const exif_tag_map& tags)
{
    return write_tags_with_outcome(path, tags).written;
}

tags_written exiftool::write_tags_with_outcome(const QString& path, const exif_tag_map& tags, const QString& shown_as)
{
    const QString& name = shown_as.isEmpty() ? path : shown_as;
    exiftool_request request;
    request.file(path)
        .option(QLatin1String("-overwrite_original_in_place"))
        .option(QLatin1String("-m"));
    for (const auto& [key, value] : tags) {
        // A key of another shape would change the request's meaning; only
        // that key is left out, the others (the new orientation and size
        // among them) are written.
        if (!is_tag_name(key)) {
            qWarning("%s: Not writing '%s' to '%s': it is not a tag name.", sig_write_tags,
                     qUtf8Printable(printable(key)), qUtf8Printable(name));
            continue;
        }
        if (is_too_long_to_write(value)) {
            qWarning(
                "%s: Not writing '%s' to '%s': a value of more than %d bytes may cost ExifTool more memory "
                "than it may use.",
                sig_write_tags, qUtf8Printable(key), qUtf8Printable(name), longest_written_value);
            continue;
        }
        // Written back, the placeholder text would replace the binary data.
        if (!is_binary_placeholder(value))
            request.assignment(key, value);
    }
    answer_or_problem reply = answer_of(request);
    if (!reply.answer)
        return {false, std::move(reply.problem)};
    QString text = exiftool_answer_text(*reply.answer);
    if (text.contains(QLatin1String("files weren't updated due to errors"))) {
        // ExifTool's words name the file it was given.
        text.replace(path, name);
        qWarning("%s: Failed to execute command on '%s': '%s'.", sig_write_tags, qUtf8Printable(name),
                 qUtf8Printable(text));
        // Its own words (on a full disk "Error writing output file") went to
        // its standard error, which the log shows.
        return {false, QStringLiteral("ExifTool reported an error writing them")};
    }
    return {true, QString()};
}

void exiftool::set_application_info(exif_tag_map& tags)
{
    const QString software = QStringLiteral("%1 - %2").arg(QCoreApplication::organizationName(),
                                                           QCoreApplication::applicationName());
    tags[QStringLiteral("Software")] = software;
    tags[QStringLiteral("CreatorTool")] = software;
}

bool exiftool::write_application_info_to_exif(const QString& path)
{
    exif_tag_map tags;
    set_application_info(tags);
    return write_tags(path, tags);
}

exif_tag_map exiftool::remove_nonwriteable_tags(const exif_tag_map& tags, bool keep_file_name)
{
    // Names beyond the generated table that are never written back either.
    static constexpr std::array<std::string_view, 17> look_tags{
        "LookAmount", "LookGroup", "LookName", "LookParametersCameraProfile",
        "LookParametersConvertToGrayscale", "LookParametersLookTable", "LookParametersProcessVersion",
        "LookParametersToneCurvePV2012", "LookParametersToneCurvePV2012Blue",
        "LookParametersToneCurvePV2012Green", "LookParametersToneCurvePV2012Red", "LookParametersVersion",
        "LookSupportsAmount", "LookSupportsMonochrome", "LookSupportsOutputReferred", "LookUuid",
        "OverrideLookVignette"};
    static constexpr std::array<std::string_view, 2> file_name_tags{"FileName", "Directory"};
    static constexpr std::array<std::string_view, 7> encoding_tags{
        "SamplesPerPixel", "Compression", "RowsPerStrip", "BitsPerSample",
        "ThumbnailLength", "ThumbnailOffset", "PhotoshopThumbnail"};

    exif_tag_map result = tags;
    for (auto it = result.begin(); it != result.end();) {
        const QByteArray key = it->first.toUtf8();
        const std::string_view name(key.constData(), std::size_t(key.size()));
        const bool drop = exiftool_data::forbidden_tags.contains(name) || is_one_of(look_tags, name) ||
                          (!keep_file_name && is_one_of(file_name_tags, name)) ||
                          is_one_of(encoding_tags, name);
        it = drop ? result.erase(it) : std::next(it);
    }
    return result;
}

} // namespace xo
