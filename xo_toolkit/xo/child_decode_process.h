#pragma once

// Decoding in a child process, the process itself: its descriptors, finding
// and starting tavrik-decode with exactly the descriptors it needs and its
// limits, ending and reaping it. Used only by loading
// (xo/image_freeimage_child_decode.cpp).

#include "xo/image_freeimage_child_decode.h"

#include <string>
#include <utility>

#include <sys/types.h>

namespace xo::child_decode {

// Owns a file descriptor.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd_) : fd(fd_) {}
    ~descriptor() { reset(); }
    descriptor(descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    descriptor& operator=(descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    void reset();

private:
    int fd = -1;
};

// An empty memfd that can be sealed, closed on exec; invalid when none can
// be made (errno says why).
descriptor new_memfd(const char* name);

// A duplicate of `fd` above the numbers the child's descriptors are given,
// closed on exec.
descriptor duplicate(int fd);

// One started child and its channels. Ending it is the owner's to do: the
// destructor ends and reaps a child still running.
class child {
public:
    child() = default;
    ~child();
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    pid_t pid = -1;
    descriptor records; // our end of the socket
    descriptor stray;   // reading end of the child's standard output and error

    int status = 0; // as waitpid gave it, once reaped

    // SIGKILL for the child and anything it started.
    void end_group() const;
    // Reaps the child, which must have ended or be about to end.
    void wait_for_end();
    // Whether the child has ended, without reaping it: its process group
    // stays reserved until it is reaped.
    bool has_ended() const;
};

// Starts the program for one decode, the file's bytes in memfd `source` and
// memfd `bitmap` for the result. The child gets the descriptors of
// xo/child_decode_protocol.h and no other, whatever this process holds open.
// False, with the reason in `why`, when it cannot be started.
bool start(child& process, const decoder_program& program, int format, int flags, int source, int bitmap,
           std::string& why);

// Says once per process, as a critical line, that the program cannot run.
void report_missing_program_once(const decoder_program& program);

} // namespace xo::child_decode
