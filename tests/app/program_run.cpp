#include "program_run.h"

#include "support/test_env.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app_test {

namespace {

int run_counter = 0;

} // namespace

std::string tavrik_program()
{
    return xo_test::binary_dir() + "/app/tavrik";
}

program_run::program_run(const std::vector<std::string>& arguments, const std::string& folder)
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

    child = ::fork();
    if (child == 0) {
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        // The test's own handlers are not the program's.
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

program_run::~program_run()
{
    if (child > 0 && !reaped) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

void program_run::signal(int number) const
{
    if (child > 0 && !reaped)
        ::kill(child, number);
}

int program_run::wait(int seconds)
{
    if (child <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!reaped) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            reaped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
    return xo_test::run_command({"convert-im6.q16", "-regard-warnings", path, "null:"}).exit_code == 0;
}

int skipped_lines(const std::string& console, const std::string& source)
{
    return count_lines_starting(console, "Skipping " + source + ": ");
}

std::string skipped_line(const std::string& console, const std::string& source)
{
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Skipping " + source + ": ", 0) == 0)
            return line;
    return {};
}

void insert_broken_icc_profile(const std::string& jpeg)
{
    const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(300, 'Z');
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xFF\xE2";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    std::string bytes = xo_test::read_file(jpeg);
    bytes.insert(2, segment + payload);
    xo_test::write_file(jpeg, bytes);
}

int count_lines(const std::string& text, const std::string& line)
{
    std::istringstream in(text);
    int count = 0;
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

} // namespace app_test
