// The parallel image loop: strip splits, coverage, concurrency, per-call
// completion and exceptions, for both forms.

#include "support/case_name.h"
#include "image_fixtures.h"
#include "support/capture.h"
#include "support/image_compare.h"

#include "xo/exception.h"
#include "xo/global_storage.h"
#include "xo/image_simple.h"
#include "xo/image_streamed_scaling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

using simple_1 = xo::image_simple<1, unsigned char>;
using simple_3 = xo::image_simple<3, unsigned char>;
using simple_4 = xo::image_simple<4, unsigned char>;
using store = xo::global_storage<std::string, int>;

// Key in the global store that image_threaded_process_worker_count reads; the environment and
// worker_count_scope are the only writers in this file.
const std::string core_count_key = "custom_core_count";
// Four strips or bands per call is what the split, band, exception and concurrency tests expect,
// so every change of count is put back to this value.
constexpr int default_workers = 4;

// Every pool is made by the first call of its instantiation with the count the
// store holds then: four workers, whatever machine runs the tests.
class four_workers_environment : public testing::Environment {
public:
    // Runs before any test, so every instantiation's first call finds four in the store, whatever
    // the machine reports.
    void SetUp() override { store::set(core_count_key, default_workers); }
};

// GoogleTest takes ownership of the environment; the constant exists only so registration happens
// during static initialisation.
const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new four_workers_environment);

// Sets the worker count for its lifetime and restores it even when an ASSERT returns early; it
// restores the default, not the previous value, so nested scopes do not stack.
class worker_count_scope {
public:
    explicit worker_count_scope(int count) { store::set(core_count_key, count); }
    ~worker_count_scope() { store::set(core_count_key, default_workers); }
};

// hardware_concurrency may return 0 when unknown; clamping to 1 matches the store-less fallback
// checked in WorkerCountReadsTheStoreAndNeverFallsBelowOne.
int hardware_threads()
{
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The strips one rectangle-form call hands out, in order of their start.
template <typename Impl, int N = 0>
std::vector<QRect> strips_of(xo::image_unified<Impl>& image, QRect rectangle, bool by_columns)
{
    // Strips run on pool threads, so the shared vector is only pushed to under this mutex.
    std::mutex mutex;
    std::vector<QRect> strips;
    // N is passed through unchanged; the tests use 0 for the pooled form and 1 for the one-worker
    // variant.
    xo::image_threaded_process<Impl, N>(
        image, rectangle,
        [&](xo::image_unified<Impl>&, QRect strip) {
            std::lock_guard<std::mutex> guard(mutex);
            strips.push_back(strip);
        },
        by_columns);
    // Strips end in any order; sorting by their start edge lets the cases compare them by
    // position.
    std::sort(strips.begin(), strips.end(), [by_columns](const QRect& a, const QRect& b) {
        return by_columns ? a.left() < b.left() : a.top() < b.top();
    });
    return strips;
}

// Waits, with a limit, until `count` reaches `target`.
bool wait_until(const std::atomic<int>& count, int target, std::chrono::milliseconds limit = 30000ms)
{
    // steady_clock, so a wall-clock change cannot shorten or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 100 microseconds; on timeout it returns false, so a pool that never runs the
    // strips together fails the check instead of hanging the run.
    while (count.load() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

} // namespace

// --- Strip split of the rectangle form ------------------------------------------------

struct split_case {
    const char* name;
    int workers;
    QRect rectangle;
    // Chooses which edges carry the split: left and right when true, top and bottom otherwise; the
    // other pair must equal the rectangle's.
    bool by_columns;
    std::vector<std::pair<int, int>> expected; // first and last row (or column) of each strip
};

class RectangleSplit : public testing::TestWithParam<split_case> {};

TEST_P(RectangleSplit, StripsCoverTheRectangleInEqualChunksWithTheRemainderLast)
{
    const split_case& c = GetParam();
    // Each case sets its own worker count; the rectangle form reads it per call, as the differing
    // strip counts of the cases show.
    worker_count_scope workers(c.workers);
    // 32 by 32 holds every case's rectangle.
    xo::image_unified<simple_1> image(32, 32, false);
    const std::vector<QRect> strips = strips_of(image, c.rectangle, c.by_columns);

    // ASSERT rather than EXPECT so the loop below never indexes past either vector.
    ASSERT_EQ(strips.size(), c.expected.size());
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const QRect& s = strips[i];
        // QRect right and bottom are inclusive, so expected pairs hold the last row or column, not
        // one past it.
        if (c.by_columns) {
            EXPECT_EQ(s.left(), c.expected[i].first) << "strip " << i;
            EXPECT_EQ(s.right(), c.expected[i].second) << "strip " << i;
            EXPECT_EQ(s.top(), c.rectangle.top());
            EXPECT_EQ(s.bottom(), c.rectangle.bottom());
        } else {
            EXPECT_EQ(s.top(), c.expected[i].first) << "strip " << i;
            EXPECT_EQ(s.bottom(), c.expected[i].second) << "strip " << i;
            EXPECT_EQ(s.left(), c.rectangle.left());
            EXPECT_EQ(s.right(), c.rectangle.right());
        }
    }
}

// Chunk is lines divided by workers, and the last strip takes the rest: 10 rows over 4 gives 2
// each, so 0-1, 2-3, 4-5 and 6-9. Columns 3..12 are 10 lines, giving 9-12 last; rows 4..10 over 3
// are 7 lines, chunk 2, last 8-10. With 3 rows and 4 workers the chunk is 0 and one strip covers
// all; an inverted rectangle gives none; zero or negative counts act as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RectangleSplit,
    testing::Values(
        split_case{"TenRowsOverFourWorkers", 4, QRect(0, 0, 5, 10), false, {{0, 1}, {2, 3}, {4, 5}, {6, 9}}},
        split_case{"ColumnsFromANonZeroLeftEdge", 4, QRect(QPoint(3, 5), QPoint(12, 9)), true,
                   {{3, 4}, {5, 6}, {7, 8}, {9, 12}}},
        split_case{"RowsFromANonZeroTop", 3, QRect(QPoint(2, 4), QPoint(6, 10)), false, {{4, 5}, {6, 7}, {8, 10}}},
        split_case{"FewerRowsThanWorkers", 4, QRect(0, 2, 6, 3), false, {{2, 4}}},
        split_case{"FewerColumnsThanWorkers", 4, QRect(7, 1, 2, 9), true, {{7, 8}}},
        split_case{"EmptyRectangle", 4, QRect(QPoint(5, 5), QPoint(4, 4)), false, {}},
        split_case{"OneWorker", 1, QRect(1, 1, 8, 8), false, {{1, 8}}},
        split_case{"ZeroWorkersMeanOne", 0, QRect(0, 0, 8, 8), true, {{0, 7}}},
        split_case{"NegativeWorkersMeanOne", -3, QRect(0, 0, 8, 8), false, {{0, 7}}}),
    xo_test::case_name());

// The store still says four, yet N = 1 hands the whole rectangle back as one strip, unchanged.
TEST(RectangleForm, OneWorkerVariantRunsOneStripOverTheRectangle)
{
    xo::image_unified<simple_4> image(16, 16, false);
    const std::vector<QRect> strips = strips_of<simple_4, 1>(image, QRect(2, 3, 10, 9), false);
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(strips[0], QRect(2, 3, 10, 9));
}

// The environment's four, then 0 clamped to 1, then with the key erased the hardware thread count.
TEST(RectangleForm, WorkerCountReadsTheStoreAndNeverFallsBelowOne)
{
    EXPECT_EQ(xo::image_threaded_process_worker_count(), default_workers);
    {
        worker_count_scope none(0);
        EXPECT_EQ(xo::image_threaded_process_worker_count(), 1);
    }
    store::erase(core_count_key);
    EXPECT_EQ(xo::image_threaded_process_worker_count(), hardware_threads());
    // Put back by hand because erase bypasses worker_count_scope, and later tests expect four
    // workers.
    store::set(core_count_key, default_workers);
}

TEST(RectangleForm, EveryRowAndColumnIsVisitedExactlyOnce)
{
    // 211 and 997 are prime, so any count from 2 up leaves a remainder: with 5 workers, 997 rows
    // give 199 per strip and 201 in the last.
    worker_count_scope workers(std::max(3, hardware_threads()) + 1); // a remainder for the last strip
    xo::image_unified<simple_1> image(211, 997, false);
    for (bool by_columns : {false, true}) {
        const int lines = by_columns ? image.width() : image.height();
        // One atomic per row or column, because strips increment concurrently.
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(lines));
        xo::image_threaded_process<simple_1, 0>(
            image, QRect(0, 0, image.width(), image.height()),
            [&](xo::image_unified<simple_1>&, QRect strip) {
                // Inclusive bounds over whichever axis was split.
                for (int i = by_columns ? strip.left() : strip.top(); i <= (by_columns ? strip.right() : strip.bottom());
                     ++i)
                    visits[static_cast<std::size_t>(i)].fetch_add(1);
            },
            by_columns);
        // Exactly one visit: a gap between strips leaves 0 and an overlap gives 2.
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(visits[static_cast<std::size_t>(i)].load(), 1) << (by_columns ? "column " : "row ") << i;
    }
}

// --- Iterator form --------------------------------------------------------------------

template <typename Impl>
class IteratorForm : public testing::Test {};


using iterator_representations = testing::Types<simple_1, simple_4, xo::image_freeimage, xo::image_crossbreed>;
// The iterator form runs over each of these four representations; representation_names gives their
// test names.
TYPED_TEST_SUITE(IteratorForm, iterator_representations, image_fixtures::representation_names);

namespace {

// A band as the iterator form delivers it: pointer range, pointer to row 0, width in pixels and
// the byte offset of begin from origin.
struct band {
    unsigned char* begin;
    unsigned char* end;
    unsigned char* origin;
    int width;
    unsigned int offset;
};

// Sorted by begin, then by end, so empty bands sharing a start with a full one come first;
// FewerRowsThanWorkers relies on that.
template <typename Impl>
std::vector<band> bands_of(xo::image_unified<Impl>& image)
{
    std::mutex mutex;
    std::vector<band> bands;
    xo::image_threaded_process<Impl, 0>(image, [&](xo::image_unified<Impl>&, xo::unified_pixel_iterator<Impl> begin,
                                                   xo::unified_pixel_iterator<Impl> end, unsigned int offset) {
        std::lock_guard<std::mutex> guard(mutex);
        bands.push_back({begin.pointer, end.pointer, begin.origin, begin.width, offset});
    });
    std::sort(bands.begin(), bands.end(), [](const band& a, const band& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    return bands;
}

// An 8-bit FreeImage image has padded rows: a band spans whole rows as stored.
template <typename Impl>
xo::image_unified<Impl> image_for_bands(int width, int height)
{
    // Only the FreeImage case goes through the in_place constructor; band checks below use
    // data_row and bytes_per_line, so padded rows are followed as stored.
    if constexpr (std::is_same_v<Impl, xo::image_freeimage>)
        return xo::image_unified<Impl>(std::in_place, width, height, xo::pixel_w{7});
    else
        return xo::image_unified<Impl>(width, height, false);
}

} // namespace

// 10 rows over four workers: 2 rows per band starting at rows 0, 2, 4 and 6, and the last runs to
// row 10.
TYPED_TEST(IteratorForm, BandsAreWholeRowsWithTheRemainderLast)
{
    xo::image_unified<TypeParam> image = image_for_bands<TypeParam>(7, 10);
    const std::vector<band> bands = bands_of(image);
    ASSERT_EQ(bands.size(), 4u);
    // The trailing 10 is the end of the last band.
    const int first_rows[] = {0, 2, 4, 6, 10};
    for (int k = 0; k < 4; ++k) {
        const band& b = bands[static_cast<std::size_t>(k)];
        EXPECT_EQ(b.begin, image.data_row(first_rows[k])) << "band " << k;
        EXPECT_EQ(b.end, image.data_row(first_rows[k + 1])) << "band " << k;
        EXPECT_EQ(b.origin, image.data_row(0));
        EXPECT_EQ(b.width, 7);
        // Offset is in bytes from row 0: band 2 starts at 4 * bytes_per_line.
        EXPECT_EQ(b.offset, static_cast<unsigned int>(first_rows[k] * image.bytes_per_line())) << "band " << k;
    }
}

// Unlike the rectangle form, 3 rows over 4 workers still gives four calls: chunk 0 leaves three
// empty bands at row 0 and the last band takes rows 0 to 3.
TYPED_TEST(IteratorForm, FewerRowsThanWorkersGiveEmptyBandsAndOneFullBand)
{
    xo::image_unified<TypeParam> image = image_for_bands<TypeParam>(5, 3);
    const std::vector<band> bands = bands_of(image);
    ASSERT_EQ(bands.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(bands[static_cast<std::size_t>(k)].begin, image.data_row(0));
        EXPECT_EQ(bands[static_cast<std::size_t>(k)].end, image.data_row(0));
    }
    EXPECT_EQ(bands[3].begin, image.data_row(0));
    EXPECT_EQ(bands[3].end, image.data_row(3));
}

TYPED_TEST(IteratorForm, EveryRowIsVisitedExactlyOnce)
{
    worker_count_scope workers(std::max(3, hardware_threads()) + 1);
    xo::image_unified<TypeParam> image = image_for_bands<TypeParam>(13, 301);
    std::vector<std::atomic<int>> visits(301);
    // Stepping by the stored line length, not width times pixel size, keeps padded rows aligned
    // with row indices.
    const std::ptrdiff_t pitch = image.bytes_per_line();
    xo::image_threaded_process<TypeParam, 0>(
        image, [&](xo::image_unified<TypeParam>&, xo::unified_pixel_iterator<TypeParam> begin,
                   xo::unified_pixel_iterator<TypeParam> end, unsigned int) {
            // Row index is the pointer's distance from origin divided by the pitch.
            for (unsigned char* row = begin.pointer; row < end.pointer; row += pitch)
                visits[static_cast<std::size_t>((row - begin.origin) / pitch)].fetch_add(1);
        });
    for (int y = 0; y < 301; ++y)
        ASSERT_EQ(visits[static_cast<std::size_t>(y)].load(), 1) << "row " << y;
}

// --- Results do not depend on the worker count ------------------------------------------

namespace {

// Position-dependent work on every pixel of a strip or band.
void mix_rectangle(xo::image_unified<xo::image_freeimage>& image, QRect strip)
{
    // Depends on both x and y, so a strip handed wrong coordinates or run twice changes the
    // output.
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            xo::pixel_argb& p = image.get(x, y);
            p = xo::pixel_argb::from_rgba(static_cast<unsigned char>(p.b + x), static_cast<unsigned char>(p.r ^ y),
                                          static_cast<unsigned char>(p.g * 3), p.a);
        }
    }
}

// Inverts every byte in the band, padding included.
void invert_band(xo::image_unified<xo::image_freeimage>&, xo::unified_pixel_iterator<xo::image_freeimage> begin,
                 xo::unified_pixel_iterator<xo::image_freeimage> end, unsigned int)
{
    for (unsigned char* p = begin.pointer; p < end.pointer; ++p)
        *p = static_cast<unsigned char>(255 - *p);
}

// Two passes, rectangle then bands, under a given worker count.
xo::image_unified<xo::image_freeimage> processed_with(int workers, bool by_columns)
{
    worker_count_scope scope(workers);
    // A fresh positional image each time, so runs with different counts start from identical
    // pixels.
    xo::image_unified<xo::image_freeimage> image(xo::image_freeimage(image_fixtures::positional_image(101, 67)));
    // The rectangle keeps off the edges, leaving pixels that only the inversion touches.
    xo::image_threaded_process<xo::image_freeimage, 0>(image, QRect(3, 2, 90, 60), mix_rectangle, by_columns);
    xo::image_threaded_process<xo::image_freeimage, 0>(image, invert_band);
    return image;
}

} // namespace

TEST(ParallelLoop, OutputIsTheSameWithOneWorkerAndWithMany)
{
    for (bool by_columns : {false, true}) {
        // One worker is the reference; 5 and the hardware count must reproduce it byte for byte.
        const auto one = processed_with(1, by_columns);
        const auto five = processed_with(5, by_columns);
        const auto all = processed_with(hardware_threads(), by_columns);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(five), xo_test::view_of(one)));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(all), xo_test::view_of(one)));
        // Outside the rectangle only the inversion happened.
        EXPECT_EQ(one.get(0, 0).value(), ~image_fixtures::position_pixel(0, 0).value());
    }
}

// --- Concurrency ------------------------------------------------------------------------

TEST(ParallelLoop, FourStripsRunAtTheSameTime)
{
    // image_simple<3> is used by this test only, so its pool has four workers.
    xo::image_unified<simple_3> image(8, 8, false);
    // Each strip counts itself in, then waits for the others.
    std::atomic<int> arrived{0};
    std::atomic<int> saw_all{0};
    xo::image_threaded_process<simple_3, 0>(
        image, QRect(0, 0, 8, 8),
        [&](xo::image_unified<simple_3>&, QRect) {
            arrived.fetch_add(1);
            // wait_until reaches four only if all four strips are running at once; run one after
            // another, the first would wait the full 30 seconds and not count.
            if (wait_until(arrived, 4))
                saw_all.fetch_add(1);
        },
        false);
    // All four must have seen all four arrive.
    EXPECT_EQ(saw_all.load(), 4) << "every strip must find the three others running";

    // The same rendezvous for the iterator form, on simple_4's pool.
    std::atomic<int> threads_arrived{0};
    std::atomic<int> threads_saw_all{0};
    xo::image_unified<simple_4> four_bytes(8, 8, false);
    xo::image_threaded_process<simple_4, 0>(
        four_bytes,
        [&](xo::image_unified<simple_4>&, xo::unified_pixel_iterator<simple_4>, xo::unified_pixel_iterator<simple_4>,
            unsigned int) {
            threads_arrived.fetch_add(1);
            if (wait_until(threads_arrived, 4))
                threads_saw_all.fetch_add(1);
        });
    EXPECT_EQ(threads_saw_all.load(), 4);
}

// The drop-shadow filter calls one instantiation from two threads at once:
// each call must return only when its own strips have ended.
TEST(ParallelLoop, OverlappingCallsEachWaitForTheirOwnStrips)
{
    // 16 rows over four workers give 4-row strips, so top / 4 is the strip index; the two callers
    // slow different strips.
    auto caller = [](int slow_strip, std::atomic<int>& failures) {
        xo::image_unified<simple_1> image(16, 16, false);
        for (int round = 0; round < 25; ++round) {
            std::atomic<int> ended{0};
            xo::image_threaded_process<simple_1, 0>(
                image, QRect(0, 0, 16, 16),
                [&](xo::image_unified<simple_1>&, QRect strip) {
                    if (strip.top() / 4 == slow_strip)
                        std::this_thread::sleep_for(3ms);
                    ended.fetch_add(1);
                },
                false);
            // Read right after the call returns: a call that returned on another call's completion
            // would see fewer than four.
            if (ended.load() != 4)
                failures.fetch_add(1);
        }
    };
    std::atomic<int> failures{0};
    // Both callers share one instantiation and run 25 rounds each at the same time.
    std::thread first(caller, 0, std::ref(failures));
    std::thread second(caller, 3, std::ref(failures));
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
}

namespace {

// Every outer strip calls the same instantiation over its own rows, by
// columns, and the inner strips write their pixels.
template <typename Impl>
void run_nested(xo::image_unified<Impl>& image, std::vector<std::atomic<int>>& visits)
{
    // Read before the outer call so the inner lambda can index visits as y * width + x.
    const int width = image.width();
    xo::image_threaded_process<Impl, 0>(
        image, QRect(0, 0, width, image.height()),
        [&](xo::image_unified<Impl>& same, QRect outer) {
            // Called from inside a strip of the same instantiation, splitting the outer strip by
            // columns.
            xo::image_threaded_process<Impl, 0>(
                same, outer,
                [&](xo::image_unified<Impl>& target, QRect inner) {
                    for (int y = inner.top(); y <= inner.bottom(); ++y) {
                        for (int x = inner.left(); x <= inner.right(); ++x) {
                            visits[static_cast<std::size_t>(y * width + x)].fetch_add(1);
                            // Writes the first byte of each four-byte pixel.
                            target.data_row(y)[4 * x] = 1;
                        }
                    }
                },
                true);
        },
        false);
}

} // namespace

// 40 by 40 with four workers gives 10-row outer strips, each split again into 10-column inner
// strips.
TEST(ParallelLoop, StripCallingItsOwnInstantiationRunsInline)
{
    xo::image_unified<simple_4> simple(40, 40, true);
    xo::image_unified<xo::image_crossbreed> crossbreed(40, 40, true);
    std::vector<std::atomic<int>> simple_visits(40 * 40);
    std::vector<std::atomic<int>> crossbreed_visits(40 * 40);
    run_nested(simple, simple_visits);
    run_nested(crossbreed, crossbreed_visits);
    // Every pixel exactly once shows the inner calls cover each outer strip and nothing beyond it.
    for (std::size_t i = 0; i < simple_visits.size(); ++i) {
        ASSERT_EQ(simple_visits[i].load(), 1) << "pixel " << i;
        ASSERT_EQ(crossbreed_visits[i].load(), 1) << "pixel " << i;
    }
    // The last pixel's first byte proves the innermost writes landed in the image.
    EXPECT_EQ(simple.data_row(39)[4 * 39], 1);
    EXPECT_EQ(crossbreed.get(39, 39).b, 1);
}

// --- Exceptions -------------------------------------------------------------------------

TEST(ParallelLoopExceptions, FirstStripExceptionReachesTheCallerAndThePoolGoesOn)
{
    // 8 rows over four workers: strips start at rows 0, 2, 4 and 6.
    xo::image_unified<xo::image_crossbreed> image(8, 8, false);
    std::atomic<int> ran{0};
    const auto throwing = [&](xo::image_unified<xo::image_crossbreed>&, QRect strip) {
        ran.fetch_add(1);
        // Two strips throw, of different types; the caller is expected to get the std::string from
        // row 2, not the xo::exception from row 6.
        if (strip.top() == 2)
            throw std::string("assert \"strip\" failed");
        if (strip.top() == 6)
            throw xo::exception("later strip");
    };
    // Output written to stderr while the exceptions are handled is captured.
    xo_test::captured_stderr captured_err;
    try {
        xo::image_threaded_process<xo::image_crossbreed, 0>(image, QRect(0, 0, 8, 8), throwing, false);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "assert \"strip\" failed");
    }
    captured_err.text();
    // Every strip still ran despite the throws.
    EXPECT_EQ(ran.load(), 4);

    // The same instantiation must still work: its strips together cover all 8 rows.
    std::atomic<int> rows{0};
    xo::image_threaded_process<xo::image_crossbreed, 0>(
        image, QRect(0, 0, 8, 8),
        [&](xo::image_unified<xo::image_crossbreed>&, QRect strip) { rows.fetch_add(strip.height()); }, false);
    EXPECT_EQ(rows.load(), 8);
}

TEST(ParallelLoopExceptions, BandExceptionReachesTheCallerAfterTheJoins)
{
    // 4 pixels of 4 bytes make 16-byte rows, and 8 rows over four workers give 2-row bands.
    xo::image_unified<xo::image_freeimage> image(4, 8, false);
    std::atomic<int> finished{0};
    const auto throwing = [&](xo::image_unified<xo::image_freeimage>&, xo::unified_pixel_iterator<xo::image_freeimage>,
                              xo::unified_pixel_iterator<xo::image_freeimage>, unsigned int offset) {
        // Offset 32 is the band starting at row 2.
        if (offset == 2 * 16)
            throw xo::exception("band failed");
        // The other bands sleep before counting, so finished is 3 inside the catch only if the
        // caller waited for them before rethrowing.
        std::this_thread::sleep_for(5ms);
        finished.fetch_add(1);
    };
    xo_test::captured_stderr captured_err;
    bool caught = false;
    try {
        xo::image_threaded_process<xo::image_freeimage, 0>(image, throwing);
    } catch (const xo::exception& e) {
        caught = true;
        EXPECT_STREQ(e.what(), "band failed");
        EXPECT_EQ(finished.load(), 3) << "the other bands had ended before the exception arrived";
    }
    captured_err.text();
    EXPECT_TRUE(caught);

    // After the throw the pool still runs four bands.
    std::atomic<int> bands{0};
    xo::image_threaded_process<xo::image_freeimage, 0>(
        image, [&](auto&, auto, auto, unsigned int) { bands.fetch_add(1); });
    EXPECT_EQ(bands.load(), 4);
}

// --- Pixels written by strips ------------------------------------------------------------

TEST(ParallelLoop, CrossbreedSharingItsPixelsIsDetachedBeforeTheStrips)
{
    // The image starts opaque black, as the check on shared shows.
    xo::image_unified<xo::image_crossbreed> image(6, 6, true);
    const QImage shared = image.impl; // shares the pixel data
    // Strips write through the image while shared still points at the same pixels.
    xo::image_threaded_process<xo::image_crossbreed, 0>(
        image, QRect(0, 0, 6, 6),
        [](xo::image_unified<xo::image_crossbreed>& target, QRect strip) {
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = strip.left(); x <= strip.right(); ++x)
                    target.get(x, y) = xo::pixel_argb(0xFFFFFFFFu);
        },
        false);
    // The image changed while the shared copy kept its black pixel, so the data was detached
    // before the strips wrote.
    EXPECT_EQ(image.get(5, 5), xo::pixel_argb(0xFFFFFFFFu));
    EXPECT_EQ(shared.pixel(5, 5), 0xFF000000u);

    // The image is now white; sharing again tests the iterator form the same way.
    const QImage shared_again = image.impl;
    xo::image_threaded_process<xo::image_crossbreed, 0>(
        image, [](auto&, auto begin, auto end, unsigned int) { std::fill(begin.pointer, end.pointer, 0); });
    EXPECT_EQ(image.get(0, 0), xo::pixel_argb(0u));
    EXPECT_EQ(shared_again.pixel(0, 0), 0xFFFFFFFFu);
}

// Rows beyond 2 GiB are addressed in 64 bits. Only a few bytes are touched, so
// the pages of the block are never really allocated.
TEST(ParallelLoop, ImagesOfMoreThanTwoGigabytes)
{
    // 65536 times 32769 is 2^31 + 65536 bytes at one byte per pixel.
    constexpr int width = 65536;
    constexpr int height = 32769; // 2 GiB and one row
    // Held by pointer so an allocation failure can be caught and the test skipped.
    std::unique_ptr<xo::image_unified<simple_1>> image;
    try {
        image = std::make_unique<xo::image_unified<simple_1>>(width, height, false);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "no room for a 2 GiB block";
    }
    unsigned char* const data = image->impl.data;
    const std::vector<band> bands = bands_of(*image);
    ASSERT_EQ(bands.size(), 4u);
    // 32769 / 4 = 8192 rows per band; band 3 starts at byte 1610612736 and ends at 2147549184,
    // past the 32-bit int range.
    const std::int64_t rows = height / 4;
    EXPECT_EQ(bands[3].begin, data + 3 * rows * width);
    EXPECT_EQ(bands[3].end, data + std::int64_t(height) * width);

    // The last 8 rows, whose addresses lie beyond 2 GiB.
    xo::image_threaded_process<simple_1, 0>(
        *image, QRect(0, height - 8, width, 8),
        [](xo::image_unified<simple_1>& target, QRect strip) {
            // Only the last byte of each row is written, truncated to 8 bits.
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                target.data_row(y)[width - 1] = static_cast<unsigned char>(y);
        },
        false);
    // Row 32768 truncates to 0 and row 32761 to 249.
    EXPECT_EQ(data[std::int64_t(height) * width - 1], static_cast<unsigned char>(height - 1));
    EXPECT_EQ(data[std::int64_t(height - 8) * width + width - 1], static_cast<unsigned char>(height - 8));
}

// --- Threads kept from image to image ------------------------------------------------------

namespace {

// Bands run so far by the thread that runs this: one made for a single call
// never counts beyond that call's bands.
int& bands_on_this_thread()
{
    // One counter per thread, starting at zero when the thread first uses it.
    thread_local int bands = 0;
    return bands;
}

// The threads of this process, by their kernel ids (never reused soon).
std::set<std::string> threads_of_process()
{
    // Lists Linux's per-thread directory, so the test needs /proc.
    std::set<std::string> ids;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

} // namespace

// A batch runs the loop image after image: the bands of every call run on
// threads kept from call to call, not on threads made for one call.
TEST(KeptBandThreads, IteratorFormBandsRunOnThreadsKeptFromCallToCall)
{
    // Ten calls of 16 rows over four workers give four bands each.
    constexpr int calls = 10;
    xo::image_unified<xo::image_freeimage> image(16, 16, false);
    std::mutex mutex;
    int most = 0;
    for (int call = 0; call < calls; ++call)
        xo::image_threaded_process<xo::image_freeimage, 0>(image, [&](auto&, auto, auto, unsigned int) {
            // Counts on whichever thread runs the band; the shared maximum is updated under the
            // mutex.
            const int bands = ++bands_on_this_thread();
            const std::lock_guard<std::mutex> lock(mutex);
            most = std::max(most, bands);
        });
    // Every call finds the first kept thread idle and hands it a band.
    EXPECT_GE(most, calls);
}

// Scaling image after image while each decodes starts no thread once the
// bands of the first have run: the same threads wait for the rows of each.
TEST(KeptBandThreads, StreamedScalingOfImageAfterImageStartsNoThread)
{
    // 64 by 48, four bytes per pixel.
    constexpr int width = 64;
    constexpr int height = 48;
    xo::image_freeimage source(width, height, false);
    // Each row is filled with its own index.
    for (int y = 0; y < height; ++y)
        std::memset(source.data_row(y), y, static_cast<std::size_t>(width) * 4);
    std::set<std::string> first;
    for (int image = 0; image < 6; ++image) {
        // The result is 16 by 12; no rows are reported yet, so the bands wait.
        xo::streamed_scaling scaling(source.data_row(0), source.bytes_per_line(), width, height, 1, 16, 12);
        // No row is there yet: every band is waiting, on a thread of its own.
        const std::set<std::string> running = threads_of_process();
        // Image 0 may start threads; the set after image 1 is the baseline that every later image
        // must match.
        if (image == 1) {
            first = running;
        } else if (image > 1) {
            EXPECT_EQ(running, first) << "image " << image;
        }
        // Reports all rows, letting the waiting bands finish before the result is read.
        scaling.lines_done(height);
        EXPECT_EQ(scaling.result().height(), 12);
    }
}
