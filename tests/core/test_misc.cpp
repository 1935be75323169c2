/*
 * Exercises the helpers from xo/misc.h through GoogleTest: reading and formatting dates, UTF-8 and
 * UTF-16 encoding and decoding, the working folder, folder listing, formatting into a std::string,
 * a 32-bit MurmurHash3 and sleeping. Most groups are parameterised suites whose case rows carry a
 * name that xo_test::case_name turns into the test name. The Unicode encoder suites instead print
 * "U" and the code point through their own operator<<. Date tests set TZ and call tzset before any
 * conversion so results do not depend on the machine's zone. Folder tests build their trees under
 * folders from xo_test::make_temp_subdir.
 */
#include "xo/misc.h"

#include "support/test_env.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// --- dates --------------------------------------------------------------------

class Dates : public testing::Test {
protected:
    void SetUp() override
    {
        // A fixed zone of UTC makes parsed dates line up with utc() results; tzset makes the C
        // library reread TZ after the change.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Builds an expected time_t with timegm, which reads the fields as UTC whatever TZ says. The
// default hour of 1 is the hour the Shapes cases expect timestamp_conversion to give under UTC.
std::time_t utc(int year, int month, int day, int hour = 1)
{
    std::tm fields{};
    // tm_year counts from 1900 and tm_mon from 0, so utc(2020, 3, 15) stores 120 and 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    return timegm(&fields);
}

// One row: the test name, the text handed to timestamp_conversion, and the expected time, which is
// -1 for text that is not recognised.
struct date_case {
    const char* name;
    std::string text;
    std::time_t expected;
};

class DateText : public Dates, public testing::WithParamInterface<date_case> {};

TEST_P(DateText, Parses)
{
    // The input text is streamed into the failure message so a failing row shows what went in.
    EXPECT_EQ(xo::timestamp_conversion(GetParam().text), GetParam().expected) << GetParam().text;
}

// Dashes read year first, dots read day first and slashes read month first. A two-digit year of 69
// or below lands in the 2000s and 70 or above in the 1900s, while four digits are kept as written
// (0069 stays year 69). 31.02.20 carries into March: 2020 has 29 February days, so 31 - 29 gives 2
// March. A field without digits counts as zero, and month 0 of 2020 is December 2019.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DateText,
    testing::Values(date_case{"IsoFourDigitYear", "2020-03-15", utc(2020, 3, 15)},
                    date_case{"DottedFourDigitYear", "15.03.2020", utc(2020, 3, 15)},
                    date_case{"SlashedFourDigitYear", "03/15/2020", utc(2020, 3, 15)},
                    date_case{"IsoTwoDigitYear", "20-03-15", utc(2020, 3, 15)},
                    date_case{"DottedTwoDigitYear", "15.03.20", utc(2020, 3, 15)},
                    date_case{"SlashedTwoDigitYear", "03/15/20", utc(2020, 3, 15)},
                    date_case{"Year69Is2069", "15.03.69", utc(2069, 3, 15)},
                    date_case{"Year70Is1970", "15.03.70", utc(1970, 3, 15)},
                    date_case{"IsoYear69Is2069", "69-01-02", utc(2069, 1, 2)},
                    date_case{"SlashedMonthFirst", "01/02/70", utc(1970, 1, 2)},
                    date_case{"FourDigitYear69StaysYear69", "15.03.0069", utc(69, 3, 15)},
                    date_case{"DayCarriedIntoNextMonth", "31.02.20", utc(2020, 3, 2)},
                    date_case{"StrayCharacterBecomesBlank", "x5.03.20", utc(2020, 3, 5)},
                    date_case{"FieldWithoutDigitsIsZero", "15.ab.2020", utc(2019, 12, 15)}),
    xo_test::case_name());

// Every text here gives -1. This covers empty text, a word, dashes in day-first order, slashes
// after a four-digit year, mixed separators, a trailing blank and a time of day.
INSTANTIATE_TEST_SUITE_P(
    Unrecognised, DateText,
    testing::Values(date_case{"Empty", "", -1}, date_case{"Word", "yesterday", -1},
                    date_case{"SeparatorsOfTheOtherLength", "15-03-2020", -1},
                    date_case{"SlashAfterFourDigitYear", "2020/03/15", -1},
                    date_case{"MixedSeparators", "15.03/20", -1},
                    date_case{"TrailingBlank", "2020-03-15 ", -1}, date_case{"Time", "12:30:45", -1}),
    xo_test::case_name());

// Under a zone with summer time the date is taken with summer time marked
// as not in effect: 01:00 standard time, which is 00:00 UTC in Central
// Europe in July as in January (letting mktime decide would give 23:00 UTC
// of the day before in July).
TEST(DatesUnderSummerTime, AreReadAsStandardTime)
{
    // POSIX TZ form: one hour ahead of UTC as standard time, with summer time from the last Sunday
    // of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(xo::timestamp_conversion("2020-07-15"), utc(2020, 7, 15, 0)) << "summer";
    EXPECT_EQ(xo::timestamp_conversion("15.01.2020"), utc(2020, 1, 15, 0)) << "winter";
    // 29 March 2020 is the Sunday the switch happens, and it still gives 00:00 UTC.
    EXPECT_EQ(xo::timestamp_conversion("29.03.20"), utc(2020, 3, 29, 0)) << "the day summer time begins";
}

TEST_F(Dates, FieldOfOnlyDashesThrows)
{
    // A field made only of dashes throws std::invalid_argument, while a field of letters
    // (FieldWithoutDigitsIsZero) counts as zero.
    EXPECT_THROW(xo::timestamp_conversion("--.03.20"), std::invalid_argument);
}

TEST_F(Dates, FormatsInLocalTime)
{
    // The fixture's TZ is UTC, so local 13:00 equals the 13:00 UTC instant built by utc.
    EXPECT_EQ(xo::timestamp_conversion(utc(2020, 3, 15, 13), "%Y-%m-%d %H:%M:%S"), "2020-03-15 13:00:00");
}

// A time of 0 formats the current time. The printed seconds must lie between two time() readings
// taken around the call.
TEST_F(Dates, ZeroMeansNow)
{
    const long long before = static_cast<long long>(std::time(nullptr));
    const long long shown = std::stoll(xo::timestamp_conversion(0, "%s"));
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, static_cast<long long>(std::time(nullptr)));
}

TEST_F(Dates, TextLongerThanTheFirstBufferComesBackWhole)
{
    // Forty copies of "%Y-" give 200 characters of output (40 times 5), so a short result would
    // fail the comparison.
    std::string format;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        format += "%Y-";
        expected += "2020-";
    }
    EXPECT_EQ(xo::timestamp_conversion(utc(2020, 3, 15), format), expected);
}

TEST_F(Dates, EmptyFormatGivesEmptyText)
{
    // strftime reports zero both for an empty result and for a buffer that is too small; an empty
    // format must still give empty text.
    EXPECT_EQ(xo::timestamp_conversion(utc(2020, 3, 15), ""), "");
}

// --- UTF-16 and UTF-8 -----------------------------------------------------------

struct utf16_case {
    // The code point to encode and the two expected UTF-16 units. The second unit is 0 when one
    // unit suffices, and both are 0 for surrogates and values above 0x10FFFF.
    unsigned int code_point;
    xo::utf16_units units;
};

// Printed as its test's name: "U" and the code point.
std::ostream& operator<<(std::ostream& out, const utf16_case& c)
{
    // PrintToStringParamName builds the test name from this, in decimal: 0x41 becomes U65.
    return out << "U" << c.code_point;
}

class Utf16Encoding : public testing::TestWithParam<utf16_case> {};

TEST_P(Utf16Encoding, GivesUnits)
{
    EXPECT_EQ(xo::unicode_character_to_utf16(GetParam().code_point), GetParam().units);
}

// Above 0xFFFF the value less 0x10000 is split into 10-bit halves. For 0x1F600 that leaves 0xF600:
// 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
INSTANTIATE_TEST_SUITE_P(CodePoints, Utf16Encoding,
                         testing::Values(utf16_case{0x41, {0x41, 0}}, utf16_case{0xD7FF, {0xD7FF, 0}},
                                         utf16_case{0xD800, {0, 0}}, utf16_case{0xDFFF, {0, 0}},
                                         utf16_case{0xE000, {0xE000, 0}}, utf16_case{0xFFFF, {0xFFFF, 0}},
                                         utf16_case{0x10000, {0xD800, 0xDC00}}, utf16_case{0x1F600, {0xD83D, 0xDE00}},
                                         utf16_case{0x10FFFF, {0xDBFF, 0xDFFF}}, utf16_case{0x110000, {0, 0}}),
                         testing::PrintToStringParamName());

// Up to four encoded bytes, padded with zeros. All zeros is expected both for U+0000 and for
// 0x110000.
struct utf8_case {
    unsigned int code_point;
    xo::utf8_bytes bytes;
};

std::ostream& operator<<(std::ostream& out, const utf8_case& c)
{
    return out << "U" << c.code_point;
}

class Utf8Encoding : public testing::TestWithParam<utf8_case> {};

TEST_P(Utf8Encoding, GivesBytes)
{
    EXPECT_EQ(xo::unicode_character_to_utf8(GetParam().code_point), GetParam().bytes);
}

// Surrogate 0xD800 still gets three bytes here, although UTF-16 refuses it. The bytes for 0x20AC:
// 1110 + 0010, then 10 + 000010, then 10 + 101100 give E2 82 AC.
INSTANTIATE_TEST_SUITE_P(
    CodePoints, Utf8Encoding,
    testing::Values(utf8_case{0x00, {0, 0, 0, 0}}, utf8_case{0x7F, {0x7F, 0, 0, 0}},
                    utf8_case{0x80, {0xC2, 0x80, 0, 0}}, utf8_case{0x7FF, {0xDF, 0xBF, 0, 0}},
                    utf8_case{0x800, {0xE0, 0xA0, 0x80, 0}}, utf8_case{0x20AC, {0xE2, 0x82, 0xAC, 0}},
                    utf8_case{0xD800, {0xED, 0xA0, 0x80, 0}}, utf8_case{0xFFFF, {0xEF, 0xBF, 0xBF, 0}},
                    utf8_case{0x10000, {0xF0, 0x90, 0x80, 0x80}}, utf8_case{0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
                    utf8_case{0x110000, {0, 0, 0, 0}}),
    testing::PrintToStringParamName());

// The length is the position of the first zero after byte 0. Zero padding stops the search, and a
// four-byte result reaches end() and gives 4.
std::size_t used_bytes(const xo::utf8_bytes& bytes)
{
    // U+0000 is one byte although it reads as zero.
    const std::size_t used = static_cast<std::size_t>(std::find(bytes.begin() + 1, bytes.end(), 0) - bytes.begin());
    return used;
}

TEST(Utf8, EveryCodePointRoundTrips)
{
    // All 0x110000 code points are walked, surrogates included, since the UTF-8 encoder gives them
    // bytes. Each must decode back, and the cursor must move by exactly the encoded length.
    for (unsigned int cp = 0; cp <= 0x10FFFF; ++cp) {
        const xo::utf8_bytes bytes = xo::unicode_character_to_utf8(cp);
        char text[4];
        // The decoder moves the cursor it is given past what it read, so it needs a char buffer
        // whose end can be compared.
        std::memcpy(text, bytes.data(), 4);
        char* cursor = text;
        const std::size_t length = used_bytes(bytes);
        ASSERT_EQ(xo::utf8_to_unicode_character(cursor, length), cp) << cp;
        ASSERT_EQ(cursor, text + length) << cp;
    }
}

TEST(Utf16, EveryCodePointOutsideSurrogatesRoundTrips)
{
    for (unsigned int cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates encode to {0, 0} and cannot come back, so they are skipped.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const xo::utf16_units units = xo::unicode_character_to_utf16(cp);
        // For code points up to 0xFFFF the second unit is 0, but a length of 1 keeps the decoder
        // from treating it as input.
        wchar_t text[2] = {static_cast<wchar_t>(units[0]), static_cast<wchar_t>(units[1])};
        const std::size_t length = cp >= 0x10000 ? 2 : 1;
        wchar_t* cursor = text;
        ASSERT_EQ(xo::utf16_to_unicode_character(cursor, length), cp) << cp;
        ASSERT_EQ(cursor, text + length) << cp;
    }
}

// remaining is the length passed to the decoder, and advance is how far the cursor must move. A
// value of 0 with an advance of 0 means the bytes were refused without moving.
struct utf8_decode_case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::size_t remaining;
    std::uint32_t value;
    std::size_t advance;
};

class Utf8Decoding : public testing::TestWithParam<utf8_decode_case> {};

TEST_P(Utf8Decoding, DecodesAndAdvances)
{
    const utf8_decode_case& c = GetParam();
    // Exactly the bytes the case has, so a read beyond them shows under ASan.
    std::unique_ptr<char[]> text(new char[std::max<std::size_t>(c.bytes.size(), 1)]);
    std::copy(c.bytes.begin(), c.bytes.end(), text.get());
    char* cursor = text.get();
    EXPECT_EQ(xo::utf8_to_unicode_character(cursor, c.remaining), c.value);
    // The cursor's distance from the start must equal the expected advance.
    EXPECT_EQ(cursor - text.get(), static_cast<std::ptrdiff_t>(c.advance));
}

// CutAfterLeadByte: E2 asks for three bytes but one remains, so the result is 0 and the cursor
// stays. F8 and FF are refused. C0 80 gives 0 but still moves two bytes. In the masked rows the
// lead C3 contributes 0xC0, and 0xE9 & 0x7F gives 0x69.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decoding,
    testing::Values(
        utf8_decode_case{"Ascii", {0x41}, 1, 0x41, 1},
        utf8_decode_case{"TwoBytes", {0xC3, 0xA9}, 2, 0xE9, 2},
        utf8_decode_case{"ThreeBytes", {0xE2, 0x82, 0xAC}, 3, 0x20AC, 3},
        utf8_decode_case{"FourBytes", {0xF0, 0x9F, 0x98, 0x80}, 4, 0x1F600, 4},
        utf8_decode_case{"OnlyTheFirstCharacter", {0x41, 0x42}, 2, 0x41, 1},
        utf8_decode_case{"NothingLeft", {}, 0, 0, 0},
        utf8_decode_case{"CutAfterLeadByte", {0xE2}, 1, 0, 0},
        utf8_decode_case{"FourByteSequenceCutShort", {0xF0, 0x9F, 0x98}, 3, 0, 0},
        utf8_decode_case{"ContinuationByteFirst", {0x80, 0x80}, 2, 0, 0},
        utf8_decode_case{"LeadByteF8", {0xF8, 0x80, 0x80, 0x80, 0x80}, 5, 0, 0},
        utf8_decode_case{"ByteFF", {0xFF, 0x80, 0x80, 0x80}, 4, 0, 0},
        // Not a validator: following bytes are masked with 0x7F, not tested.
        utf8_decode_case{"FollowingByteNotTested", {0xC3, 0x41}, 2, 0xC0 + 0x41, 2},
        utf8_decode_case{"FollowingByteMaskedWith7F", {0xC3, 0xE9}, 2, 0xC0 + 0x69, 2},
        utf8_decode_case{"OverlongTwoBytes", {0xC0, 0x80}, 2, 0, 2}),
    xo_test::case_name());

// Same layout as utf8_decode_case, with the input held as wchar_t units.
struct utf16_decode_case {
    const char* name;
    std::vector<wchar_t> units;
    std::size_t remaining;
    std::uint32_t value;
    std::size_t advance;
};

class Utf16Decoding : public testing::TestWithParam<utf16_decode_case> {};

TEST_P(Utf16Decoding, DecodesAndAdvances)
{
    const utf16_decode_case& c = GetParam();
    std::unique_ptr<wchar_t[]> text(new wchar_t[std::max<std::size_t>(c.units.size(), 1)]);
    std::copy(c.units.begin(), c.units.end(), text.get());
    wchar_t* cursor = text.get();
    EXPECT_EQ(xo::utf16_to_unicode_character(cursor, c.remaining), c.value);
    EXPECT_EQ(cursor - text.get(), static_cast<std::ptrdiff_t>(c.advance));
}

// Only a high surrogate starts a pair; a cut-short pair gives 0 without moving. A lone low
// surrogate, and a value above 0xFFFF held in one wchar_t, come back unchanged after one unit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Decoding,
    testing::Values(utf16_decode_case{"Letter", {0x41}, 1, 0x41, 1},
                    utf16_decode_case{"SurrogatePair", {0xD83D, 0xDE00}, 2, 0x1F600, 2},
                    utf16_decode_case{"HighestPair", {0xDBFF, 0xDFFF}, 2, 0x10FFFF, 2},
                    utf16_decode_case{"HighSurrogateCutShort", {0xD83D}, 1, 0, 0},
                    utf16_decode_case{"NothingLeft", {}, 0, 0, 0},
                    utf16_decode_case{"LoneLowSurrogatePassesThrough", {0xDC00}, 1, 0xDC00, 1},
                    utf16_decode_case{"ValueAboveFFFFPassesThrough", {0x1F600}, 1, 0x1F600, 1}),
    xo_test::case_name());

// A high surrogate followed by a letter fails the library's assertion. It is thrown as a
// std::string naming the condition, the source file and the function, and the cursor must stay at
// the start.
TEST(Utf16, HighSurrogateBeforeALetterThrowsTheAssertion)
{
    wchar_t text[2] = {0xD800, 0x41};
    wchar_t* cursor = text;
    try {
        xo::utf16_to_unicode_character(cursor, 2);
        // Reached only when nothing was thrown.
        FAIL() << "no assertion";
    } catch (const std::string& message) {
        EXPECT_NE(message.find("assert \"0xDC00<=ptr[1]&&ptr[1]<=0xDFFF\" failed at "), std::string::npos)
            << message;
        EXPECT_NE(message.find("xo/misc.cpp:"), std::string::npos) << message;
        EXPECT_NE(message.find("utf16_to_unicode_character"), std::string::npos) << message;
    }
    EXPECT_EQ(cursor, text);
}

// --- working folder and folder listing ------------------------------------------

// Changes the working folder for one test and goes back afterwards.
class WorkingFolder : public testing::Test {
protected:
    // Returns to the saved folder so later tests do not run in a temporary or removed folder.
    void TearDown() override { EXPECT_EQ(chdir(start.c_str()), 0); }
    // Taken when the fixture is built, before the test body changes folder.
    const std::string start = xo::current_working_dir();
};

TEST_F(WorkingFolder, IsTheProcessFolder)
{
    const std::string dir = xo_test::make_temp_subdir("cwd");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // realpath resolves symbolic links in the temporary path, so the comparison is with the form
    // the working folder is reported in. The malloc'd result is released with free.
    char* real = realpath(dir.c_str(), nullptr);
    EXPECT_EQ(xo::current_working_dir(), real);
    std::free(real);
}

TEST_F(WorkingFolder, DeeperThanTheFirstBufferIsReadWhole)
{
    std::string dir = xo_test::make_temp_subdir("deep");
    // Folders of 100 characters are added until the path passes 1500 characters. Each level is
    // created before the next can be nested in it.
    while (dir.size() < 1500) {
        dir += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string shown = xo::current_working_dir();
    EXPECT_GT(shown.size(), 1500u);
    // The last 100 characters must be the deepest folder's name, so the end of the path is not
    // cut.
    EXPECT_EQ(shown.substr(shown.size() - 100), std::string(100, 'd'));
}

TEST_F(WorkingFolder, RemovedFolderGivesEmptyTextNotThePreviousOne)
{
    const std::string dir = xo_test::make_temp_subdir("removed");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_FALSE(xo::current_working_dir().empty());
    // Removing the current folder leaves the process in a folder with no path, and the call must
    // give empty text.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    EXPECT_EQ(xo::current_working_dir(), "");
}

// A folder with a file, a sub-folder, a link to the sub-folder, a dangling
// link and a name holding a backslash.
class FolderListing : public testing::Test {
protected:
    // link_to_sub has the relative target "sub", so it resolves inside root. dangling points at
    // "missing", which is never created.
    void SetUp() override
    {
        root = xo_test::make_temp_subdir("listing");
        xo_test::write_file(root + "/a.txt", "a");
        xo_test::write_file(root + "/back\\slash.txt", "b");
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
        xo_test::write_file(root + "/sub/inner.txt", "c");
        ASSERT_EQ(symlink("sub", (root + "/link_to_sub").c_str()), 0);
        ASSERT_EQ(symlink("missing", (root + "/dangling").c_str()), 0);
    }

    // read_dir returns entries in the system's listing order, so tests sort by name before
    // comparing.
    static std::vector<xo::dir_entry> sorted(std::vector<xo::dir_entry> entries)
    {
        std::sort(entries.begin(), entries.end(),
                  [](const xo::dir_entry& a, const xo::dir_entry& b) { return a.name < b.name; });
        return entries;
    }

    std::string root;
};

// Only the compared dir_entry fields, with == and << defined so EXPECT_EQ can compare and print
// whole vectors.
struct entry_view {
    std::string name;
    std::string path;
    bool is_dir;
    bool operator==(const entry_view& other) const
    {
        return name == other.name && path == other.path && is_dir == other.is_dir;
    }
};

std::ostream& operator<<(std::ostream& out, const entry_view& e)
{
    return out << "{" << e.name << ", " << e.path << ", " << e.is_dir << "}";
}

std::vector<entry_view> view(const std::vector<xo::dir_entry>& entries)
{
    std::vector<entry_view> views;
    for (const xo::dir_entry& e : entries)
        views.push_back({e.name, e.path, e.is_dir});
    return views;
}

// A link to a folder counts as a folder and a dangling link does not. sub/inner.txt is absent
// because the listing does not descend. A backslash in a file name stays in both name and path.
TEST_F(FolderListing, ListsEntriesWithoutDescending)
{
    const std::vector<entry_view> expected = {
        {"a.txt", root + "/a.txt", false},
        {"back\\slash.txt", root + "/back\\slash.txt", false},
        {"dangling", root + "/dangling", false},
        {"link_to_sub", root + "/link_to_sub", true},
        {"sub", root + "/sub", true},
    };
    EXPECT_EQ(view(sorted(xo::read_dir(root))), expected);
}

TEST_F(FolderListing, TrailingSlashGivesTheSameList)
{
    // A trailing slash must not change the paths, for example by doubling the slash.
    EXPECT_EQ(view(sorted(xo::read_dir(root + "/"))), view(sorted(xo::read_dir(root))));
}

TEST_F(FolderListing, UnreadableStatusAfterAFolderIsNoFolder)
{
    // Whatever order the system lists them in, a dangling link never inherits
    // the folder flag of the entry before it.
    ASSERT_EQ(mkdir((root + "/sub2").c_str(), 0700), 0);
    // Twenty dangling links next to two folders make it likely that one is listed straight after a
    // folder.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(symlink("missing", (root + "/dangling" + std::to_string(i)).c_str()), 0);
    for (const xo::dir_entry& entry : xo::read_dir(root)) {
        // rfind at position 0 tests for the "dangling" prefix, which covers SetUp's link and the
        // twenty numbered ones.
        if (entry.name.rfind("dangling", 0) == 0) {
            EXPECT_FALSE(entry.is_dir) << entry.name;
        }
    }
}

TEST_F(FolderListing, BackslashInTheFolderPartIsNormalised)
{
    const std::string odd = root + "/odd\\folder";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    xo_test::write_file(odd + "/x\\y", "x");
    // The backslash in the folder part becomes a slash in path ("odd\folder" to "odd/folder"),
    // while the entry's name keeps its backslash.
    const std::vector<entry_view> expected = {{"x\\y", root + "/odd/folder/x\\y", false}};
    EXPECT_EQ(view(xo::read_dir(odd)), expected);
}

TEST(FolderListingErrors, MissingFolderOrFileGivesEmptyList)
{
    const std::string dir = xo_test::make_temp_subdir("errors");
    xo_test::write_file(dir + "/file", "x");
    // A missing folder, a regular file and an empty path all give an empty list rather than an
    // error.
    EXPECT_TRUE(xo::read_dir(dir + "/missing").empty());
    EXPECT_TRUE(xo::read_dir(dir + "/file").empty());
    EXPECT_TRUE(xo::read_dir("").empty());
}

TEST(FolderListingErrors, RootFolderIsListed)
{
    const std::vector<xo::dir_entry> entries = xo::read_dir("/");
    ASSERT_FALSE(entries.empty());
    for (const xo::dir_entry& entry : entries)
        EXPECT_EQ(entry.path, "/" + entry.name);
}

// --- formatting into a string ---------------------------------------------------

struct format_case {
    const char* name;
    // Calls xo::snprintf with a first argument ranging from ample to 0; every row expects the
    // whole formatted text.
    std::function<std::string()> format;
    std::string expected;
};

class FormatIntoString : public testing::TestWithParam<format_case> {};

TEST_P(FormatIntoString, GivesTheWholeText)
{
    EXPECT_EQ(GetParam().format(), GetParam().expected);
}

// MuchLonger gives 14 characters ("abcdefgh|00042") against a first argument of 4.
// NulCharacterKept prints a zero through %c, and the expected length of 3 shows the result is not
// cut at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatIntoString,
    testing::Values(
        format_case{"Fits", [] { return xo::snprintf(16, "%d-%s", 7, "ab"); }, "7-ab"},
        format_case{"OneLongerThanTheBuffer", [] { return xo::snprintf(3, "%s", "abc"); }, "abc"},
        format_case{"MuchLonger", [] { return xo::snprintf(4, "%s|%05d", "abcdefgh", 42); }, "abcdefgh|00042"},
        format_case{"NoBuffer", [] { return xo::snprintf(0, "%d", 12345); }, "12345"},
        format_case{"Empty", [] { return xo::snprintf(8, "%s", ""); }, ""},
        format_case{"NulCharacterKept", [] { return xo::snprintf(8, "a%cb", 0); }, std::string("a\0b", 3)}),
    xo_test::case_name());

// --- MurmurHash3 ------------------------------------------------------------------

struct murmur_case {
    const char* name;
    // The bytes to hash, the seed, and the expected 32-bit hash.
    std::vector<unsigned char> data;
    unsigned int seed;
    std::uint32_t hash;
};

std::vector<unsigned char> bytes_of(const char* text)
{
    // Takes the text's bytes without the terminating NUL.
    return std::vector<unsigned char>(text, text + std::strlen(text));
}

class Murmur3 : public testing::TestWithParam<murmur_case> {};

TEST_P(Murmur3, MatchesPublishedVector)
{
    const murmur_case& c = GetParam();
    // Exactly the bytes of the case, so a read past them shows under ASan.
    std::unique_ptr<unsigned char[]> data(new unsigned char[std::max<std::size_t>(c.data.size(), 1)]);
    std::copy(c.data.begin(), c.data.end(), data.get());
    // The length is passed on its own, so for empty data the one-byte allocation only supplies a
    // valid pointer.
    EXPECT_EQ(xo::hash_murmur3_32(data.get(), c.data.size(), c.seed), c.hash);
}

// Lengths 0 to 4 and longer texts cover whole four-byte blocks and tails of one, two and three
// bytes. The same data under different seeds checks that the seed is mixed in.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Murmur3,
    testing::Values(
        murmur_case{"EmptySeed0", {}, 0, 0}, murmur_case{"EmptySeed1", {}, 1, 0x514E28B7},
        murmur_case{"EmptySeedAllOnes", {}, 0xFFFFFFFF, 0x81F16F39},
        murmur_case{"OnesBlock", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x76293B50},
        murmur_case{"LittleEndianBlock", {0x21, 0x43, 0x65, 0x87}, 0, 0xF55B516B},
        murmur_case{"LittleEndianBlockSeeded", {0x21, 0x43, 0x65, 0x87}, 0x5082EDEE, 0x2362F9DE},
        murmur_case{"ThreeByteTail", {0x21, 0x43, 0x65}, 0, 0x7E4A8634},
        murmur_case{"TwoByteTail", {0x21, 0x43}, 0, 0xA0F7B07A}, murmur_case{"OneByteTail", {0x21}, 0, 0x72661CF4},
        murmur_case{"ZeroBlock", {0, 0, 0, 0}, 0, 0x2362F9DE}, murmur_case{"ThreeZeros", {0, 0, 0}, 0, 0x85F0B427},
        murmur_case{"TwoZeros", {0, 0}, 0, 0x30F4C306}, murmur_case{"OneZero", {0}, 0, 0x514E28B7},
        murmur_case{"HelloWorldSeed1234", bytes_of("Hello, world!"), 1234, 0xFAF6CDB3},
        murmur_case{"HelloWorldSeed4321", bytes_of("Hello, world!"), 4321, 0xBF505788},
        murmur_case{"QuickBrownFox", bytes_of("The quick brown fox jumps over the lazy dog"), 0, 0x2E4FF723},
        murmur_case{"Aaaa", bytes_of("aaaa"), 0x9747B28C, 0x5A97808A},
        murmur_case{"Abc", bytes_of("abc"), 0, 0xB3DD93FA}),
    xo_test::case_name());

// --- sleep ------------------------------------------------------------------------

TEST(Sleep, SleepsTheWholeSeconds)
{
    // steady_clock is used because it is not moved by changes to the wall clock.
    const auto start = std::chrono::steady_clock::now();
    xo::sleep_double(1.9);
    // Only one second is required, the whole-second part of 1.9, as the test name says.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace
