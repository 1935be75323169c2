// A thread pool whose constructor fails half way: allocations on the
// constructing thread are made to fail after a chosen number, so the failure
// lands before, between and after the starts of the workers. The same for a
// job handed to kept threads when a new thread must be made for it.

#include "xo/kept_threads.h"
#include "xo/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations this thread may still make before one fails; negative: no limit.
thread_local long allocations_left = -1;

void* allocate(std::size_t size)
{
    if (allocations_left == 0)
        throw std::bad_alloc();
    if (allocations_left > 0)
        --allocations_left;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

} // namespace

// The replaceable global forms; the others (nothrow, aligned) are built on
// these or on malloc and free by the standard library.
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

TEST(ThreadPoolFailure, ConstructorThatFailsHalfWayStopsItsWorkersAndPassesTheErrorOn)
{
    constexpr int workers = 3;
    int failures = 0;
    // Enough steps to pass every allocation of the constructor; the last
    // ones succeed and make a complete pool.
    for (long step = 0; step < 40; ++step) {
        allocations_left = step;
        try {
            xo::thread_pool<void> pool(workers);
            allocations_left = -1;
            EXPECT_EQ(pool.size(), workers);
        } catch (const std::bad_alloc&) {
            allocations_left = -1;
            ++failures;
        }
    }
    allocations_left = -1;
    EXPECT_GT(failures, workers) << "the failure never fell between two workers";
}

TEST(KeptThreadsFailure, JobThatGetsNoThreadIsNotRunAndTheSetServesOn)
{
    int failures = 0;
    // Enough steps to pass every allocation of a hand-over that makes a
    // thread; the last ones succeed.
    for (long step = 0; step < 12; ++step) {
        xo::kept_threads threads;
        std::atomic<bool> ran{false};
        allocations_left = step;
        bool failed = false;
        try {
            xo::kept_threads::job job = threads.run([&ran] { ran = true; });
            allocations_left = -1;
            job.wait();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocations_left = -1;
        if (failed) {
            ++failures;
            EXPECT_FALSE(ran) << "step " << step;
            EXPECT_EQ(threads.size(), 0) << "step " << step;
        } else {
            EXPECT_TRUE(ran) << "step " << step;
        }
        std::atomic<bool> later{false};
        threads.run([&later] { later = true; }).wait();
        EXPECT_TRUE(later) << "step " << step;
        EXPECT_EQ(threads.size(), 1) << "step " << step;
    }
    EXPECT_GT(failures, 2) << "the failure never fell on the thread's start";
}
