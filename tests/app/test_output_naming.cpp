// The output's size and name, rule by rule: the fit, the limits of a size,
// the suffix with its keywords, the output folder and path. The batch's own
// tests (test_batch.cpp) show the same rules on written files.

#include "output_naming.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

using xo_test::operator<<; // case tables print as their rows' names

namespace {

// Used both as a box side and as a clamp input, to show that an endless side is limited rather
// than carried into an int.
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr int int_max = std::numeric_limits<int>::max();
// 2^50 bytes is far above the 65500 x 65500 x 7 bytes, about 3e10, of the largest JPEG. So with
// this much memory, only the size rules can report a problem.
constexpr std::uint64_t plenty_of_memory = std::uint64_t(1) << 50;

} // namespace

// Worked row: 4000x3000 in a 1500x1500 box gives width 1500, and 1500/4000 is 0.375, so the height
// is 3000 x 0.375 = 1125. A 640x480 source is enlarged the same way to 1500x1125. A 10000x1 source
// keeps 1500 wide, and its height of 0.15 becomes 0.
TEST(FitInto, KeepsTheAspectRatioInsideTheBox)
{
    struct fit_case {
        double w, h, box_w, box_h;
        int out_w, out_h;
    };
    const fit_case cases[] = {
        {4000, 3000, 1500, 1500, 1500, 1125}, {1000, 1500, 1500, 1500, 1000, 1500}, {640, 480, 1500, 1500, 1500, 1125},
        {4000, 3000, 800, 800, 800, 600},     {3000, 2000, 1500, 1000, 1500, 1000}, {10000, 1, 1500, 1500, 1500, 0},
        {1500, 1500, 1500, 1500, 1500, 1500},
    };
    for (const fit_case& c : cases) {
        // Both outputs start at -1, which no row expects, so a call that left them unset fails
        // every row.
        int w = -1, h = -1;
        fit_into(c.w, c.h, c.box_w, c.box_h, w, h);
        // The rows have no names, so the source size printed here tells which row failed.
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
    }
}

// Sides an int cannot hold, and boxes that are not numbers, never reach an
// int unchecked.
TEST(FitInto, IntFormClampsWhatAnIntCannotHold)
{
    // A 1e300-wide side is beyond any int and comes out as int_max. The 1-high side, scaled by
    // exactly 1, stays 1.
    int w = -1, h = -1;
    fit_into(1e300, 1, 1e300, 1e300, w, h);
    EXPECT_EQ(w, int_max);
    EXPECT_EQ(h, 1);
    // With a box that is not a number, both sides come out as 0.
    fit_into(4, 3, not_a_number, not_a_number, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // An endless width puts no limit on the fit, so the box's height of 5 decides it: a square
    // source becomes 5x5.
    fit_into(1, 1, infinity, 5, w, h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 5);
}

// The expected sides are doubles because they are compared with the double sides of the fit_size
// this form returns. name becomes the test's name through case_name.
struct fit_rounding_case {
    const char* name;
    double w, h, box_w, box_h;
    double out_w, out_h;
};

class FitRounding : public testing::TestWithParam<fit_rounding_case> {};

// Each side is the double result truncated: never rounded, never corrected
// to a whole number the exact fraction would give.
TEST_P(FitRounding, TruncatesEachSide)
{
    const fit_rounding_case& c = GetParam();
    // The one-call form returns the unconverted fit, so the truncation shown here is in the double
    // result itself, before any int form clamps it.
    const fit_size size = fit_into(c.w, c.h, c.box_w, c.box_h);
    EXPECT_EQ(size.width, c.out_w);
    EXPECT_EQ(size.height, c.out_h);
}

// Worked rows: 1000x667 in 1500x1500 scales by 1.5, and 667 x 1.5 = 1000.5 becomes 1000. For 7x3
// in 1000x1000, 3 x 1000/7 = 428.57 becomes 428. A 750.5 box on 4000x3000 scales by 0.187625,
// giving 750.5 becomes 750 and 562.875 becomes 562.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitRounding,
    testing::Values(fit_rounding_case{"HalfAPixelIsCutOff", 1000, 667, 1500, 1500, 1500, 1000},
                    fit_rounding_case{"WideFractionIsCutOff", 7, 3, 1000, 1000, 1000, 428},
                    fit_rounding_case{"TallFractionIsCutOff", 3, 7, 1000, 1000, 428, 1000},
                    fit_rounding_case{"EqualRatiosFitTheHeight", 3000, 2000, 1500, 1000, 1500, 1000},
                    // 1/49 times 4900 is 99.99999999999999 in doubles.
                    fit_rounding_case{"ProductJustBelowAWholeNumber", 1, 49, 100, 4900, 99, 4900},
                    fit_rounding_case{"FractionalBoxIsTruncatedToo", 4000, 3000, 750.5, 1000, 750, 562},
                    fit_rounding_case{"WideSourceInATinyBoxHasNoHeight", 3, 2, 1, 1, 1, 0},
                    fit_rounding_case{"TallSourceInATinyBoxHasNoWidth", 2, 3, 1, 1, 0, 1}),
    xo_test::case_name());

// The value is a double that is clamped into the int range from lowest to highest, both ends
// included.
struct clamp_case {
    const char* name;
    double value;
    int lowest, highest;
    int expected;
};

class ClampedInt : public testing::TestWithParam<clamp_case> {};

TEST_P(ClampedInt, KeepsAnyNumberWithinTheRange)
{
    const clamp_case& c = GetParam();
    EXPECT_EQ(clamped_int(c.value, c.lowest, c.highest), c.expected);
}

// Truncation comes first and the range second: -2.9 truncates to -2, and that value lands below a
// range starting at 0, so it becomes 0. Infinities go to the nearer end, and NaN goes to the
// lowest.
INSTANTIATE_TEST_SUITE_P(Cases, ClampedInt,
                         testing::Values(clamp_case{"InsideIsTruncated", 2.9, 0, 10, 2},
                                         clamp_case{"NegativeIsTruncatedTowardZero", -2.9, -10, 10, -2},
                                         clamp_case{"BelowTheRange", -2.9, 0, 10, 0},
                                         clamp_case{"AboveTheRange", 1e300, 0, 65500, 65500},
                                         clamp_case{"BeyondAnInt", 3e9, 0, int_max, int_max},
                                         clamp_case{"PositiveInfinity", infinity, 0, 65500, 65500},
                                         clamp_case{"NegativeInfinity", -infinity, 0, 65500, 0},
                                         clamp_case{"NotANumberIsTheLowest", not_a_number, 3, 10, 3}),
                         xo_test::case_name());

// Numbers below the minimum are raised to it, while infinity passes through as it is. NaN is
// returned unchanged instead of becoming the minimum.
TEST(AtLeast, RaisesNumbersButLeavesNotANumberToBeRefused)
{
    EXPECT_EQ(at_least(0.05, 0.1), 0.1);
    EXPECT_EQ(at_least(12.5, 0.1), 12.5);
    EXPECT_EQ(at_least(-infinity, 1), 1);
    EXPECT_EQ(at_least(infinity, 1), infinity);
    EXPECT_TRUE(std::isnan(at_least(not_a_number, 1)));
}

// An empty problem means the size is accepted. Otherwise it holds the whole message.
struct size_problem_case {
    const char* name;
    double box_w, box_h;
    double width, height; // the fitted size
    std::uint64_t usable_memory;
    const char* problem;
};

class OutputSizeProblem : public testing::TestWithParam<size_problem_case> {};

TEST_P(OutputSizeProblem, NamesWhyNoOutputCanHaveTheSize)
{
    const size_problem_case& c = GetParam();
    // The box is passed as well as the fitted size, so an infinite box is reported even when the
    // fitted size is a finite 800x600.
    EXPECT_EQ(output_size_problem(c.box_w, c.box_h, fit_size{c.width, c.height}, c.usable_memory), c.problem);
}

// A side of 65500 passes and 65501 fails. A size of 1e300 is too long to print, so its message has
// no numbers. For memory, 30000 x 20000 x 7 bytes is 4.2e9, above the 2^30 bytes (about 1.07e9)
// allowed. A 0x0 size counts as 10x10, so it needs 100 x 7 = 700 bytes: exactly 700 usable bytes
// pass, and 699 fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSizeProblem,
    testing::Values(size_problem_case{"Fits", 1500, 1500, 1500, 1125, plenty_of_memory, ""},
                    size_problem_case{"LargestJpeg", 65500, 65500, 65500, 65500, plenty_of_memory, ""},
                    size_problem_case{"WiderThanAJpeg", 70000, 70000, 70000, 46666, plenty_of_memory,
                                      "its output size 70000 x 46666 is larger than a JPEG file can hold"},
                    size_problem_case{"TallerThanAJpeg", 100, 70000, 1, 65501, plenty_of_memory,
                                      "its output size 1 x 65501 is larger than a JPEG file can hold"},
                    size_problem_case{"TooLargeToSpell", 1e300, 1e300, 1e300, 1e300, plenty_of_memory,
                                      "its output size is larger than a JPEG file can hold"},
                    size_problem_case{"InfiniteBox", infinity, 800, 800, 600, plenty_of_memory,
                                      "its output size is not a finite number"},
                    size_problem_case{"BoxNotANumber", 800, not_a_number, 800, 600, plenty_of_memory,
                                      "its output size is not a finite number"},
                    size_problem_case{"SizeNotANumber", 800, 800, not_a_number, 600, plenty_of_memory,
                                      "its output size is not a finite number"},
                    size_problem_case{"BeyondTheMemory", 30000, 20000, 30000, 20000, std::uint64_t(1) << 30,
                                      "its output size 30000 x 20000 needs more memory than may be used"},
                    // Seven bytes a pixel, and a side below 10 counts as 10.
                    size_problem_case{"ExactlyTheMemory", 1, 1, 0, 0, 700, ""},
                    size_problem_case{"OneByteBeyondTheMemory", 1, 1, 0, 0, 699,
                                      "its output size 0 x 0 needs more memory than may be used"}),
    xo_test::case_name());

// out_w and out_h are checked only when problem is empty. The failing rows give 0 for them.
struct output_size_case {
    const char* name;
    output_settings settings;
    double w, h;
    int out_w, out_h;
    const char* problem;
};

// Only the box changes. Every other setting keeps the default of a value-initialized
// output_settings.
output_settings box(double width, double height)
{
    output_settings settings;
    settings.box_width = width;
    settings.box_height = height;
    return settings;
}

// The box width can be set, so a row can pair a percentage with an absurd box and show the box is
// not used.
output_settings percentage(double percent, double box_width = 1500)
{
    output_settings settings = box(box_width, 1500);
    settings.percentage_mode = true;
    settings.percent = percent;
    return settings;
}

class OutputSizeFor : public testing::TestWithParam<output_size_case> {};

TEST_P(OutputSizeFor, FitsTheBoxOrThePercentage)
{
    const output_size_case& c = GetParam();
    // With plenty_of_memory, the memory limit never decides which problem is reported.
    const output_size size = output_size_for(c.settings, c.w, c.h, plenty_of_memory);
    EXPECT_EQ(size.problem, c.problem);
    if (size.problem.empty()) {
        EXPECT_EQ(size.width, c.out_w);
        EXPECT_EQ(size.height, c.out_h);
    }
}

// Worked rows: 12.5% of 4000x3000 is 500x375. 10% of 1000x500 is 100x50 even in a box 5 wide.
// 1e308 percent of 300 is beyond a double's range, so it is not finite. A 1e300 box is finite but
// too large, so it gets the JPEG message instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputSizeFor,
    testing::Values(output_size_case{"DefaultBox", output_settings{}, 4000, 3000, 1500, 1125, ""},
                    output_size_case{"SmallerSourceIsEnlarged", output_settings{}, 640, 480, 1500, 1125, ""},
                    output_size_case{"TenThousandByOne", output_settings{}, 10000, 1, 1500, 0, ""},
                    output_size_case{"CustomBox", box(800, 800), 4000, 3000, 800, 600, ""},
                    output_size_case{"HalfPercent", percentage(50), 3000, 2000, 1500, 1000, ""},
                    output_size_case{"EighthPercent", percentage(12.5), 4000, 3000, 500, 375, ""},
                    output_size_case{"PercentIgnoresTheBox", percentage(10, 5), 1000, 500, 100, 50, ""},
                    output_size_case{"HugeBox", box(1e300, 1e300), 300, 200, 0, 0,
                                     "its output size is larger than a JPEG file can hold"},
                    output_size_case{"BoxNotANumber", box(not_a_number, not_a_number), 300, 200, 0, 0,
                                     "its output size is not a finite number"},
                    output_size_case{"PercentOverflowing", percentage(1e308), 300, 200, 0, 0,
                                     "its output size is not a finite number"},
                    output_size_case{"PercentInfinite", percentage(infinity), 300, 200, 0, 0,
                                     "its output size is not a finite number"}),
    xo_test::case_name());

struct keyword_case {
    const char* name;
    const char* suffix;
    int width, height, quality;
    const char* expanded;
};

class SuffixKeywords : public testing::TestWithParam<keyword_case> {};

TEST_P(SuffixKeywords, AreReplacedByTheOutputsNumbers)
{
    const keyword_case& c = GetParam();
    // The suffix is expanded with the output's own width, height and quality, which are ints after
    // fitting.
    EXPECT_EQ(expand_keywords(c.suffix, c.width, c.height, c.quality), c.expanded);
}

// <x> and <width> give the width, <y> and <height> give the height, <size> gives width "x" height,
// and <longedge> gives the larger side. Only exact lowercase keywords with no spaces inside are
// replaced, and every occurrence is replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuffixKeywords,
    testing::Values(keyword_case{"Size", "_<size>", 1500, 1125, 60, "_1500x1125"},
                    keyword_case{"Quality", "_q<quality>", 1500, 1125, 60, "_q60"},
                    keyword_case{"XAndY", "<x>_<y>", 1500, 1125, 60, "1500_1125"},
                    keyword_case{"WidthAndHeight", "<width>-<height>", 1500, 1125, 60, "1500-1125"},
                    keyword_case{"LongEdgeOfAWideImage", "<longedge>", 1500, 1125, 60, "1500"},
                    keyword_case{"LongEdgeOfATallImage", "<longedge>", 1000, 1500, 60, "1500"},
                    keyword_case{"EveryOccurrence", "<x><x>_<x>", 800, 600, 80, "800800_800"},
                    // <longedge><height><width><y><x> 800600800600800, <quality> 80, <size> 800x600
                    keyword_case{"AllInReverseOrder", "<longedge><height><width><y><x><quality><size>", 800, 600, 80,
                                 "80060080060080080800x600"},
                    keyword_case{"CustomExample", "<x>_<longedge>_<quality>q", 800, 600, 80, "800_800_80q"},
                    keyword_case{"HelpPageExample", " Holiday Res=<size> Q=<quality>%", 2000, 1500, 90,
                                 " Holiday Res=2000x1500 Q=90%"},
                    keyword_case{"NoHeightIsZero", "_<size>", 1500, 0, 60, "_1500x0"},
                    keyword_case{"OnlyExactKeywords", "<Size><size <x >< y>", 800, 600, 60, "<Size><size <x >< y>"},
                    // A replacement holds only digits and "x": it never makes a keyword.
                    keyword_case{"BracketsAroundAKeywordStay", "<<x>>", 800, 600, 60, "<800>"},
                    keyword_case{"NoKeyword", "", 800, 600, 60, ""}),
    xo_test::case_name());

// in_use is the suffix actually used for the given folder mode.
struct empty_suffix_case {
    const char* name;
    output_folder_mode mode;
    const char* suffix;
    const char* in_use;
};

class EmptySuffix : public testing::TestWithParam<empty_suffix_case> {};

// Beside the source an empty suffix would give the output the source's name;
// elsewhere photo.png may become photo.jpg.
TEST_P(EmptySuffix, BecomesTheSizeOnlyBesideTheSource)
{
    const empty_suffix_case& c = GetParam();
    EXPECT_EQ(suffix_for_folder(c.mode, c.suffix), c.in_use);
}

// Only a truly empty suffix beside the source becomes "_<size>". A suffix of one space is kept,
// and empty suffixes in other folders stay empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptySuffix,
    testing::Values(empty_suffix_case{"BesideTheSource", output_folder_mode::source_folder, "", "_<size>"},
                    empty_suffix_case{"InTheSubfolder", output_folder_mode::subfolder, "", ""},
                    empty_suffix_case{"InTheCustomFolder", output_folder_mode::custom_folder, "", ""},
                    empty_suffix_case{"TypedSuffixBesideTheSource", output_folder_mode::source_folder, "_small",
                                      "_small"},
                    empty_suffix_case{"BlankIsNotEmpty", output_folder_mode::source_folder, " ", " "}),
    xo_test::case_name());

// The strings are std::string so the NulByte row can carry a zero byte inside. A const char* would
// end at that byte.
struct separator_case {
    const char* name;
    std::string suffix;
    std::string used;
};

class SuffixSeparators : public testing::TestWithParam<separator_case> {};

TEST_P(SuffixSeparators, BecomeUnderscores)
{
    const separator_case& c = GetParam();
    EXPECT_EQ(without_separators(c.suffix), c.used);
}

// Slash, backslash and the zero byte each become an underscore, while dots are kept. So "/../x\\y"
// becomes the single name "_.._x_y", and a lone ".." stays as it is.
INSTANTIATE_TEST_SUITE_P(Cases, SuffixSeparators,
                         testing::Values(separator_case{"Slash", "/a", "_a"},
                                         separator_case{"Backslash", "a\\b", "a_b"},
                                         separator_case{"NulByte", std::string("a\0b", 3), "a_b"},
                                         separator_case{"ParentFolder", "/../x\\y", "_.._x_y"},
                                         separator_case{"DotsAloneStay", "..", ".."},
                                         separator_case{"KeywordsStay", "_<size>", "_<size>"}),
                         xo_test::case_name());

struct folder_case {
    const char* name;
    output_folder_mode mode;
    const char* custom_folder;
    const char* folder;
};

class OutputFolder : public testing::TestWithParam<folder_case> {};

TEST_P(OutputFolder, FollowsTheFolderMode)
{
    const folder_case& c = GetParam();
    output_settings settings;
    settings.folder_mode = c.mode;
    settings.custom_folder = c.custom_folder;
    // "/photos/2024" is the source's folder in every row. The subfolder mode appends Tavrik to it,
    // and the custom folder is used as typed.
    EXPECT_EQ(output_folder(settings, "/photos/2024"), c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFolder,
    testing::Values(folder_case{"BesideTheSource", output_folder_mode::source_folder, "/out", "/photos/2024"},
                    folder_case{"Subfolder", output_folder_mode::subfolder, "/out", "/photos/2024/Tavrik"},
                    folder_case{"CustomFolder", output_folder_mode::custom_folder, "/out", "/out"},
                    // Refused when the output is written ("no output folder is set").
                    folder_case{"EmptyCustomFolder", output_folder_mode::custom_folder, "", ""}),
    xo_test::case_name());

// The base name keeps its own dot part: "photo.tar" stays whole before the suffix. An empty suffix
// leaves just the base name and ".jpg".
TEST(OutputPath, IsFolderBaseNameSuffixAndJpg)
{
    EXPECT_EQ(output_path("/photos", "photo.tar", "_1500x1000"), "/photos/photo.tar_1500x1000.jpg");
    EXPECT_EQ(output_path("/photos/Tavrik", "photo", ""), "/photos/Tavrik/photo.jpg");
    // File names are the file system's bytes, UTF-8 or not.
    EXPECT_EQ(output_path("/f\xe9te", "caf\xe9", "_1"), "/f\xe9te/caf\xe9_1.jpg");
}
