#pragma once

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

namespace xo_test {

// Made by the app_kind_*.cpp linked into each test executable.
std::unique_ptr<QCoreApplication> make_application(int& argc, char** argv);

// A folder private to this test process, removed when it ends.
const std::string& temp_dir();
// A fresh, empty sub-folder of temp_dir().
std::string make_temp_subdir(const std::string& name);

// The project's source folder (for fixtures and scripts) and build folder
// (for the programs tests run).
std::string source_dir();
std::string binary_dir();

// The PSD that crashes FreeImage's decoder (tests/fixtures/decoder_crash.psd).
std::string decoder_crash_fixture();
// Why a test cannot feed that fixture to a decoder in this build, or nothing:
// under ThreadSanitizer its stray writes land in the sanitizer's shadow
// memory, which then grows without bound instead of the decoder crashing.
std::string decoder_crash_fixture_unusable();

struct command_result {
    int exit_code = -1;
    std::string output; // standard output
    std::string error;  // standard error
};

// Runs a program with arguments (no shell) and collects its output.
command_result run_command(const std::vector<std::string>& arguments);

// Whether this test program runs on a processor qemu emulates (XO_TEST_CPU,
// see support/run_test.sh). There /proc/cpuinfo describes the host, and
// address-space limits (setrlimit) are not applied to the program.
bool running_emulated();

// Whether a program can be found on the PATH.
bool have_program(const std::string& name);

// Writes bytes to a file, replacing it.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

} // namespace xo_test
