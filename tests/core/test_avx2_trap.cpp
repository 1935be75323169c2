// The emulated test run (XO_TEST_CPU=Nehalem, see tests/support/run_test.sh)
// proves that no AVX2 instruction runs on a processor without AVX2 only if
// such an instruction really stops a program there. This test shows that it
// does: a child process executes one AVX2 instruction and must die of SIGILL
// exactly when the processor (or the one qemu emulates) has no usable AVX2.

#include "xo/avx2_target.h"
#include "xo/cpu_features.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One 256-bit integer addition, an AVX2 instruction.
XO_AVX2 __attribute__((noinline)) void run_one_avx2_instruction()
{
    asm volatile("vpaddd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
}

// How a child that ran the instruction ended: the signal that killed it, or
// 0 when it exited normally. The child is forked, never started through
// exec: under qemu a forked child stays on the emulated processor, while a
// program started through exec would run natively.
int signal_of_child_running_avx2()
{
    const pid_t child = fork();
    if (child == 0) {
        const rlimit no_core{0, 0}; // the expected crash leaves no core file
        setrlimit(RLIMIT_CORE, &no_core);
        run_one_avx2_instruction();
        _exit(0);
    }
    if (child < 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

bool processor_runs_avx2()
{
    const FeatureDetector::cpu_x86& cpu = FeatureDetector::cpu_x86::instance();
    return cpu.HW_AVX2 && cpu.OS_AVX;
}

} // namespace

TEST(EmulatedProcessor, Avx2InstructionKillsAChildExactlyWithoutAvx2)
{
    const char* emulated = std::getenv("XO_TEST_CPU");
    SCOPED_TRACE(std::string("processor: ") + (emulated && *emulated ? emulated : "this machine's"));
    EXPECT_EQ(signal_of_child_running_avx2(), processor_runs_avx2() ? 0 : SIGILL);
}
