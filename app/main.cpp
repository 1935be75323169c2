#include "command_line.h"
#include "mainwindow.h"
#include "memory_policy.h"
#include "stop_signals.h"

#include "xo/application.h"

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform plugin keeps its screen objects until the process
// ends; sanitizer builds of the program run under it in tests.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}
#endif

int main(int argc, char** argv)
{
    catch_stop_signals();
    keep_large_buffers_for_reuse();
    qSetMessagePattern("%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}");
    QCoreApplication::setOrganizationName("Corvelle");
    QCoreApplication::setOrganizationDomain("corvelle.com");
    QCoreApplication::setApplicationName("Tavrik v2");
    QCoreApplication::setApplicationVersion("2.1.0");
    QGuiApplication::setApplicationDisplayName("Tavrik");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);

    command_line arguments(argc, argv);
    xo::application<MainWindow> app(arguments.qt_argc(), arguments.qt_argv());
    set_command_line_paths(arguments.paths());

    auto* window = new MainWindow(nullptr);
    app.window = window;
    QGuiApplication::setQuitOnLastWindowClosed(true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    const int code = app.exec();
    // Stopped by a signal: say so to whoever started the program.
    return stop_signal_received() ? 128 + stop_signal_received() : code;
}
