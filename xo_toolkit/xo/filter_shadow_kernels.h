#pragma once

// The drop shadow's AVX2 kernels (internal to filter_shadow*.cpp); the
// 128-bit variant is the scalar code of filter_shadow.cpp. Call them only
// when simd_availability reports AVX2.
//
// Each takes `blocks` consecutive 32-byte blocks whose first byte (of the
// bytes it changes) is 32-byte aligned: it reads and writes them with
// streaming loads and stores and fences the stores before it returns, so the
// strip that called it may count as done. The other operand is read normally.

#include <cstdint>

namespace xo::shadow_detail {

// Shadow bytes v: min(round(v × strength), 255), rounded to nearest (ties to
// even) in single precision; negative products give 0.
void strength_blocks_avx2(unsigned char* shadow, std::int64_t blocks, float strength);

// Shadow bytes minus the mask's bytes at the same places, saturated at 0.
void combine_blocks_avx2(unsigned char* shadow, const unsigned char* mask, std::int64_t blocks);

// Pixels B, G, R, A, eight per block, with one shadow byte t each: colours
// round(c × (A × float(1 / 255))), alpha min(A + t, 255).
void apply_blocks_avx2(unsigned char* pixels, const unsigned char* shadow, std::int64_t blocks);

} // namespace xo::shadow_detail
