#include "mainwindow.h"
#include "start_up.h"

#include "xo/application.h"
#include "xo/application_log.h"
#include "xo/cpu_baseline.h"
#include "xo/language.h"
#include "xo/memory_policy.h"
#include "xo/message_handler.h"
#include "xo/proxy_style.h"

#include <QApplication>

int main(int argc, char** argv)
{
    xo::ensure_cpu_baseline();
    xo::keep_large_buffers_for_reuse();
    qSetMessagePattern("%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}");
    xo::install_qt_message_handler(true, false);
    set_identity();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);

    xo::application<MainWindow> app(argc, argv);
    auto* style = new xo::proxy_style;
    style->set_tooltip_delay(2000);
    QApplication::setStyle(style);
    install_translators(xo::get_language_suffix(QStringLiteral("lang")));
    xo::application_log::init(&app);

    // The constructor runs a command-line batch and asks to close; the window
    // is shown all the same and closes once the event loop runs.
    MainWindow* window = app.create_window();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return app.exec();
}
