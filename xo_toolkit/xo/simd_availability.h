#pragma once

// Which SIMD instruction sets the processor offers and the operating system
// supports. Kernels with an AVX2 and a 128-bit variant read `avx2` on every
// call through instance().
class simd_availability {
public:
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool avx = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512cd = false;
    bool avx512dq = false;
    bool avx512er = false;
    bool avx512ifma = false;
    bool avx512pf = false;
    bool avx512vbmi = false;
    bool avx512vl = false;

    simd_availability();
    static simd_availability& instance();

    // Forces the 128-bit kernels (true) or restores what the machine offers
    // (false). Users get the same with the environment variable
    // XO_FORCE_128_BIT=1 before start; tests use it to run both variants.
    static void force_128_bit(bool force);

private:
    bool detected_avx2 = false;
};
