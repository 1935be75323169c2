// The program's start on a processor below its baseline.

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

// A Core 2 Duo, emulated by qemu, lacks SSE4.1: the program says so in one
// line and ends before any of its code built for SSE4.1 runs (static
// initialisers included), instead of dying of an illegal instruction.
TEST(ProgramStart, RefusesAProcessorWithoutSse41InOneLine)
{
    if (!xo_test::have_program("qemu-x86_64"))
        GTEST_SKIP() << "qemu-x86_64 (Debian's qemu-user) is not installed";
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime starts before the program and cannot map its
    // shadow memory under qemu.
    GTEST_SKIP() << "a sanitizer build does not run under qemu";
#endif
    const std::string program = xo_test::binary_dir() + "/app/tavrik";
    const auto result = xo_test::run_command({"qemu-x86_64", "-cpu", "core2duo", program});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.error, "tavrik: this program needs a processor with SSE4.1; this one does not have it.\n");
    EXPECT_EQ(result.output, "");
}

} // namespace
