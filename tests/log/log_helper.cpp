// Run by the log tests as a child process: the log belongs to the application
// object, as at start-up, and the program ends with console text not yet
// flushed.

#include "xo/application_log.h"

#include <QApplication>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    xo::application_log::init(&app);
    xo::application_log::instance()->open_log_window();
    std::cout << "flushed" << std::endl;
    std::cout << "not yet flushed";
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
