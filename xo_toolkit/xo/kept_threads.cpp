#include "xo/kept_threads.h"

#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

namespace xo {

struct kept_threads::job_state {
    std::mutex mutex;
    std::condition_variable returned_signal;
    bool returned = false;
    std::exception_ptr thrown;

    void finish(std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            thrown = std::move(error);
            returned = true;
        }
        returned_signal.notify_all();
    }
};

// One kept thread. Its fields belong to the set's mutex.
struct kept_threads::worker {
    std::thread thread;
    std::condition_variable wake;     // a job was handed over, or the set ends
    std::function<void()> work;       // handed over, not yet taken
    std::shared_ptr<job_state> state; // of the job handed over
    bool busy = false;                // from the hand-over until the job has returned
};

bool kept_threads::job::has_returned() const
{
    if (!state)
        return true;
    const std::lock_guard<std::mutex> lock(state->mutex);
    return state->returned;
}

bool kept_threads::job::wait_for(std::chrono::milliseconds limit) const
{
    if (!state)
        return true;
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->returned_signal.wait_for(lock, limit, [this] { return state->returned; });
}

void kept_threads::job::wait()
{
    if (!state)
        return;
    std::exception_ptr thrown;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->returned_signal.wait(lock, [this] { return state->returned; });
        thrown = std::exchange(state->thrown, nullptr);
    }
    state.reset();
    if (thrown)
        std::rethrow_exception(thrown);
}

kept_threads::kept_threads() = default;

kept_threads::~kept_threads()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (const std::unique_ptr<worker>& kept : workers)
            kept->wake.notify_one();
    }
    for (const std::unique_ptr<worker>& kept : workers) {
        // The process ends from inside a job (exit): that thread never comes
        // back to the set.
        if (kept->thread.get_id() == std::this_thread::get_id())
            kept->thread.detach();
        else
            kept->thread.join();
    }
}

kept_threads& kept_threads::shared()
{
    // Made on first use, ended at exit once its jobs have returned.
    static kept_threads threads;
    return threads;
}

kept_threads::job kept_threads::run(std::function<void()> work)
{
    auto state = std::make_shared<job_state>();
    const std::lock_guard<std::mutex> lock(mutex);
    worker* chosen = nullptr;
    for (const std::unique_ptr<worker>& kept : workers)
        if (!kept->busy) {
            chosen = kept.get();
            break;
        }
    if (!chosen) {
        workers.push_back(std::make_unique<worker>());
        chosen = workers.back().get();
        try {
            // It waits for the lock this call holds, then finds its job.
            chosen->thread = std::thread([this, chosen] { serve(*chosen); });
        } catch (...) {
            workers.pop_back();
            throw;
        }
    }
    chosen->work = std::move(work);
    chosen->state = state;
    chosen->busy = true;
    chosen->wake.notify_one();
    return job(std::move(state));
}

int kept_threads::size() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(workers.size());
}

void kept_threads::serve(worker& self)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        self.wake.wait(lock, [&] { return self.work || stopping; });
        if (!self.work)
            return;
        std::function<void()> work = std::exchange(self.work, nullptr);
        std::shared_ptr<job_state> state = std::exchange(self.state, nullptr);
        lock.unlock();
        std::exception_ptr thrown;
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
        // What the job's function holds goes before anyone hears that it
        // returned.
        work = nullptr;
        // Idle before the caller hears of it: a job handed over right after
        // the wait finds this thread free.
        lock.lock();
        self.busy = false;
        lock.unlock();
        state->finish(std::move(thrown));
        lock.lock();
    }
}

} // namespace xo
