#pragma once

#include "xo/kept_threads.h"

#include <functional>

// One job at a time on a thread kept while the worker lives: the batch writes
// an image's output here while it loads the next image, and a folder of small
// images does not start a thread for each. Whatever the job writes is read by
// the starting thread only after wait() has returned.
class output_worker {
public:
    output_worker() = default;
    // Waits for a job still running: its output must not be cut short.
    ~output_worker() = default;
    output_worker(const output_worker&) = delete;
    output_worker& operator=(const output_worker&) = delete;

    // Starts `job`. A job started before is waited for first, so at most one
    // runs at a time.
    void start(std::function<void()> job);
    // A job was started and not yet waited for.
    bool holds_job() const { return running.valid(); }
    // The job started last has returned (true when none was started).
    bool job_returned() const { return running.has_returned(); }
    // Waits for the job, calling `while_waiting` about every `slice_ms`
    // milliseconds until it has returned. Rethrows what the job threw.
    void wait(const std::function<void()>& while_waiting = {}, int slice_ms = 10);

private:
    // Declared first, ended last: its destructor waits for the running job.
    xo::kept_threads thread;
    xo::kept_threads::job running;
};
