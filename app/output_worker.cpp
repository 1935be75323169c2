/*
 * Runs one job at a time: start waits out any earlier job before handing the next to the kept
 * thread, and wait polls in slices until it returns.
 */
#include "output_worker.h"

#include <chrono>
#include <utility>

void output_worker::start(std::function<void()> job)
{
    wait();
    running = thread.run(std::move(job));
}

void output_worker::wait(const std::function<void()>& while_waiting, int slice_ms)
{
    if (!running.valid())
        return;
    while (!running.wait_for(std::chrono::milliseconds(slice_ms))) {
        if (while_waiting)
            while_waiting();
    }
    running.wait();
}
