// The batch without a window: what it tells its progress, in which order,
// and how the stop flag ends it.

#include "batch.h"

#include "support/capture.h"
#include "support/case_name.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using xo_test::file_exists;
using xo_test::run_command;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// Writes down every call but the event handling, which it only counts (how
// often the batch waits for an output depends on the machine's pace).
class recorded_progress : public batch_progress {
public:
    // Every call except the event handling, in the order the batch made it, as the strings the
    // expected tables hold, such as "done 2/3".
    std::vector<std::string> calls;
    // Kept out of calls, and no assertion reads it, so the tables hold however many times the
    // batch lets events through.
    int events_handled = 0;
    // Called after each time the batch let events through between images.
    std::function<void()> on_events;

    void batch_started(int count) override { calls.push_back("started " + std::to_string(count)); }
    // The remaining time is only checked to be non-negative and is not recorded, so the tables do
    // not depend on how fast the images are made.
    void image_done(int done, int count, int remaining_seconds) override
    {
        calls.push_back("done " + std::to_string(done) + "/" + std::to_string(count));
        EXPECT_GE(remaining_seconds, 0);
    }
    void batch_canceled(int started, int count) override
    {
        calls.push_back("canceled " + std::to_string(started) + "/" + std::to_string(count));
    }
    void output_folder_used(const QString& folder) override { calls.push_back("folder " + folder.toStdString()); }
    void batch_ended(bool canceled) override { calls.push_back(canceled ? "ended canceled" : "ended"); }
    void store_last_output_folder(const QString& folder) override { calls.push_back("stored " + folder.toStdString()); }
    // Runs on_events after counting, so in the stopping case the flag is raised the first time the
    // batch lets events through.
    void handle_events() override
    {
        ++events_handled;
        if (on_events)
            on_events();
    }
    // Neither recorded nor counted.
    void handle_events_except_input() override {}
};

// When the stop flag is raised: never, before the batch starts, or from the first event handling.
enum class stop_at { never, before_the_batch, after_the_first_output_is_handed_over };

struct progress_case {
    const char* name;
    stop_at stop;
    // With "<dir>" for the sources' folder.
    std::vector<std::string> calls;
    // How many outputs must exist afterwards, counted from img0: 1 means that only img0's output
    // exists and img1's and img2's do not.
    int outputs_written;
};

class BatchProgress : public testing::TestWithParam<progress_case> {};

TEST_P(BatchProgress, FollowsTheImagesInOrder)
{
    const progress_case& c = GetParam();
    const std::string dir = xo_test::make_temp_subdir("batch_progress");
    std::vector<std::string> paths;
    // Three 120 x 80 gradient PNGs made with ImageMagick; a failed command ends the test before
    // the batch runs.
    for (int i = 0; i < 3; ++i) {
        paths.push_back(dir + "/img" + std::to_string(i) + ".png");
        ASSERT_EQ(run_command({"convert-im6.q16", "-size", "120x80", "gradient:", paths.back()}).exit_code, 0);
    }
    // Already true for before_the_batch, so the batch sees it before any image, and that table
    // expects "canceled 0/3" with no folder call.
    std::atomic<bool> stop{c.stop == stop_at::before_the_batch};
    recorded_progress progress;
    // The lambda captures stop by reference; both live until the end of the test, past the batch
    // call.
    if (c.stop == stop_at::after_the_first_output_is_handed_over)
        progress.on_events = [&stop] { stop.store(true); };

    bool canceled = false;
    {
        xo_test::captured_stdout console; // the batch's time
        canceled = run_image_batch(paths, output_settings(), progress, stop);
    }

    // The folder is made at run time, so each "folder <dir>" row is rewritten with the real path
    // before comparing; other rows pass unchanged.
    std::vector<std::string> expected;
    for (const std::string& call : c.calls)
        expected.push_back(call == "folder <dir>" ? "folder " + dir : call);
    EXPECT_EQ(progress.calls, expected);
    // The batch must report a cancel in both stopping cases and in neither of the others.
    EXPECT_EQ(canceled, c.stop != stop_at::never);
    // Outputs go beside the sources as img<i>_1500x1000.jpg; the failure message names the index.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(file_exists(dir + "/img" + std::to_string(i) + "_1500x1000.jpg"), i < c.outputs_written) << i;
}

// In the whole batch each image gets a folder call, then its done call; with a stop from the first
// event handling, image 1 is still done before the cancel reports 1 of 3.
INSTANTIATE_TEST_SUITE_P(Stops, BatchProgress,
                         testing::Values(progress_case{"WholeBatch",
                                                       stop_at::never,
                                                       {"started 3", "folder <dir>", "done 1/3", "folder <dir>",
                                                        "done 2/3", "folder <dir>", "done 3/3", "ended"},
                                                       3},
                                         progress_case{"StoppedBeforeItStarts",
                                                       stop_at::before_the_batch,
                                                       {"started 3", "canceled 0/3", "ended canceled"},
                                                       0},
                                         progress_case{"StoppedWhileTheFirstOutputIsWritten",
                                                       stop_at::after_the_first_output_is_handed_over,
                                                       {"started 3", "folder <dir>", "done 1/3", "canceled 1/3",
                                                        "ended canceled"},
                                                       1}),
                         xo_test::case_name());

} // namespace
