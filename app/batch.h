#pragma once

#include "output_naming.h"

#include <QString>

#include <atomic>
#include <string>
#include <vector>

// What a batch tells whoever shows it, and the moments it lets them act.
// The batch calls it on its own thread, which is the window's. The one
// exception is store_last_output_folder(): on a stop signal during a decode
// the thread that ends the program calls it (while the batch's thread is
// held in that decode), and no other call comes from that thread.
class batch_progress {
public:
    virtual ~batch_progress() = default;

    // A batch of `count` images starts; none is done.
    virtual void batch_started(int count) = 0;
    // `done` of `count` images are done; about `remaining_seconds` are left.
    virtual void image_done(int done, int count, int remaining_seconds) = 0;
    // Stopped before image `started` (counted from 0): it and the ones after
    // it are not written.
    virtual void batch_canceled(int started, int count) = 0;
    // An output's folder was made or tried: the last output folder so far.
    virtual void output_folder_used(const QString& folder) = 0;
    // The batch has written its last output (canceled or not); the batch's
    // time is printed after this returns.
    virtual void batch_ended(bool canceled) = 0;
    // Keeps `folder`, the last output folder, for the next start of the
    // program. May come from another thread: it touches nothing the others
    // use but the settings store.
    virtual void store_last_output_folder(const QString& folder) = 0;

    // Between images: every event waiting, Cancel among them.
    virtual void handle_events() = 0;
    // While the batch waits for the output in flight: the events waiting,
    // input aside.
    virtual void handle_events_except_input() = 0;
};

// Runs one batch: every path (the file system's bytes) becomes a resized
// JPEG as `settings` say, one output written on a worker while the next
// image loads. Stops before the next image once `stop` is set or a stop
// signal has arrived; the output in flight is finished. Prints its console
// lines and its time. True when it was stopped before its end.
bool run_image_batch(const std::vector<std::string>& paths, const output_settings& settings, batch_progress& progress,
                     const std::atomic<bool>& stop);
