// Preloaded into test programs only when they run on a processor emulated by
// qemu (see run_test.sh). qemu-user 7.2 refuses clone(CLONE_PIDFD) with EINVAL,
// yet passes waitid(P_PIDFD) on to the kernel, so Qt believes pidfd processes
// work and every QProcess fails to start (ExifTool, ImageMagick fixtures, the
// program itself). Here both calls report ENOSYS, and Qt starts its children
// with a plain fork as on older kernels.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

constexpr long p_pidfd = 3;          // P_PIDFD of <linux/wait.h>
constexpr long clone_pidfd = 0x1000; // CLONE_PIDFD of <linux/sched.h>

using syscall_function = long (*)(long, ...);

bool asks_for_a_pidfd(long number, long first_argument)
{
    return (number == SYS_waitid && first_argument == p_pidfd) ||
           (number == SYS_clone && (first_argument & clone_pidfd) != 0);
}

} // namespace

extern "C" long syscall(long number, ...) noexcept
{
    // No system call takes more than six arguments.
    long a[6];
    va_list arguments;
    va_start(arguments, number);
    for (long& argument : a)
        argument = va_arg(arguments, long);
    va_end(arguments);
    if (asks_for_a_pidfd(number, a[0])) {
        errno = ENOSYS;
        return -1;
    }
    static const auto next = reinterpret_cast<syscall_function>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
