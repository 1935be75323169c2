/*
 * Tests xo::freeimage_file_extensions in two parts. It pins the normal and raw pattern lists, with
 * their exact contents and order, that "*.hdr" is the only pattern in both, and that each call and
 * thread gets the same list object. It also tests xo::FreeImage_get_file_type, which maps a path's
 * suffix to a FreeImage format number and prints a line to std::cout. guess_type swaps std::cout's
 * buffer to capture that line, so guesses must not run on several threads at once. The
 * parameterised table checks each suffix's number and printed line; edge cases cover upper case, a
 * path without a dot, several dots, a trailing dot and a non-ASCII suffix.
 */
#include "support/case_name.h"

#include "xo/freeimage_file_extensions.h"

#include <FreeImage.h>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using xo::freeimage_file_extensions::filter_normal;
using xo::freeimage_file_extensions::filter_raw;

TEST(FileExtensions, NormalPatternsInTheirOrder)
{
    // 48 patterns in a fixed order. The size check on its own line reports a wrong count more
    // plainly than the comparison of the whole list.
    const QStringList expected = {
        "*.png", "*.jpg", "*.jpeg", "*.jif",  "*.jfif", "*.jfi",  "*.jpe",  "*.gif",  "*.bmp", "*.tif",
        "*.tiff", "*.psd", "*.tga", "*.targa", "*.jp2", "*.j2k",  "*.j2c",  "*.ico",  "*.hdr", "*.cut",
        "*.dds", "*.exr", "*.g3",  "*.iff",  "*.lbm",  "*.jng",  "*.jxr",  "*.wdp",  "*.hdp", "*.koa",
        "*.mng", "*.pbm", "*.pcd", "*.pcx",  "*.pfm",  "*.pgm",  "*.pct",  "*.pict", "*.pic", "*.ppm",
        "*.ras", "*.sgi", "*.wap", "*.wbmp", "*.wbm",  "*.webp", "*.xbm",  "*.xpm"};
    EXPECT_EQ(filter_normal().size(), 48);
    EXPECT_EQ(filter_normal(), expected);
}

TEST(FileExtensions, RawPatternsInTheirOrder)
{
    // 42 raw patterns, in order.
    const QStringList expected = {
        "*.3fr", "*.arw", "*.bay", "*.bmq", "*.cap", "*.cine", "*.cr2", "*.crw", "*.cs1", "*.dc2",
        "*.dcr", "*.dng", "*.drf", "*.dsc", "*.erf", "*.fff",  "*.hdr", "*.ia",  "*.iiq", "*.k25",
        "*.kc2", "*.kdc", "*.mdc", "*.mef", "*.mos", "*.mrw",  "*.nef", "*.nrw", "*.orf", "*.pef",
        "*.ptx", "*.pxn", "*.qtk", "*.raf", "*.raw", "*.rdc",  "*.rw2", "*.rwz", "*.sr2", "*.srf",
        "*.sti", "*.x3f"};
    EXPECT_EQ(filter_raw().size(), 42);
    EXPECT_EQ(filter_raw(), expected);
}

TEST(FileExtensions, OnlyHdrIsInBothLists)
{
    QStringList shared;
    // Collects each raw pattern that is also a normal one, in raw order.
    for (const QString& pattern : filter_raw())
        if (filter_normal().contains(pattern))
            shared << pattern;
    EXPECT_EQ(shared, QStringList{"*.hdr"});
}

TEST(FileExtensions, EveryCallAndEveryThreadSeesTheSameList)
{
    // The addresses are taken on the main thread first. Every thread's address must equal them,
    // which holds only if each function returns a reference to one object built once.
    const QStringList* normal = &filter_normal();
    const QStringList* raw = &filter_raw();
    std::vector<std::thread> threads;
    std::vector<const QStringList*> seen(16);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = i % 2 ? &filter_raw() : &filter_normal(); });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], i % 2 ? raw : normal);
}

// The batch's test: "*." and the lower-cased suffix, compared case-sensitively.
bool batch_accepts(const QString& file_name)
{
    // lastIndexOf finds the last dot, so "backup.jpg.gz" tests "gz". With no dot the suffix is
    // empty and "*." is looked for, which the normal list does not hold.
    const int dot = file_name.lastIndexOf('.');
    const QString suffix = dot < 0 ? QString() : file_name.mid(dot + 1).toLower();
    // contains compares case-sensitively, so only the lower-casing above lets "holiday.JPG" match
    // "*.jpg".
    return filter_normal().contains("*." + suffix);
}

TEST(FileExtensions, BatchTestWorksOnTheLowerCasedSuffix)
{
    EXPECT_TRUE(batch_accepts("holiday.JPG"));
    EXPECT_TRUE(batch_accepts("scan.Tiff"));
    EXPECT_FALSE(batch_accepts("backup.jpg.gz"));
    EXPECT_FALSE(batch_accepts("camera.nef"));
    // "hdr" counts as a normal suffix even though it is also in the raw list.
    EXPECT_TRUE(batch_accepts("sky.hdr"));
}

// ---- the file-type guess ----------------------------------------------------

struct guess {
    int format;
    std::string console;
};

guess guess_type(const QString& path)
{
    // Output the function writes through C stdio or std::cerr is not captured.
    std::ostringstream captured;
    // std::cout is pointed at captured for the one call and then given its original buffer back.
    std::streambuf* const original = std::cout.rdbuf(captured.rdbuf());
    const int format = xo::FreeImage_get_file_type(path);
    std::cout.rdbuf(original);
    return {format, captured.str()};
}

struct suffix_case {
    const char* suffix;
    int format;
};

std::ostream& operator<<(std::ostream& out, const suffix_case& c)
{
    return out << c.suffix;
}

class FileTypeGuess : public testing::TestWithParam<suffix_case> {};

TEST_P(FileTypeGuess, SuffixGivesFreeImageFormat)
{
    const suffix_case c = GetParam();
    const guess g = guess_type(QString("/photos/picture.") + c.suffix);
    EXPECT_EQ(g.format, c.format);
    // The printed line always ends in " (int)ret: -1 ", whatever format is then returned; for
    // "jpg" the format is 2 but the line still shows -1.
    EXPECT_EQ(g.console, std::string("ending: ") + c.suffix + " (int)ret: -1 \n");
}

std::string suffix_case_name(const testing::TestParamInfo<suffix_case>& info)
{
    // A suffix starting with a digit gets an "s" in front, so "3fr" becomes "s3fr" before
    // camel-casing and no case name starts with a digit.
    return xo_test::camel_case_name(std::string(info.param.suffix[0] >= '0' && info.param.suffix[0] <= '9' ? "s" : "")
                                    + info.param.suffix);
}

// The table with FreeImage's published numbers, row by row.
INSTANTIATE_TEST_SUITE_P(
    Table, FileTypeGuess,
    testing::Values(suffix_case{"bmp", 0}, suffix_case{"ico", 1}, suffix_case{"jpg", 2}, suffix_case{"jpeg", 2},
                    suffix_case{"jpe", 2}, suffix_case{"jfif", 2}, suffix_case{"jng", 3}, suffix_case{"koala", 4},
                    suffix_case{"koa", 4}, suffix_case{"lbm", 5}, suffix_case{"iff", 5}, suffix_case{"mng", 6},
                    suffix_case{"pbm", 7}, suffix_case{"pnm", 7}, suffix_case{"pbmraw", 8}, suffix_case{"pcd", 9},
                    suffix_case{"pcx", 10}, suffix_case{"pgm", 11}, suffix_case{"pgmraw", 12},
                    suffix_case{"png", 13}, suffix_case{"ppm", 14}, suffix_case{"ppmraw", 15},
                    suffix_case{"ras", 16}, suffix_case{"tga", 17}, suffix_case{"icb", 17}, suffix_case{"vda", 17},
                    suffix_case{"vst", 17}, suffix_case{"tiff", 18}, suffix_case{"tif", 18},
                    suffix_case{"wbmp", 19}, suffix_case{"psd", 20}, suffix_case{"cut", 21}, suffix_case{"xbm", 22},
                    suffix_case{"bm", 22}, suffix_case{"xpm", 23}, suffix_case{"pm", 23}, suffix_case{"dds", 24},
                    suffix_case{"gif", 25}, suffix_case{"hdr", 26}, suffix_case{"faxg3", 27},
                    suffix_case{"g3", 27}, suffix_case{"sgi", 28}, suffix_case{"bw", 28}, suffix_case{"rgb", 28},
                    suffix_case{"rgba", 28}, suffix_case{"exr", 29}, suffix_case{"j2k", 30},
                    suffix_case{"j2c", 30}, suffix_case{"jp2", 31}, suffix_case{"jpf", 31},
                    suffix_case{"jpm", 31}, suffix_case{"jpg2", 31}, suffix_case{"jpx", 31},
                    suffix_case{"jpc", 31}, suffix_case{"mj2", 31}, suffix_case{"pfm", 32},
                    suffix_case{"pict", 33}, suffix_case{"pic", 33}, suffix_case{"pct", 33},
                    suffix_case{"raw", 34}, suffix_case{"webp", 35}, suffix_case{"jxr", 36},
                    suffix_case{"hdp", 36}, suffix_case{"wdp", 36}),
    suffix_case_name);

// Suffixes of the normal list the table does not know, and RAW suffixes.
INSTANTIATE_TEST_SUITE_P(
    Unknown, FileTypeGuess,
    testing::Values(suffix_case{"jif", -1}, suffix_case{"jfi", -1}, suffix_case{"targa", -1},
                    suffix_case{"wap", -1}, suffix_case{"wbm", -1}, suffix_case{"nef", -1}, suffix_case{"cr2", -1},
                    suffix_case{"dng", -1}, suffix_case{"3fr", -1}),
    suffix_case_name);

TEST(FileTypeGuessTable, NumbersAreFreeImages)
{
    // The literal numbers above are FreeImage's own enumeration.
    EXPECT_EQ(FIF_BMP, 0);
    EXPECT_EQ(FIF_TIFF, 18);
    EXPECT_EQ(FIF_RAW, 34);
    EXPECT_EQ(FIF_JXR, 36);
}

TEST(FileTypeGuessEdges, UpperCaseNamesAreLowerCasedFirst)
{
    // The printed suffix is "tif", so the name is lower-cased before it is printed and looked up;
    // the result is 18 (FIF_TIFF).
    const guess g = guess_type("/Scans/PAGE.TIF");
    EXPECT_EQ(g.format, 18);
    EXPECT_EQ(g.console, "ending: tif (int)ret: -1 \n");
}

TEST(FileTypeGuessEdges, PathWithoutDotIsComparedWhole)
{
    // With no dot the whole path counts as the suffix: "/images/png" matches nothing, yet a bare
    // "png" is the suffix png and gives 13.
    const guess g = guess_type("/images/png");
    EXPECT_EQ(g.format, -1);
    EXPECT_EQ(g.console, "ending: /images/png (int)ret: -1 \n");
    EXPECT_EQ(guess_type("png").format, 13);
}

TEST(FileTypeGuessEdges, OnlyTheTextAfterTheLastDotCounts)
{
    // Only the text after the last dot counts: "gz" is unknown, while "jpg" gives 2.
    EXPECT_EQ(guess_type("/photos/archive.jpg.gz").format, -1);
    EXPECT_EQ(guess_type("/photos/archive.gz.jpg").format, 2);
    // A trailing dot gives an empty suffix, so nothing is printed between "ending:" and the two
    // spaces.
    const guess trailing_dot = guess_type("/photos/name.");
    EXPECT_EQ(trailing_dot.format, -1);
    EXPECT_EQ(trailing_dot.console, "ending:  (int)ret: -1 \n");
}

TEST(FileTypeGuessEdges, NonAsciiSuffixIsPrintedAsUtf8)
{
    // The expected console bytes are the lower-cased form of the suffix, encoded as UTF-8, so the
    // lowering is not limited to ASCII and the output is UTF-8.
    const guess g = guess_type(QString::fromUtf8("/photos/bild.\xc3\x9c"));
    EXPECT_EQ(g.format, -1);
    EXPECT_EQ(g.console, "ending: \xc3\xbc (int)ret: -1 \n");
}

} // namespace
