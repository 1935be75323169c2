#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace xo_test {

// Collects what the process writes to standard output or standard error while
// it lives: at the file descriptor, so C stdio, C++ streams, Qt's messages and
// the libraries' own lines alike. text() ends the capture and returns what was
// written (later calls return the same text); the destructor ends it too.
// Captures of the same stream nest: end the inner one first.
class captured_stream {
public:
    ~captured_stream();
    captured_stream(const captured_stream&) = delete;
    captured_stream& operator=(const captured_stream&) = delete;

    const std::string& text();

protected:
    explicit captured_stream(int fd);

private:
    int fd;
    int saved_fd = -1;
    std::FILE* file = nullptr;
    std::string collected;
};

class captured_stdout : public captured_stream {
public:
    captured_stdout();
};

class captured_stderr : public captured_stream {
public:
    captured_stderr();
};

// What one action printed on each stream.
struct console_output {
    std::string out;
    std::string err;
};

console_output console_of(const std::function<void()>& action);

} // namespace xo_test
