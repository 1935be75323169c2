/*
 * Holds one ExifTool request's state, shared by the worker thread and the waiting thread, with
 * every field guarded by one mutex. The worker stores the answer with set_data, then ends the
 * request with mark_ready, mark_error or fail. Each of these wakes the condition variable and
 * emits its signals. await polls the outcome and keeps the waiter's events running between short
 * waits. Once abort has run, later marks change nothing and emit nothing.
 */
#include "xo/exif_response.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

namespace xo {

exif_response::exif_response(int id_) : id(id_)
{
    // Two threads use a response and either may drop the last reference, so it
    // belongs to no thread's event loop.
    moveToThread(nullptr);
}

exif_response::~exif_response() = default;

void exif_response::set_data(const QByteArray& answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    data = answer;
}

void exif_response::mark_ready()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An aborted request stays silent: no flag change, no wake-up, no signals.
        if (aborted)
            return;
        ready_flag = true;
    }
    changed.notify_all();
    emit ready(this);
    emit finished();
}

void exif_response::mark_error(exif_error e)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (aborted)
            return;
        ready_flag = false;
        // A failed request is dropped by the worker: no answer can follow.
        if (e == exif_error::failed)
            failed = true;
    }
    changed.notify_all();
    emit error(e);
    emit finished();
}

void exif_response::fail(const QString& why)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (aborted)
            return;
        // The reason is stored before mark_error emits, so a handler of error() already finds it
        // through failure_reason.
        reason = why;
    }
    mark_error(exif_error::failed);
}

QString exif_response::failure_reason() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return reason;
}

bool exif_response::is_ready() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ready_flag && !aborted;
}

bool exif_response::is_aborted() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return aborted;
}

bool exif_response::has_failed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
}

QByteArray exif_response::get_data() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return data;
}

void exif_response::abort()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        aborted = true;
    }
    changed.notify_all();
}

// The caller must hold the mutex.
int exif_response::outcome_locked() const
{
    if (aborted || failed)
        return 0;
    return ready_flag ? 1 : -1;
}

void exif_response::wait_for_change(std::chrono::steady_clock::duration limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also ends the wait on abort or failure, and it guards against spurious
    // wake-ups.
    changed.wait_for(lock, limit, [this] { return outcome_locked() >= 0; });
}

bool exif_response::await(int milliseconds)
{
    using clock = std::chrono::steady_clock;
    // Events of the waiting thread run at least this often during the wait.
    constexpr std::chrono::milliseconds slice(10);
    // A negative limit counts as zero, so the outcome is checked once and then the wait times out.
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const int outcome = outcome_locked();
            if (outcome >= 0)
                return outcome == 1;
        }
        const clock::duration left = deadline - clock::now();
        if (left <= clock::duration::zero())
            break;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, int(slice.count()));
        // With a 25 ms limit the loop runs about three slices of up to 10 ms each.
        wait_for_change(std::min<clock::duration>(left, slice));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        const int outcome = outcome_locked();
        if (outcome >= 0)
            return outcome == 1;
        // A time-out does not set the failed flag, unlike mark_error(failed).
        ready_flag = false;
    }
    emit error(exif_error::timed_out);
    emit finished();
    return false;
}

} // namespace xo
