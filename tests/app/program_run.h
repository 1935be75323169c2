#pragma once

// Runs the real tavrik program from a test: arguments as raw bytes (names
// that are not UTF-8 included), output collected in files, and signals sent
// at any moment.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace app_test {

// How a run differs from the plain one.
struct run_options {
    std::string folder;                   // working folder; empty: the test's own
    std::vector<std::string> environment; // NAME=value entries added to the test's environment
    // With 0 or more, standard output is a pipe whose reader takes that many
    // lines and goes away, as `tavrik ... | head -1` does (0: at once).
    int head_lines = -1;
    // Standard error is a pipe whose reader has gone.
    bool errors_to_closed_pipe = false;
    // Samples the memory of the program and its children while it runs.
    bool watch_memory = false;
    // Signals the program starts with ignored, as `cmd &` in a script starts
    // with SIGINT ignored and nohup ignores SIGHUP.
    std::vector<int> ignored_signals;
};

// The most memory the program and its children (ExifTool) held together.
struct memory_peaks {
    long sampled_sum_kb = 0; // largest sum of resident sizes seen, sampling every few ms
    // An upper bound that no sampling can miss: the program's own peak plus
    // the largest peak of any one child (one ExifTool runs at a time).
    long bound_kb = 0;
};

class program_run {
public:
    // Starts build/app/tavrik with the arguments, in `folder` when given.
    explicit program_run(const std::vector<std::string>& arguments, const std::string& folder = {});
    program_run(const std::vector<std::string>& arguments, const run_options& options);
    ~program_run();
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    pid_t pid() const { return child; }
    void signal(int number) const;
    // Waits until a signal sent to the program is no longer pending (its
    // stop-signal thread took it, or the program has ended) or `limit` has
    // passed; false then. The same signal sent again while it is pending
    // would merge with it.
    bool wait_until_taken(int number, std::chrono::milliseconds limit) const;
    // Waits for the end (killing the program after `seconds`, which only a
    // hang reaches: a run of a sanitizer build on a busy machine has taken
    // two minutes); the exit code, or 128 + the signal that ended it, or -1
    // after a time-out.
    int wait(int seconds = 240);

    std::string output() const; // standard output (with head_lines: the lines head took)
    std::string errors() const; // standard error
    // With watch_memory, once wait() has returned.
    memory_peaks memory() const { return peaks; }

private:
    void start_head_reader(int read_end, int lines);
    void start_memory_watch();
    void stop_helpers();

    pid_t child = -1;
    std::string out_file;
    std::string err_file;
    int status = -1;
    bool reaped = false;
    long own_peak_kb = 0; // the program's peak resident size, from the kernel
    std::thread head_reader;
    std::thread memory_watch;
    std::atomic<bool> watching{false};
    std::atomic<long> sampled_sum_kb{0};
    std::atomic<long> program_hwm_kb{0};
    std::atomic<long> child_hwm_kb{0};
    memory_peaks peaks;
};

// The seed of a test's random moments, printed and recorded so that a
// failure can be replayed with XO_KILL_TEST_SEED.
unsigned moment_seed();

// A sanitizer build: its runs take several times as long, so the tests that
// repeat a run at random moments repeat it less.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

// The path of the program under test.
std::string tavrik_program();

// Whether ImageMagick decodes the whole file without a warning (a JPEG cut
// short gives one).
bool decodes_completely(const std::string& path);
// Makes an image with ImageMagick's convert and these arguments; a failure
// fails the test.
void make_image(const std::vector<std::string>& arguments);

// How many lines of the console name this source as skipped ("Skipping
// <source>: ..."): exactly one for every image that is not written.
int skipped_lines(const std::string& console, const std::string& source);
// The first such line, or nothing.
std::string skipped_line(const std::string& console, const std::string& source);

// Makes the folder "out" in `folder` and returns its path.
std::string make_output_folder(const std::string& folder);

// Clears the program's stored settings and has it write its outputs into
// `folder`.
void use_output_folder(const std::string& folder);
// The same, with every output at 100 % of its source's size.
void use_output_folder_at_full_size(const std::string& folder);

// A baseline JPEG of 16 x 16 grey pixels whose frame header claims
// `width` x `height`: a file of a few hundred bytes that libjpeg decodes (the
// missing data as grey) into an image of that size.
void write_jpeg_claiming_size(const std::string& path, int width, int height);

// Waits until the file an inotify descriptor watches for IN_OPEN is opened
// (by the program or its ExifTool) or a minute has passed; true when it was.
bool wait_for_open(int watch);

// Waits, looking every millisecond, until a temporary file of an output
// (".xo-*.tmp") is in `folder` (with `with_bytes`, one the encoder has begun
// to fill) or `limit` has passed; true when one was seen.
bool wait_for_temporary_file(const std::string& folder, std::chrono::milliseconds limit, bool with_bytes = false);

// An XPM whose second colour name holds escape sequences and a carriage
// return that would forge console lines if they reached it raw.
void write_forged_xpm(const std::string& path);

// Puts an ICC segment of junk right after the JPEG's start marker: tools
// refuse to embed such a profile, a damaged file can still carry one.
void insert_broken_icc_profile(const std::string& jpeg);

// How often the given line occurs in the text, as a whole line.
int count_lines(const std::string& text, const std::string& line);
// How many lines of the text begin with the prefix.
int count_lines_starting(const std::string& text, const std::string& prefix);

// Width, height and the mean of red, green and blue (0 to 1) of the file's
// first image, as ImageMagick reads it.
std::vector<double> size_and_mean(const std::string& path);
// The output has this size and the source's mean colour, within 0.02.
void expect_output_of(const std::string& source, const std::string& output, double width, double height);

} // namespace app_test
