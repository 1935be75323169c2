/*
 * Reads the processor's SIMD features once into a process-wide instance, and afterwards lets
 * callers switch only the AVX2 choice. The AVX and AVX-512 flags stay false unless the operating
 * system saves those registers.
 */
#include "xo/simd_availability.h"

#include "xo/cpu_features.h"

#include <cstdlib>
#include <cstring>

simd_availability::simd_availability()
{
    const FeatureDetector::cpu_x86& cpu = FeatureDetector::cpu_x86::instance();
    sse = cpu.HW_SSE;
    sse2 = cpu.HW_SSE2;
    sse3 = cpu.HW_SSE3;
    ssse3 = cpu.HW_SSSE3;
    sse41 = cpu.HW_SSE41;
    sse42 = cpu.HW_SSE42;
    if (cpu.OS_AVX) {
        avx = cpu.HW_AVX;
        detected_avx2 = cpu.HW_AVX2;
    }
    if (cpu.OS_AVX512) {
        avx512f = cpu.HW_AVX512_F;
        avx512bw = cpu.HW_AVX512_BW;
        avx512cd = cpu.HW_AVX512_CD;
        avx512dq = cpu.HW_AVX512_DQ;
        avx512er = cpu.HW_AVX512_ER;
        avx512ifma = cpu.HW_AVX512_IFMA;
        avx512pf = cpu.HW_AVX512_PF;
        avx512vbmi = cpu.HW_AVX512_VBMI;
        avx512vl = cpu.HW_AVX512_VL;
    }
    const char* force = std::getenv("XO_FORCE_128_BIT");
    // Any non-empty value other than "0" forces the 128-bit kernels; an unset variable, "" and "0"
    // leave AVX2 as detected.
    const bool forced = force && std::strcmp(force, "") != 0 && std::strcmp(force, "0") != 0;
    avx2 = detected_avx2 && !forced;
}

simd_availability& simd_availability::instance()
{
    static simd_availability flags;
    return flags;
}

void simd_availability::force_128_bit(bool force)
{
    simd_availability& flags = instance();
    // Lifting the force never turns AVX2 on where the machine lacks it.
    flags.avx2 = !force && flags.detected_avx2;
}

simd_availability::scope::scope(bool force) : previous(instance().avx2)
{
    force_128_bit(force);
}

simd_availability::scope::~scope()
{
    // Nested scopes restore in the reverse order of their construction.
    instance().avx2 = previous;
}
