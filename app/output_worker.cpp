#include "output_worker.h"

#include <chrono>
#include <utility>

output_worker::~output_worker()
{
    if (thread.joinable())
        thread.join();
}

void output_worker::start(std::function<void()> job)
{
    wait();
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = false;
        failure = nullptr;
    }
    thread = std::thread([this, job = std::move(job)] { run(job); });
}

void output_worker::run(const std::function<void()>& job)
{
    std::exception_ptr thrown;
    try {
        job();
    } catch (...) {
        thrown = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        failure = thrown;
        returned = true;
    }
    condition.notify_all();
}

bool output_worker::job_returned() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return returned;
}

void output_worker::wait(const std::function<void()>& while_waiting, int slice_ms)
{
    if (!thread.joinable())
        return;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (condition.wait_for(lock, std::chrono::milliseconds(slice_ms), [this] { return returned; }))
                break;
        }
        if (while_waiting)
            while_waiting();
    }
    thread.join();
    std::exception_ptr thrown;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::swap(thrown, failure);
    }
    if (thrown)
        std::rethrow_exception(thrown);
}
