/*
 * Runs work functions on operating-system threads and feeds a pool of them from one queue. start
 * launches do_work, which runs the work, sets done and finished, then calls the finish callbacks.
 * Pool workers run worker_loop until stop is set and the queue is empty. The pool's mutex guards
 * the queue and orders stop against waiting workers.
 */
#include "xo/thread.h"

#include "xo/console_text.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <string>

namespace xo {

namespace {

// Ids start at 1, and the default and worker counters are separate, so both kinds can share an id.
int next_id(std::mutex& lock, int& counter)
{
    std::lock_guard<std::mutex> guard(lock);
    return ++counter;
}

int next_default_id()
{
    static std::mutex lock;
    static int counter = 0;
    return next_id(lock, counter);
}

int next_worker_id()
{
    static std::mutex lock;
    static int counter = 0;
    return next_id(lock, counter);
}

// Work on a worker thread must not end the process; the error is reported.
void report_escaped_exception(const char* where)
{
    // Must run inside a catch handler, where the rethrow recovers the exception in flight.
    try {
        throw;
    } catch (const std::exception& e) {
        console_text(std::cerr) << where << ": exception: " << e.what() << '\n';
    } catch (const std::string& text) {
        console_text(std::cerr) << where << ": " << text;
    } catch (...) {
        console_text(std::cerr) << where << ": unknown exception\n";
    }
}

} // namespace

thread::thread() : id(next_default_id()) {}

thread::thread(work_function work_) : thread(started_tag{}, std::move(work_)) {}

thread::thread(started_tag, work_function work_) : id(next_worker_id())
{
    start(std::move(work_));
}

thread::~thread()
{
    for (auto& callback : on_destroy)
        callback();
    for (auto& callback : on_destroy_thread)
        callback(*this);
    // finished is set before the join so that a loop polling it can end.
    finished.exchange(true);
    join_if_joinable();
}

void thread::join_if_joinable()
{
    // Joining from the thread itself would throw, so that case is skipped.
    if (handle && handle->joinable() && handle->get_id() != std::this_thread::get_id())
        handle->join();
}

void thread::join()
{
    join_if_joinable();
}

void thread::start(work_function work_)
{
    join_if_joinable();
    done.exchange(false);
    finished.exchange(false);
    work = std::move(work_);
    handle = std::make_shared<std::thread>(&thread::do_work, this);
}

void thread::do_work()
{
    try {
        if (!work)
            throw std::bad_function_call();
        work(*this);
    } catch (...) {
        report_escaped_exception("xo::thread::do_work");
    }
    // Releases whatever the work function captured as soon as it returns.
    work = nullptr;
    done.exchange(true);
    finished.exchange(true);
    for (auto& callback : on_finish)
        callback();
    for (auto& callback : on_finish_thread)
        callback(*this);
}

thread_wait::~thread_wait()
{
    join_if_joinable();
}

thread_pool<void>::thread_pool(int count)
{
    workers.reserve(static_cast<std::size_t>(count));
    try {
        for (int i = 0; i < count; ++i)
            workers.push_back(std::make_unique<thread_wait>([this](xo::thread& self) { worker_loop(self); }));
    } catch (...) {
        // No more threads or no memory: the workers made so far must end
        // before the members they wait on go away.
        stop_workers();
        throw;
    }
}

thread_pool<void>::~thread_pool()
{
    stop_workers();
}

void thread_pool<void>::stop_workers()
{
    {
        // Set under the mutex so a worker cannot check the predicate, miss the flag and then sleep
        // through the notify.
        std::lock_guard<std::mutex> guard(mutex);
        stop.exchange(true);
    }
    // Idle workers would otherwise only notice the stop at their next wake-up.
    condition.notify_all();
    // Each popped worker's destructor joins it. A worker keeps taking queued tasks and leaves only
    // when the queue is empty.
    while (!workers.empty())
        workers.pop_back();
}

void thread_pool<void>::add_task(const task& t)
{
    std::lock_guard<std::mutex> guard(mutex);
    tasks.push_back(t);
    queued.fetch_add(1);
    condition.notify_one();
}

bool thread_pool<void>::idle()
{
    std::lock_guard<std::mutex> guard(mutex);
    // busy rises under this mutex before a task leaves the queue, so a task being taken is always
    // counted in one of the two.
    return tasks.empty() && busy.load() == 0;
}

void thread_pool<void>::worker_loop(xo::thread& self)
{
    struct busy_guard {
        std::atomic<std::int64_t>& count;
        ~busy_guard() { count.fetch_sub(1); }
    };

    while (!self.finished.load()) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!tasks.empty()) {
            busy.fetch_add(1);
            // The guard lowers busy when this block ends, after the task and any report.
            busy_guard guard{busy};
            task current = std::move(tasks.front());
            tasks.pop_front();
            queued.fetch_sub(1);
            lock.unlock();
            try {
                current(self);
            } catch (...) {
                report_escaped_exception("xo::thread_pool task");
            }
            continue;
        }
        if (stop.load())
            break;
        // The one-second limit also makes the loop recheck self.finished.
        condition.wait_for(lock, std::chrono::seconds(1), [this] { return !tasks.empty() || stop.load(); });
    }
}

} // namespace xo
