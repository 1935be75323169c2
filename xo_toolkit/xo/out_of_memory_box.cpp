/*
 * Routes the image classes' out-of-memory reports to a message box while an out_of_memory_boxes
 * object lives; its destructor puts the earlier handlers back.
 */
#include "xo/out_of_memory_box.h"

#include "xo/image_crossbreed.h"
#include "xo/image_out_of_memory.h"
#include "xo/image_qimage_handle.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <utility>

namespace xo {

void show_out_of_memory_box(int width, int height)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A box needs the widget application's own thread; anywhere else, the report becomes a console
    // line.
    if (!application || QThread::currentThread() != application->thread()) {
        write_out_of_memory_line(width, height);
        return;
    }
    QMessageBox::critical(nullptr, out_of_memory_title(), out_of_memory_text(width, height), QMessageBox::Ok,
                          QMessageBox::Ok);
}

// Each setter returns the handler it replaces, and that handler is kept for the destructor.
out_of_memory_boxes::out_of_memory_boxes()
    : previous_crossbreed(image_crossbreed::set_out_of_memory_handler(show_out_of_memory_box))
    , previous_qimage_handle(qimage_handle::set_out_of_memory_handler(show_out_of_memory_box))
{
}

out_of_memory_boxes::~out_of_memory_boxes()
{
    image_crossbreed::set_out_of_memory_handler(std::move(previous_crossbreed));
    qimage_handle::set_out_of_memory_handler(std::move(previous_qimage_handle));
}

} // namespace xo
