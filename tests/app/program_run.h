#pragma once

// Runs the real tavrik program from a test: arguments as raw bytes (names
// that are not UTF-8 included), output collected in files, and signals sent
// at any moment.

#include <string>
#include <vector>

#include <sys/types.h>

namespace app_test {

class program_run {
public:
    // Starts build/app/tavrik with the arguments, in `folder` when given.
    explicit program_run(const std::vector<std::string>& arguments, const std::string& folder = {});
    ~program_run();
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    pid_t pid() const { return child; }
    void signal(int number) const;
    // Waits for the end (killing the program after `seconds`); the exit code,
    // or 128 + the signal that ended it, or -1 after a time-out.
    int wait(int seconds = 120);

    std::string output() const; // standard output
    std::string errors() const; // standard error

private:
    pid_t child = -1;
    std::string out_file;
    std::string err_file;
    int status = -1;
    bool reaped = false;
};

// The path of the program under test.
std::string tavrik_program();

// Whether ImageMagick decodes the whole file without a warning (a JPEG cut
// short gives one).
bool decodes_completely(const std::string& path);

// How many lines of the console name this source as skipped ("Skipping
// <source>: ..."): exactly one for every image that is not written.
int skipped_lines(const std::string& console, const std::string& source);
// The first such line, or nothing.
std::string skipped_line(const std::string& console, const std::string& source);

// Puts an ICC segment of junk right after the JPEG's start marker: tools
// refuse to embed such a profile, a damaged file can still carry one.
void insert_broken_icc_profile(const std::string& jpeg);

// How often the given line occurs in the text, as a whole line.
int count_lines(const std::string& text, const std::string& line);
// How many lines of the text begin with the prefix.
int count_lines_starting(const std::string& text, const std::string& prefix);

} // namespace app_test
