// The artificial drop shadow: its drivers, the two tasks that prepare the
// mask and the shadow side by side, the element-wise steps and their scalar
// code (the bytes and pixels the vector kernels leave).
//
// Which code computes a byte is part of the AVX2 result (its aligned blocks
// round where the scalar code truncates), so the split below follows the
// strips and addresses exactly; see xo/filter.h. The 128-bit kernels give the
// scalar code's results.

#include "xo/filter.h"

#include "xo/exception.h"
#include "xo/filter_shadow_kernels.h"
#include "xo/filter_side_by_side.h"
#include "xo/filter_support.h"
#include "xo/thread.h"
#include "xo/timer.h"

#include <QRect>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace xo {

namespace filter_detail {

namespace {

// The two tasks of one call: counted when they end, their exceptions kept for
// the caller.
struct task_state {
    std::atomic<int> finished{0};
    std::exception_ptr errors[2];
};

xo::thread_pool<void>::task counted(task_state& state, int slot, const std::function<void()>& work)
{
    return [&state, slot, work](xo::thread&) {
        try {
            work();
        } catch (...) {
            state.errors[slot] = std::current_exception();
        }
        // The last touch of the call's state: the caller may go on now.
        state.finished.fetch_add(1, std::memory_order_release);
    };
}

void wait_for_tasks(const task_state& state, int tasks)
{
    while (state.finished.load(std::memory_order_acquire) < tasks)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

} // namespace

void run_side_by_side(xo::thread_pool<void>& pool, const std::function<void()>& first,
                      const std::function<void()>& second)
{
    task_state state;
    int queued = 0;
    try {
        pool.add_task(counted(state, 0, first));
        ++queued;
        pool.add_task(counted(state, 1, second));
        ++queued;
    } catch (...) {
        // A task already queued uses this call's state: let it end first.
        wait_for_tasks(state, queued);
        throw;
    }
    wait_for_tasks(state, queued);
    for (const std::exception_ptr& error : state.errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace filter_detail

namespace {

using namespace shadow_detail;
using filter_detail::checkpoint_bytes;
using simple_1 = image_simple<1, unsigned char>;
using byte_image = image_unified<simple_1>;
using byte = unsigned char;

struct shadow_parameters {
    float strength;
    float shadow_blur;
    float mask_blur;
    float offset;
    float mask_rows_blur;
};

// What distinguishes the two variants.
struct shadow_variant {
    xo::thread_pool<void>& (*pool)();
    int group_bytes;   // bytes per kernel step
    bool aligned_runs; // groups start after single units, at a multiple of 32 bytes
    void (*strength)(byte*, std::int64_t, float);
    void (*combine)(byte*, const byte*, std::int64_t);
    void (*apply)(byte*, const byte*, std::int64_t);
};

// One pool per variant, made on its first call and kept until the process ends.
xo::thread_pool<void>& pool_128()
{
    static xo::thread_pool<void> pool(2);
    return pool;
}

xo::thread_pool<void>& pool_avx2()
{
    static xo::thread_pool<void> pool(2);
    return pool;
}

const shadow_variant variant_128{pool_128, 16, false, strength_groups_128, combine_groups_128, apply_groups_128};
const shadow_variant variant_avx2{pool_avx2, 32, true, strength_blocks_avx2, combine_blocks_avx2, apply_blocks_avx2};

// --- Sizes from the parameters -------------------------------------------------------

// The integers of one call, each trunc(float(m) × parameter).
struct shadow_sizes {
    int shadow_radius;
    int mask_radius;
    int mask_rows_radius;
    int shift; // rows the mask is moved up (down when negative)
};

void refuse_if_not_finite(const char* name, float value)
{
    if (!std::isfinite(value))
        throw xo::exception(std::string("ERROR: shadow_artificial: ") + name + " is not a finite number ("
                            + std::to_string(value) + ").");
}

// A product below 1 truncates to a radius that skips its blurs. Larger ones
// must fit the box blur's window sums; they are compared before any
// conversion, which would be undefined out of range.
int radius_of(const char* name, float product)
{
    if (product < 1.0f)
        return 0;
    if (static_cast<double>(product) >= static_cast<double>(blur_box_max_radius) + 1.0)
        throw xo::exception(std::string("ERROR: shadow_artificial: ") + name + " gives a blur radius of "
                            + std::to_string(product) + ", more than " + std::to_string(blur_box_max_radius)
                            + ".");
    return static_cast<int>(product);
}

// Every shift of the whole height or more leaves the mask empty: such shifts
// are limited to the height before the conversion (in double, exact for every
// int and float).
int shift_of(float product, int height)
{
    const double rows = static_cast<double>(product);
    if (rows >= height)
        return height;
    if (rows <= -static_cast<double>(height))
        return -height;
    return static_cast<int>(product);
}

shadow_sizes sizes_for(const shadow_parameters& p, int longer_side, int height)
{
    refuse_if_not_finite("strength", p.strength);
    refuse_if_not_finite("shadow_blur", p.shadow_blur);
    refuse_if_not_finite("mask_blur", p.mask_blur);
    refuse_if_not_finite("offset", p.offset);
    refuse_if_not_finite("mask_rows_blur", p.mask_rows_blur);
    const auto m = static_cast<float>(longer_side);
    return {radius_of("shadow_blur", m * p.shadow_blur), radius_of("mask_blur", m * p.mask_blur),
            radius_of("mask_rows_blur", m * p.mask_rows_blur), shift_of(m * p.offset, height)};
}

// --- Element-wise steps ---------------------------------------------------------------

// Runs `run(first, count)` for each rows strip of `image`, the strip's rows
// taken as one run of pixels from index `first`.
void for_each_strip(byte_image& image, const std::function<void(std::int64_t first, std::int64_t count)>& run)
{
    const std::int64_t width = image.width();
    xo::image_threaded_process<simple_1, 0>(
        image, QRect(0, 0, image.width(), image.height()),
        [width, &run](byte_image&, QRect strip) {
            const std::int64_t rows = static_cast<std::int64_t>(strip.bottom()) - strip.top() + 1;
            run(strip.top() * width, rows * width);
        },
        false);
}

// A run of `count` units (bytes or pixels) cut for the kernels: `head` units
// singly, then `groups` kernel steps, then the rest singly.
struct run_split {
    std::int64_t head;
    std::int64_t groups;
};

// 128-bit: groups from the run's start. AVX2: single units from the start up
// to the first multiple of 32 bytes strictly after it (never past the run),
// then whole aligned blocks; a run not aligned to its unit has no blocks.
run_split split_for(const shadow_variant& variant, const void* start, std::int64_t count, int unit)
{
    const std::int64_t bytes = count * unit;
    if (!variant.aligned_runs)
        return {0, bytes / variant.group_bytes};
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const auto head_bytes = static_cast<std::int64_t>(32 - address % 32);
    if (address % static_cast<std::uintptr_t>(unit) != 0 || head_bytes >= bytes)
        return {count, 0};
    return {head_bytes / unit, (bytes - head_bytes) / 32};
}

// single(first, count) for the units outside the groups, groups(first unit,
// group count) for the kernel.
template <typename Single, typename Groups>
void in_groups(const shadow_variant& variant, const void* start, std::int64_t count, int unit, const Single& single,
               const Groups& groups)
{
    const run_split split = split_for(variant, start, count, unit);
    single(0, split.head);
    if (split.groups > 0)
        groups(split.head, split.groups);
    const std::int64_t rest = split.head + split.groups * variant.group_bytes / unit;
    single(rest, count - rest);
}

void copy_alpha(const image_access_argb32& view, byte_image& shadow)
{
    byte* const target = shadow.data_row(0);
    for_each_strip(shadow, [&view, target](std::int64_t first, std::int64_t count) {
        const pixel_argb* pixels = view.data + first;
        byte* alpha = target + first;
        for (std::int64_t i = 0; i < count; ++i)
            alpha[i] = pixels[i].a;
    });
}

// mask(x, y) = shadow(x, y + shift) where that row exists, else 0.
void fill_shifted(const byte_image& shadow, byte_image& mask, int shift)
{
    const int height = shadow.height();
    const auto row_bytes = static_cast<std::size_t>(shadow.width());
    for (int y = 0; y < height; ++y) {
        const std::int64_t from = static_cast<std::int64_t>(y) + shift;
        if (from >= 0 && from < height)
            std::memcpy(mask.data_row(y), shadow.data_row(static_cast<int>(from)), row_bytes);
        else
            std::memset(mask.data_row(y), 0, row_bytes);
    }
}

// Every byte that is not 0 becomes 255 (the rows are contiguous). The same
// code in both variants.
void threshold(byte_image& mask)
{
    byte* const bytes = mask.data_row(0);
    const std::int64_t count = static_cast<std::int64_t>(mask.width()) * mask.height();
    const std::int64_t grouped = count / 16 * 16;
    threshold_groups_128(bytes, grouped / 16);
    for (std::int64_t i = grouped; i < count; ++i)
        bytes[i] = bytes[i] != 0 ? 255 : 0;
}

// trunc(min(v × strength, 255)); products below 0 (negative strengths, which
// only direct calls can pass) give 0.
byte truncated_strength(byte value, float strength)
{
    const float product = std::min(static_cast<float>(value) * strength, 255.0f);
    return product > 0.0f ? static_cast<byte>(product) : 0;
}

void scale_by_strength(byte_image& shadow, float strength, const shadow_variant& variant)
{
    byte* const bytes = shadow.data_row(0);
    for_each_strip(shadow, [bytes, strength, &variant](std::int64_t first, std::int64_t count) {
        byte* run = bytes + first;
        in_groups(
            variant, run, count, 1,
            [run, strength](std::int64_t from, std::int64_t n) {
                for (std::int64_t i = from; i < from + n; ++i)
                    run[i] = truncated_strength(run[i], strength);
            },
            [run, strength, &variant](std::int64_t from, std::int64_t groups) {
                variant.strength(run + from, groups, strength);
            });
    });
}

// shadow = max(shadow − mask, 0).
void combine(byte_image& shadow, const byte_image& mask, const shadow_variant& variant)
{
    byte* const bytes = shadow.data_row(0);
    const byte* const cut = mask.data_row(0);
    for_each_strip(shadow, [bytes, cut, &variant](std::int64_t first, std::int64_t count) {
        byte* run = bytes + first;
        const byte* run_cut = cut + first;
        in_groups(
            variant, run, count, 1,
            [run, run_cut](std::int64_t from, std::int64_t n) {
                for (std::int64_t i = from; i < from + n; ++i)
                    run[i] = run[i] > run_cut[i] ? static_cast<byte>(run[i] - run_cut[i]) : 0;
            },
            [run, run_cut, &variant](std::int64_t from, std::int64_t groups) {
                variant.combine(run + from, run_cut + from, groups);
            });
    });
}

// Colours floor(c × A / 255) with the alpha A before the step, then alpha
// min(A + shadow, 255).
void apply_scalar(pixel_argb& pixel, byte added)
{
    const unsigned alpha = pixel.a;
    pixel.b = static_cast<byte>(pixel.b * alpha / 255);
    pixel.g = static_cast<byte>(pixel.g * alpha / 255);
    pixel.r = static_cast<byte>(pixel.r * alpha / 255);
    pixel.a = static_cast<byte>(std::min(alpha + added, 255u));
}

void apply(const image_access_argb32& view, byte_image& shadow, const shadow_variant& variant)
{
    const byte* const added = shadow.data_row(0);
    for_each_strip(shadow, [&view, added, &variant](std::int64_t first, std::int64_t count) {
        pixel_argb* run = view.data + first;
        const byte* run_added = added + first;
        in_groups(
            variant, run, count, 4,
            [run, run_added](std::int64_t from, std::int64_t n) {
                for (std::int64_t i = from; i < from + n; ++i)
                    apply_scalar(run[i], run_added[i]);
            },
            [run, run_added, &variant](std::int64_t from, std::int64_t groups) {
                variant.apply(reinterpret_cast<byte*>(run + from), run_added + from, groups);
            });
    });
}

// --- The two tasks ------------------------------------------------------------------

void prepare_mask(byte_image& mask, const shadow_sizes& sizes, std::uint64_t pixels)
{
    xo::timer timer("artificial shadow sub timer mask", true, 4 * pixels);
    if (sizes.mask_rows_radius > 0)
        blur_box_bpp1(mask, sizes.mask_rows_radius, true, false);
    timer.checkpoint("blur mask rows only", checkpoint_bytes(2 * pixels));
    threshold(mask);
    timer.checkpoint("mask threshold", checkpoint_bytes(pixels));
    if (sizes.mask_radius > 0)
        for (int k = 0; k < 3; ++k)
            blur_box_bpp1(mask, sizes.mask_radius, true, true);
    timer.checkpoint("blur mask", checkpoint_bytes(12 * pixels));
}

void prepare_shadow(byte_image& shadow, int radius, float strength, const shadow_variant& variant,
                    std::uint64_t pixels)
{
    xo::timer timer("artificial shadow sub timer shadow", true, 4 * pixels);
    if (radius > 0)
        for (int k = 0; k < 2; ++k)
            blur_box_bpp1(shadow, radius, true, true);
    timer.checkpoint("blur shadow", checkpoint_bytes(8 * pixels));
    scale_by_strength(shadow, strength, variant);
    timer.checkpoint("shadow strength", checkpoint_bytes(pixels));
    if (radius > 0)
        blur_box_bpp1(shadow, radius, true, true);
    timer.checkpoint("blur shadow", checkpoint_bytes(4 * pixels));
}

// The mask task, then the shadow task, side by side on the variant's pool.
void prepare_side_by_side(byte_image& shadow, byte_image& mask, const shadow_sizes& sizes, float strength,
                          const shadow_variant& variant, std::uint64_t pixels)
{
    filter_detail::run_side_by_side(
        variant.pool(), [&mask, &sizes, pixels] { prepare_mask(mask, sizes, pixels); },
        [&shadow, &sizes, strength, &variant, pixels] {
            prepare_shadow(shadow, sizes.shadow_radius, strength, variant, pixels);
        });
}

// --- Driver -------------------------------------------------------------------------

void shadow_artificial(image_access_argb32 view, const shadow_parameters& parameters, const shadow_variant& variant)
{
    const shadow_sizes sizes = sizes_for(parameters, std::max({view.width, view.height, 0}), view.height);
    if (!view.data || view.width <= 0 || view.height <= 0)
        return;
    // Strips are taken as runs of whole rows.
    XO_ASSERT(view.gap==0);
    const int width = view.width;
    const int height = view.height;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const int pixel_bytes = checkpoint_bytes(4 * pixels);

    xo::timer total("shadow_artificial", true, 4 * pixels);
    {
        byte_image shadow = filter_detail::make_temporary<simple_1>(width, height);
        total.checkpoint("alloc", 0);
        copy_alpha(view, shadow);
        total.checkpoint("copy alpha to create shadow image", pixel_bytes);
        byte_image mask = filter_detail::make_temporary<simple_1>(width, height);
        fill_shifted(shadow, mask, sizes.shift);
        total.checkpoint("copy shifted mask", pixel_bytes);
        prepare_side_by_side(shadow, mask, sizes, parameters.strength, variant, pixels);
        total.checkpoint("blur shadow and mask", 0);
        combine(shadow, mask, variant);
        total.checkpoint("combine shadow image with the mask", checkpoint_bytes(2 * pixels));
        apply(view, shadow, variant);
        total.checkpoint("apply shadow to image", pixel_bytes);
    } // both images are freed before the timer reports
}

} // namespace

void shadow_artificial_sse2(image_access_argb32 view, float strength, float shadow_blur, float mask_blur,
                            float offset, float mask_rows_blur)
{
    shadow_artificial(view, {strength, shadow_blur, mask_blur, offset, mask_rows_blur}, variant_128);
}

void shadow_artificial_avx2(image_access_argb32 view, float strength, float shadow_blur, float mask_blur,
                            float offset, float mask_rows_blur)
{
    shadow_artificial(view, {strength, shadow_blur, mask_blur, offset, mask_rows_blur}, variant_avx2);
}

} // namespace xo
