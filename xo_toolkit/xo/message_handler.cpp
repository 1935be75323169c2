#include "xo/message_handler.h"

#include "xo/string_helpers.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <iostream>
#include <memory>

namespace xo {

bool message_with_context = false;
std::function<void(const QString&)> log_message_hook;

namespace {

// A note in every image with an sRGB profile that older tools wrote wrongly;
// it says nothing the user can act on.
const char* const suppressed_message = "libpng warning: iCCP: known incorrect sRGB profile";

struct level {
    const char* prefix;
    std::ostream* stream;
};

bool level_of(QtMsgType type, level& out)
{
    switch (type) {
    case QtDebugMsg: out = {"Debug: ", &std::cout}; return true;
    case QtWarningMsg: out = {"Warning: ", &std::cout}; return true;
    case QtCriticalMsg: out = {"Critical: ", &std::cerr}; return true;
    case QtFatalMsg: out = {"Fatal: ", &std::cerr}; return true;
    case QtInfoMsg: out = {"Info: ", &std::cout}; return true;
    }
    return false;
}

// Set once the output lock is gone, so that messages written during static
// destruction do not touch a destroyed mutex.
std::atomic<bool> output_lock_destroyed{false};

struct output_lock {
    QMutex mutex;
    ~output_lock() { output_lock_destroyed.store(true); }
};

QByteArray console_line(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QByteArray line = qFormatLogMessage(type, context, message).toUtf8();
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    if (message_with_context && context.file && context.function) {
        line += " (";
        line += context.file;
        line += ':';
        line += QByteArray::number(context.line);
        line += ", ";
        line += context.function;
        line += ')';
    }
    return line;
}

void write_line(const level& lvl, const QByteArray& line)
{
    QMutex* mutex = message_output_mutex();
    std::unique_ptr<QMutexLocker> locker;
    if (mutex)
        locker = std::make_unique<QMutexLocker>(mutex);
    // One insertion: the lock orders the handler's lines among themselves,
    // but other code (timers, exceptions) writes without it.
    QByteArray whole(lvl.prefix);
    whole += line;
    whole += '\n';
    lvl.stream->write(whole.constData(), whole.size());
    lvl.stream->flush();
}

// A box needs a running widget application, its thread and a screen. Qt
// itself raises fatal messages while the application object is still being
// made (no display, no platform plugin); a box then would crash instead of
// letting Qt end the program in order. A second fatal message while the box
// is open (for example from the box's own event loop) gets no second box.
std::atomic<bool> fatal_box_open{false};

bool fatal_box_possible()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application || QThread::currentThread() != application->thread())
        return false;
    if (QCoreApplication::startingUp() || QCoreApplication::closingDown())
        return false;
    return QGuiApplication::primaryScreen() != nullptr;
}

void show_fatal_box(const QString& message)
{
    if (!fatal_box_possible() || fatal_box_open.exchange(true))
        return;
    QMessageBox::critical(nullptr, QObject::tr("Fatal error"),
                          QObject::tr("%1 encountered a fatal error and must be terminated:\n%2")
                              .arg(QGuiApplication::applicationDisplayName(), message),
                          QMessageBox::Ok, QMessageBox::NoButton);
    fatal_box_open.store(false);
}

} // namespace

QMutex* message_output_mutex()
{
    if (output_lock_destroyed.load())
        return nullptr;
    static output_lock lock;
    return &lock.mutex;
}

void install_qt_message_handler(bool install, bool with_context)
{
    message_with_context = with_context;
    qInstallMessageHandler(install ? qt_message_handler : nullptr);
}

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String(suppressed_message))
        return;
    // Messages quote files, decoders and ExifTool's answers: a control
    // character there is shown escaped, so that no text can move the cursor,
    // recolour the terminal or begin a line of its own.
    const QString shown = escape_control_characters(message);
    const QByteArray line = console_line(type, context, shown);
    level lvl{};
    if (!level_of(type, lvl))
        return;
    if (log_message_hook)
        log_message_hook(QLatin1String(lvl.prefix) + shown + QLatin1Char('\n'));
    write_line(lvl, line);
    if (type == QtFatalMsg)
        show_fatal_box(message);
}

void install_qsettings_global_redirect() {}

} // namespace xo
