#include "xo/memory_policy.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace xo {

namespace {

constexpr std::size_t huge_page = 2u << 20;
// Room for a 24-megapixel source, its 32-bit copy and a turned copy.
constexpr std::size_t reserved_heap = 512u << 20;

struct release_steps {
    std::mutex mutex;
    std::vector<void (*)()> steps;
};

release_steps& registered_releases()
{
    static release_steps releases;
    return releases;
}

} // namespace

void register_kept_buffer_release(void (*release)())
{
    release_steps& releases = registered_releases();
    const std::lock_guard<std::mutex> lock(releases.mutex);
    releases.steps.push_back(release);
}

void keep_large_buffers_for_reuse()
{
    // Large blocks come from the heap instead of fresh mappings, and freed
    // blocks stay there for the next image.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    // One heap for every thread: a thread of its own (the batch's output
    // writer, the workers of the parallel loops) would otherwise get an arena
    // of its own, whose pages come fresh from the system and stay beside the
    // main heap's free blocks instead of reusing them.
    mallopt(M_ARENA_MAX, 1);

    // Grow the heap once and ask for huge pages on it, so the first touch of
    // each 2 MB costs one fault instead of 512.
    void* block = std::malloc(reserved_heap);
    if (!block)
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + reserved_heap) & ~(huge_page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    std::free(block);
}

void release_kept_buffers()
{
    {
        release_steps& releases = registered_releases();
        const std::lock_guard<std::mutex> lock(releases.mutex);
        for (void (*release)() : releases.steps)
            release();
    }
    // Returns the pages but keeps the heap's reserved (huge-page) range.
    malloc_trim(reserved_heap);
}

} // namespace xo
