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
#include <vector>

#include <sys/stat.h>
#include <utime.h>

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

using xo_test::operator<<; // case tables print as their rows' names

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

namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// What git says about a folder now: its short commit when the folder is the
// top of a checkout, else "unknown".
std::string commit_of(const std::string& folder)
{
    const auto top = xo_test::run_command({"git", "-C", folder, "rev-parse", "--show-toplevel"});
    char* real_top = top.exit_code == 0 ? realpath(trimmed(top.output).c_str(), nullptr) : nullptr;
    char* real_folder = realpath(folder.c_str(), nullptr);
    const bool is_top = real_top && real_folder && std::string(real_top) == real_folder;
    std::free(real_top);
    std::free(real_folder);
    if (!is_top)
        return "unknown";
    return trimmed(xo_test::run_command({"git", "-C", folder, "rev-parse", "--short=7", "HEAD"}).output);
}

// Runs the build's revision step for a source folder and returns the header
// it wrote.
std::string revision_header(const std::string& source, const std::string& header)
{
    const auto run = xo_test::run_command({"cmake", "-DSOURCE_DIR=" + source, "-DOUTPUT=" + header, "-P",
                                           xo_test::source_dir() + "/cmake/XoGitRevision.cmake"});
    EXPECT_EQ(run.exit_code, 0) << run.error;
    return xo_test::read_file(header);
}

std::string revision_line(const std::string& id)
{
    return "#define XO_GIT_REVISION \"" + id + "\"\n";
}

void git(const std::string& folder, std::vector<std::string> arguments)
{
    std::vector<std::string> command{"git", "-C", folder, "-c", "user.name=Tavrik", "-c",
                                     "user.email=tavrik@localhost"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto run = xo_test::run_command(command);
    ASSERT_EQ(run.exit_code, 0) << run.error;
}

} // namespace

// Every component names the commit this program was built from, the one the
// source folder is checked out at (the build follows HEAD).
TEST(GitVersion, TableNamesTheCommitTheProgramWasBuiltFrom)
{
    if (!xo_test::have_program("git"))
        GTEST_SKIP() << "git is not installed";
    const std::string id = commit_of(xo_test::source_dir());
    EXPECT_EQ(git_version::version(), id);
    EXPECT_TRUE(id == "unknown" || id.size() == 7u) << id;
    EXPECT_EQ(git_version::version(), git_version::versions().at("application"));
    EXPECT_EQ(git_version::versions().size(), 3u);
    EXPECT_EQ(git_version::versions_formatted(), "Component: application\tVersion: " + id +
                                                     "\n"
                                                     "Component: xo_infrastructure\tVersion: " +
                                                     id +
                                                     "\n"
                                                     "Component: xo_toolkit\tVersion: " +
                                                     id + "\n");
}

// The build step that fills the table: a checkout's commit, rewritten only
// when HEAD moves; "unknown" for an exported tree, also one unpacked inside
// another checkout.
TEST(GitVersion, BuildStepReadsTheCommitOfACheckoutOnly)
{
    if (!xo_test::have_program("git") || !xo_test::have_program("cmake"))
        GTEST_SKIP() << "git or cmake is not installed";
    const std::string repo = xo_test::make_temp_subdir("checkout");
    const std::string header = xo_test::temp_dir() + "/xo_git_revision.h";
    git(repo, {"init", "-q"});
    xo_test::write_file(repo + "/a.txt", "one");
    git(repo, {"add", "a.txt"});
    git(repo, {"commit", "-q", "-m", "one"});
    const std::string first = commit_of(repo);
    ASSERT_EQ(first.size(), 7u);
    EXPECT_NE(revision_header(repo, header).find(revision_line(first)), std::string::npos);

    // Run again with HEAD where it was: the header is left alone, its time
    // too, so nothing that includes it is compiled again.
    const utimbuf long_ago{946684800, 946684800};
    ASSERT_EQ(utime(header.c_str(), &long_ago), 0);
    revision_header(repo, header);
    struct stat info {};
    ASSERT_EQ(stat(header.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, long_ago.modtime);

    xo_test::write_file(repo + "/a.txt", "two");
    git(repo, {"commit", "-q", "-a", "-m", "two"});
    const std::string second = commit_of(repo);
    ASSERT_NE(second, first);
    EXPECT_NE(revision_header(repo, header).find(revision_line(second)), std::string::npos);

    const std::string exported = repo + "/exported";
    ASSERT_EQ(mkdir(exported.c_str(), 0700), 0);
    EXPECT_NE(revision_header(exported, header).find(revision_line("unknown")), std::string::npos)
        << "a folder inside a checkout is not the checkout";
    const std::string plain = xo_test::make_temp_subdir("no_git");
    EXPECT_NE(revision_header(plain, header).find(revision_line("unknown")), std::string::npos);
}
