#pragma once

#include <atomic>

// Which SIMD instruction sets the processor offers and the operating system
// supports.
//
// Kernels with an AVX2 and a 128-bit variant choose once per call, in one
// place, by reading `simd_availability::instance().avx2` (see
// docs/DEVELOPING.md, "Adding an AVX2 kernel"). That flag is atomic: tests switch it between runs while
// worker threads of an earlier call may still read it.
class simd_availability {
public:
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool avx = false;
    // True when the AVX2 kernels may run: the machine has AVX2 and the
    // 128-bit kernels are not forced.
    std::atomic<bool> avx2{false};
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
    simd_availability(const simd_availability&) = delete;
    simd_availability& operator=(const simd_availability&) = delete;
    static simd_availability& instance();

    // Forces the 128-bit kernels (true) or restores what the machine offers
    // (false). Users get the same with the environment variable
    // XO_FORCE_128_BIT=1 before start; tests use it to run both variants in
    // one process, between calls of the kernels.
    static void force_128_bit(bool force);

    // Runs the 128-bit kernels (force true) or what the machine offers (false)
    // while it lives, then restores the choice in force before. For tests and
    // benchmarks that run both variants.
    class scope {
    public:
        explicit scope(bool force);
        ~scope();
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        bool previous;
    };

private:
    bool detected_avx2 = false;
};
