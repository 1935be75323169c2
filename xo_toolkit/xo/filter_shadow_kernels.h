#pragma once

// The drop shadow's vector kernels (internal to filter_shadow*.cpp), each
// variant in a file of its own; the scalar code of filter_shadow.cpp does the
// bytes and pixels they leave. The AVX2 ones may only be called when
// simd_availability reports AVX2.
//
// Each takes `groups` consecutive groups of 16 bytes (128-bit) or 32 bytes
// (AVX2) of the bytes it changes; a group of pixels is 4 or 8 pixels with as
// many shadow bytes.

#include <cstdint>

namespace xo::shadow_detail {

// 128-bit: exactly the scalar code's results, with unaligned loads and
// stores. The threshold serves both variants.
//   strength: trunc(min(v × strength, 255)), negative products 0;
//   combine: shadow − mask saturated at 0;
//   apply: colours floor(c × A / 255), alpha min(A + t, 255);
//   threshold: every byte that is not 0 becomes 255.
void strength_groups_128(unsigned char* shadow, std::int64_t groups, float strength);
void combine_groups_128(unsigned char* shadow, const unsigned char* mask, std::int64_t groups);
void apply_groups_128(unsigned char* pixels, const unsigned char* shadow, std::int64_t groups);
void threshold_groups_128(unsigned char* mask, std::int64_t groups);

// AVX2: the first byte of the bytes changed is 32-byte aligned; they are read
// and written with streaming loads and stores, fenced before the kernel
// returns (so the calling strip may count as done). The other operand is
// read normally.
//   strength: min(round(v × strength), 255), rounded to nearest (ties to
//     even) in single precision, negative products 0;
//   combine: as the 128-bit one;
//   apply: colours round(c × (A × float(1 / 255))), alpha min(A + t, 255).
void strength_blocks_avx2(unsigned char* shadow, std::int64_t groups, float strength);
void combine_blocks_avx2(unsigned char* shadow, const unsigned char* mask, std::int64_t groups);
void apply_blocks_avx2(unsigned char* pixels, const unsigned char* shadow, std::int64_t groups);

} // namespace xo::shadow_detail
