/*
 * Test helpers for the ExifTool bridge: a scoped recorder of Qt messages, a scoped change of the
 * bridge's script path, and thin wrappers around command-line tools plus a scan of /proc for perl
 * children. A message_log makes itself the active log, then installs a handler that appends to it;
 * on destruction it puts back the previous handler and clears the active log. Each append takes
 * the process-wide lock first and the log's own lock second, while count and texts take only the
 * log's own lock. script_path_override shuts the bridge down around each path change, so the next
 * request starts a process with the new script.
 */
#include "exiftool/exiftool_test_support.h"

#include "support/test_env.h"

#include "xo/exiftool.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace exiftool_test {

namespace {

// The ExifTool thread logs at any moment, also while a log goes: a message
// either reaches the log before it is gone or is dropped.
std::mutex active_log_mutex;
// The log the handler writes to; null when no log is active, and then messages are dropped.
message_log* active_log = nullptr;

} // namespace

message_log::message_log()
{
    {
        std::lock_guard<std::mutex> lock(active_log_mutex);
        // Set before the handler is installed, so a message that arrives right after installation
        // already finds its log.
        active_log = this;
    }
    previous = qInstallMessageHandler(&message_log::handler);
}

message_log::~message_log()
{
    // The handler is restored first. Then this lock waits for any handler call that is still
    // appending, so no message is written into this log once its members are gone.
    qInstallMessageHandler(previous);
    std::lock_guard<std::mutex> lock(active_log_mutex);
    active_log = nullptr;
}

void message_log::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Held for the whole append, so a destructor running on another thread cannot clear the
    // pointer while the message is being stored.
    std::lock_guard<std::mutex> active(active_log_mutex);
    if (!active_log)
        return;
    std::lock_guard<std::mutex> lock(active_log->mutex);
    active_log->messages.emplace_back(type, text);
}

int message_log::count(QtMsgType type, const QString& part) const
{
    std::lock_guard<std::mutex> lock(mutex);
    int found = 0;
    // The bool adds 0 or 1, so this counts matching messages.
    for (const auto& [message_type, text] : messages)
        found += message_type == type && text.contains(part);
    return found;
}

std::vector<QString> message_log::texts(QtMsgType type) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<QString> found;
    for (const auto& [message_type, text] : messages) {
        if (message_type == type)
            found.push_back(text);
    }
    return found;
}

QString fake_script()
{
    return QString::fromStdString(xo_test::source_dir() + "/tests/fixtures/fake_exiftool.pl");
}

script_path_override::script_path_override(const QString& path)
{
    // The bridge is stopped first, so the new script takes effect when the next request starts a
    // process.
    xo::exiftool::shutdown();
    xo::exiftool::set_script_path(path);
}

script_path_override::~script_path_override()
{
    xo::exiftool::shutdown();
    xo::exiftool::set_script_path(QString());
}

std::string make_jpeg(const std::string& path, int width, int height, const char* colour)
{
    const xo_test::command_result made = xo_test::run_command(
        {"convert-im6.q16", "-size", std::to_string(width) + "x" + std::to_string(height),
         std::string("xc:") + colour, path});
    // EXPECT rather than ASSERT: the test goes on, and the path is returned even when the image
    // could not be made.
    EXPECT_EQ(made.exit_code, 0) << made.error;
    return path;
}

std::string exiftool_cli(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"exiftool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const xo_test::command_result result = xo_test::run_command(command);
    EXPECT_EQ(result.exit_code, 0) << result.error;
    return result.output;
}

std::vector<int> perl_children()
{
    std::vector<int> children;
    const QString parent = QString::number(getpid());
    // Entries such as "self" are not numeric and are skipped below.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."; comm may hold spaces, so split after ")".
        const QString line = QString::fromUtf8(stat.readAll());
        const int open = line.indexOf(QLatin1Char('('));
        const int close = line.lastIndexOf(QLatin1Char(')'));
        const QString name = line.mid(open + 1, close - open - 1);
        // Characters past ")" are a space, the state and then the parent pid. For "812 (perl) S
        // 700 ...", rest[0] is "S" and rest[1] is "700". Zombies ("Z") have already exited and are
        // not counted.
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (name == QLatin1String("perl") && rest.size() > 1 && rest.at(0) != QLatin1String("Z") &&
            rest.at(1) == parent)
            children.push_back(pid);
    }
    return children;
}

} // namespace exiftool_test
