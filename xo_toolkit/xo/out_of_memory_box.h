#pragma once

#include <functional>

namespace xo {

// Shows the image classes' out-of-memory message in a box (it blocks until
// closed). Without a widget application, or off its thread, the message goes
// to standard error instead.
void show_out_of_memory_box(int width, int height);

// While it lives, the image classes' out-of-memory messages are shown as boxes;
// it then restores the handlers that were installed before. The application
// object holds one.
class out_of_memory_boxes {
public:
    out_of_memory_boxes();
    ~out_of_memory_boxes();
    out_of_memory_boxes(const out_of_memory_boxes&) = delete;
    out_of_memory_boxes& operator=(const out_of_memory_boxes&) = delete;

private:
    using handler = std::function<void(int width, int height)>;
    handler previous_crossbreed;
    handler previous_qimage_handle;
};

} // namespace xo
