// Compiled for plain x86-64 (the build adds -mno-sse4.1 to this file only):
// it runs before anything built for SSE4.1 may. Only libc and the compiler's
// <cpuid.h> are used here, never an inline function shared with other files.

#include "xo/cpu_baseline.h"

#include <cpuid.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace xo {

namespace {

constexpr unsigned leaf1_ecx_sse41 = 1u << 19;

bool processor_has_sse41()
{
    if (__get_cpuid_max(0, nullptr) < 1)
        return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (ecx & leaf1_ecx_sse41) != 0;
}

void write_error(const char* text)
{
    const ssize_t written = write(STDERR_FILENO, text, strlen(text));
    (void)written; // nothing better to do when standard error is gone
}

// Priority 101 is the earliest a program may take: this runs before every
// static initialiser of ours (all of them have the default priority).
__attribute__((constructor(101))) void check_before_static_initialisers()
{
    ensure_cpu_baseline();
}

} // namespace

void ensure_cpu_baseline()
{
    if (processor_has_sse41())
        return;
    // Plain system calls: the C++ streams may not be set up yet.
    write_error(program_invocation_short_name);
    write_error(": this program needs a processor with SSE4.1; this one does not have it.\n");
    _exit(1);
}

} // namespace xo
