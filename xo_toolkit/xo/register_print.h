#pragma once

#include "xo/avx2_target.h"

#include <immintrin.h>

#include <cstddef>
#include <string>

// Register contents as text, for debugging SIMD kernels: the bytes in memory
// order as hex groups of four, then the 32-bit lanes in decimal, e.g.
// "0x01000000,0x02000000,0x03000000,0xFFFFFFFF 1,2,3,4294967295".
std::string stringify_m128i(__m128i v);
// name, ": ", the text above and one blank.
std::string stringify_m128i(const char* name, __m128i v);
// The text and a line end on standard output.
void print_m128i(__m128i v);

// The same for 256-bit registers. Built for AVX2: call them only from AVX2
// code, which runs only when simd_availability::instance().avx2 is true.
XO_AVX2 std::string stringify_m256i(__m256i v);
XO_AVX2 std::string stringify_m256i(const char* name, __m256i v);
XO_AVX2 void print_m256i(__m256i v);

namespace xo {

// The text of a register of `size` bytes (a multiple of 4) stored at bytes:
// the plain formatter behind every register width.
std::string register_text(const unsigned char* bytes, std::size_t size);
std::string named_register_text(const char* name, const unsigned char* bytes, std::size_t size);
void print_register(const unsigned char* bytes, std::size_t size);

} // namespace xo
