#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace xo {

// Threads kept from job to job, for work that must begin at once and may
// sleep while it waits for others: the bands of a scaling that wait for
// decoded lines, a job whose result its caller collects later. Starting a
// thread for each such job costs the kernel more than a small image's work.
//
// A job handed over runs on an idle kept thread, or on a new one when every
// kept thread is busy, so no job ever waits for another to end and jobs may
// wait for each other. Idle threads sleep until the next job. The set ends
// with the jobs still running: its destructor waits for them, then joins
// every thread. Unlike the parallel loop's pools, nobody polls.
class kept_threads {
    struct job_state;
    struct worker;

public:
    // A job handed over: its caller waits for it and gets what it threw.
    // Whatever the job wrote, and whatever its function held, is gone or
    // visible once it has returned.
    class job {
    public:
        job() = default;

        // Handed over and not yet waited for with wait().
        bool valid() const { return state != nullptr; }
        // The job has returned (true for an empty handle).
        bool has_returned() const;
        // Waits up to `limit` for the job to return; true once it has.
        bool wait_for(std::chrono::milliseconds limit) const;
        // Waits until the job has returned and empties the handle; rethrows
        // what the job threw. Nothing happens on an empty handle.
        void wait();

    private:
        friend class kept_threads;
        explicit job(std::shared_ptr<job_state> state_) : state(std::move(state_)) {}

        std::shared_ptr<job_state> state;
    };

    kept_threads();
    ~kept_threads();
    kept_threads(const kept_threads&) = delete;
    kept_threads& operator=(const kept_threads&) = delete;

    // The process's own set, ended at exit (after the jobs still running).
    static kept_threads& shared();

    // Runs `work` at once on a kept thread. Throws std::system_error when
    // no thread can be started (std::bad_alloc without memory); `work` is
    // then not run.
    job run(std::function<void()> work);

    // Threads made so far, busy or idle.
    int size() const;

private:
    void serve(worker& self);

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<worker>> workers;
    bool stopping = false;
};

} // namespace xo
