// Preloaded into the program by a test: records, in order, every fsync (with
// the path of the file or folder it flushes) and every rename, one line each,
// in the file that XO_SYNC_TRACE names. A power loss cannot be staged in a
// test; the order of these calls is what decides what it would leave.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void record(const std::string& line)
{
    const char* trace = std::getenv("XO_SYNC_TRACE");
    if (!trace)
        return;
    const int saved_errno = errno;
    const int fd = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write per line: lines of different threads never mix.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
    errno = saved_errno;
}

std::string path_of(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string("?");
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    record("fsync " + path_of(fd) + "\n");
    return result;
}

extern "C" int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    const int result = real(fd);
    record("fsync " + path_of(fd) + "\n");
    return result;
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    record("rename " + std::string(from) + " " + std::string(to) + "\n");
    return real(from, to);
}
