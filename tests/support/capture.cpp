/*
 * Redirects a file descriptor into a temporary file and reads it back. The constructor flushes
 * every stream, duplicates the descriptor to keep the original, and points the descriptor at the
 * file. text() flushes again, restores the descriptor, and reads the file into memory once; later
 * calls return the stored text. console_of wraps one action in captures of stdout and stderr.
 */
#include "support/capture.h"

#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <string>

namespace xo_test {

namespace {

void flush_everything()
{
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
}

} // namespace

captured_stream::captured_stream(int fd_) : fd(fd_)
{
    // Flushing first keeps text buffered before the capture out of the file.
    flush_everything();
    file = std::tmpfile();
    if (file) {
        saved_fd = dup(fd);
        // On any failure the descriptor is left as it was and the constructor throws.
        if (saved_fd >= 0 && dup2(fileno(file), fd) >= 0)
            return;
        if (saved_fd >= 0)
            close(saved_fd);
        std::fclose(file);
    }
    throw std::runtime_error("cannot capture file descriptor " + std::to_string(fd));
}

captured_stream::~captured_stream()
{
    text();
}

const std::string& captured_stream::text()
{
    if (!file)
        return collected;
    flush_everything();
    dup2(saved_fd, fd);
    close(saved_fd);
    std::rewind(file);
    char block[4096];
    std::size_t read = 0;
    while ((read = std::fread(block, 1, sizeof block, file)) > 0)
        collected.append(block, read);
    std::fclose(file);
    file = nullptr;
    return collected;
}

captured_stdout::captured_stdout() : captured_stream(STDOUT_FILENO) {}

captured_stderr::captured_stderr() : captured_stream(STDERR_FILENO) {}

console_output console_of(const std::function<void()>& action)
{
    captured_stdout out;
    captured_stderr err;
    action();
    console_output result;
    // stderr is ended first, the reverse of construction order, as nested captures require.
    result.err = err.text();
    result.out = out.text();
    return result;
}

} // namespace xo_test
