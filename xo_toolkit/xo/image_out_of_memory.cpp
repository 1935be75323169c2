#include "xo/image_out_of_memory.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QThread>

#include <iostream>
#include <utility>

namespace xo {

void out_of_memory_notice::show(int width, int height)
{
    handler current;
    {
        std::lock_guard<std::mutex> guard(mutex);
        current = installed;
    }
    if (current)
        current(width, height);
    else
        show_out_of_memory_box(width, height);
}

out_of_memory_notice::handler out_of_memory_notice::replace(handler replacement)
{
    std::lock_guard<std::mutex> guard(mutex);
    return std::exchange(installed, std::move(replacement));
}

void show_out_of_memory_box(int width, int height)
{
    const QString title = QObject::tr("Out Of Memory while creating an image.");
    const QString text = QObject::tr("There seems to be not enough usable memory.\nYou can work with smaller images or "
                                     "use a 64-bit version of this program to avoid this problem. %1 %2")
                             .arg(width)
                             .arg(height);
    // A box needs a widget application and its thread; elsewhere the text goes
    // to standard error instead of crashing.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application || QThread::currentThread() != application->thread()) {
        std::cerr << title.toStdString() << " " << text.toStdString() << std::endl;
        return;
    }
    QMessageBox::critical(nullptr, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace xo
