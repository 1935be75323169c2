#include "mainwindow.h"

#include "xo/application.h"
#include "xo/cpu_baseline.h"
#include "xo/memory_policy.h"

#include <QApplication>

int main(int argc, char** argv)
{
    xo::ensure_cpu_baseline();
    xo::keep_large_buffers_for_reuse();
    qSetMessagePattern("%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}");
    QCoreApplication::setOrganizationName("Corvelle");
    QCoreApplication::setOrganizationDomain("corvelle.com");
    QCoreApplication::setApplicationName("Tavrik v2");
    QCoreApplication::setApplicationVersion("2.1.0");
    QGuiApplication::setApplicationDisplayName("Tavrik");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);

    xo::application<MainWindow> app(argc, argv);

    auto* window = new MainWindow(nullptr);
    app.window = window;
    QGuiApplication::setQuitOnLastWindowClosed(true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return app.exec();
}
