#include "stop_signals.h"

#include "xo/image_decoding_claim.h"
#include "xo/image_io_stop.h"

#include <QObject>
#include <QString>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

namespace {

std::atomic<int> received{0};
int pipe_ends[2] = {-1, -1};
// Wakes the thread that ends the program during a decode.
sem_t decode_watch_wake;
// The signals that stop the program. Blocked in every thread, they reach
// only the thread that waits for them, whatever the others are doing (a
// thread held in a system call would keep a handler from ever running).
sigset_t stop_set;

std::mutex finisher_mutex;
std::function<void()> output_finisher;

// Notes the stop and wakes the event loop and the decode watch.
void note_stop(int number)
{
    received.store(number);
    // A decoder child at work is ended now, not after its time limit, no
    // more memory is made ready for the images that will not come, and an
    // output still being encoded a second from now stops at its next block,
    // whoever waits for it.
    xo::abandon_decoding_in_child();
    xo::stop_preparing_pixel_memory();
    xo::abandon_writing();
    const char byte = 1;
    if (pipe_ends[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &byte, 1);
    }
    ::sem_post(&decode_watch_wake);
}

int next_stop_signal()
{
    for (;;) {
        const int number = ::sigwaitinfo(&stop_set, nullptr);
        if (number > 0)
            return number;
    }
}

// The signal's default effect: the program ends by it at once, leaving no
// temporary file of an output being written.
[[noreturn]] void end_by_signal(int number)
{
    xo::remove_unfinished_outputs();
    ::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

// The first stop signal stops the program as Cancel does; a second ends it
// at once.
void wait_for_stop_signals()
{
    note_stop(next_stop_signal());
    end_by_signal(next_stop_signal());
}

// A child starts as a new program does, the stop signals unblocked: the
// mask is inherited through fork and exec. Runs in the child after fork.
extern "C" void unblock_stop_signals()
{
    ::pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
}

// SIGPIPE is ignored here only for the program's own console. An ignored
// signal stays ignored through exec: a child (the file manager a folder
// opens in) starts with SIGPIPE's default action, as from a shell. Runs in
// the child after fork.
extern "C" void default_sigpipe_in_child()
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &plain, nullptr);
}

// Ends the program while another thread decodes: decoding changes only
// memory, so nothing is lost but the image being decoded. What else the
// event loop's stop does is done here, from this thread.
[[noreturn]] void end_during_decode()
{
    xo::end_tag_request_in_flight(QStringLiteral("the program is stopping"));
    {
        const std::lock_guard<std::mutex> lock(finisher_mutex);
        if (output_finisher)
            output_finisher();
    }
    xo::shut_down_tag_helper();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(128 + received.load());
}

// Waits for a stop signal, then for a decode: the event loop's stop covers
// everything else, and a decode may begin after the signal (the loop had not
// yet seen it).
void watch_decodes_after_a_stop()
{
    while (::sem_wait(&decode_watch_wake) != 0) {
    }
    for (;;) {
        if (xo::in_process_decode::claim())
            end_during_decode();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The stop signals: those of SIGTERM, SIGINT and SIGHUP not ignored at
// start. One ignored then is meant to stay so: nohup ignores SIGHUP for a
// program that is to outlive its terminal, and a shell starts `cmd &` in a
// script (as xvfb-run does) with SIGINT ignored, so that Ctrl+C meant for
// the script does not stop the batch. ExifTool inherits an ignored SIGINT or
// SIGHUP (SIGTERM it gets at its default, which the program's end sends it);
// the decoder child starts with every signal at its default.
sigset_t signals_that_stop()
{
    sigset_t stopping;
    sigemptyset(&stopping);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        if (sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&stopping, number);
    }
    return stopping;
}

} // namespace

void catch_stop_signals()
{
    if (pipe_ends[0] >= 0)
        return;
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_ends[0] = pipe_ends[1] = -1;
        return;
    }
    ::sem_init(&decode_watch_wake, 0, 0);
    stop_set = signals_that_stop();
    // Before any thread starts: every thread inherits the mask of the one
    // that starts it.
    ::pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    ::pthread_atfork(nullptr, nullptr, unblock_stop_signals);
    std::thread(wait_for_stop_signals).detach();
    std::thread(watch_decodes_after_a_stop).detach();
    // A console whose reader has gone (`tavrik ... | head -1`) must not end
    // the batch: writes to it then fail with EPIPE, and the console streams
    // drop what they cannot write.
    ::signal(SIGPIPE, SIG_IGN);
    ::pthread_atfork(nullptr, nullptr, default_sigpipe_in_child);
}

int stop_signal_received()
{
    return received.load();
}

void when_stop_signal(QObject* context, std::function<void()> on_signal)
{
    if (pipe_ends[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(pipe_ends[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, on_signal = std::move(on_signal)] {
        char bytes[16];
        while (::read(pipe_ends[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        // ExifTool may be busy with a slow file for up to its time-out; the
        // stop ends that request at once (its image goes on without those
        // tags) instead of waiting for it.
        xo::end_tag_request_in_flight(QStringLiteral("the program is stopping"));
        on_signal();
    });
}

void set_output_finisher(std::function<void()> finish)
{
    const std::lock_guard<std::mutex> lock(finisher_mutex);
    output_finisher = std::move(finish);
}
