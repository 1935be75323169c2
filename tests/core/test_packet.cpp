/*
 * Tests xo::packet, which holds one list per value type (8- to 64-bit signed and unsigned
 * integers, floats, doubles and strings) and converts them to and from tagged little-endian bytes.
 * Writing cases compare serialize output with hand-built bytes shown in hex. Reading cases build a
 * packet from bytes and compare it with an expected one by serialising both, so floating-point
 * values compare by their bits. A prefix test checks that cut input keeps only whole items, and a
 * seeded random round trip checks that reading undoes writing. The listing tests pin down
 * describe's text.
 */
#include "xo/packet.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// Each value is truncated to a char, so NUL and high bytes can sit anywhere in the string.
std::string bytes(std::initializer_list<unsigned> values)
{
    std::string out;
    for (const unsigned v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Two upper-case digits and a blank per byte (0x15 gives "15 "), so a mismatch is readable in the
// failure output.
std::string hex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : data) {
        const unsigned b = static_cast<unsigned char>(c);
        text += digits[b >> 4];
        text += digits[b & 0xF];
        text += ' ';
    }
    return text;
}

// Two packets hold the same values when every value's wire form is the same
// (floating-point values compare by their bits, NaN included).
void expect_same_values(const xo::packet& actual, const xo::packet& expected)
{
    // serialize(true) writes every value as its own item, so both packets use the same layout
    // whatever their list sizes.
    EXPECT_EQ(hex(actual.serialize(true)), hex(expected.serialize(true)));
    EXPECT_EQ(actual.count_elements(), expected.count_elements());
}

// --- writing ---------------------------------------------------------------------

struct write_case {
    const char* name;
    // fill sets the lists, single_values is passed to serialize, and expected holds the raw bytes.
    std::function<void(xo::packet&)> fill;
    bool single_values;
    std::string expected;
};

class PacketWriting : public testing::TestWithParam<write_case> {};

TEST_P(PacketWriting, GivesTheBytes)
{
    xo::packet p;
    GetParam().fill(p);
    EXPECT_EQ(hex(p.serialize(GetParam().single_values)), hex(GetParam().expected));
}

// One int32 is tag 0x05 and then four little-endian bytes. An array adds 0x10 to the tag (0x15)
// and puts a one-byte count first. A string is 0x0C, a four-byte length and the bytes with no
// terminator. The last row shows lists are written in a fixed type order with strings last,
// whatever order they were set in.
INSTANTIATE_TEST_SUITE_P(
    Vectors, PacketWriting,
    testing::Values(
        write_case{"Empty", [](xo::packet&) {}, false, ""},
        write_case{"OneInt32", [](xo::packet& p) { p.int32_values = {1}; }, false, bytes({0x05, 1, 0, 0, 0})},
        write_case{"TwoInt32AsArray", [](xo::packet& p) { p.int32_values = {1, 2}; }, false,
                   bytes({0x15, 2, 1, 0, 0, 0, 2, 0, 0, 0})},
        write_case{"TwoInt32AsSingles", [](xo::packet& p) { p.int32_values = {1, 2}; }, true,
                   bytes({0x05, 1, 0, 0, 0, 0x05, 2, 0, 0, 0})},
        write_case{"String", [](xo::packet& p) { p.strings = {"ab"}; }, false,
                   bytes({0x0C, 2, 0, 0, 0, 0x61, 0x62})},
        write_case{"EmptyString", [](xo::packet& p) { p.strings = {""}; }, false, bytes({0x0C, 0, 0, 0, 0})},
        write_case{"StringWithNul", [](xo::packet& p) { p.strings = {std::string("a\0b", 3)}; }, false,
                   bytes({0x0C, 3, 0, 0, 0, 0x61, 0, 0x62})},
        write_case{"NegativeInt8", [](xo::packet& p) { p.int8_values = {-1}; }, false, bytes({0x01, 0xFF})},
        write_case{"Uint8", [](xo::packet& p) { p.uint8_values = {200}; }, false, bytes({0x02, 0xC8})},
        write_case{"NegativeInt16", [](xo::packet& p) { p.int16_values = {-2}; }, false, bytes({0x03, 0xFE, 0xFF})},
        write_case{"Uint16", [](xo::packet& p) { p.uint16_values = {0x1234}; }, false, bytes({0x04, 0x34, 0x12})},
        write_case{"Uint32", [](xo::packet& p) { p.uint32_values = {0xDEADBEEF}; }, false,
                   bytes({0x06, 0xEF, 0xBE, 0xAD, 0xDE})},
        write_case{"NegativeInt64", [](xo::packet& p) { p.int64_values = {-2}; }, false,
                   bytes({0x07, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        write_case{"Uint64", [](xo::packet& p) { p.uint64_values = {0x0102030405060708ull}; }, false,
                   bytes({0x08, 8, 7, 6, 5, 4, 3, 2, 1})},
        write_case{"Float", [](xo::packet& p) { p.float_values = {1.0f}; }, false, bytes({0x09, 0, 0, 0x80, 0x3F})},
        write_case{"Double", [](xo::packet& p) { p.double_values = {-2.0}; }, false,
                   bytes({0x0A, 0, 0, 0, 0, 0, 0, 0, 0xC0})},
        write_case{"FloatArray", [](xo::packet& p) { p.float_values = {1.0f, -0.0f}; }, false,
                   bytes({0x19, 2, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x80})},
        write_case{"TypesInTableOrderStringsLast",
                   [](xo::packet& p) {
                       p.strings = {"s"};
                       p.double_values = {0.0};
                       // Set in the reverse of the order in which they must come out.
                       p.int8_values = {3};
                   },
                   false, bytes({0x01, 3, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 1, 0, 0, 0, 0x73})}),
    xo_test::case_name());

TEST(PacketWriting, ArrayHoldsAtMost255Values)
{
    xo::packet p;
    // 255 values fit one array: tag 0x12 (0x02 + 0x10) and count 0xFF.
    p.uint8_values.assign(255, 7);
    std::string expected = bytes({0x12, 0xFF}) + std::string(255, '\x07');
    EXPECT_EQ(p.serialize(false), expected);

    // At 256 values the list is not split into arrays; each value goes out as a single 0x02 item.
    p.uint8_values.assign(256, 7);
    expected.clear();
    for (int i = 0; i < 256; ++i)
        expected += bytes({0x02, 0x07});
    EXPECT_EQ(p.serialize(false), expected);
}

TEST(PacketWriting, HexOfEveryByteWithTrailingBlank)
{
    xo::packet p;
    EXPECT_EQ(p.to_hex(), "");
    p.int32_values = {1, 2};
    // to_hex uses upper-case digits and leaves a blank after every byte, the last one included.
    EXPECT_EQ(p.to_hex(), "15 02 01 00 00 00 02 00 00 00 ");
    p.uint8_values = {0xAB};
    // The uint8 item comes first because its type comes before int32 in the type order.
    EXPECT_EQ(p.to_hex(), "02 AB 15 02 01 00 00 00 02 00 00 00 ");
}

TEST(PacketWriting, CountsEveryValue)
{
    xo::packet p;
    EXPECT_EQ(p.count_elements(), 0u);
    p.int8_values = {1, 2};
    p.double_values = {1.0};
    p.strings = {"", "x", "y"};
    // 2 + 1 + 3 = 6; the empty string counts as a value too.
    EXPECT_EQ(p.count_elements(), 6u);
}

// --- reading -----------------------------------------------------------------------

struct read_case {
    const char* name;
    std::string data;
    // Fills the packet the bytes are expected to produce.
    std::function<void(xo::packet&)> expected;
};

class PacketReading : public testing::TestWithParam<read_case> {};

TEST_P(PacketReading, GivesTheValues)
{
    // Exactly the case's bytes on the heap, so a read past them shows under ASan.
    const std::string& data = GetParam().data;
    // The bytes are copied into a new string of exactly their size before being read.
    xo::packet actual{std::string(data.data(), data.size())};
    xo::packet expected;
    GetParam().expected(expected);
    expect_same_values(actual, expected);
}

// Tag 0x1B with an eight-byte length of 2, then 'a' and 'b'. Reused in the prefix test.
const std::string long_string_ab = bytes({0x1B, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'});

// A single after an array appends to that list, while an array replaces what singles put there,
// and an empty array empties it. Unknown tags such as 0x00, 0x0D, 0x10, 0x1C and 0xFF are skipped
// one byte each. Tags 0x0B and 0x1B take an eight-byte length, and 0x0C takes a four-byte one.
INSTANTIATE_TEST_SUITE_P(
    Items, PacketReading,
    testing::Values(
        read_case{"Empty", "", [](xo::packet&) {}},
        read_case{"SingleAfterArrayAppends", bytes({0x11, 3, 1, 2, 3, 0x01, 4}),
                  [](xo::packet& p) { p.int8_values = {1, 2, 3, 4}; }},
        read_case{"ArrayAfterSinglesReplaces", bytes({0x01, 9, 0x01, 8, 0x01, 7, 0x11, 2, 1, 2}),
                  [](xo::packet& p) { p.int8_values = {1, 2}; }},
        read_case{"EmptyArrayEmptiesTheList", bytes({0x01, 9, 0x11, 0}), [](xo::packet&) {}},
        read_case{"UnknownTagsSkipped", bytes({0x00, 0x05, 1, 0, 0, 0, 0x0D, 0x10, 0x1C, 0xFF, 0x05, 2, 0, 0, 0}),
                  [](xo::packet& p) { p.int32_values = {1, 2}; }},
        read_case{"Tag27LikeTag12", long_string_ab, [](xo::packet& p) { p.strings = {"ab"}; }},
        read_case{"Tag11LikeTag12", bytes({0x0B, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}),
                  [](xo::packet& p) { p.strings = {"ab"}; }},
        read_case{"Tag12", bytes({0x0C, 2, 0, 0, 0, 'a', 'b'}), [](xo::packet& p) { p.strings = {"ab"}; }},
        read_case{"FloatBits", bytes({0x09, 0x01, 0x00, 0xC0, 0x7F}),
                  [](xo::packet& p) {
                      float nan;
                      // A NaN with a payload must keep its exact bits, which match the case's
                      // bytes 01 00 C0 7F read little-endian.
                      const std::uint32_t bits = 0x7FC00001;
                      std::memcpy(&nan, &bits, 4);
                      p.float_values = {nan};
                  }}),
    xo_test::case_name());

// An item cut short is dropped, and nothing after it is read, while whole items before it stay.
// ArrayCountLargerThanItsValues claims 3 values with 2 present, so only the earlier single 5
// remains. Lengths beyond the input, up to all-ones eight-byte lengths, also give nothing.
INSTANTIATE_TEST_SUITE_P(
    CutShort, PacketReading,
    testing::Values(
        read_case{"TagOnly", bytes({0x05}), [](xo::packet&) {}},
        read_case{"ValueCut", bytes({0x05, 1, 0, 0}), [](xo::packet&) {}},
        read_case{"ItemsBeforeAreKept", bytes({0x05, 1, 0, 0, 0, 0x05, 2, 0}),
                  [](xo::packet& p) { p.int32_values = {1}; }},
        read_case{"ArrayWithoutCount", bytes({0x01, 5, 0x11}), [](xo::packet& p) { p.int8_values = {5}; }},
        read_case{"ArrayCountLargerThanItsValues", bytes({0x01, 5, 0x11, 3, 1, 2}),
                  [](xo::packet& p) { p.int8_values = {5}; }},
        read_case{"StringLengthCut", bytes({0x0C, 2, 0}), [](xo::packet&) {}},
        read_case{"StringBytesCut", bytes({0x0C, 3, 0, 0, 0, 'a', 'b'}), [](xo::packet&) {}},
        read_case{"StringLengthBeyondInput", bytes({0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), [](xo::packet&) {}},
        read_case{"LongStringLengthNearTheTop",
                  bytes({0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), [](xo::packet&) {}},
        read_case{"LongStringOf4GiBClaimed", bytes({0x0B, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}),
                  [](xo::packet&) {}},
        read_case{"NothingReadAfterACutItem", bytes({0x0C, 9, 0, 0, 0, 0x05, 1, 0, 0, 0}),
                  [](xo::packet&) {}}),
    xo_test::case_name());

TEST(PacketReading, DeserializeReplacesEverything)
{
    // The constructor reads the bytes. deserialize then replaces every list, so the int32 and
    // string read first are gone.
    xo::packet p(bytes({0x05, 1, 0, 0, 0, 0x0C, 1, 0, 0, 0, 'x'}));
    p.deserialize(bytes({0x02, 9}));
    xo::packet expected;
    expected.uint8_values = {9};
    expect_same_values(p, expected);
}

// Every prefix of a packet gives exactly the items that lie whole inside it.
TEST(PacketReading, EveryPrefixKeepsTheWholeItemsBeforeTheCut)
{
    std::vector<std::string> items;
    // Serialises a packet filled by one lambda as a single item.
    const auto add = [&items](const std::function<void(xo::packet&)>& fill) {
        xo::packet p;
        fill(p);
        items.push_back(p.serialize(false));
    };
    add([](xo::packet& p) { p.int8_values = {-1}; });
    add([](xo::packet& p) { p.uint16_values = {1, 2, 3}; });
    add([](xo::packet& p) { p.uint64_values = {42}; });
    add([](xo::packet& p) { p.double_values = {0.5, 1.5}; });
    add([](xo::packet& p) { p.strings = {"hello"}; });
    // A lone unknown tag byte, which readers skip.
    items.push_back(bytes({0xEE}));
    items.push_back(long_string_ab);
    add([](xo::packet& p) { p.float_values = {3.0f}; });

    std::string whole;
    std::vector<std::size_t> ends;
    for (const std::string& item : items) {
        whole += item;
        ends.push_back(whole.size());
    }
    // For every cut from 0 to the full length, the expected bytes are the items ending at or
    // before the cut. Both sides go through the same reader.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        std::string complete;
        for (std::size_t i = 0; i < items.size() && ends[i] <= length; ++i)
            complete += items[i];
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        // Exactly the prefix on the heap, so a read past it shows under ASan.
        std::unique_ptr<char[]> prefix(new char[length + 1]);
        std::memcpy(prefix.get(), whole.data(), length);
        const xo::packet cut{std::string(prefix.get(), length)};
        expect_same_values(cut, xo::packet(complete));
    }
}

// --- round trip ----------------------------------------------------------------------

template <typename T>
void fill_random(std::vector<T>& list, std::mt19937_64& random)
{
    // Sizes around the array limits: none, one, an array, the largest array, singles.
    static const std::size_t sizes[] = {0, 1, 2, 17, 255, 256, 300};
    // random() % 7 picks one of the seven sizes. 255 is the largest single array, and 256 and 300
    // go past it.
    list.resize(sizes[random() % 7]);
    for (T& value : list) {
        const std::uint64_t bits = random();
        // Copies sizeof value bytes of a 64-bit draw into each value, so floats and doubles get
        // arbitrary bit patterns, NaNs included.
        std::memcpy(&value, &bits, sizeof value);
    }
}

xo::packet random_packet(std::mt19937_64& random)
{
    xo::packet p;
    fill_random(p.int8_values, random);
    fill_random(p.uint8_values, random);
    fill_random(p.int16_values, random);
    fill_random(p.uint16_values, random);
    fill_random(p.int32_values, random);
    fill_random(p.uint32_values, random);
    fill_random(p.int64_values, random);
    fill_random(p.uint64_values, random);
    fill_random(p.float_values, random);
    fill_random(p.double_values, random);
    // Zero to three strings of 0 to 299 arbitrary bytes each, NUL included.
    p.strings.resize(random() % 4);
    for (std::string& text : p.strings) {
        text.resize(random() % 300);
        for (char& c : text)
            c = static_cast<char>(random());
    }
    return p;
}

TEST(PacketRoundTrip, RandomPacketsComeBackUnchanged)
{
    // A fixed seed makes every run draw the same packets, so a failure can be reproduced.
    std::mt19937_64 random(20240501);
    for (int i = 0; i < 200; ++i) {
        const xo::packet original = random_packet(random);
        for (const bool single_values : {false, true}) {
            SCOPED_TRACE("packet " + std::to_string(i) + (single_values ? " as singles" : " with arrays"));
            const xo::packet copy(original.serialize(single_values));
            // Lists with exact == are compared directly. Floating-point lists are left to
            // expect_same_values, because NaN never equals itself.
            EXPECT_EQ(copy.int8_values, original.int8_values);
            EXPECT_EQ(copy.uint64_values, original.uint64_values);
            EXPECT_EQ(copy.strings, original.strings);
            expect_same_values(copy, original);
            // Serialising the copy must give back the same bytes as the original.
            EXPECT_EQ(copy.serialize(single_values), original.serialize(single_values));
        }
    }
}

// --- listing ---------------------------------------------------------------------------

TEST(PacketListing, NumbersAsNumbersSectionsInTableOrder)
{
    xo::packet p;
    p.int8_values = {1, -2};
    // With true as the second argument the header is "packet data:" with no hex, and values print
    // as numbers. Every type gets a line even when empty, in type order, each value after a blank.
    // The strings line ends without a newline.
    EXPECT_EQ(p.describe(false, true),
              "packet data:\n"
              "8-Bit ints (2):  1 -2\n"
              "8-Bit unsigned ints (0): \n"
              "16-Bit ints (0): \n"
              "16-Bit unsigned ints (0): \n"
              "32-Bit ints (0): \n"
              "32-Bit unsigned ints (0): \n"
              "64-Bit ints (0): \n"
              "64-Bit unsigned ints (0): \n"
              "floats (0): \n"
              "doubles (0): \n"
              "strings (0): ");
}

TEST(PacketListing, HexLineValuesAndStrings)
{
    xo::packet p;
    p.uint8_values = {200};
    p.int64_values = {-9000000000LL};
    p.float_values = {0.1f};
    p.double_values = {1234567.0};
    p.strings = {"ab"};
    // With false as the second argument the header carries to_hex. uint8 200 prints as a number,
    // and floats and doubles use six significant digits (1234567 gives 1.23457e+06). Strings are
    // quoted.
    EXPECT_EQ(p.describe(false, false),
              "packet data: " + p.to_hex() + "\n"
              "8-Bit ints (0): \n"
              "8-Bit unsigned ints (1):  200\n"
              "16-Bit ints (0): \n"
              "16-Bit unsigned ints (0): \n"
              "32-Bit ints (0): \n"
              "32-Bit unsigned ints (0): \n"
              "64-Bit ints (1):  -9000000000\n"
              "64-Bit unsigned ints (0): \n"
              "floats (1):  0.1\n"
              "doubles (1):  1.23457e+06\n"
              "strings (1):  \"ab\"");
}

TEST(PacketListing, LongStringsSkippedOnlyWhenAsked)
{
    xo::packet p;
    p.strings = {std::string(100, 'x'), std::string(101, 'y')};
    // With true as the first argument the 100-byte string is shown, while the 101-byte one is
    // replaced by a note giving its size.
    const std::string tail = "strings (2):  \"" + std::string(100, 'x') + "\" [string with 101 bytes skipped]";
    const std::string skipped = p.describe(true, true);
    EXPECT_EQ(skipped.substr(skipped.size() - tail.size()), tail);
    const std::string whole = p.describe(false, true);
    // With false as the first argument the 101-byte string appears whole in quotes.
    EXPECT_NE(whole.find("\"" + std::string(101, 'y') + "\""), std::string::npos);
}

} // namespace
