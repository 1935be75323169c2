#pragma once

// The one spelling of the AVX2 target attribute. A function marked XO_AVX2 is
// built for AVX2 while the rest of its file stays at the baseline, so nothing
// else of the file, nor an inline function of a header, can carry an AVX2
// instruction onto the baseline path. Such a function runs only after
// simd_availability::instance().avx2 said yes, and calls intrinsics and plain
// arithmetic only (see the README, "Adding an AVX2 kernel").
#define XO_AVX2 __attribute__((target("avx2")))
