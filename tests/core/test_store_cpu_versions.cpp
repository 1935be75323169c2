#include "support/case_name.h"
#include "support/test_env.h"

#include "xo/cpu_features.h"
#include "xo/git_version.h"
#include "xo/global_storage.h"
#include "xo/simd_availability.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using FeatureDetector::cpu_x86;
using FeatureDetector::cpuid_registers;

TEST(GlobalStorage, EmptyStoreYieldsTheDefault)
{
    using store = xo::global_storage<std::string, int>;
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(store::get("custom_core_count", hardware), hardware);
    EXPECT_TRUE(store::data().empty()) << "a lookup never changes the map";
}

TEST(GlobalStorage, SetValueIsFoundAndInstantiationsAreSeparate)
{
    using ints = xo::global_storage<std::string, int>;
    using texts = xo::global_storage<std::string, std::string>;
    ints::set("custom_core_count", 3);
    EXPECT_EQ(ints::get("custom_core_count", 8), 3);
    EXPECT_EQ(texts::get("image_logo", ":/images/logo.png"), ":/images/logo.png");
    EXPECT_NE(&ints::lock(), &texts::lock());
    ints::erase("custom_core_count");
    EXPECT_EQ(ints::get("custom_core_count", 8), 8);
}

namespace {

constexpr std::uint32_t bit(int n)
{
    return 1u << n;
}

// Leaf 1: SSE/SSE2 in EDX; SSE3, SSSE3, SSE4.1, SSE4.2, OSXSAVE, AVX in ECX.
constexpr std::uint32_t edx_sse = bit(25) | bit(26);
constexpr std::uint32_t ecx_sse = bit(0) | bit(9) | bit(19) | bit(20);
constexpr std::uint32_t ecx_osxsave = bit(27);
constexpr std::uint32_t ecx_avx = bit(28);
// Leaf 7 EBX: AVX2 and the AVX-512 subsets F, DQ, IFMA, PF, ER, CD, BW, VL.
constexpr std::uint32_t ebx_avx2 = bit(5);
constexpr std::uint32_t ebx_avx512 = bit(16) | bit(17) | bit(21) | bit(26) | bit(27) | bit(28) | bit(30) | bit(31);
constexpr std::uint32_t ecx7_vbmi = bit(1);

struct decode_case {
    const char* name;
    cpuid_registers registers;
    bool os_avx, avx2, os_avx512, avx512f;
};

std::ostream& operator<<(std::ostream& out, const decode_case& c)
{
    return out << c.name;
}

class CpuDecode : public testing::TestWithParam<decode_case> {};

} // namespace

TEST_P(CpuDecode, GatesOnOperatingSystemSupport)
{
    const decode_case& c = GetParam();
    const cpu_x86 cpu = cpu_x86::decode(c.registers);
    EXPECT_EQ(cpu.OS_AVX, c.os_avx);
    EXPECT_EQ(cpu.HW_AVX2 && cpu.OS_AVX, c.avx2);
    EXPECT_EQ(cpu.OS_AVX512, c.os_avx512);
    EXPECT_EQ(cpu.HW_AVX512_F && cpu.OS_AVX512, c.avx512f);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, CpuDecode,
    testing::Values(
        decode_case{"Everything", {7, ecx_sse | ecx_osxsave | ecx_avx, edx_sse, ebx_avx2 | ebx_avx512, ecx7_vbmi, 0xE7},
                    true, true, true, true},
        decode_case{"Avx2WithoutYmmState", {7, ecx_sse | ecx_osxsave | ecx_avx, edx_sse, ebx_avx2, 0, 0x3},
                    false, false, false, false},
        decode_case{"NoOsxsaveIgnoresXcr0", {7, ecx_sse | ecx_avx, edx_sse, ebx_avx2, 0, 0xE7},
                    false, false, false, false},
        decode_case{"Avx512WithoutZmmState", {7, ecx_sse | ecx_osxsave | ecx_avx, edx_sse, ebx_avx2 | ebx_avx512, 0, 0x7},
                    true, true, false, false},
        decode_case{"Leaf7NotAvailable", {1, ecx_sse | ecx_osxsave | ecx_avx, edx_sse, ebx_avx2 | ebx_avx512, 0, 0xE7},
                    true, false, true, false},
        decode_case{"NoLeaves", {0, ecx_sse | ecx_osxsave | ecx_avx, edx_sse, ebx_avx2, 0, 0xE7},
                    false, false, false, false}),
    xo_test::case_name());

TEST(CpuDecode, SseFlagsFollowTheirBits)
{
    cpuid_registers r;
    r.max_leaf = 1;
    r.leaf1_edx = edx_sse;
    r.leaf1_ecx = bit(0) | bit(19);
    const cpu_x86 cpu = cpu_x86::decode(r);
    EXPECT_TRUE(cpu.HW_SSE && cpu.HW_SSE2 && cpu.HW_SSE3 && cpu.HW_SSE41);
    EXPECT_FALSE(cpu.HW_SSSE3 || cpu.HW_SSE42 || cpu.HW_AVX);
}

namespace {

std::set<std::string> proc_cpuinfo_flags()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            for (std::string w; words >> w;)
                flags.insert(w);
            return flags;
        }
    }
    return {};
}

} // namespace

TEST(SimdAvailability, AgreesWithProcCpuinfo)
{
    if (xo_test::running_emulated())
        GTEST_SKIP() << "the processor is emulated; /proc/cpuinfo describes the host's";
    const std::set<std::string> flags = proc_cpuinfo_flags();
    if (flags.empty())
        GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    const simd_availability& simd = simd_availability::instance();
    auto has = [&](const char* name) { return flags.count(name) != 0; };
    EXPECT_EQ(simd.sse, has("sse"));
    EXPECT_EQ(simd.sse2, has("sse2"));
    EXPECT_EQ(simd.sse3, has("pni"));
    EXPECT_EQ(simd.ssse3, has("ssse3"));
    EXPECT_EQ(simd.sse41, has("sse4_1"));
    EXPECT_EQ(simd.sse42, has("sse4_2"));
    // The kernel lists AVX flags only when it enables the register state.
    EXPECT_EQ(simd.avx, has("avx"));
    if (!std::getenv("XO_FORCE_128_BIT")) {
        EXPECT_EQ(simd.avx2, has("avx2"));
    }
    EXPECT_EQ(simd.avx512f, has("avx512f"));
    EXPECT_EQ(simd.avx512bw, has("avx512bw"));
    EXPECT_EQ(simd.avx512vl, has("avx512vl"));
}

// The run on qemu's Nehalem (scripts/test.sh) really has no AVX: every kernel
// takes its 128-bit variant there, and an AVX instruction would stop it.
TEST(SimdAvailability, EmulatedNehalemOffersSse42ButNoAvx)
{
    const char* cpu = std::getenv("XO_TEST_CPU");
    if (!cpu || std::string(cpu) != "Nehalem")
        GTEST_SKIP() << "not running on an emulated Nehalem";
    const simd_availability& simd = simd_availability::instance();
    EXPECT_TRUE(simd.sse42);
    EXPECT_FALSE(simd.avx);
    EXPECT_FALSE(simd.avx2);
}

TEST(SimdAvailability, ForcingThe128BitPathTurnsAvx2OffAndBack)
{
    const bool detected = simd_availability::instance().avx2;
    simd_availability::force_128_bit(true);
    EXPECT_FALSE(simd_availability::instance().avx2);
    simd_availability::force_128_bit(false);
    EXPECT_EQ(simd_availability::instance().avx2, detected);
}

TEST(SimdAvailability, ScopesRestoreTheChoiceInForceBefore)
{
    const bool detected = simd_availability::instance().avx2;
    {
        const simd_availability::scope forced(true);
        EXPECT_FALSE(simd_availability::instance().avx2);
        {
            const simd_availability::scope offered(false);
            EXPECT_EQ(simd_availability::instance().avx2, detected);
        }
        EXPECT_FALSE(simd_availability::instance().avx2);
    }
    EXPECT_EQ(simd_availability::instance().avx2, detected);
}

// Kernels of an earlier call may still read the flag on worker threads while
// a test switches it; under ThreadSanitizer (XO_SANITIZE=thread) a plain bool
// here is reported as a data race.
TEST(SimdAvailability, SwitchingWhileWorkersReadIsNoDataRace)
{
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const bool avx2 = simd_availability::instance().avx2;
            reads.fetch_add(avx2 ? 1 : 2);
        }
    });
    // Switch until the reader has seen enough, however the threads are scheduled.
    for (int i = 0; reads.load() < 1000; ++i)
        simd_availability::force_128_bit(i % 2 == 0);
    simd_availability::force_128_bit(false);
    stop = true;
    reader.join();
}

TEST(GitVersion, FixedTable)
{
    EXPECT_EQ(git_version::version(), "01fdfa7");
    EXPECT_EQ(git_version::version(), git_version::versions().at("application"));
    EXPECT_EQ(git_version::versions().size(), 3u);
    EXPECT_EQ(git_version::versions_formatted(),
              "Component: application\tVersion: 01fdfa7\n"
              "Component: xo_infrastructure\tVersion: b8923e1\n"
              "Component: xo_toolkit\tVersion: 40b674c\n");
}
