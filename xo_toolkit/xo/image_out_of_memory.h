#pragma once

#include <functional>
#include <mutex>

namespace xo {

// The out-of-memory message box of the image classes, shown when Qt cannot
// make a QImage of the size asked for. Each class that shows it owns one
// notice, whose handler replaces the box (headless use, tests).
class out_of_memory_notice {
public:
    using handler = std::function<void(int width, int height)>;

    // Calls the installed handler, or shows the box (it blocks until closed).
    void show(int width, int height);
    // Installs a handler and returns the previous one; an empty handler
    // restores the box.
    handler replace(handler replacement);

private:
    std::mutex mutex;
    handler installed;
};

// The box itself. Without a widget application, or off its thread, the text
// goes to standard error instead.
void show_out_of_memory_box(int width, int height);

} // namespace xo
