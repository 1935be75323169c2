/*
 * Runs the program under test as a child process and gives tests the means to steer and observe
 * it, plus helpers that make, alter and inspect image files through ImageMagick. A program_run
 * forks and execs the binary with a merged environment and stdin from /dev/null. Its stdout and
 * stderr go to per-run files, or to pipes that cut output after some lines or have no reader;
 * helper threads read the cut output and sample memory from /proc. Tests send signals, wait until
 * one is taken, then call wait, which reaps the child, joins the helpers and fills peaks. output()
 * and errors() read the files afterwards.
 */
#include "program_run.h"

#include "support/test_env.h"

#include <QDir>
#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app_test {

namespace {

// Numbers each run, so every program_run gets its own run_N.out and run_N.err in the temp folder.
int run_counter = 0;

} // namespace

unsigned moment_seed()
{
    const char* text = std::getenv("XO_KILL_TEST_SEED");
    // A set variable is parsed in base 10, and text that is not a number gives 0. Printing and
    // recording the seed lets a failing run be repeated with the same moments.
    const unsigned seed = text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
    std::cout << "random moments from seed " << seed << " (XO_KILL_TEST_SEED=" << seed << " repeats them)" << std::endl;
    testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

std::string tavrik_program()
{
    return xo_test::binary_dir() + "/app/tavrik";
}

// Delegates with only the folder given.
program_run::program_run(const std::vector<std::string>& arguments, const std::string& folder)
    : program_run(arguments, run_options{folder, {}, -1, false, false, {}})
{
}

program_run::program_run(const std::vector<std::string>& arguments, const run_options& options)
{
    const std::string base = xo_test::temp_dir() + "/run_" + std::to_string(++run_counter);
    out_file = base + ".out";
    err_file = base + ".err";
    const std::string program = tavrik_program();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The environment is made here: the child of a threaded process may only
    // make system calls before exec.
    std::vector<std::string> environment;
    // Any inherited entry whose name a given entry sets is dropped, and the given entries are
    // appended. With LANG=C given, an inherited LANG=en_US.UTF-8 is left out, so the program sees
    // only LANG=C.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&](const std::string& given) { return given.rfind(name + "=", 0) == 0; });
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    int head_pipe[2] = {-1, -1};
    // With a line cap, stdout goes into a pipe whose reader stops after that many lines, like
    // piping into head. If the pipe cannot be made, stdout falls back to the file.
    if (options.head_lines >= 0 && ::pipe2(head_pipe, O_CLOEXEC) != 0)
        head_pipe[0] = head_pipe[1] = -1;
    int error_pipe[2] = {-1, -1};
    // The read end is closed at once, so the program's stderr is a pipe with no reader and its
    // writes there fail with EPIPE or raise SIGPIPE.
    if (options.errors_to_closed_pipe && ::pipe2(error_pipe, O_CLOEXEC) == 0) {
        ::close(error_pipe[0]);
        error_pipe[0] = -1;
    }

    child = ::fork();
    if (child == 0) {
        // dup2 clears close-on-exec on descriptors 0 to 2, so only these copies of the pipes
        // survive execve.
        const int out = head_pipe[1] >= 0 ? head_pipe[1]
                                          : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = error_pipe[1] >= 0 ? error_pipe[1]
                                           : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // A failed chdir exits with 126 and a failed execve with 127; wait() returns these as the
        // exit code.
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0)
            ::_exit(126);
        // The test's own handlers and ignored signals are not the program's.
        for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            ::signal(number, SIG_DFL);
        // Applied after the reset, so a test can make the program ignore SIGPIPE, for instance.
        for (const int number : options.ignored_signals)
            ::signal(number, SIG_IGN);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent drops its write ends, so the pipe readers see end of file once the program and
    // its children close theirs.
    if (head_pipe[1] >= 0)
        ::close(head_pipe[1]);
    if (error_pipe[1] >= 0)
        ::close(error_pipe[1]);
    if (head_pipe[0] >= 0)
        start_head_reader(head_pipe[0], options.head_lines);
    if (options.watch_memory)
        start_memory_watch();
}

// A run never reaped is killed and reaped, so no child outlives the test; the helper threads are
// joined afterwards.
program_run::~program_run()
{
    if (child > 0 && !reaped) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    stop_helpers();
}

void program_run::start_head_reader(int read_end, int lines)
{
    head_reader = std::thread([this, read_end, lines] {
        std::string taken;
        char c = 0;
        for (int line = 0; line < lines && ::read(read_end, &c, 1) == 1;) {
            taken += c;
            line += c == '\n';
        }
        ::close(read_end);
        xo_test::write_file(out_file, taken);
    });
}

namespace {

// A "Name:   1234 kB" field of /proc/<pid>/status; 0 when it cannot be read.
long status_field_kb(pid_t pid, const char* name)
{
    // std::atol skips the spaces after the colon and stops at " kB". A missing process or field
    // gives 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

// Collects the direct children listed by every thread of the process, skipping the dot entries;
// grandchildren are not included. A process that is gone gives an empty list.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* folder = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream list(tasks + "/" + entry->d_name + "/children");
            for (pid_t each = 0; list >> each;)
                children.push_back(each);
        }
        ::closedir(folder);
    }
    return children;
}

void raise_to(std::atomic<long>& peak, long value)
{
    // A failed compare_exchange_weak reloads seen, so the loop ends once the peak is at least
    // value, whoever raised it.
    long seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

void program_run::start_memory_watch()
{
    watching = true;
    memory_watch = std::thread([this] {
        while (watching) {
            // Every 2 ms the resident sizes of the program and its direct children are summed and
            // the highest sum kept. Alongside, the program's own high-water mark and the largest
            // high-water mark of any one child are tracked.
            long sum = status_field_kb(child, "VmRSS");
            raise_to(program_hwm_kb, status_field_kb(child, "VmHWM"));
            for (const pid_t each : children_of(child)) {
                sum += status_field_kb(each, "VmRSS");
                raise_to(child_hwm_kb, status_field_kb(each, "VmHWM"));
            }
            raise_to(sampled_sum_kb, sum);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

void program_run::stop_helpers()
{
    // The flag is cleared before joining so the sampler leaves its loop. Calling this again is
    // harmless, because joined threads are no longer joinable, and peaks are recomputed from the
    // same atomics.
    watching = false;
    if (memory_watch.joinable())
        memory_watch.join();
    if (head_reader.joinable())
        head_reader.join();
    peaks.sampled_sum_kb = sampled_sum_kb.load();
    // The memory bound is own peak or sampled high-water mark, whichever is larger, plus the
    // largest child's mark. With 50,000, 48,000 and 30,000 kB, bound_kb is 80,000.
    peaks.bound_kb = std::max(own_peak_kb, program_hwm_kb.load()) + child_hwm_kb.load();
}

void program_run::signal(int number) const
{
    // Once the child is reaped, its pid may belong to another process, so nothing is sent.
    if (child > 0 && !reaped)
        ::kill(child, number);
}

bool program_run::wait_until_taken(int number, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // ShdPnd is a hex mask in which signal n is bit n - 1; SIGTERM, 15, is 0x4000. The signal
    // counts as taken once its bit clears or the process is a zombie. A status file that cannot be
    // read leaves the bit set, so the wait runs to the deadline. The loop checks at least once,
    // even with a zero limit.
    const unsigned long long bit = 1ull << (number - 1);
    do {
        std::ifstream proc_status("/proc/" + std::to_string(child) + "/status");
        unsigned long long pending = bit;
        bool ended = false; // a zombie: ended by the signal, if it came first
        for (std::string line; std::getline(proc_status, line);) {
            if (line.rfind("ShdPnd:", 0) == 0)
                pending = std::stoull(line.substr(7), nullptr, 16);
            ended = ended || line.rfind("State:\tZ", 0) == 0;
        }
        if ((pending & bit) == 0 || ended)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int program_run::wait(int seconds)
{
    if (child <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!reaped) {
        rusage usage{};
        // The child is polled every 5 ms with WNOHANG. Past the deadline it is killed and reaped,
        // and -1 is returned.
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) {
            reaped = true;
            // The larger of the program's own peak and its largest child's.
            own_peak_kb = usage.ru_maxrss;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            reaped = true;
            stop_helpers();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop_helpers();
    // An exit gives its status. A death by signal gives 128 plus the signal number, as shells
    // report it, so SIGKILL gives 137. Anything else gives -1, as does a failed fork. A second
    // call reuses the stored status.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string program_run::output() const
{
    return xo_test::read_file(out_file);
}

std::string program_run::errors() const
{
    return xo_test::read_file(err_file);
}

bool decodes_completely(const std::string& path)
{
    // -regard-warnings turns warnings such as truncated data into a non-zero exit. The decoded
    // image is discarded into null:.
    return xo_test::run_command({"convert-im6.q16", "-regard-warnings", path, "null:"}).exit_code == 0;
}

void make_image(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"convert-im6.q16"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = xo_test::run_command(command);
    // A failure stops only this helper and reports ImageMagick's error text.
    ASSERT_EQ(result.exit_code, 0) << result.error;
}

int skipped_lines(const std::string& console, const std::string& source)
{
    return count_lines_starting(console, "Skipping " + source + ": ");
}

// Returns the first line starting with "Skipping <source>: ", or an empty string if none does.
std::string skipped_line(const std::string& console, const std::string& source)
{
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Skipping " + source + ": ", 0) == 0)
            return line;
    return {};
}

std::string make_output_folder(const std::string& folder)
{
    const std::string out = folder + "/out";
    // EXPECT rather than ASSERT, so the test goes on and finds the folder missing later.
    EXPECT_TRUE(QDir().mkpath(QString::fromStdString(out))) << out;
    return out;
}

void use_output_folder(const std::string& folder)
{
    QSettings settings("Corvelle", "Tavrik v2");
    // Clearing first drops every key left by an earlier test before the two folder keys are
    // written.
    settings.clear();
    settings.setValue("rb_dir", 2);
    settings.setValue("save_dir", QString::fromStdString(folder));
    settings.sync();
}

void use_output_folder_at_full_size(const std::string& folder)
{
    use_output_folder(folder);
    QSettings settings("Corvelle", "Tavrik v2");
    settings.setValue("rb_settings", 1);
    settings.setValue("rb_res", 1);
    settings.setValue("res_x", 100);
    settings.sync();
}

void write_jpeg_claiming_size(const std::string& path, int width, int height)
{
    // The data is a real 16 x 16 image; only the header is changed, so it claims other dimensions
    // than the data holds.
    make_image({"-size", "16x16", "xc:gray50", "-quality", "90", path});
    std::string bytes = xo_test::read_file(path);
    const std::size_t frame = bytes.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    // Length (2 bytes), precision (1), then height and width.
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xff);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xff);
    xo_test::write_file(path, bytes);
}

namespace {

bool is_temporary_file_name(const std::string& name)
{
    // The name must be longer than 8 characters, so ".xo-a.tmp" matches while ".xo-.tmp" does not.
    return name.rfind(".xo-", 0) == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Whether `folder` holds a temporary file (with bytes in it, if asked).
bool holds_temporary_file(const std::string& folder, bool with_bytes)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temporary_file_name(entry->d_name))
            continue;
        struct stat info {};
        const bool has_bytes = ::stat((folder + "/" + entry->d_name).c_str(), &info) == 0 && info.st_size > 0;
        // Once a match is found, found stays true. A file that stat cannot read counts as empty. A
        // folder that cannot be opened gives false.
        found = found || !with_bytes || has_bytes;
    }
    ::closedir(listing);
    return found;
}

} // namespace

bool wait_for_temporary_file(const std::string& folder, std::chrono::milliseconds limit, bool with_bytes)
{
    // Polls every millisecond and checks at least once, even with a zero limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (holds_temporary_file(folder, with_bytes))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool wait_for_open(int watch)
{
    // watch is an inotify descriptor set up by the caller. Any event it reports within 60 s
    // counts. The read drains up to 4096 bytes of events, so the next call waits for a new one.
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    return ::read(watch, buffer, sizeof buffer) > 0;
}

void write_forged_xpm(const std::string& path)
{
    // "4 2 2 1" declares 4 x 2 pixels, 2 colours and one character per pixel. The second colour's
    // name carries escape bytes, a carriage return and text shaped like the program's "Skipping"
    // console lines.
    xo_test::write_file(path,
                        "/* XPM */\n"
                        "static char *forged[] = {\n"
                        "\"4 2 2 1\",\n"
                        "\"a c #FF0000\",\n"
                        "\"b c \x1b[2J\x1b[1;32mDone\rSkipping nothing\",\n"
                        "\"abab\",\n"
                        "\"baba\"};\n");
}

void insert_broken_icc_profile(const std::string& jpeg)
{
    // The payload is the 11 letters, a zero byte and two 1 bytes, 14 in all, followed by 300
    // filler bytes. The length field counts itself, so it is 316, written big-endian as 1 and 60.
    const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(300, 'Z');
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xFF\xE2";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    std::string bytes = xo_test::read_file(jpeg);
    // Inserted at offset 2, right after the two-byte marker that opens a JPEG, so this segment
    // comes first.
    bytes.insert(2, segment + payload);
    xo_test::write_file(jpeg, bytes);
}

int count_lines(const std::string& text, const std::string& line)
{
    std::istringstream in(text);
    int count = 0;
    // Only whole lines equal to line are counted; count_lines_starting below counts lines with the
    // prefix.
    for (std::string each; std::getline(in, each);)
        count += each == line;
    return count;
}

int count_lines_starting(const std::string& text, const std::string& prefix)
{
    std::istringstream in(text);
    int count = 0;
    for (std::string each; std::getline(in, each);)
        count += each.rfind(prefix, 0) == 0;
    return count;
}

// Width, height and the mean of red, green and blue (0 to 1) of the file's
// first image (a PSD holds its layers too), as ImageMagick reads it.
std::vector<double> size_and_mean(const std::string& path)
{
    const auto result = xo_test::run_command(
        {"identify-im6.q16", "-format", "%w %h %[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", path + "[0]"});
    std::istringstream in(result.output);
    std::vector<double> values;
    for (double value = 0; in >> value;)
        values.push_back(value);
    return values;
}

void expect_output_of(const std::string& source, const std::string& output, double width, double height)
{
    const std::vector<double> in = size_and_mean(source);
    const std::vector<double> out = size_and_mean(output);
    // The source's size is not compared; only its colour means are. The output must match width
    // and height exactly and each mean within 0.02.
    ASSERT_EQ(in.size(), 5u) << source;
    ASSERT_EQ(out.size(), 5u) << output << " is not a readable image";
    EXPECT_EQ(out[0], width) << output;
    EXPECT_EQ(out[1], height) << output;
    for (int channel = 2; channel < 5; ++channel)
        EXPECT_NEAR(out[static_cast<std::size_t>(channel)], in[static_cast<std::size_t>(channel)], 0.02)
            << output << " channel " << channel - 2;
}

} // namespace app_test
