// The batch's output worker (app/output_worker.h): one job at a time on a
// thread of its own, what the job throws handed to whoever waits for it, and
// no job cut short.

#include "output_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Waits for a condition, up to a limit that only a failure reaches.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(OutputWorker, RunsTheJobOnAThreadOfItsOwnAndHandsItsWorkOverOnWait)
{
    output_worker worker;
    EXPECT_FALSE(worker.holds_job());
    EXPECT_TRUE(worker.job_returned()) << "none was started";
    std::thread::id ran_on;
    std::string written;
    worker.start([&] {
        ran_on = std::this_thread::get_id();
        written = "the output";
    });
    EXPECT_TRUE(worker.holds_job());
    worker.wait();
    EXPECT_FALSE(worker.holds_job());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(written, "the output");
}

// The batch asks without waiting whether the output in flight is written.
TEST(OutputWorker, TellsARunningJobFromOneThatReturnedWithoutWaiting)
{
    output_worker worker;
    std::atomic<bool> release{false};
    worker.start([&] { eventually([&] { return release.load(); }); });
    EXPECT_FALSE(worker.job_returned());
    release = true;
    EXPECT_TRUE(eventually([&] { return worker.job_returned(); }));
    EXPECT_TRUE(worker.holds_job()) << "returned, but not yet waited for";
    worker.wait();
    EXPECT_TRUE(worker.job_returned());
}

// While it waits, the batch's thread goes on with its own work (the window's
// events): the job here returns only once that work has run three times.
TEST(OutputWorker, RunsTheWaitersWorkUntilTheJobHasReturned)
{
    output_worker worker;
    std::atomic<int> calls{0};
    bool saw_the_calls = false;
    worker.start([&] { saw_the_calls = eventually([&] { return calls.load() >= 3; }); });
    worker.wait([&] { ++calls; }, 1);
    EXPECT_TRUE(saw_the_calls);
}

TEST(OutputWorker, WaitRethrowsWhatTheJobThrewOnce)
{
    output_worker worker;
    std::thread::id first;
    worker.start([&first] {
        first = std::this_thread::get_id();
        throw std::runtime_error("the disk is full");
    });
    try {
        worker.wait();
        ADD_FAILURE() << "the job's exception was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the disk is full");
    }
    EXPECT_FALSE(worker.holds_job());
    EXPECT_NO_THROW(worker.wait());
    std::thread::id second;
    worker.start([&second] { second = std::this_thread::get_id(); });
    EXPECT_NO_THROW(worker.wait()) << "the next job starts afresh";
    EXPECT_EQ(second, first) << "the failure cost the worker its thread";
}

// The worker's one thread lives as long as the worker: jobs started one
// after another run in order on it, not on a thread each.
TEST(OutputWorker, JobsStartedOneAfterAnotherRunInOrderOnOneThread)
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
    EXPECT_NE(ran_on.front(), std::this_thread::get_id());
}

// Outputs are written one at a time, in order: a job started while another
// runs begins once that one has returned.
TEST(OutputWorker, StartWaitsForTheJobBefore)
{
    output_worker worker;
    std::atomic<bool> first_returned{false};
    bool second_saw_the_first_returned = false;
    worker.start([&] {
        std::this_thread::sleep_for(20ms);
        first_returned = true;
    });
    worker.start([&] { second_saw_the_first_returned = first_returned.load(); });
    worker.wait();
    EXPECT_TRUE(second_saw_the_first_returned);
}

// No failure is lost: one nobody has waited for comes out of the next start,
// before that job begins.
TEST(OutputWorker, StartRethrowsAFailureNotYetWaitedFor)
{
    output_worker worker;
    worker.start([] { throw std::runtime_error("first"); });
    bool second_ran = false;
    EXPECT_THROW(worker.start([&] { second_ran = true; }), std::runtime_error);
    EXPECT_FALSE(worker.holds_job());
    EXPECT_NO_THROW(worker.wait());
    EXPECT_FALSE(second_ran);
}

// Destroyed while its job runs (the window closed during a write), the
// worker lets the job finish: an output is never cut short.
TEST(OutputWorker, DestructionWaitsForTheJob)
{
    std::atomic<bool> finished{false};
    {
        output_worker worker;
        worker.start([&] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}
