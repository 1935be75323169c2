// Threads kept from job to job: every job runs once and at once, its writes
// and its exception reach whoever waits for it, one thread serves jobs handed
// over one after another, and the set ends only after its jobs.

#include "xo/kept_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Far beyond any wait a working set makes on a busy machine.
constexpr std::chrono::milliseconds long_wait = 30s;

} // namespace

TEST(KeptThreads, JobRunsOnceAndWhatItWroteIsSeenOnceWaitReturns)
{
    xo::kept_threads threads;
    int runs = 0;
    std::vector<int> written;
    xo::kept_threads::job job = threads.run([&] {
        ++runs;
        written.assign(1000, 7);
    });
    EXPECT_TRUE(job.valid());
    job.wait();
    EXPECT_FALSE(job.valid());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(written, std::vector<int>(1000, 7));
    job.wait(); // an empty handle: nothing runs again
    EXPECT_EQ(runs, 1);
}

TEST(KeptThreads, JobsHandedOverOneAfterAnotherRunInOrderOnOneKeptThread)
{
    xo::kept_threads threads;
    std::vector<int> order;
    std::vector<std::thread::id> ran_on;
    for (int k = 0; k < 40; ++k)
        threads
            .run([&order, &ran_on, k] {
                order.push_back(k);
                ran_on.push_back(std::this_thread::get_id());
            })
            .wait();
    ASSERT_EQ(order.size(), 40u);
    for (int k = 0; k < 40; ++k)
        EXPECT_EQ(order[static_cast<std::size_t>(k)], k);
    EXPECT_EQ(threads.size(), 1);
    for (const std::thread::id id : ran_on)
        EXPECT_EQ(id, ran_on.front());
    EXPECT_NE(ran_on.front(), std::this_thread::get_id());
}

// A job that waits for a later one gets a thread of its own: no job queues
// behind a busy thread.
TEST(KeptThreads, JobWaitingForALaterJobDoesNotHoldItUp)
{
    xo::kept_threads threads;
    std::promise<void> later_ran;
    const std::shared_future<void> later = later_ran.get_future().share();
    std::atomic<bool> released{false};
    xo::kept_threads::job first =
        threads.run([later, &released] { released = later.wait_for(long_wait) == std::future_status::ready; });
    xo::kept_threads::job second = threads.run([&later_ran] { later_ran.set_value(); });
    second.wait();
    first.wait();
    EXPECT_TRUE(released);
    EXPECT_EQ(threads.size(), 2);
}

TEST(KeptThreads, ExceptionOfAJobIsRethrownByWaitOnceAndTheThreadServesOn)
{
    xo::kept_threads threads;
    xo::kept_threads::job job = threads.run([] { throw std::runtime_error("broken job"); });
    EXPECT_TRUE(job.wait_for(long_wait));
    try {
        job.wait();
        ADD_FAILURE() << "the job's exception was not rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "broken job");
    }
    EXPECT_FALSE(job.valid());
    EXPECT_NO_THROW(job.wait());

    int runs = 0;
    EXPECT_NO_THROW(threads.run([&runs] { ++runs; }).wait());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(threads.size(), 1);
}

TEST(KeptThreads, WaitForAndHasReturnedFollowTheJob)
{
    const xo::kept_threads::job empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_TRUE(empty.has_returned());
    EXPECT_TRUE(empty.wait_for(0ms));

    xo::kept_threads threads;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    xo::kept_threads::job job = threads.run([released] { released.wait(); });
    // It cannot return before it is released.
    EXPECT_FALSE(job.has_returned());
    EXPECT_FALSE(job.wait_for(5ms));
    release.set_value();
    EXPECT_TRUE(job.wait_for(long_wait));
    EXPECT_TRUE(job.has_returned());
    EXPECT_TRUE(job.valid()); // until it is waited for
    job.wait();
    EXPECT_TRUE(job.has_returned());
}

// Jobs handed over just before the set goes still run, and the set ends only
// once the job still running has returned.
TEST(KeptThreads, DestructionRunsJobsHandedOverAndWaitsForTheRunningOne)
{
    std::atomic<int> quick_runs{0};
    std::atomic<bool> slow_ended{false};
    xo::kept_threads::job slow;
    std::promise<void> release;
    std::thread releaser;
    {
        xo::kept_threads threads;
        const std::shared_future<void> released = release.get_future().share();
        slow = threads.run([released, &slow_ended] {
            released.wait();
            slow_ended = true;
        });
        for (int k = 0; k < 6; ++k)
            threads.run([&quick_runs] { ++quick_runs; });
        // Released while the set is being destroyed, not before.
        releaser = std::thread([&release] {
            std::this_thread::sleep_for(100ms);
            release.set_value();
        });
    }
    EXPECT_TRUE(slow_ended);
    EXPECT_EQ(quick_runs, 6);
    EXPECT_TRUE(slow.has_returned());
    slow.wait();
    releaser.join();
}

TEST(KeptThreads, SharedSetIsOneAndRunsJobs)
{
    xo::kept_threads& shared = xo::kept_threads::shared();
    EXPECT_EQ(&shared, &xo::kept_threads::shared());
    std::atomic<int> runs{0};
    std::vector<xo::kept_threads::job> jobs;
    for (int k = 0; k < 4; ++k)
        jobs.push_back(shared.run([&runs] { ++runs; }));
    for (xo::kept_threads::job& job : jobs)
        job.wait();
    EXPECT_EQ(runs, 4);
    EXPECT_GE(shared.size(), 1);
}

namespace {

// Counts the kept threads that have ended: a thread's own objects are
// destroyed as it exits, before a join of it returns. The pause lets a
// thread left running be seen still running.
std::atomic<int> threads_ended{0};

struct end_of_thread {
    bool armed = false;
    ~end_of_thread()
    {
        if (!armed)
            return;
        std::this_thread::sleep_for(50ms);
        ++threads_ended;
    }
};

} // namespace

// Idle threads live as long as their set; its end joins every one of them,
// so nothing of a batch runs on after it.
TEST(KeptThreads, DestructionJoinsEveryThread)
{
    threads_ended = 0;
    {
        xo::kept_threads threads;
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::vector<xo::kept_threads::job> jobs;
        for (int k = 0; k < 3; ++k)
            jobs.push_back(threads.run([released] {
                thread_local end_of_thread marker;
                marker.armed = true;
                released.wait();
            }));
        release.set_value();
        for (xo::kept_threads::job& job : jobs)
            job.wait();
        EXPECT_EQ(threads.size(), 3);
        EXPECT_EQ(threads_ended, 0) << "a kept thread ended while its set lived";
    }
    EXPECT_EQ(threads_ended, 3);
}
