#include "xo/image_threaded_process.h"

#include "xo/global_storage.h"
#include "xo/image_unified.h"
#include "xo/kept_threads.h"
#include "xo/thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace xo {

namespace {

int hardware_threads()
{
    static const int count = static_cast<int>(std::thread::hardware_concurrency());
    return count;
}

// The strips of one call, counted and their failures kept in state of the
// call's own: calls of one instantiation may overlap (the drop-shadow filter
// runs two at once) and each must wait for its own strips only.
struct call_state {
    explicit call_state(int strips) : errors(static_cast<std::size_t>(strips)) {}

    std::atomic<int> finished{0};
    std::vector<std::exception_ptr> errors; // one slot per strip, written by its worker

    void rethrow_first() const
    {
        for (const std::exception_ptr& error : errors)
            if (error)
                std::rethrow_exception(error);
    }
};

// Strip k of `strips` over `length` rows or columns from `start`: equal
// chunks, the last one taking the remainder. Arithmetic in 64 bits.
struct span {
    std::int64_t first;
    std::int64_t last;
};

span strip_span(std::int64_t start, std::int64_t length, int strips, int k)
{
    const std::int64_t chunk = length / strips;
    const std::int64_t first = start + chunk * k;
    const std::int64_t last = k == strips - 1 ? start + length - 1 : first + chunk - 1;
    return {first, last};
}

QRect strip_rectangle(const QRect& rectangle, const span& s, bool by_columns)
{
    if (by_columns)
        return QRect(QPoint(static_cast<int>(s.first), rectangle.top()),
                     QPoint(static_cast<int>(s.last), rectangle.bottom()));
    return QRect(QPoint(rectangle.left(), static_cast<int>(s.first)),
                 QPoint(rectangle.right(), static_cast<int>(s.last)));
}

bool is_empty_strip(const span& s)
{
    return s.first > s.last;
}

// Strips write pixels from worker threads; an image that shares its pixels
// with another gets storage of its own first, on the calling thread. Inside a
// strip (a nested call) other strips run beside it: detaching is then limited
// to images that really share, as Qt's detach itself is not thread-safe.
template <typename Impl>
void prepare_for_strips(image_unified<Impl>& image, bool inside_strip)
{
    if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        if (!inside_strip || !image.impl.isDetached())
            image.impl.detach_pixels();
    }
}

// Set while a worker of this instantiation's pool runs a strip: a strip that
// calls the same instantiation again must not wait for its own pool.
template <typename Impl, int N>
bool& running_strip()
{
    thread_local bool running = false;
    return running;
}

// Set while any strip of any instantiation runs on this thread.
bool& running_any_strip()
{
    thread_local bool running = false;
    return running;
}

class strip_scope {
public:
    explicit strip_scope(bool& flag_) : flag(flag_), saved(flag_) { flag = true; }
    ~strip_scope() { flag = saved; }
    strip_scope(const strip_scope&) = delete;
    strip_scope& operator=(const strip_scope&) = delete;

private:
    bool& flag;
    bool saved;
};

template <typename Impl, int N>
xo::thread_pool<void>& pool_of_instantiation(int workers)
{
    // Made by the first call with its worker count, ended at process exit.
    static xo::thread_pool<void> pool(workers);
    return pool;
}

// Polls: every 100 microseconds while the pool has work, every millisecond
// otherwise, until every strip of this call has been counted.
void wait_for_strips(const call_state& state, int strips, xo::thread_pool<void>& pool)
{
    using namespace std::chrono_literals;
    while (state.finished.load(std::memory_order_acquire) < strips) {
        if (pool.busy_count() != 0 || pool.queued_count() != 0)
            std::this_thread::sleep_for(100us);
        else
            std::this_thread::sleep_for(1ms);
    }
}

template <typename Impl>
void run_strips_inline(image_unified<Impl>& image, const QRect& rectangle, const image_strip_function<Impl>& strip,
                       bool by_columns, int strips, std::int64_t start, std::int64_t length)
{
    for (int k = 0; k < strips; ++k) {
        const span s = strip_span(start, length, strips, k);
        if (is_empty_strip(s))
            continue;
        image_strip_function<Impl> own_copy = strip;
        own_copy(image, strip_rectangle(rectangle, s, by_columns));
    }
}

template <typename Impl>
unsigned char* row_start(const image_unified<Impl>& image, int row)
{
    return image.data_row(row);
}

} // namespace

int image_threaded_process_worker_count()
{
    static const std::string key("custom_core_count");
    const int count = xo::global_storage<std::string, int>::get(key, hardware_threads());
    return count > 0 ? count : 1;
}

template <typename Impl, int N>
void image_threaded_process(xo::image_unified<Impl>& image, QRect rectangle, xo::image_strip_function<Impl> strip,
                            bool by_columns)
{
    static_assert(N == 0 || N == 1, "N = 0 splits over all workers, N = 1 uses one worker");
    const int strips = N == 1 ? 1 : image_threaded_process_worker_count();
    const std::int64_t width = static_cast<std::int64_t>(rectangle.right()) - rectangle.left() + 1;
    const std::int64_t height = static_cast<std::int64_t>(rectangle.bottom()) - rectangle.top() + 1;
    const std::int64_t start = by_columns ? rectangle.left() : rectangle.top();
    const std::int64_t length = by_columns ? width : height;
    prepare_for_strips(image, running_any_strip());
    if (running_strip<Impl, N>()) {
        run_strips_inline(image, rectangle, strip, by_columns, strips, start, length);
        return;
    }

    xo::thread_pool<void>& pool = pool_of_instantiation<Impl, N>(strips);
    call_state state(strips);
    int submitted = 0;
    try {
        for (; submitted < strips; ++submitted) {
            const int k = submitted;
            const span s = strip_span(start, length, strips, k);
            pool.add_task([&image, &state, strip, rectangle, s, by_columns, k](xo::thread&) {
                if (!is_empty_strip(s)) {
                    strip_scope scope(running_strip<Impl, N>());
                    strip_scope any(running_any_strip());
                    try {
                        strip(image, strip_rectangle(rectangle, s, by_columns));
                    } catch (...) {
                        state.errors[static_cast<std::size_t>(k)] = std::current_exception();
                    }
                }
                // The last touch of the call's state: the caller may return now.
                state.finished.fetch_add(1, std::memory_order_release);
            });
        }
    } catch (...) {
        // Strips already queued use this call's state: wait for them first.
        wait_for_strips(state, submitted, pool);
        throw;
    }
    wait_for_strips(state, strips, pool);
    state.rethrow_first();
}

template <typename Impl, int N>
void image_threaded_process(xo::image_unified<Impl>& image, xo::image_iterator_strip_function<Impl> strip)
{
    static_assert(N == 0, "the iterator form always uses every worker");
    const int workers = image_threaded_process_worker_count();
    prepare_for_strips(image, running_any_strip());
    const int height = image.height();
    const int rows = height / workers;
    unsigned char* const origin = row_start(image, 0);
    const int width = image.width();

    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(workers));
    // The bands run on the process's kept threads: a thread made per band
    // and call cost a small image more than its pixels.
    std::vector<kept_threads::job> bands;
    bands.reserve(errors.size());
    const auto wait_for_bands = [&bands] {
        for (kept_threads::job& band : bands)
            band.wait();
    };
    try {
        for (int k = 0; k < workers; ++k) {
            const unified_pixel_iterator<Impl> begin{row_start(image, k * rows), origin, width};
            const unified_pixel_iterator<Impl> end{
                row_start(image, k == workers - 1 ? height : (k + 1) * rows), origin, width};
            const auto offset = static_cast<unsigned int>(begin.pointer - origin);
            std::exception_ptr& error = errors[static_cast<std::size_t>(k)];
            bands.push_back(kept_threads::shared().run([&image, &error, strip, begin, end, offset] {
                strip_scope any(running_any_strip());
                try {
                    strip(image, begin, end, offset);
                } catch (...) {
                    error = std::current_exception();
                }
            }));
        }
    } catch (...) {
        // No thread for a band: the bands handed over use this call's state.
        wait_for_bands();
        throw;
    }
    wait_for_bands();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

#define XO_RECTANGLE_FORM(IMPL, N)                                                                                   \
    template void image_threaded_process<IMPL, N>(xo::image_unified<IMPL>&, QRect, xo::image_strip_function<IMPL>, \
                                                  bool);
#define XO_ITERATOR_FORM(IMPL)                                                                                        \
    template void image_threaded_process<IMPL, 0>(xo::image_unified<IMPL>&, xo::image_iterator_strip_function<IMPL>);

using simple_1 = image_simple<1, unsigned char>;
using simple_3 = image_simple<3, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;

XO_RECTANGLE_FORM(simple_1, 0)
XO_RECTANGLE_FORM(simple_3, 0)
XO_RECTANGLE_FORM(simple_4, 0)
XO_RECTANGLE_FORM(image_freeimage, 0)
XO_RECTANGLE_FORM(image_crossbreed, 0)
XO_RECTANGLE_FORM(simple_4, 1)
XO_RECTANGLE_FORM(image_freeimage, 1)
XO_RECTANGLE_FORM(image_crossbreed, 1)

XO_ITERATOR_FORM(simple_1)
XO_ITERATOR_FORM(simple_4)
XO_ITERATOR_FORM(image_freeimage)
XO_ITERATOR_FORM(image_crossbreed)

#undef XO_RECTANGLE_FORM
#undef XO_ITERATOR_FORM

} // namespace xo
