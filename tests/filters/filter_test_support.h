#pragma once

// Shared pieces of the filter tests: choosing the SIMD variant for a scope,
// skipping AVX2 runs on processors without it, running a filter on plain
// pixels through an image of any kind, and a temporary that cannot be made.

#include "box_blur_reference.h"
#include "image/operation_fixtures.h"
#include "support/address_space_limit.h"

#include "xo/image_simple.h"
#include "xo/simd_availability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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

template <typename Kind>
plain_image transparent_blur_member(const plain_image& pixels, int radius)
{
    typename Kind::image image = operation_fixtures::make_with<Kind>(pixels);
    image.blur_transparent_adjacent(radius);
    return operation_fixtures::plain_copy(image);
}

template <typename Kind>
plain_image shrink_member(const plain_image& pixels, int radius)
{
    typename Kind::image image = operation_fixtures::make_with<Kind>(pixels);
    image.shrink_from_transparent(radius);
    return operation_fixtures::plain_copy(image);
}

// An image kind with a filter taking only a radius, for tables of cases.
struct radius_filter_kind {
    const char* name;
    int bytes;
    plain_image (*run)(const plain_image& pixels, int radius);
};

inline std::vector<radius_filter_kind> transparent_blur_kinds()
{
    using namespace operation_fixtures;
    return {{"Simple1", 1, transparent_blur_member<simple_1_kind>},
            {"FreeImage1", 1, transparent_blur_member<freeimage_1_kind>},
            {"Simple4", 4, transparent_blur_member<simple_4_kind>},
            {"Crossbreed", 4, transparent_blur_member<crossbreed_kind>},
            {"FreeImage4", 4, transparent_blur_member<freeimage_4_kind>}};
}

inline std::vector<radius_filter_kind> shrink_kinds()
{
    using namespace operation_fixtures;
    return {{"Simple1", 1, shrink_member<simple_1_kind>}, {"FreeImage1", 1, shrink_member<freeimage_1_kind>}};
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

// --- Tables of cases ------------------------------------------------------------------

// One row: an image kind (with the filter it runs), a variant and a worker count.
template <typename Kind>
struct kind_case {
    Kind kind;
    variant chosen;
    int workers;
};

template <typename Kind>
void PrintTo(const kind_case<Kind>& c, std::ostream* out)
{
    *out << c.kind.name << ", " << box_reference::name_of(c.chosen) << ", " << c.workers << " workers";
}

// Every kind with both variants and each worker count.
template <typename Kind>
std::vector<kind_case<Kind>> kind_cases(const std::vector<Kind>& kinds, const std::vector<int>& worker_counts)
{
    std::vector<kind_case<Kind>> cases;
    for (const Kind& kind : kinds)
        for (const variant chosen : {variant::sse2, variant::avx2})
            for (const int workers : worker_counts)
                cases.push_back({kind, chosen, workers});
    return cases;
}

template <typename Kind>
std::string kind_case_name(const testing::TestParamInfo<kind_case<Kind>>& info)
{
    return std::string(info.param.kind.name) + "_" + box_reference::name_of(info.param.chosen) + "_"
           + std::to_string(info.param.workers) + "Workers";
}

// One comparison of a sweep: a mismatch is reported with `what`. False once
// five have failed, to end the sweep there.
inline bool keep_checking(const plain_image& actual, const plain_image& expected, const std::string& what,
                          int& failures)
{
    const testing::AssertionResult same = xo_test::images_match(xo_test::view_of(actual), xo_test::view_of(expected));
    if (same)
        return true;
    ADD_FAILURE() << what << ": " << same.message();
    return ++failures < 5;
}

// --- Memory bounds ---------------------------------------------------------------------

// An image_simple<N> whose pixels lie against an inaccessible page, right
// after their last byte (`at_end`) or right before their first: a filter
// that reads or writes past them stops the test with a segmentation fault.
template <int N>
class guarded_image {
public:
    guarded_image(const plain_image& pixels, bool at_end)
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = pixels.pixels.size();
        const std::size_t pages = (bytes + page - 1) / page;
        length = (pages + 2) * page;
        block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        auto* base = static_cast<unsigned char*>(block);
        mprotect(base, page, PROT_NONE);
        mprotect(base + (pages + 1) * page, page, PROT_NONE);
        unsigned char* first = at_end ? base + (pages + 1) * page - bytes : base + page;
        std::memcpy(first, pixels.pixels.data(), bytes);
        image.impl.width = pixels.w;
        image.impl.height = pixels.h;
        image.impl.count = static_cast<std::int64_t>(pixels.w) * pixels.h;
        image.impl.data = first; // not owned: raw stays null
    }
    ~guarded_image()
    {
        image.impl.data = nullptr;
        munmap(block, length);
    }
    guarded_image(const guarded_image&) = delete;
    guarded_image& operator=(const guarded_image&) = delete;

    xo::image_unified<xo::image_simple<N, unsigned char>> image;

private:
    void* block = nullptr;
    std::size_t length = 0;
};

// --- Allocation failure -------------------------------------------------------------

// `filter` on a 16 MB image of the kind while the address space leaves no
// room for a temporary: it must throw std::bad_alloc and leave the pixels as
// they were (never half-done, never reported as done). The worker pools are
// made beforehand by a small run. A filter whose temporaries are
// `one_byte_temporaries` one-byte images of the image's size (8 MB in all, at
// the limit's edge) names them: the test is skipped where the heap would
// serve them despite the limit.
template <typename Kind>
void expect_failed_temporary_leaves_image(const std::function<void(typename Kind::image&)>& filter,
                                          int one_byte_temporaries = 0)
{
    image_fixtures::out_of_memory_recorder messages; // no message box for the QImage
    const operation_fixtures::worker_count_scope workers(2);
    typename Kind::image small =
        operation_fixtures::make_with<Kind>(operation_fixtures::random_pixels(4, 4, Kind::bytes, 1));
    filter(small);
    const int side = Kind::bytes == 1 ? 4096 : 2048; // 16 MB, above the margin
    const plain_image source = operation_fixtures::positional_pixels(side, side, Kind::bytes);
    typename Kind::image image = operation_fixtures::make_with<Kind>(source);
    bool threw = false;
    {
        const address_space_limit limit(8u << 20);
        if (!limit.active)
            GTEST_SKIP() << limit.why_not;
        const auto temporary_bytes = static_cast<std::size_t>(source.w) * static_cast<std::size_t>(source.h);
        if (one_byte_temporaries > 0 && !address_space_limit::refuses(temporary_bytes, one_byte_temporaries))
            GTEST_SKIP() << "freed memory the heap kept has room for the temporaries: run the test in a process "
                            "of its own, as ctest does";
        try {
            filter(image);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(source)));
}

} // namespace filter_test_support
