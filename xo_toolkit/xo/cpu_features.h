#pragma once

// CPU and operating-system feature detection for x86-64 (CPUID, XGETBV).
// A small platform layer: the decoding is a pure function of the raw register
// values, so every combination can be tested without the hardware.

#include <cstdint>

namespace FeatureDetector {

// The registers the detection reads. Leaf 7 and XCR0 are only meaningful when
// the maximum leaf and OSXSAVE allow reading them; the reader leaves them 0
// otherwise.
struct cpuid_registers {
    std::uint32_t max_leaf = 0;
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf1_edx = 0;
    std::uint32_t leaf7_ebx = 0;
    std::uint32_t leaf7_ecx = 0;
    std::uint64_t xcr0 = 0;
};

class cpu_x86 {
public:
    // Processor flags.
    bool HW_SSE = false;
    bool HW_SSE2 = false;
    bool HW_SSE3 = false;
    bool HW_SSSE3 = false;
    bool HW_SSE41 = false;
    bool HW_SSE42 = false;
    bool HW_AVX = false;
    bool HW_AVX2 = false;
    bool HW_AVX512_F = false;
    bool HW_AVX512_BW = false;
    bool HW_AVX512_CD = false;
    bool HW_AVX512_DQ = false;
    bool HW_AVX512_ER = false;
    bool HW_AVX512_IFMA = false;
    bool HW_AVX512_PF = false;
    bool HW_AVX512_VBMI = false;
    bool HW_AVX512_VL = false;

    // Operating-system support: XMM and YMM state enabled (AVX), and in
    // addition opmask and both ZMM state components (AVX-512, mask 0xE6).
    bool OS_AVX = false;
    bool OS_AVX512 = false;

    cpu_x86();
    static const cpu_x86& instance();

    // Reads the registers of the processor this runs on.
    static cpuid_registers read_registers();
    static cpu_x86 decode(const cpuid_registers& registers);

private:
    struct undetected {};
    explicit cpu_x86(undetected) {}
};

} // namespace FeatureDetector
