#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// One job at a time on a thread of its own: the batch writes an image's
// output here while it loads the next image. Whatever the job writes is read
// by the starting thread only after wait() has returned, which joins the
// thread.
class output_worker {
public:
    output_worker() = default;
    // Waits for a job still running: its output must not be cut short.
    ~output_worker();
    output_worker(const output_worker&) = delete;
    output_worker& operator=(const output_worker&) = delete;

    // Starts `job`. A job started before is waited for first, so at most one
    // runs at a time.
    void start(std::function<void()> job);
    // A job was started and not yet waited for.
    bool holds_job() const { return thread.joinable(); }
    // The job started last has returned (true when none was started).
    bool job_returned() const;
    // Waits for the job, calling `while_waiting` about every `slice_ms`
    // milliseconds until it has returned. Rethrows what the job threw.
    void wait(const std::function<void()>& while_waiting = {}, int slice_ms = 10);

private:
    void run(const std::function<void()>& job);

    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable condition;
    bool returned = true;
    std::exception_ptr failure;
};
