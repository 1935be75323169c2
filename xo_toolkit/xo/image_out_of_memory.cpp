/*
 * Hands the out-of-memory message to an installed handler, or writes it to standard error, and
 * builds its translated title and text. The mutex guards only the stored handler, never the call
 * to it.
 */
#include "xo/image_out_of_memory.h"

#include "xo/console_text.h"

#include <QObject>

#include <iostream>
#include <utility>

namespace xo {

void out_of_memory_notice::show(int width, int height)
{
    // The handler is copied under the lock and called after the lock is released. A slow handler
    // then blocks no other caller, and a handler that calls replace does not deadlock on the
    // non-recursive mutex.
    handler current;
    {
        std::lock_guard<std::mutex> guard(mutex);
        current = installed;
    }
    if (current)
        current(width, height);
    else
        write_out_of_memory_line(width, height);
}

out_of_memory_notice::handler out_of_memory_notice::replace(handler replacement)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Handing back the old handler lets a caller put it back afterwards.
    return std::exchange(installed, std::move(replacement));
}

QString out_of_memory_title()
{
    return QObject::tr("Out Of Memory while creating an image.");
}

QString out_of_memory_text(int width, int height)
{
    // %1 gets the width and %2 the height, so 8000, 6000 ends the text with "8000 6000".
    return QObject::tr("There seems to be not enough usable memory.\nYou can work with smaller images or "
                       "use a 64-bit version of this program to avoid this problem. %1 %2")
        .arg(width)
        .arg(height);
}

void write_out_of_memory_line(int width, int height)
{
    xo::console_text(std::cerr) << out_of_memory_title().toStdString() << " "
                                << out_of_memory_text(width, height).toStdString() << '\n';
}

} // namespace xo
