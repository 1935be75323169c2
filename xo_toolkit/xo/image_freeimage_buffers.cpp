// Pixel buffers of large 32-bit bitmaps, kept from image to image.

#include "xo/image_freeimage_buffers.h"
#include "xo/image_freeimage_child_decode.h"
#include "xo/image_io_stop.h"

#include "xo/image_freeimage_library.h"
#include "xo/kept_threads.h"
#include "xo/memory_policy.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace xo {

namespace {

// Below this a buffer is cheap enough to make afresh.
constexpr std::size_t smallest_kept = 16u << 20;
// Buffers start on a huge page and fill whole ones.
constexpr std::size_t huge_page = 2u << 20;
// Populating holds the process's memory map: one call over a buffer of
// gigabytes would stall for seconds every thread that maps memory (a thread
// start, a large allocation) or faults a page in. Steps of this size keep
// each hold short.
constexpr std::size_t populate_step = 64u << 20;

// A stopping program has no next image for the pages.
std::atomic<bool> populating_stopped{false};

// Faults the buffer's pages in, a step at a time, until the program stops.
// On a kernel without MADV_POPULATE_WRITE nothing happens.
void populate(unsigned char* bytes, std::size_t length)
{
    for (std::size_t done = 0; done < length && !populating_stopped.load(std::memory_order_relaxed);
         done += populate_step) {
        if (::madvise(bytes + done, std::min(populate_step, length - done), MADV_POPULATE_WRITE) != 0)
            return;
    }
}

struct kept_buffer {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    bool lent = false;
    kept_threads::job faulting; // faults the pages in, once

    ~kept_buffer()
    {
        faulting.wait();
        std::free(bytes);
    }
};

class buffer_store {
public:
    buffer_store() { register_kept_buffer_release([] { instance().release_unused(); }); }

    static buffer_store& instance()
    {
        // Never destroyed: bitmaps may still hold buffers at exit.
        static buffer_store* store = new buffer_store;
        return *store;
    }

    unsigned char* take(std::size_t size)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        kept_buffer* best = nullptr;
        for (const auto& buffer : buffers)
            if (!buffer->lent && buffer->size >= size && (!best || buffer->size < best->size))
                best = buffer.get();
        if (!best) {
            // Free buffers too small for this image are no use to the next
            // ones either: their memory goes back to the heap first.
            buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                         [](const std::unique_ptr<kept_buffer>& buffer) { return !buffer->lent; }),
                          buffers.end());
            best = make(size);
            if (!best)
                return nullptr;
        }
        best->lent = true;
        return best->bytes;
    }

    bool give_back(const unsigned char* bytes)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const auto& buffer : buffers)
            if (buffer->bytes == bytes && buffer->lent) {
                buffer->lent = false;
                // Its pages were in long before the image was done.
                buffer->faulting.wait();
                return true;
            }
        return false;
    }

    void release_unused()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                     [](const std::unique_ptr<kept_buffer>& buffer) { return !buffer->lent; }),
                      buffers.end());
    }

private:
    kept_buffer* make(std::size_t size)
    {
        auto buffer = std::make_unique<kept_buffer>();
        buffer->size = (size + huge_page - 1) / huge_page * huge_page;
        buffer->bytes = static_cast<unsigned char*>(std::aligned_alloc(huge_page, buffer->size));
        if (!buffer->bytes)
            return nullptr;
        // Populating does not change the contents, so it may run while the
        // image is written.
        unsigned char* bytes = buffer->bytes;
        const std::size_t length = buffer->size;
        try {
            buffer->faulting = kept_threads::shared().run([bytes, length] { populate(bytes, length); });
        } catch (const std::system_error&) {
            // No thread for it: the decoder faults the pages in as it writes.
        }
        buffers.push_back(std::move(buffer));
        return buffers.back().get();
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<kept_buffer>> buffers;
};

} // namespace

FIBITMAP* allocate_reusable_32_bits(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const std::size_t pitch = static_cast<std::size_t>(width) * 4;
    const std::size_t size = pitch * static_cast<std::size_t>(height);
    if (size < smallest_kept)
        return FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    unsigned char* bytes = buffer_store::instance().take(size);
    if (!bytes)
        return nullptr;
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBitsEx(FALSE, bytes, FIT_BITMAP, width, height, static_cast<int>(pitch),
                                                      32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK,
                                                      FALSE);
    if (!bitmap)
        buffer_store::instance().give_back(bytes);
    return bitmap;
}

void stop_preparing_pixel_memory() noexcept
{
    populating_stopped.store(true);
}

void unload_bitmap(FIBITMAP* bitmap)
{
    if (!bitmap || unload_lent_bitmap(bitmap))
        return;
    const unsigned char* bytes = FreeImage_HasPixels(bitmap) ? FreeImage_GetBits(bitmap) : nullptr;
    FreeImage_Unload(bitmap);
    // Only a bitmap made here leaves its buffer behind; another's pixels
    // were freed with it and never lie in a kept buffer.
    if (bytes)
        buffer_store::instance().give_back(bytes);
}

} // namespace xo
