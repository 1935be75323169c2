#include "support/capture.h"

#include "xo/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 30000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return predicate();
}

} // namespace

TEST(Thread, FirstDefaultThreadAndFirstPoolWorkerBothGetIdOne)
{
    xo::thread first;
    EXPECT_EQ(first.id, 1);
    xo::thread second;
    EXPECT_EQ(second.id, 2);

    std::atomic<int> worker_id{0};
    {
        xo::thread_pool<void> pool(1);
        pool.add_task([&](xo::thread& self) { worker_id = self.id; });
        ASSERT_TRUE(eventually([&] { return worker_id.load() != 0; }));
    }
    EXPECT_EQ(worker_id.load(), 1);
}

TEST(Thread, NeverStartedThreadRunsDestroyCallbacksWithoutJoining)
{
    std::vector<std::string> calls;
    {
        xo::thread t;
        EXPECT_TRUE(t.done);
        EXPECT_FALSE(t.finished);
        t.on_destroy.push_back([&] { calls.push_back("destroy"); });
        t.on_destroy_thread.push_back([&](xo::thread& self) { calls.push_back("destroy " + std::to_string(self.id)); });
        EXPECT_FALSE(t.handle);
        const int id = t.id;
        calls.push_back("id " + std::to_string(id));
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "destroy");
    EXPECT_EQ(calls[2].substr(0, 8), "destroy ");
}

TEST(Thread, FinishCallbacksRunOnTheWorkerAfterTheWork)
{
    std::mutex lock;
    std::vector<std::string> calls;
    std::thread::id work_thread, finish_thread;
    auto record = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(what);
    };
    xo::thread t;
    t.on_finish.push_back([&] {
        finish_thread = std::this_thread::get_id();
        record("on_finish");
    });
    t.on_finish_thread.push_back([&](xo::thread&) { record("on_finish_thread"); });
    t.start([&](xo::thread&) {
        work_thread = std::this_thread::get_id();
        record("work");
    });
    t.join();
    EXPECT_EQ(calls, (std::vector<std::string>{"work", "on_finish", "on_finish_thread"}));
    EXPECT_EQ(work_thread, finish_thread);
    EXPECT_NE(work_thread, std::this_thread::get_id());
    EXPECT_TRUE(t.done);
    EXPECT_TRUE(t.finished);
    EXPECT_FALSE(t.work) << "the work function is released after it ran";
}

TEST(Thread, DestroyingARunningThreadWaitsForItsWork)
{
    std::atomic<bool> destroying{false};
    std::atomic<bool> work_ended{false};
    {
        xo::thread t;
        // The work lasts until the destructor has begun.
        t.on_destroy.push_back([&] { destroying = true; });
        t.start([&](xo::thread&) {
            EXPECT_TRUE(eventually([&] { return destroying.load(); }));
            work_ended = true;
        });
    }
    EXPECT_TRUE(work_ended);
}

TEST(Thread, StartingAgainJoinsThePreviousRunFirst)
{
    std::atomic<bool> restarting{false};
    std::atomic<bool> first_ended{false};
    std::atomic<bool> second_saw_first_ended{false};
    xo::thread t;
    // The first run lasts until the second start is under way.
    t.start([&](xo::thread&) {
        EXPECT_TRUE(eventually([&] { return restarting.load(); }));
        first_ended = true;
    });
    restarting = true;
    t.start([&](xo::thread&) { second_saw_first_ended = first_ended.load(); });
    t.join();
    EXPECT_TRUE(second_saw_first_ended);
}

TEST(Thread, ExceptionInWorkIsReportedAndTheThreadStillFinishes)
{
    xo_test::captured_stderr captured_err;
    xo::thread t;
    t.start([](xo::thread&) { throw std::runtime_error("strip failed"); });
    t.join();
    EXPECT_TRUE(t.finished);
    EXPECT_THAT(captured_err.text(), testing::HasSubstr("strip failed"));
}

TEST(ThreadPool, RunsTwiceAsManyTasksAsWorkers)
{
    constexpr int workers = 3;
    std::atomic<int> done{0};
    {
        xo::thread_pool<void> pool(workers);
        for (int i = 0; i < 2 * workers; ++i) {
            pool.add_task([&](xo::thread&) {
                std::this_thread::sleep_for(2ms);
                ++done;
            });
        }
        ASSERT_TRUE(eventually([&] { return done.load() == 2 * workers; }));
        EXPECT_TRUE(eventually([&] { return pool.idle(); }));
    }
}

TEST(ThreadPool, TasksStartInTheOrderAdded)
{
    // With one worker the start order is observable without a race between
    // workers that took neighbouring tasks.
    std::vector<int> start_order;
    {
        xo::thread_pool<void> pool(1);
        for (int i = 0; i < 6; ++i)
            pool.add_task([&, i](xo::thread&) { start_order.push_back(i); });
    }
    EXPECT_EQ(start_order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(ThreadPool, NeverLooksIdleWhileATaskHasNotEnded)
{
    xo::thread_pool<void> pool(2);
    std::atomic<int> ended{0};
    constexpr int tasks = 200;
    for (int i = 0; i < tasks; ++i)
        pool.add_task([&](xo::thread&) {
            std::this_thread::sleep_for(50us);
            ++ended;
        });
    // Reading the queue before the busy count: a task moves from the queue to
    // busy under the lock, so it is always seen in one of them until it ends.
    while (true) {
        const int ended_before = ended.load();
        const bool looks_idle = pool.queued_count() == 0 && pool.busy_count() == 0;
        if (looks_idle) {
            EXPECT_EQ(ended_before == tasks || ended.load() == tasks, true);
            break;
        }
    }
    EXPECT_EQ(ended.load(), tasks);
}

TEST(ThreadPool, DestroyingWithQueuedTasksRunsThemAll)
{
    std::atomic<int> ran{0};
    {
        xo::thread_pool<void> pool(2);
        for (int i = 0; i < 50; ++i)
            pool.add_task([&](xo::thread&) {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 50);
}

// Idle workers look for work once a second on their own; destroying a pool
// wakes them instead of waiting for that. Each pool is destroyed right after
// its workers went back to waiting, so a missed wake-up costs nearly a
// second per pool: twenty pools tell the two apart by some ten seconds,
// far more than a busy machine adds to twenty prompt ends.
TEST(ThreadPool, DestroyingAnIdlePoolWakesItsWorkers)
{
    constexpr int pools = 20;
    constexpr int workers = 4;
    std::chrono::steady_clock::duration destroying{};
    for (int p = 0; p < pools; ++p) {
        auto pool = std::make_unique<xo::thread_pool<void>>(workers);
        // Every worker has run and gone back to waiting: each of these tasks
        // holds its worker until all of them have started.
        std::atomic<int> started{0};
        for (int i = 0; i < workers; ++i)
            pool->add_task([&](xo::thread&) {
                ++started;
                EXPECT_TRUE(eventually([&] { return started.load() == workers; }));
            });
        ASSERT_TRUE(eventually([&] { return started.load() == workers && pool->idle(); }));
        const auto before = std::chrono::steady_clock::now();
        pool.reset();
        destroying += std::chrono::steady_clock::now() - before;
    }
    EXPECT_LT(destroying, 10s) << "destroying " << pools << " idle pools took "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(destroying).count() << " ms";
}

TEST(ThreadPool, ThrowingTaskIsReportedAndThePoolKeepsWorking)
{
    xo_test::captured_stderr captured_err;
    xo::thread_pool<void> pool(1);
    std::atomic<bool> later_task_ran{false};
    pool.add_task([](xo::thread&) { throw std::string("assert \"x\" failed\n"); });
    pool.add_task([](xo::thread&) { throw std::runtime_error("bad strip"); });
    pool.add_task([&](xo::thread&) { later_task_ran = true; });
    ASSERT_TRUE(eventually([&] { return later_task_ran.load(); }));
    ASSERT_TRUE(eventually([&] { return pool.idle(); }));
    EXPECT_EQ(pool.busy_count(), 0);
    const std::string errors = captured_err.text();
    EXPECT_THAT(errors, testing::HasSubstr("assert \"x\" failed"));
    EXPECT_THAT(errors, testing::HasSubstr("bad strip"));
}

TEST(ThreadPool, TasksMayAddTasksToTheirOwnPool)
{
    xo::thread_pool<void> pool(1);
    std::atomic<bool> inner_ran{false};
    pool.add_task([&](xo::thread&) { pool.add_task([&](xo::thread&) { inner_ran = true; }); });
    EXPECT_TRUE(eventually([&] { return inner_ran.load(); }));
}
