/*
 * Detects x86-64 processor features and whether the operating system has enabled their register
 * state. read_registers runs CPUID leaves 1 and 7 and, when allowed, XGETBV, and stores the raw
 * values in a plain record. decode turns that record into flags without touching the hardware, so
 * tests can feed it any combination of values. The constructor chains the two steps. instance
 * builds one detector on its first call and returns that same object on every later call.
 */
#include "xo/cpu_features.h"

#include <cpuid.h>

namespace FeatureDetector {

namespace {

// Bit `index` of `value`, counted from the least significant bit; for example, bit(0x80000, 19) is
// true.
bool bit(std::uint32_t value, int index)
{
    return ((value >> index) & 1u) != 0;
}

// Bit positions within the named CPUID output register, used by both read_registers and decode.
constexpr int leaf1_ecx_sse3 = 0, leaf1_ecx_ssse3 = 9, leaf1_ecx_sse41 = 19, leaf1_ecx_sse42 = 20;
constexpr int leaf1_ecx_osxsave = 27, leaf1_ecx_avx = 28;
constexpr int leaf1_edx_sse = 25, leaf1_edx_sse2 = 26;
constexpr int leaf7_ebx_avx2 = 5, leaf7_ebx_avx512f = 16, leaf7_ebx_avx512dq = 17, leaf7_ebx_avx512ifma = 21;
constexpr int leaf7_ebx_avx512pf = 26, leaf7_ebx_avx512er = 27, leaf7_ebx_avx512cd = 28;
constexpr int leaf7_ebx_avx512bw = 30, leaf7_ebx_avx512vl = 31;
constexpr int leaf7_ecx_avx512vbmi = 1;

// XCR0 masks: AVX needs both the XMM and YMM state bits, and the AVX-512 mask adds opmask and ZMM
// state on top of those.
constexpr std::uint64_t xcr0_xmm_ymm = 0x6;
constexpr std::uint64_t xcr0_avx512 = 0xE6;

} // namespace

// decode builds its result through the private tag constructor, and this constructor then copies
// every flag from that result.
cpu_x86::cpu_x86()
{
    *this = decode(read_registers());
}

const cpu_x86& cpu_x86::instance()
{
    static const cpu_x86 detector;
    return detector;
}

// Registers of leaves above max_leaf stay 0, so decode sees their features as absent.
cpuid_registers cpu_x86::read_registers()
{
    cpuid_registers r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // EAX of leaf 0, which clang's cpuid.h returns as int and GCC's as unsigned.
    r.max_leaf = static_cast<std::uint32_t>(__get_cpuid_max(0, nullptr));
    if (r.max_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        r.leaf1_ecx = c;
        r.leaf1_edx = d;
    }
    if (r.max_leaf >= 7) {
        // Leaf 7, subleaf 0, holds the extended feature flags read here.
        __cpuid_count(7, 0, a, b, c, d);
        r.leaf7_ebx = b;
        r.leaf7_ecx = c;
    }
    // XGETBV faults unless the operating system has set OSXSAVE.
    if (bit(r.leaf1_ecx, leaf1_ecx_osxsave)) {
        std::uint32_t low = 0, high = 0;
        // ECX selects XCR number 0; the 64-bit value comes back split across EDX:EAX.
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        r.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
    }
    return r;
}

cpu_x86 cpu_x86::decode(const cpuid_registers& r)
{
    // All flags start false. The tag constructor avoids the public one, which would read the
    // hardware and call decode again, recursing without end.
    cpu_x86 f{undetected{}};
    if (r.max_leaf >= 1) {
        f.HW_SSE = bit(r.leaf1_edx, leaf1_edx_sse);
        f.HW_SSE2 = bit(r.leaf1_edx, leaf1_edx_sse2);
        f.HW_SSE3 = bit(r.leaf1_ecx, leaf1_ecx_sse3);
        f.HW_SSSE3 = bit(r.leaf1_ecx, leaf1_ecx_ssse3);
        f.HW_SSE41 = bit(r.leaf1_ecx, leaf1_ecx_sse41);
        f.HW_SSE42 = bit(r.leaf1_ecx, leaf1_ecx_sse42);
        f.HW_AVX = bit(r.leaf1_ecx, leaf1_ecx_avx);
    }
    if (r.max_leaf >= 7) {
        f.HW_AVX2 = bit(r.leaf7_ebx, leaf7_ebx_avx2);
        f.HW_AVX512_F = bit(r.leaf7_ebx, leaf7_ebx_avx512f);
        f.HW_AVX512_BW = bit(r.leaf7_ebx, leaf7_ebx_avx512bw);
        f.HW_AVX512_CD = bit(r.leaf7_ebx, leaf7_ebx_avx512cd);
        f.HW_AVX512_DQ = bit(r.leaf7_ebx, leaf7_ebx_avx512dq);
        f.HW_AVX512_ER = bit(r.leaf7_ebx, leaf7_ebx_avx512er);
        f.HW_AVX512_IFMA = bit(r.leaf7_ebx, leaf7_ebx_avx512ifma);
        f.HW_AVX512_PF = bit(r.leaf7_ebx, leaf7_ebx_avx512pf);
        f.HW_AVX512_VBMI = bit(r.leaf7_ecx, leaf7_ecx_avx512vbmi);
        f.HW_AVX512_VL = bit(r.leaf7_ebx, leaf7_ebx_avx512vl);
    }
    // XCR0 only counts when the operating system announced it with OSXSAVE.
    const bool osxsave = r.max_leaf >= 1 && bit(r.leaf1_ecx, leaf1_ecx_osxsave);
    // For example, a record with OSXSAVE clear but xcr0 = 0xE6 gives 0 here, so both OS flags come
    // out false.
    const std::uint64_t xcr0 = osxsave ? r.xcr0 : 0;
    // For example, xcr0 = 0x7 passes because 0x7 & 0x6 == 0x6, while xcr0 = 0x2 fails.
    f.OS_AVX = osxsave && f.HW_AVX && (xcr0 & xcr0_xmm_ymm) == xcr0_xmm_ymm;
    // AVX-512 is usable only if AVX is; xcr0 = 0x6 gives OS_AVX true and OS_AVX512 false.
    f.OS_AVX512 = f.OS_AVX && (xcr0 & xcr0_avx512) == xcr0_avx512;
    return f;
}

} // namespace FeatureDetector
