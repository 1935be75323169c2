#include "command_line.h"
#include "mainwindow.h"
#include "start_up.h"
#include "stop_signals.h"

#include "xo/application.h"
#include "xo/application_log.h"
#include "xo/cpu_baseline.h"
#include "xo/language.h"
#include "xo/memory_policy.h"
#include "xo/message_handler.h"
#include "xo/proxy_style.h"

#include <QApplication>

#include <memory>

// Sanitizer builds of the program run in tests, under Qt's offscreen
// platform. That plugin keeps its screen objects until the process ends, and
// Qt and GLib are not built with ThreadSanitizer: their own locks are
// invisible to it, so their calls on either side of a queued call look like
// races.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

int main(int argc, char** argv)
{
    xo::ensure_cpu_baseline();
    catch_stop_signals();
    xo::keep_large_buffers_for_reuse();
    qSetMessagePattern("%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}");
    xo::install_qt_message_handler(true, false);
    set_identity();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);

    command_line arguments(argc, argv);
    xo::application<MainWindow> app(arguments.qt_argc(), arguments.qt_argv());
    set_command_line_paths(arguments.paths());
    auto* style = new xo::proxy_style;
    style->set_tooltip_delay(2000);
    QApplication::setStyle(style);
    // Declared after the application object, so they go before it does.
    const auto translators = install_translators(xo::get_language_suffix(QStringLiteral("lang")));
    xo::application_log::init(&app);

    // The constructor runs a command-line batch and asks to close; the window
    // is shown all the same and closes once the event loop runs. It is
    // deleted once the event loop has returned: a close from inside a
    // dialog's loop (a stop signal) must not free the window, and the dialog
    // with it, under the code that runs that dialog.
    const std::unique_ptr<MainWindow> window(app.create_window());
    QGuiApplication::setQuitOnLastWindowClosed(true);
    window->show();
    const int code = app.exec();
    // Stopped by a signal: say so to whoever started the program.
    return stop_signal_received() ? 128 + stop_signal_received() : code;
}
