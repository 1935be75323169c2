#pragma once

#include <QString>

#include <functional>
#include <mutex>

namespace xo {

// The out-of-memory message of the image classes, given when Qt cannot make a
// QImage of the size asked for. Each class that gives it owns one notice. The
// image layer has no widgets: without a handler the message is one line on
// standard error; the application object installs a handler that shows it in
// a box (xo/out_of_memory_box.h), tests install recorders.
class out_of_memory_notice {
public:
    using handler = std::function<void(int width, int height)>;

    // Calls the installed handler, or writes the message to standard error.
    void show(int width, int height);
    // Installs a handler and returns the previous one; an empty handler
    // restores the line on standard error.
    handler replace(handler replacement);

private:
    std::mutex mutex;
    handler installed;
};

// The message's title and text for a width and height.
QString out_of_memory_title();
QString out_of_memory_text(int width, int height);
// Both on one line of standard error.
void write_out_of_memory_line(int width, int height);

} // namespace xo
