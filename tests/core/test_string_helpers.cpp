/*
 * Tests text helpers: streaming a QString to std::ostream, turning signed integers into decimal
 * text three ways, replace_all within a start/end window, and escaping control characters in text
 * read from files. Each parameterized suite runs one check over a table of rows. The escaping
 * suite feeds every row through both the byte path and the QString path, so the two must agree.
 */
#include "support/case_name.h"

#include "xo/file_io.h"
#include "xo/string_helpers.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

using xo_test::operator<<; // case tables print as their rows' names

TEST(StringHelpers, QStringIsWrittenAsUtf8)
{
    std::ostringstream out;
    // The "|" after the string shows that nothing is written past its own characters.
    out << QString::fromUtf8("Größe ✓") << "|";
    EXPECT_EQ(out.str(), "Größe ✓|");
}

struct decimal_case {
    long long value;
    const char* text;
};

// Makes gtest print a failing DecimalText row as its expected text rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const decimal_case& c)
{
    return out << c.text;
}

class DecimalText : public testing::TestWithParam<decimal_case> {};

TEST_P(DecimalText, MatchesOrdinaryDecimal)
{
    const decimal_case& c = GetParam();
    EXPECT_STREQ(xo::itostr_signed(c.value), c.text);
    // Only values that fit in int also go through int_to_string and append_decimal, because the
    // cast would change the others. So 9999999999 and LLONG_MIN are checked through itostr_signed
    // alone.
    if (c.value >= INT_MIN && c.value <= INT_MAX) {
        const int as_int = static_cast<int>(c.value);
        EXPECT_EQ(xo::int_to_string(as_int), c.text);
        std::string prefix = "x=";
        // The digits must be added after the existing text: for -7, "x=" becomes "x=-7".
        EXPECT_EQ(xo::append_decimal(prefix, as_int), std::string("x=") + c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, DecimalText,
                         testing::Values(decimal_case{0, "0"}, decimal_case{7, "7"}, decimal_case{-7, "-7"},
                                         decimal_case{10, "10"}, decimal_case{99, "99"}, decimal_case{100, "100"},
                                         decimal_case{1500, "1500"}, decimal_case{-1000000, "-1000000"},
                                         decimal_case{INT_MAX, "2147483647"}, decimal_case{INT_MIN, "-2147483648"},
                                         decimal_case{9999999999LL, "9999999999"},
                                         decimal_case{LLONG_MAX, "9223372036854775807"},
                                         decimal_case{LLONG_MIN, "-9223372036854775808"}));

struct replace_case {
    const char* name;
    std::string text;
    std::string from;
    std::string to;
    // In the rows, end 0 replaces up to the end of the text. Otherwise an occurrence is replaced
    // only when it starts before end, even if it runs past it: "xxabcabc" with end 3 drops the
    // "abc" at 2 and keeps the one at 5. A start at or past the size changes nothing.
    std::size_t start;
    std::size_t end;
    std::string expected;
};

class ReplaceAll : public testing::TestWithParam<replace_case> {};

TEST_P(ReplaceAll, Replaces)
{
    const replace_case& c = GetParam();
    std::string text = c.text;
    xo::replace_all(text, c.from, c.to, c.start, c.end);
    EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAll,
    testing::Values(
        replace_case{"BothOccurrences", "_<size>_<size>", "<size>", "1500", 0, 0, "_1500_1500"},
        replace_case{"InsertedTextIsNotSearchedAgain", "aaa", "a", "aa", 0, 0, "aaaaaa"},
        replace_case{"StartPastTheEnd", "abcabc", "a", "x", 7, 0, "abcabc"},
        replace_case{"StartAtTheEnd", "abc", "c", "x", 3, 0, "abc"},
        replace_case{"EndInsideTheText", "a-a-a-a", "a", "bb", 0, 3, "bb-bb-a-a"},
        replace_case{"OccurrenceRunningPastTheEnd", "xxabcabc", "abc", "", 0, 3, "xxabc"},
        replace_case{"LongerFromThanEnd", "abcdefabcdef", "abcdef", "Z", 0, 2, "Zabcdef"},
        replace_case{"EmptyFromChangesNothing", "abc", "", "x", 0, 0, "abc"},
        replace_case{"NoOccurrence", "_<quality>", "<size>", "1", 0, 0, "_<quality>"},
        replace_case{"Shrinking", "<x>_<x>_<x>", "<x>", "1", 0, 0, "1_1_1"}),
    xo_test::case_name());

// --- Text from files on the console -------------------------------------------------

struct escape_case {
    const char* name;
    std::string text;
    std::string shown;
};

class ControlCharacters : public testing::TestWithParam<escape_case> {};

TEST_P(ControlCharacters, AreShownAndNeverObeyed)
{
    const escape_case& c = GetParam();
    EXPECT_EQ(xo::escape_control_characters(c.text), c.shown);
    // Backslashes are left as they are, so the output of an escape has nothing more to escape.
    EXPECT_EQ(xo::escape_control_characters(c.shown), c.shown) << "escaping twice changes nothing more";
    // The same text as Qt text, made as file names are (bytes that are not
    // UTF-8 kept as lone surrogates).
    const QString text = xo::decode_file_name(QByteArray::fromStdString(c.text));
    // Bytes that are not UTF-8 reach the QString as lone surrogates and must still come out as
    // \xNN, as on the byte path, e.g. "caf\xe9".
    EXPECT_EQ(xo::escape_control_characters(text).toStdString(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlCharacters,
    testing::Values(
        escape_case{"PlainTextStays", "photo_1500x1000.jpg", "photo_1500x1000.jpg"},
        escape_case{"UnicodeStays", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93 \xf0\x9f\x93\xb7",
                    "Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93 \xf0\x9f\x93\xb7"},
        escape_case{"BackslashStays", "a\\nb\\x1b", "a\\nb\\x1b"},
        escape_case{"LineBreaks", "two\nlines\r\n", "two\\nlines\\r\\n"},
        escape_case{"Tab", "a\tb", "a\\tb"},
        escape_case{"EscapeSequences", "\x1b[2J\x1b]0;title\x07red", "\\x1b[2J\\x1b]0;title\\x07red"},
        escape_case{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        escape_case{"C1ControlsInUtf8", "\xc2\x9b" "31m\xc2\x85", "\\u009b31m\\u0085"},
        escape_case{"BytesThatAreNotUtf8", "caf\xe9 \x9b" "1m", "caf\\xe9 \\x9b1m"},
        escape_case{"CutSequence", "end\xe2\x9c", "end\\xe2\\x9c"},
        escape_case{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"}),
    xo_test::case_name());
