#pragma once

#include <functional>

class QObject;

// SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl+C, a closed terminal) stop
// the program the way Cancel and closing the window do, but for an output
// still being encoded a second after the signal: that is given up, not
// finished. The temporary files go,
// ExifTool is shut down, and the program exits. A second signal ends it at
// once, its temporary files removed first. A signal ignored at start stays
// ignored.

// Blocks the stop signals in this thread and every thread it starts (a
// child starts with them unblocked), starts the thread that waits for them,
// and ignores SIGPIPE. Call first thing in main(), before any thread starts.
void catch_stop_signals();

// The signal that asked the program to stop, or 0.
int stop_signal_received();

// Calls `on_signal` on `context`'s thread once a stop signal has arrived (also
// one that arrived before this call), from the event loop, after ending the
// request ExifTool is working on. Does nothing unless catch_stop_signals() ran.
void when_stop_signal(QObject* context, std::function<void()> on_signal);

// A thread that decodes an image sees no stop until the decode ends, which a
// file can put off for minutes. A stop signal that finds a decode running
// ends the program from a thread of its own instead: it ends ExifTool's
// request in flight, calls this function (which finishes and reports the
// output being written, if any), shuts ExifTool down and exits with 128 plus
// the signal's number. The batch sets it while it runs; empty: no output.
void set_output_finisher(std::function<void()> finish);
