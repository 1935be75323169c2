// Scaling to any size: an exact area average when no side grows, otherwise
// bilinear interpolation with 8-bit fixed-point weights.
//
// The area average is defined as two passes (along rows into an intermediate
// image of bytes, then down the columns). Here both passes run together in
// one parallel loop over bands of result rows: each band averages the source
// rows it needs into intermediate rows, a few at a time, and folds them into
// its result rows straight away, so the intermediate never leaves the cache.
// Every value goes through the same single-precision operations in the same
// order as the two-pass definition, so the result is identical to it and does
// not depend on how the rows are banded.
//
// Kernels: plain code for 1-byte pixels, SSE4.1 for 4-byte pixels (the four
// channels of a pixel in one register, four rows at a time for independent
// dependency chains). Where every target averages the same number of whole
// values, the sums are formed in integers, which gives the same floats.

#include "xo/image_simple.h"

#include "xo/exception.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_orientation_walk.h"
#include "xo/image_streamed_scaling.h"
#include "xo/kept_threads.h"
#include "xo/timer.h"

#include <QRect>

#include <smmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace xo {

namespace {

using byte = unsigned char;

// Halves away from zero; the byte saturates (an accumulated sum can only pass
// 255 by rounding error, and must not wrap to black).
inline byte round_to_byte(float value)
{
    if (value >= 255.0f)
        return 255;
    return static_cast<byte>(static_cast<int>(std::round(value)));
}

// The same for four non-negative values: truncating value + 0.49999997f
// equals rounding half away from zero (checked for every float up to 300;
// adding 0.5f would round 0.49999997f up). The unsigned packs that follow
// saturate at 255.
inline __m128i round_to_int32(__m128 value)
{
    return _mm_cvttps_epi32(_mm_add_ps(value, _mm_set1_ps(0.49999997f)));
}

// Four bytes (one 4-byte pixel, or four values of a flat run) as floats.
inline __m128 load_4_bytes(const byte* pixel)
{
    std::int32_t bits;
    std::memcpy(&bits, pixel, 4);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bits)));
}

// Four values rounded into four bytes.
inline void store_4_bytes(byte* pixel, __m128 value)
{
    const __m128i words = _mm_packus_epi32(round_to_int32(value), _mm_setzero_si128());
    const std::int32_t bits = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(pixel, &bits, 4);
}

// ---------------------------------------------------------------------------
// Area average plan
// ---------------------------------------------------------------------------

// One target pixel along one axis. Units: a source pixel is worth `target`
// units and a target pixel `source` units. A target takes the share carried
// over from its predecessor, then `whole` source values from `first` on,
// then the share `take` of the value `split`, whose remaining share `carry`
// goes to the next target.
struct area_step {
    int first = 0;
    int whole = 0;
    bool is_split = false;
    int split = 0; // a valid index also when nothing is split
    float take = 0.0f;
    float carry = 0.0f;
    // For the branch-free kernels, which add `fewest` whole values for every
    // target: the value after them, weighted 1 when it is whole too, else 0
    // (adding value * 0 leaves the sum as it is).
    int extra = 0;
    float extra_weight = 0.0f;
};

struct area_axis {
    std::vector<area_step> steps;
    float ratio = 1.0f; // target / source: turns a sum of `source / target` values into their mean
    int fewest = 0;     // smallest whole count
    bool uniform = true; // every target: the same whole count and nothing split
    // Uniform plans add whole byte values only. While their sum stays within
    // 2^24 every partial float sum is an integer and exact, so an integer sum
    // converted once gives the very same float.
    bool integer_sums = false;
    bool sums_fit_16_bits = false; // the integer sums even fit 16 bits
};

// The unit counters of the definition, run once per call.
area_axis plan_area_axis(int target, int source)
{
    area_axis axis;
    axis.ratio = static_cast<float>(target) / static_cast<float>(source);
    axis.steps.resize(static_cast<std::size_t>(target));
    const int last = source - 1;
    int i = 0;
    int f = source;
    for (area_step& step : axis.steps) {
        step.first = i;
        while (f >= target) {
            ++step.whole;
            f -= target;
            ++i;
        }
        step.split = std::min(i, last);
        if (f > 0) {
            step.is_split = true;
            step.take = static_cast<float>(f % target) / static_cast<float>(target);
            f -= target;
            step.carry = static_cast<float>(-f) / static_cast<float>(target);
            ++i;
        }
        f += source;
    }
    int most = 0;
    axis.fewest = axis.steps.empty() ? 0 : axis.steps.front().whole;
    for (const area_step& step : axis.steps) {
        axis.fewest = std::min(axis.fewest, step.whole);
        most = std::max(most, step.whole);
        axis.uniform = axis.uniform && !step.is_split;
    }
    axis.uniform = axis.uniform && most == axis.fewest;
    axis.integer_sums = axis.uniform && 255 * static_cast<std::int64_t>(axis.fewest) <= (std::int64_t(1) << 24);
    axis.sums_fit_16_bits = axis.uniform && 255 * axis.fewest <= 65535;
    // With no side growing, whole counts differ by at most one and every
    // index lies inside the source.
    XO_ASSERT(target<=source&&most-axis.fewest<=1&&i<=source);
    for (area_step& step : axis.steps) {
        step.extra = std::min(step.first + axis.fewest, last);
        step.extra_weight = step.whole > axis.fewest ? 1.0f : 0.0f;
    }
    return axis;
}

// ---------------------------------------------------------------------------
// Area average along rows: source rows into intermediate rows
// ---------------------------------------------------------------------------

// One row of any channel count, in the branch-free form of the vector
// kernels below: the fewest whole values, the extra one weighted 1 or 0, the
// split one weighted by its shares (0 when nothing is split; x * 0 adds
// nothing and carries nothing).
template <int Channels>
void area_row_plain(const byte* source, byte* target, const area_axis& axis)
{
    float carry[static_cast<std::size_t>(Channels)] = {};
    byte* out = target;
    for (const area_step& step : axis.steps) {
        const byte* whole = source + static_cast<std::ptrdiff_t>(step.first) * Channels;
        const byte* extra = source + static_cast<std::ptrdiff_t>(step.extra) * Channels;
        const byte* split = source + static_cast<std::ptrdiff_t>(step.split) * Channels;
        for (int c = 0; c < Channels; ++c) {
            float sum = carry[c];
            for (int n = 0; n < axis.fewest; ++n)
                sum += static_cast<float>(whole[n * Channels + c]);
            sum += static_cast<float>(extra[c]) * step.extra_weight;
            const float shared = static_cast<float>(split[c]);
            sum += shared * step.take;
            carry[c] = shared * step.carry;
            out[c] = round_to_byte(sum * axis.ratio);
        }
        out += Channels;
    }
}

inline __m128i load_pixel_integers(const byte* pixel)
{
    std::int32_t bits;
    std::memcpy(&bits, pixel, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bits));
}

// Four rows of 4-byte pixels at once, for plans with integer sums: a fixed
// count of whole pixels per target, summed as integers.
void area_rows_sse41_whole(const byte* const source[4], byte* const target[4], const area_axis& axis)
{
    const __m128 ratio = _mm_set1_ps(axis.ratio);
    const std::ptrdiff_t span = static_cast<std::ptrdiff_t>(axis.fewest) * 4;
    const byte* s0 = source[0];
    const byte* s1 = source[1];
    const byte* s2 = source[2];
    const byte* s3 = source[3];
    const std::size_t targets = axis.steps.size();
    for (std::size_t k = 0; k < targets; ++k) {
        __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), a2 = _mm_setzero_si128(),
                a3 = _mm_setzero_si128();
        for (std::ptrdiff_t o = 0; o < span; o += 4) {
            a0 = _mm_add_epi32(a0, load_pixel_integers(s0 + o));
            a1 = _mm_add_epi32(a1, load_pixel_integers(s1 + o));
            a2 = _mm_add_epi32(a2, load_pixel_integers(s2 + o));
            a3 = _mm_add_epi32(a3, load_pixel_integers(s3 + o));
        }
        s0 += span;
        s1 += span;
        s2 += span;
        s3 += span;
        store_4_bytes(target[0] + 4 * k, _mm_mul_ps(_mm_cvtepi32_ps(a0), ratio));
        store_4_bytes(target[1] + 4 * k, _mm_mul_ps(_mm_cvtepi32_ps(a1), ratio));
        store_4_bytes(target[2] + 4 * k, _mm_mul_ps(_mm_cvtepi32_ps(a2), ratio));
        store_4_bytes(target[3] + 4 * k, _mm_mul_ps(_mm_cvtepi32_ps(a3), ratio));
    }
}

// Four rows of 4-byte pixels at once, any plan, in the branch-free form of
// area_row_plain.
void area_rows_sse41_general(const byte* const source[4], byte* const target[4], const area_axis& axis)
{
    const __m128 ratio = _mm_set1_ps(axis.ratio);
    const std::ptrdiff_t span = static_cast<std::ptrdiff_t>(axis.fewest) * 4;
    __m128 c0 = _mm_setzero_ps(), c1 = _mm_setzero_ps(), c2 = _mm_setzero_ps(), c3 = _mm_setzero_ps();
    std::size_t k = 0;
    for (const area_step& step : axis.steps) {
        __m128 a0 = c0, a1 = c1, a2 = c2, a3 = c3;
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(step.first) * 4;
        for (std::ptrdiff_t o = first; o < first + span; o += 4) {
            a0 = _mm_add_ps(a0, load_4_bytes(source[0] + o));
            a1 = _mm_add_ps(a1, load_4_bytes(source[1] + o));
            a2 = _mm_add_ps(a2, load_4_bytes(source[2] + o));
            a3 = _mm_add_ps(a3, load_4_bytes(source[3] + o));
        }
        const std::ptrdiff_t extra = static_cast<std::ptrdiff_t>(step.extra) * 4;
        const __m128 extra_weight = _mm_set1_ps(step.extra_weight);
        a0 = _mm_add_ps(a0, _mm_mul_ps(load_4_bytes(source[0] + extra), extra_weight));
        a1 = _mm_add_ps(a1, _mm_mul_ps(load_4_bytes(source[1] + extra), extra_weight));
        a2 = _mm_add_ps(a2, _mm_mul_ps(load_4_bytes(source[2] + extra), extra_weight));
        a3 = _mm_add_ps(a3, _mm_mul_ps(load_4_bytes(source[3] + extra), extra_weight));
        const std::ptrdiff_t split = static_cast<std::ptrdiff_t>(step.split) * 4;
        const __m128 take = _mm_set1_ps(step.take);
        const __m128 carry = _mm_set1_ps(step.carry);
        const __m128 v0 = load_4_bytes(source[0] + split);
        const __m128 v1 = load_4_bytes(source[1] + split);
        const __m128 v2 = load_4_bytes(source[2] + split);
        const __m128 v3 = load_4_bytes(source[3] + split);
        a0 = _mm_add_ps(a0, _mm_mul_ps(v0, take));
        a1 = _mm_add_ps(a1, _mm_mul_ps(v1, take));
        a2 = _mm_add_ps(a2, _mm_mul_ps(v2, take));
        a3 = _mm_add_ps(a3, _mm_mul_ps(v3, take));
        c0 = _mm_mul_ps(v0, carry);
        c1 = _mm_mul_ps(v1, carry);
        c2 = _mm_mul_ps(v2, carry);
        c3 = _mm_mul_ps(v3, carry);
        store_4_bytes(target[0] + 4 * k, _mm_mul_ps(a0, ratio));
        store_4_bytes(target[1] + 4 * k, _mm_mul_ps(a1, ratio));
        store_4_bytes(target[2] + 4 * k, _mm_mul_ps(a2, ratio));
        store_4_bytes(target[3] + 4 * k, _mm_mul_ps(a3, ratio));
        ++k;
    }
}

// Up to four source rows into intermediate rows; unused slots repeat the last
// row into a scratch row.
template <int Channels>
void area_rows(const byte* const source[4], byte* const target[4], int rows, const area_axis& axis)
{
    if constexpr (Channels == 4) {
        (void)rows;
        if (axis.integer_sums)
            area_rows_sse41_whole(source, target, axis);
        else
            area_rows_sse41_general(source, target, axis);
    } else {
        for (int r = 0; r < rows; ++r)
            area_row_plain<Channels>(source[r], target[r], axis);
    }
}

// ---------------------------------------------------------------------------
// Area average down the columns: intermediate rows into result rows. The
// channel layout does not matter here, so these work on flat byte runs.
// ---------------------------------------------------------------------------

// sum = values (the sum started at 0; 0 + x is x).
void column_begin(float* sum, const byte* values, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(sum + i, load_4_bytes(values + i));
    for (; i < n; ++i)
        sum[i] = static_cast<float>(values[i]);
}

void column_add(float* sum, const byte* values, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(sum + i, _mm_add_ps(_mm_loadu_ps(sum + i), load_4_bytes(values + i)));
    for (; i < n; ++i)
        sum[i] += static_cast<float>(values[i]);
}

// sum = values * share (a carried share starts the next sum).
void column_carry(float* sum, const byte* values, std::size_t n, float share)
{
    const __m128 s = _mm_set1_ps(share);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(sum + i, _mm_mul_ps(load_4_bytes(values + i), s));
    for (; i < n; ++i)
        sum[i] = static_cast<float>(values[i]) * share;
}

// Adds the split row's share, writes the result row and starts the next sum
// with the carried share.
void column_split(float* sum, const byte* values, std::size_t n, float take, float carry, float ratio, byte* out)
{
    const __m128 t = _mm_set1_ps(take);
    const __m128 c = _mm_set1_ps(carry);
    const __m128 r = _mm_set1_ps(ratio);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = load_4_bytes(values + i);
        const __m128 total = _mm_add_ps(_mm_loadu_ps(sum + i), _mm_mul_ps(v, t));
        store_4_bytes(out + i, _mm_mul_ps(total, r));
        _mm_storeu_ps(sum + i, _mm_mul_ps(v, c));
    }
    for (; i < n; ++i) {
        const float v = static_cast<float>(values[i]);
        out[i] = round_to_byte((sum[i] + v * take) * ratio);
        sum[i] = v * carry;
    }
}

void column_finish(const float* sum, std::size_t n, float ratio, byte* out)
{
    const __m128 r = _mm_set1_ps(ratio);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        store_4_bytes(out + i, _mm_mul_ps(_mm_loadu_ps(sum + i), r));
    for (; i < n; ++i)
        out[i] = round_to_byte(sum[i] * ratio);
}

// The same passes for plans of whole rows with 16-bit integer sums (see
// area_axis::integer_sums).
void sums_begin(std::uint16_t* sum, const byte* values, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i), _mm_cvtepu8_epi16(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    }
    for (; i < n; ++i)
        sum[i] = values[i];
}

void sums_add(std::uint16_t* sum, const byte* values, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        __m128i* low = reinterpret_cast<__m128i*>(sum + i);
        __m128i* high = reinterpret_cast<__m128i*>(sum + i + 8);
        _mm_storeu_si128(low, _mm_add_epi16(_mm_loadu_si128(low), _mm_cvtepu8_epi16(v)));
        _mm_storeu_si128(high, _mm_add_epi16(_mm_loadu_si128(high), _mm_unpackhi_epi8(v, _mm_setzero_si128())));
    }
    for (; i < n; ++i)
        sum[i] = static_cast<std::uint16_t>(sum[i] + values[i]);
}

void sums_finish(const std::uint16_t* sum, std::size_t n, float ratio, byte* out)
{
    const __m128 r = _mm_set1_ps(ratio);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
        const __m128i low = round_to_int32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(s)), r));
        const __m128i high =
            round_to_int32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(s, 8))), r));
        const __m128i words = _mm_packus_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    for (; i < n; ++i)
        out[i] = round_to_byte(static_cast<float>(sum[i]) * ratio);
}

// How many source lines, from the top, are final: an image being decoded
// while it is scaled. Readers wait for the lines they need; a source given
// up lets them all go at once (what they then make is thrown away).
class line_progress {
public:
    explicit line_progress(int height_) : height(height_) {}

    void lines_done(int lines)
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Readers are woken every few dozen lines, not for each call.
            wake = lines / wake_step != done / wake_step || lines >= height;
            done = std::max(done, lines);
        }
        if (wake)
            changed.notify_all();
    }
    void give_up()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            given_up = true;
        }
        changed.notify_all();
    }
    // Waits until the first `lines` lines are final or the source is given
    // up; false when it was given up.
    bool wait_for(int lines)
    {
        lines = std::min(lines, height);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done >= lines || given_up; });
        return !given_up;
    }

private:
    static constexpr int wake_step = 64;
    const int height;
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    bool given_up = false;
};

// The rows the area average reads: an image's own, or those of the image as
// correct_orientation would turn it, gathered from it in place (the same
// bytes, so the same result, without a turned copy of a large image).
class row_source {
public:
    row_source(const byte* top, std::ptrdiff_t pitch, int width, int height, int bytes, int code,
               line_progress* progress_ = nullptr)
        : turned(code >= 2 && code <= 8),
          flipped(code == 3 || code == 4),
          progress(progress_),
          top_row(top),
          pitch_(pitch),
          bytes_(bytes),
          walk(orientation::walk_for(code, top, pitch, bytes, width, height)),
          width_(turned && orientation::is_transposing(code) ? height : width),
          height_(turned && orientation::is_transposing(code) ? width : height)
    {
    }
    template <typename Impl>
    explicit row_source(const image_unified<Impl>& image, int code = 1)
        : row_source(image.height() > 0 ? image.data_row(0) : nullptr, image.bytes_per_line(), image.width(),
                     image.height(), image.bytes_per_pixel(), code)
    {
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool gathers() const { return turned; }

    // Waits, for a source still being written, until rows first..first +
    // count - 1 can be read. Transposed sources are never read this way
    // while written: turned_columns streams them.
    void wait_for_rows(int first, int count) const
    {
        if (progress)
            progress->wait_for(flipped ? height_ - first : first + count);
    }
    // Row y of an image read in place.
    const byte* row(int y) const { return top_row + static_cast<std::ptrdiff_t>(y) * pitch_; }

    // Rows first..first + count - 1 of the turned image into `out`, one
    // after another; pixels next to each other in a source row are read
    // together.
    void gather(int first, int count, byte* const out[]) const
    {
        const std::ptrdiff_t step_x = walk.step_x;
        for (int x = 0; x < width_; ++x) {
            const byte* pixel = walk.origin + x * step_x + static_cast<std::ptrdiff_t>(first) * walk.step_y;
            for (int r = 0; r < count; ++r, pixel += walk.step_y)
                std::memcpy(out[r] + static_cast<std::ptrdiff_t>(x) * bytes_, pixel, static_cast<std::size_t>(bytes_));
        }
    }

private:
    bool turned;
    bool flipped; // rows come from the bottom up
    line_progress* progress;
    const byte* top_row;
    std::ptrdiff_t pitch_;
    int bytes_;
    orientation::source_walk walk;
    int width_;
    int height_;
};

// Hands out the intermediate rows of one band in order, averaging the source
// rows along their length four at a time.
template <int Channels>
class intermediate_rows {
public:
    intermediate_rows(const row_source& source_, const area_axis& along_, int first_row, std::size_t length_)
        : source(source_), along(along_), length(length_), next_row(first_row),
          buffer((block + 1) * length_ + 16),
          gathered(source_.gathers() ? block * static_cast<std::size_t>(source_.width()) * Channels : 0)
    {
    }

    const byte* next()
    {
        if (used == filled)
            refill();
        return buffer.data() + static_cast<std::size_t>(used++) * length;
    }

private:
    static constexpr int block = 4;

    void refill()
    {
        const int last = source.height() - 1;
        const int rows = std::min(block, last - next_row + 1);
        const byte* from[block];
        byte* to[block];
        source.wait_for_rows(next_row, rows);
        if (source.gathers()) {
            byte* rows_out[block];
            const std::size_t row_bytes = static_cast<std::size_t>(source.width()) * Channels;
            for (int r = 0; r < block; ++r)
                rows_out[r] = gathered.data() + static_cast<std::size_t>(r) * row_bytes;
            source.gather(next_row, rows, rows_out);
            for (int r = 0; r < block; ++r)
                from[r] = rows_out[r < rows ? r : rows - 1];
        } else {
            for (int r = 0; r < block; ++r)
                from[r] = source.row(r < rows ? next_row + r : next_row + rows - 1);
        }
        for (int r = 0; r < block; ++r)
            to[r] = buffer.data() + static_cast<std::size_t>(r < rows ? r : block) * length;
        area_rows<Channels>(from, to, rows, along);
        next_row += rows;
        filled = rows;
        used = 0;
    }

    const row_source& source;
    const area_axis& along;
    std::size_t length;
    int next_row;
    int filled = 0;
    int used = 0;
    std::vector<byte> buffer; // `block` rows and a scratch row
    std::vector<byte> gathered; // turned source rows
};

// Result rows first..last of the area average, when every result row is the
// mean of the same number of whole intermediate rows.
template <typename Impl, int Channels>
void area_band_whole_rows(const row_source& source, image_unified<Impl>& result, const area_axis& along,
                          const area_axis& down, int first, int last)
{
    const std::size_t length = along.steps.size() * Channels;
    const int count = down.fewest;
    intermediate_rows<Channels> intermediate(source, along, first * count, length);
    std::vector<std::uint16_t> sum(length);
    for (int r = first; r <= last; ++r) {
        sums_begin(sum.data(), intermediate.next(), length);
        for (int n = 1; n < count; ++n)
            sums_add(sum.data(), intermediate.next(), length);
        sums_finish(sum.data(), length, down.ratio, result.data_row(r));
    }
}

// Result rows first..last of the area average.
template <typename Impl, int Channels>
void area_band(const row_source& source, image_unified<Impl>& result, const area_axis& along,
               const area_axis& down, int first, int last)
{
    const std::size_t length = along.steps.size() * Channels;
    const std::vector<area_step>& rows = down.steps;
    const bool carried_in = first > 0 && rows[static_cast<std::size_t>(first - 1)].is_split;
    const int first_row = carried_in ? rows[static_cast<std::size_t>(first - 1)].split
                                     : rows[static_cast<std::size_t>(first)].first;
    intermediate_rows<Channels> intermediate(source, along, first_row, length);
    std::vector<float> sum(length + 4);
    bool started = false; // false: the sum is 0
    if (carried_in) {
        column_carry(sum.data(), intermediate.next(), length, rows[static_cast<std::size_t>(first - 1)].carry);
        started = true;
    }
    for (int r = first; r <= last; ++r) {
        const area_step& step = rows[static_cast<std::size_t>(r)];
        for (int n = 0; n < step.whole; ++n) {
            if (started)
                column_add(sum.data(), intermediate.next(), length);
            else
                column_begin(sum.data(), intermediate.next(), length);
            started = true;
        }
        byte* out = result.data_row(r);
        if (!started)
            std::fill(sum.begin(), sum.end(), 0.0f);
        if (step.is_split) {
            column_split(sum.data(), intermediate.next(), length, step.take, step.carry, down.ratio, out);
        } else {
            column_finish(sum.data(), length, down.ratio, out);
            started = false;
        }
    }
}

template <typename Impl, int Channels>
void area_average(const row_source& source, image_unified<Impl>& result)
{
    const area_axis along = plan_area_axis(result.width(), source.width());
    const area_axis down = plan_area_axis(result.height(), source.height());
    image_threaded_process<Impl, 0>(
        result, QRect(0, 0, result.width(), result.height()),
        [&source, &along, &down](image_unified<Impl>& target, QRect band) {
            if (down.sums_fit_16_bits)
                area_band_whole_rows<Impl, Channels>(source, target, along, down, band.top(), band.bottom());
            else
                area_band<Impl, Channels>(source, target, along, down, band.top(), band.bottom());
        },
        false);
}

// ---------------------------------------------------------------------------
// Bilinear interpolation
// ---------------------------------------------------------------------------

// A target position along one axis: the two source neighbours and the
// weight of the second, 0 to 255 out of 256.
struct tap {
    int index;
    int next;
    int weight;
};

tap tap_at(int index, int weight, int source)
{
    index = std::min(std::max(index, 0), source - 1);
    return {index, index < source - 1 ? index + 1 : index, weight};
}

// 4-byte images: positions in float, weights truncated to 1/256.
std::vector<tap> taps_fine(int target, int source)
{
    std::vector<tap> taps(static_cast<std::size_t>(target));
    const float ratio = static_cast<float>(source) / static_cast<float>(target);
    for (int t = 0; t < target; ++t) {
        const float position = static_cast<float>(t) * ratio;
        const int index = static_cast<int>(position);
        const int weight = static_cast<int>((position - static_cast<float>(index)) * 256.0f);
        taps[static_cast<std::size_t>(t)] = tap_at(index, weight, source);
    }
    return taps;
}

// 1-byte images: positions in 1/1024 pixel with the offset of that variant.
// Positions past the last source pixel (enlargements of more than 480 times)
// sample the last one.
std::vector<tap> taps_1024(int target, int source)
{
    std::vector<tap> taps(static_cast<std::size_t>(target));
    const float step = static_cast<float>(static_cast<double>(source) * 1024.0 / static_cast<double>(target));
    for (int t = 0; t < target; ++t) {
        int position = static_cast<int>(static_cast<float>(t) * step) + target / source - 480;
        if (position <= 0)
            position = 0;
        taps[static_cast<std::size_t>(t)] = tap_at(position >> 10, (position % 1024) >> 2, source);
    }
    return taps;
}

// One row blended between two source rows: (top * (256 - w) + bottom * w) >> 8
// for every byte.
void blend_rows(const byte* top, const byte* bottom, std::size_t n, int weight, byte* out)
{
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - weight));
    const __m128i take = _mm_set1_epi16(static_cast<short>(weight));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), keep),
                                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), take)),
                                           8);
        const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), keep),
                                                          _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), take)),
                                            8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    for (; i < n; ++i)
        out[i] = static_cast<byte>((top[i] * (256 - weight) + bottom[i] * weight) >> 8);
}

void blend_columns_1(const byte* row, const std::vector<tap>& columns, byte* out)
{
    for (const tap& column : columns)
        *out++ = static_cast<byte>((row[column.index] * (256 - column.weight) + row[column.next] * column.weight) >> 8);
}

// The two neighbours' channels interleaved in 16-bit lanes, multiplied by
// (256 - w, w) and summed pairwise: one pixel per multiply-add.
void blend_columns_4(const byte* row, const std::vector<tap>& columns, const std::vector<std::int32_t>& weights,
                     byte* out)
{
    const std::size_t n = columns.size();
    std::size_t x = 0;
    for (; x + 2 <= n; x += 2) {
        std::int32_t l0, r0, l1, r1;
        std::memcpy(&l0, row + 4 * static_cast<std::size_t>(columns[x].index), 4);
        std::memcpy(&r0, row + 4 * static_cast<std::size_t>(columns[x].next), 4);
        std::memcpy(&l1, row + 4 * static_cast<std::size_t>(columns[x + 1].index), 4);
        std::memcpy(&r1, row + 4 * static_cast<std::size_t>(columns[x + 1].next), 4);
        const __m128i left = _mm_unpacklo_epi32(_mm_cvtsi32_si128(l0), _mm_cvtsi32_si128(l1));
        const __m128i right = _mm_unpacklo_epi32(_mm_cvtsi32_si128(r0), _mm_cvtsi32_si128(r1));
        const __m128i pairs = _mm_unpacklo_epi8(left, right); // l r l r ... for both pixels
        const __m128i p0 = _mm_cvtepu8_epi16(pairs);
        const __m128i p1 = _mm_cvtepu8_epi16(_mm_srli_si128(pairs, 8));
        const __m128i s0 = _mm_srli_epi32(_mm_madd_epi16(p0, _mm_set1_epi32(weights[x])), 8);
        const __m128i s1 = _mm_srli_epi32(_mm_madd_epi16(p1, _mm_set1_epi32(weights[x + 1])), 8);
        const __m128i words = _mm_packs_epi32(s0, s1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(words, words));
    }
    for (; x < n; ++x) {
        const byte* l = row + 4 * static_cast<std::size_t>(columns[x].index);
        const byte* r = row + 4 * static_cast<std::size_t>(columns[x].next);
        const int w = columns[x].weight;
        for (std::size_t c = 0; c < 4; ++c)
            out[4 * x + c] = static_cast<byte>((l[c] * (256 - w) + r[c] * w) >> 8);
    }
}

// (256 - w) in the low and w in the high 16 bits, for the multiply-add.
std::vector<std::int32_t> weight_pairs(const std::vector<tap>& columns)
{
    std::vector<std::int32_t> pairs(columns.size());
    for (std::size_t x = 0; x < columns.size(); ++x)
        pairs[x] = (256 - columns[x].weight) | (columns[x].weight << 16);
    return pairs;
}

struct bilinear_plan {
    std::vector<tap> columns;
    std::vector<tap> rows;
    std::vector<std::int32_t> column_weights; // 4-byte images
};

// Result rows first..last: each source row pair is blended once, then every
// target pixel of the row takes its two blended neighbours.
template <typename Impl, int Channels>
void bilinear_band(const image_unified<Impl>& source, image_unified<Impl>& result, const bilinear_plan& plan,
                   int first, int last)
{
    const std::size_t length = static_cast<std::size_t>(source.width()) * Channels;
    std::vector<byte> blended(length);
    for (int y = first; y <= last; ++y) {
        const tap& row = plan.rows[static_cast<std::size_t>(y)];
        blend_rows(source.data_row(row.index), source.data_row(row.next), length, row.weight, blended.data());
        if constexpr (Channels == 4)
            blend_columns_4(blended.data(), plan.columns, plan.column_weights, result.data_row(y));
        else
            blend_columns_1(blended.data(), plan.columns, result.data_row(y));
    }
}

template <typename Impl>
void bilinear_4(const image_unified<Impl>& source, image_unified<Impl>& result)
{
    bilinear_plan plan;
    plan.columns = taps_fine(result.width(), source.width());
    plan.rows = taps_fine(result.height(), source.height());
    plan.column_weights = weight_pairs(plan.columns);
    image_threaded_process<Impl, 0>(
        result, QRect(0, 0, result.width(), result.height()),
        [&source, &plan](image_unified<Impl>& target, QRect band) {
            bilinear_band<Impl, 4>(source, target, plan, band.top(), band.bottom());
        },
        false);
}

// The iterator form hands out bands of whole rows; their rows follow from the
// pointers and the pitch (FreeImage pads 1-byte rows, so the pixel index is
// not x + y * width there).
template <typename Impl>
void bilinear_1(const image_unified<Impl>& source, image_unified<Impl>& result)
{
    bilinear_plan plan;
    plan.columns = taps_1024(result.width(), source.width());
    plan.rows = taps_1024(result.height(), source.height());
    using iterator = unified_pixel_iterator<Impl>;
    const std::ptrdiff_t pitch = result.bytes_per_line();
    image_threaded_process<Impl, 0>(
        result, [&source, &plan, pitch](image_unified<Impl>& target, iterator begin, iterator end, unsigned int) {
            const int first = static_cast<int>((begin.pointer - begin.origin) / pitch);
            const int rows = static_cast<int>((end.pointer - begin.pointer) / pitch);
            if (rows > 0)
                bilinear_band<Impl, 1>(source, target, plan, first, first + rows - 1);
        });
}

// The result before any pixel is computed: sides below 1 become 10.
template <typename Impl>
image_unified<Impl> blank_result(int width, int height, int bytes)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        if (bytes == 1)
            return image_unified<Impl>(std::in_place, width, height, xo::pixel_w{0});
        return image_unified<Impl>(width, height, false);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        (void)bytes;
        return image_unified<Impl>(std::in_place, width, height, xo::pixel_argb(0xFFFFFFFFu));
    } else {
        (void)bytes;
        return image_unified<Impl>(width, height, false);
    }
}

int usable_side(int side)
{
    return side < 1 ? 10 : side;
}

// The pixels of an image, to be turned and then scaled into a fresh result:
// a FreeImage copy is made without the colour transforms its profile would
// get (tens of milliseconds to make), which nothing of it uses.
template <typename Impl>
image_unified<Impl> copy_to_turn(const image_unified<Impl>& image)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        image_unified<Impl> copy(std::in_place);
        copy.impl.bitmap = image.impl.bitmap ? FreeImage_Clone(image.impl.bitmap) : nullptr;
        return copy;
    } else {
        return image;
    }
}

} // namespace

template <typename Impl>
image_unified<Impl> image_unified<Impl>::scaled_bilinear(int width, int height) const
{
    static_assert(!std::is_same_v<Impl, image_simple<3, unsigned char>>, "3-byte images are not scaled");
    // Checked here, before any strip runs: the kernels know 1 and 4 bytes only.
    const int bpp = bytes_per_pixel();
    XO_ASSERT(bpp==1||bpp==4);
    const int target_width = usable_side(width);
    const int target_height = usable_side(height);
    image_unified result = blank_result<Impl>(target_width, target_height, bpp);
    if (this->width() <= 0 || this->height() <= 0 || !result)
        return result;
    // A side below 1 is scaled to the 10 pixels the result has, so every
    // result pixel is computed; otherwise the requested sides decide.
    if (this->width() >= target_width && this->height() >= target_height) {
        if (bpp == 4)
            area_average<Impl, 4>(row_source(*this), result);
        else
            area_average<Impl, 1>(row_source(*this), result);
        return result;
    }
    xo::timer timer("upscaling", true,
                    static_cast<std::uint64_t>(target_width) * static_cast<std::uint64_t>(target_height)
                        * static_cast<std::uint64_t>(bpp));
    if (bpp == 4)
        bilinear_4(*this, result);
    else
        bilinear_1(*this, result);
    return result;
}

template <typename Impl>
image_unified<Impl> image_unified<Impl>::scaled_bilinear_turned(int code, int width, int height) const
{
    const bool turns = code >= 2 && code <= 8;
    const row_source turned(*this, code);
    // The area average reads a turned 4-byte image in place; anything else
    // is turned first.
    if (!turns || bytes_per_pixel() != 4 || turned.width() < usable_side(width) ||
        turned.height() < usable_side(height) || turned.width() <= 0 || turned.height() <= 0) {
        if (!turns)
            return scaled_bilinear(width, height);
        image_unified copy = copy_to_turn(*this);
        copy.correct_orientation(code);
        return copy.scaled_bilinear(width, height);
    }
    image_unified result = blank_result<Impl>(usable_side(width), usable_side(height), 4);
    if (result)
        area_average<Impl, 4>(turned, result);
    return result;
}

template image_unified<image_simple<1, unsigned char>>
image_unified<image_simple<1, unsigned char>>::scaled_bilinear(int, int) const;
template image_unified<image_simple<4, unsigned char>>
image_unified<image_simple<4, unsigned char>>::scaled_bilinear(int, int) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::scaled_bilinear(int, int) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::scaled_bilinear(int, int) const;
template image_unified<image_simple<1, unsigned char>>
image_unified<image_simple<1, unsigned char>>::scaled_bilinear_turned(int, int, int) const;
template image_unified<image_simple<4, unsigned char>>
image_unified<image_simple<4, unsigned char>>::scaled_bilinear_turned(int, int, int) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::scaled_bilinear_turned(int, int, int) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::scaled_bilinear_turned(int, int, int) const;

// --- Scaling while the source is written ----------------------------------------

namespace {

// A source turned by a transposing code arrives in the order of the turned
// image's columns, so its rows' way of averaging (row bands, each reading
// every source row) could only start once the whole source is there.
// Column by column it can keep up with the decode: the along-row values of
// up to four targets, over every turned row, read only the source rows of
// those targets' spans. The same operations in the same order as
// area_rows_sse41_general make them; the down pass then runs along each such
// column as area_rows does along a row, which forms each value exactly as
// the column passes do. Same bytes, without waiting for the last row.
class turned_columns {
public:
    static constexpr int group = 4; // targets made together

    turned_columns(const unsigned char* top, std::ptrdiff_t pitch, int source_width, int source_height, int code,
                   const area_axis& along_, const area_axis& down_)
        : walk(orientation::walk_for(code, top, pitch, 4, source_width, source_height)),
          turned_width(source_height),
          turned_height(source_width),
          along(along_),
          down(down_)
    {
    }

    int groups() const { return (static_cast<int>(along.steps.size()) + group - 1) / group; }

    // Groups in the order their source rows arrive.
    int group_at(int order) const { return walk.step_x > 0 ? order : groups() - 1 - order; }

    // How many source lines, from the top, group `g` reads.
    int lines_needed(int g) const
    {
        const int first_target = g * group;
        const int last_target = std::min(first_target + group, static_cast<int>(along.steps.size())) - 1;
        int low = along.steps[static_cast<std::size_t>(first_target)].first;
        int high = 0;
        if (first_target > 0)
            low = std::min(low, along.steps[static_cast<std::size_t>(first_target - 1)].split);
        for (int j = first_target; j <= last_target; ++j) {
            const area_step& step = along.steps[static_cast<std::size_t>(j)];
            high = std::max({high, step.first + along.fewest - 1, step.extra, step.split});
        }
        // Codes 5 and 6 walk the source rows down, 7 and 8 up.
        return walk.step_x > 0 ? high + 1 : turned_width - low;
    }

    // Makes the result's columns of group `g`; `lines` and `columns` are
    // scratch of line_scratch() and column_scratch() bytes.
    void make(int g, image_unified<image_freeimage>& result, std::vector<byte>& lines, std::vector<byte>& columns) const
    {
        const int first_target = g * group;
        const int count = std::min(group, static_cast<int>(along.steps.size()) - first_target);
        const std::size_t line_bytes = static_cast<std::size_t>(turned_height) * 4;
        const std::size_t column_bytes = down.steps.size() * 4;
        const byte* from[group];
        byte* to[group];
        for (int k = 0; k < group; ++k) {
            from[k] = lines.data() + static_cast<std::size_t>(k < count ? k : count - 1) * line_bytes;
            to[k] = columns.data() + static_cast<std::size_t>(k < count ? k : group) * column_bytes;
        }
        along_values(first_target, count, lines.data(), line_bytes);
        area_rows<4>(from, to, count, down);
        for (int k = 0; k < count; ++k)
            for (int r = 0; r < result.height(); ++r)
                std::memcpy(result.data_row(r) + static_cast<std::ptrdiff_t>(first_target + k) * 4,
                            to[k] + static_cast<std::ptrdiff_t>(r) * 4, 4);
    }

    std::size_t line_scratch() const { return group * static_cast<std::size_t>(turned_height) * 4; }
    // A spare column takes what area_rows makes for unused slots.
    std::size_t column_scratch() const { return (group + 1) * down.steps.size() * 4; }

private:
    // lines[k][t]: the along-row value of target first_target + k in turned row t.
    void along_values(int first_target, int count, byte* lines, std::size_t line_bytes) const
    {
        const __m128 ratio = _mm_set1_ps(along.ratio);
        const std::ptrdiff_t step_x = walk.step_x;
        const area_step* before = first_target > 0 ? &along.steps[static_cast<std::size_t>(first_target - 1)] : nullptr;
        for (int t = 0; t < turned_height; ++t) {
            const byte* row = walk.origin + static_cast<std::ptrdiff_t>(t) * walk.step_y; // turned pixel (0, t)
            __m128 carried = _mm_setzero_ps();
            if (before)
                carried = _mm_mul_ps(load_4_bytes(row + before->split * step_x), _mm_set1_ps(before->carry));
            for (int k = 0; k < count; ++k) {
                const area_step& step = along.steps[static_cast<std::size_t>(first_target + k)];
                __m128 sum = carried;
                for (int n = 0; n < along.fewest; ++n)
                    sum = _mm_add_ps(sum, load_4_bytes(row + (step.first + n) * step_x));
                sum = _mm_add_ps(sum,
                                 _mm_mul_ps(load_4_bytes(row + step.extra * step_x), _mm_set1_ps(step.extra_weight)));
                const __m128 shared = load_4_bytes(row + step.split * step_x);
                sum = _mm_add_ps(sum, _mm_mul_ps(shared, _mm_set1_ps(step.take)));
                carried = _mm_mul_ps(shared, _mm_set1_ps(step.carry));
                store_4_bytes(lines + static_cast<std::size_t>(k) * line_bytes + static_cast<std::size_t>(t) * 4,
                              _mm_mul_ps(sum, ratio));
            }
        }
    }

    orientation::source_walk walk;
    int turned_width;
    int turned_height;
    const area_axis& along;
    const area_axis& down;
};

} // namespace

// The bands run on kept threads, which sleep while they wait for lines: the
// parallel loop's caller would poll its pool all through the decode, and a
// thread started per band and image would cost a small photograph more than
// its scaling.
struct streamed_scaling::state {
    line_progress progress;
    row_source source;
    image_unified<image_freeimage> result;
    area_axis along;
    area_axis down;
    std::unique_ptr<turned_columns> columns; // transposing codes
    std::atomic<int> next_group{0};          // of `columns`, in arrival order
    std::vector<kept_threads::job> bands;
    std::atomic<bool> failed{false}; // a band ran out of memory

    state(const unsigned char* top, std::ptrdiff_t pitch, int source_width, int source_height, int code, int width,
          int height)
        : progress(source_height), source(top, pitch, source_width, source_height, 4, code, &progress),
          result(blank_result<image_freeimage>(width, height, 4))
    {
    }

    // Result rows first..last, each band waiting for the rows it reads.
    void make_rows(int first, int last)
    {
        if (down.sums_fit_16_bits)
            area_band_whole_rows<image_freeimage, 4>(source, result, along, down, first, last);
        else
            area_band<image_freeimage, 4>(source, result, along, down, first, last);
    }

    // Result columns, a group at a time as their rows arrive, until none is left.
    void make_columns()
    {
        std::vector<byte> lines(columns->line_scratch());
        std::vector<byte> made(columns->column_scratch());
        for (int order = next_group++; order < columns->groups(); order = next_group++) {
            const int group = columns->group_at(order);
            if (!progress.wait_for(columns->lines_needed(group)))
                return;
            columns->make(group, result, lines, made);
        }
    }

    void join()
    {
        for (kept_threads::job& band : bands)
            band.wait();
        bands.clear();
    }
};

streamed_scaling::streamed_scaling(const unsigned char* top, std::ptrdiff_t pitch, int source_width,
                                   int source_height, int code, int width, int height)
    : own(std::make_unique<state>(top, pitch, source_width, source_height, code, width, height))
{
    if (!own->result)
        return;
    state* s = own.get();
    s->along = plan_area_axis(s->result.width(), s->source.width());
    s->down = plan_area_axis(s->result.height(), s->source.height());
    if (orientation::is_transposing(code) && code <= 8)
        s->columns = std::make_unique<turned_columns>(top, pitch, source_width, source_height, code, s->along, s->down);
    const int rows = s->result.height();
    const int count = std::min(image_threaded_process_worker_count(), s->columns ? s->columns->groups() : rows);
    // Room for every band first: a band started is always waited for.
    s->bands.reserve(static_cast<std::size_t>(count));
    try {
        for (int k = 0; k < count; ++k) {
            const int first = static_cast<int>(static_cast<std::int64_t>(rows) * k / count);
            const int last = static_cast<int>(static_cast<std::int64_t>(rows) * (k + 1) / count) - 1;
            s->bands.push_back(kept_threads::shared().run([s, first, last] {
                try {
                    if (s->columns)
                        s->make_columns();
                    else
                        s->make_rows(first, last);
                } catch (...) {
                    s->failed = true;
                }
            }));
        }
    } catch (...) {
        // No thread for a band: those started end, and the caller scales
        // after loading.
        give_up();
        throw;
    }
}

streamed_scaling::~streamed_scaling()
{
    give_up();
}

bool streamed_scaling::covers(int source_width, int source_height, int code, int width, int height)
{
    const bool transposed = code >= 5 && code <= 8;
    const int turned_width = transposed ? source_height : source_width;
    const int turned_height = transposed ? source_width : source_height;
    return width >= 1 && height >= 1 && turned_width >= width && turned_height >= height;
}

void streamed_scaling::lines_done(int lines)
{
    own->progress.lines_done(lines);
}

void streamed_scaling::give_up()
{
    own->progress.give_up();
    own->join();
}

image_unified<image_freeimage> streamed_scaling::result()
{
    own->join();
    if (own->failed)
        return {};
    return std::move(own->result);
}

} // namespace xo
