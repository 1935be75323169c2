/*
 * Gives tests a temporary folder made once per process, the source and build folders with
 * environment overrides, a way to run programs without a shell, and small file helpers. test_main
 * removes the temporary folder after the run.
 */
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace xo_test {

namespace {

std::string make_process_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's with a unique
    // suffix, so it needs this writable, null-terminated copy.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xo_test_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return buffer.data();
}

} // namespace

const std::string& temp_dir()
{
    // The folder is made on the first call only, so every caller in the process shares it.
    static const std::string dir = make_process_temp_dir();
    return dir;
}

std::string make_temp_subdir(const std::string& name)
{
    static int counter = 0;
    // The counter keeps names from repeating within a process: two calls with "out" give out_1 and
    // out_2.
    const std::string path = temp_dir() + "/" + name + "_" + std::to_string(++counter);
    QDir().mkpath(QString::fromStdString(path));
    return path;
}

std::string source_dir()
{
    const char* dir = std::getenv("XO_TEST_SOURCE_DIR");
    // The environment variable wins; otherwise the folder fixed at build time is used.
    return dir ? dir : XO_TEST_DEFAULT_SOURCE_DIR;
}

std::string binary_dir()
{
    const char* dir = std::getenv("XO_TEST_BINARY_DIR");
    return dir ? dir : XO_TEST_DEFAULT_BINARY_DIR;
}

std::string decoder_crash_fixture()
{
    return source_dir() + "/tests/fixtures/decoder_crash.psd";
}

std::string decoder_crash_fixture_unusable()
{
#if defined(__SANITIZE_THREAD__)
    return "under ThreadSanitizer the broken PSD does not crash its decoder: its stray writes land in the "
           "sanitizer's shadow memory, which grows without bound";
#else
    return {};
#endif
}

command_result run_command(const std::vector<std::string>& arguments)
{
    command_result result;
    // An empty list, or a program that does not start within 10 seconds, leaves exit_code at -1
    // and both outputs empty.
    if (arguments.empty())
        return result;
    QProcess process;
    QStringList rest;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        rest << QString::fromStdString(arguments[i]);
    process.start(QString::fromStdString(arguments[0]), rest);
    if (!process.waitForStarted(10000))
        return result;
    // Closing the child's input lets a program that reads standard input see its end instead of
    // waiting.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.output = process.readAllStandardOutput().toStdString();
    result.error = process.readAllStandardError().toStdString();
    // A crash reports -1, the same as a failed start.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool running_emulated()
{
    const char* cpu = std::getenv("XO_TEST_CPU");
    return cpu && *cpu;
}

bool have_program(const std::string& name)
{
    return !QStandardPaths::findExecutable(QString::fromStdString(name)).isEmpty();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

} // namespace xo_test
