#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace xo {

// One operating-system thread with one work function and callback lists.
class thread {
public:
    using work_function = std::function<void(xo::thread&)>;

    thread();                              // idle; ids from the default counter
    explicit thread(work_function work);   // started at once; ids from the second counter
    ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Runs `work` on a new thread. A previous run that is still going is joined
    // first, so a thread object never loses track of a running thread.
    void start(work_function work);
    void join();

    int get_id() const { return id; }
    bool is_done() const { return done.load(); }
    bool is_finished() const { return finished.load(); }

    std::shared_ptr<std::thread> handle;
    const int id;
    std::atomic<bool> done{true};
    std::atomic<bool> finished{false};
    std::vector<std::function<void()>> on_destroy;
    std::vector<std::function<void(xo::thread&)>> on_destroy_thread;
    std::vector<std::function<void()>> on_finish;
    std::vector<std::function<void(xo::thread&)>> on_finish_thread;
    work_function work;

protected:
    void join_if_joinable();

private:
    struct started_tag {};
    thread(started_tag, work_function work);
    void do_work();
};

// A thread whose destructor waits for its run to end before anything else of
// the object is torn down (pool workers).
class thread_wait : public thread {
public:
    using thread::thread;
    virtual ~thread_wait();
};

template <typename T = void>
class thread_pool;

// A fixed set of workers taking tasks from a first-in, first-out queue.
template <>
class thread_pool<void> {
public:
    using task = std::function<void(xo::thread&)>;

    // Starts `count` workers. When a thread cannot be started (or memory runs
    // out) the workers already running are stopped and the error passed on.
    explicit thread_pool(int count);
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    void add_task(const task& t);

    // Lock-free reads for polling clients.
    std::int64_t busy_count() const { return busy.load(); }
    std::int64_t queued_count() const { return queued.load(); }
    // Queue and running tasks read together, consistently.
    bool idle();
    int size() const { return static_cast<int>(workers.size()); }

private:
    void worker_loop(xo::thread& self);
    // Stops and joins every worker; queued tasks are run first.
    void stop_workers();

    std::vector<std::unique_ptr<thread_wait>> workers;
    std::deque<task> tasks;
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::condition_variable condition;
    std::atomic<std::int64_t> busy{0};
    std::atomic<std::int64_t> queued{0};
};

} // namespace xo
