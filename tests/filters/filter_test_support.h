#pragma once

// Shared pieces of the filter tests: choosing the SIMD variant for a scope,
// skipping AVX2 runs on processors without it, and blurring plain pixels
// through an image of any kind.

#include "box_blur_reference.h"
#include "image/operation_fixtures.h"

#include "xo/image_simple.h"
#include "xo/simd_availability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace filter_test_support {

using box_reference::variant;
using operation_fixtures::plain_image;

// Asked once, before any variant is forced.
inline bool machine_has_avx2()
{
    static const bool has_avx2 = [] {
        simd_availability::force_128_bit(false);
        return simd_availability::instance().avx2.load();
    }();
    return has_avx2;
}

// SSE2 always; AVX2 where the processor has it.
inline std::vector<variant> available_variants()
{
    if (machine_has_avx2())
        return {variant::sse2, variant::avx2};
    return {variant::sse2};
}

// The filters choose AVX2 from the process-wide flag on every call: this
// forces the 128-bit variant for a scope, or lets AVX2 be chosen.
class variant_scope {
public:
    explicit variant_scope(variant chosen) { simd_availability::force_128_bit(chosen == variant::sse2); }
    ~variant_scope() { simd_availability::force_128_bit(false); }
    variant_scope(const variant_scope&) = delete;
    variant_scope& operator=(const variant_scope&) = delete;
};

#define SKIP_WITHOUT_VARIANT(chosen)                                                                   \
    if ((chosen) == box_reference::variant::avx2 && !filter_test_support::machine_has_avx2())          \
    GTEST_SKIP() << "this processor has no AVX2"

// The pixels after blurring them in an image of the kind, through its member.
template <typename Kind>
plain_image blur_member(const plain_image& pixels, int radius, bool rows, bool columns)
{
    typename Kind::image image = operation_fixtures::make_with<Kind>(pixels);
    image.blur_box(radius, rows, columns);
    return operation_fixtures::plain_copy(image);
}

// The image kinds with a box blur, for tables of cases.
struct blur_kind {
    const char* name;
    int bytes;
    plain_image (*blur)(const plain_image& pixels, int radius, bool rows, bool columns);
};

inline std::vector<blur_kind> blur_kinds()
{
    using namespace operation_fixtures;
    return {{"Simple1", 1, blur_member<simple_1_kind>},
            {"FreeImage1", 1, blur_member<freeimage_1_kind>},
            {"Simple4", 4, blur_member<simple_4_kind>},
            {"Crossbreed", 4, blur_member<crossbreed_kind>},
            {"FreeImage4", 4, blur_member<freeimage_4_kind>}};
}

using blur_kind_types = testing::Types<operation_fixtures::simple_1_kind, operation_fixtures::freeimage_1_kind,
                                       operation_fixtures::simple_4_kind, operation_fixtures::crossbreed_kind,
                                       operation_fixtures::freeimage_4_kind>;

} // namespace filter_test_support
