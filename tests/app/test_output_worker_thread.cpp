// The batch's output worker keeps one thread for all its jobs and ends only
// after the job still running.

#include "output_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Thirty jobs are started back to back with no wait between them. `order` then shows whether each
// job ran after the one before, and `ran_on` whether a single thread took all of them.
TEST(OutputWorkerThread, JobsStartedOneAfterAnotherRunInOrderOnOneThread)
{
    output_worker worker;
    std::vector<int> order;
    std::vector<std::thread::id> ran_on;
    for (int k = 0; k < 30; ++k)
        worker.start([&order, &ran_on, k] {
            order.push_back(k);
            ran_on.push_back(std::this_thread::get_id());
        });
    worker.wait();
    EXPECT_FALSE(worker.holds_job());
    ASSERT_EQ(order.size(), 30u);
    for (int k = 0; k < 30; ++k)
        EXPECT_EQ(order[static_cast<std::size_t>(k)], k);
    for (const std::thread::id id : ran_on)
        EXPECT_EQ(id, ran_on.front());
    // The jobs must not run on the caller's thread.
    EXPECT_NE(ran_on.front(), std::this_thread::get_id());
}

TEST(OutputWorkerThread, DestructionWaitsForTheJobStillRunning)
{
    std::atomic<bool> ended{false};
    std::promise<void> release;
    std::thread releaser;
    {
        output_worker worker;
        const std::shared_future<void> released = release.get_future().share();
        // The `shared_future` is copied into the job, which blocks on it until the releaser sets
        // the promise.
        worker.start([released, &ended] {
            released.wait();
            ended = true;
        });
        // Released while the worker is being destroyed, not before.
        releaser = std::thread([&release] {
            std::this_thread::sleep_for(100ms);
            release.set_value();
        });
    }
    EXPECT_TRUE(ended);
    releaser.join();
}

TEST(OutputWorkerThread, ExceptionOfAJobReachesWaitAndTheNextJobRunsOnTheSameThread)
{
    output_worker worker;
    std::thread::id first;
    worker.start([&first] {
        first = std::this_thread::get_id();
        throw std::runtime_error("write failed");
    });
    try {
        worker.wait();
        ADD_FAILURE() << "the job's exception was not rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "write failed");
    }
    // Once the exception is rethrown, the worker holds no job, and the next job reuses the first
    // job's thread.
    EXPECT_FALSE(worker.holds_job());
    std::thread::id second;
    worker.start([&second] { second = std::this_thread::get_id(); });
    EXPECT_NO_THROW(worker.wait());
    EXPECT_EQ(second, first);
}
