/*
 * Turns a packet's ten numeric lists and its strings into tagged little-endian items and reads
 * them back. Writing visits the lists in one fixed order through for_each_numeric_list, emitting
 * one tagged item per value or one array item per list, and then every string. Reading walks the
 * items with item_reader, adds each to the list its tag names, and stops at the first item that is
 * cut short. to_hex and describe build debugging text on top of serialize.
 */
#include "xo/packet.h"

#include "xo/exception.h"

#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

namespace xo {

namespace {

// An array tag is its single-value tag plus 16: int8 arrays are 17, double arrays 26.
constexpr unsigned array_tag_offset = 16;
constexpr unsigned string_tag = 12;
// Long strings carry an 8-byte length; reading accepts them, but serialize always writes the
// 4-byte form.
constexpr unsigned long_string_tag = 11;
constexpr unsigned long_string_tag_alias = 27;
// An array item stores its count in one byte.
constexpr std::size_t most_values_per_array = 255;

// Calls visit(list, single_tag, label) for the ten numeric lists in wire order.
template <typename Packet, typename Visit>
void for_each_numeric_list(Packet& p, Visit&& visit)
{
    // Single tags 1 to 10 follow this order, and describe prints its labels in the same order.
    visit(p.int8_values, 1u, "8-Bit ints (");
    visit(p.uint8_values, 2u, "\n8-Bit unsigned ints (");
    visit(p.int16_values, 3u, "\n16-Bit ints (");
    visit(p.uint16_values, 4u, "\n16-Bit unsigned ints (");
    visit(p.int32_values, 5u, "\n32-Bit ints (");
    visit(p.uint32_values, 6u, "\n32-Bit unsigned ints (");
    visit(p.int64_values, 7u, "\n64-Bit ints (");
    visit(p.uint64_values, 8u, "\n64-Bit unsigned ints (");
    visit(p.float_values, 9u, "\nfloats (");
    visit(p.double_values, 10u, "\ndoubles (");
}

// The unsigned integer with a value's bytes (floating-point values keep their
// IEEE 754 bits), so byte order is explicit whatever the host.
template <typename T>
using bits_of = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                std::conditional_t<sizeof(T) == 2, std::uint16_t,
                std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

template <typename T>
void append_little_endian(std::string& out, T value)
{
    // memcpy copies the value's bytes, so no pointer cast reinterprets a float as an integer.
    bits_of<T> bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Lowest byte first: a uint16 of 0x0102 is written as 02 01.
    for (std::size_t i = 0; i < sizeof bits; ++i)
        out.push_back(static_cast<char>(static_cast<unsigned char>(bits >> (8 * i))));
}

template <typename T>
T read_little_endian(const char* bytes)
{
    bits_of<T> bits = 0;
    // The reverse of append_little_endian: each byte is widened before its shift, so no bit is
    // lost.
    for (std::size_t i = 0; i < sizeof bits; ++i)
        bits = static_cast<bits_of<T>>(bits | static_cast<bits_of<T>>(static_cast<unsigned char>(bytes[i])) << (8 * i));
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads items from untrusted bytes: every read is checked against what is left.
class item_reader {
public:
    explicit item_reader(const std::string& data_) : data(data_) {}

    // The position never passes the end, because every advance follows a has() check or moves one
    // byte while not at_end; has() subtracts from the size left, so a huge count cannot overflow.
    bool at_end() const { return position >= data.size(); }
    unsigned tag() const { return static_cast<unsigned char>(data[position]); }
    // Whether `count` bytes from the current position are there.
    bool has(std::size_t count) const { return count <= data.size() - position; }
    const char* at(std::size_t offset) const { return data.data() + position + offset; }
    void advance(std::size_t count) { position += count; }

private:
    // A reference: the string must outlive the reader, and deserialize keeps its own copy alive
    // for the whole read.
    const std::string& data;
    std::size_t position = 0;
};

template <typename T>
bool read_single(item_reader& in, std::vector<T>& list)
{
    // One tag byte plus the value.
    if (!in.has(1 + sizeof(T)))
        return false;
    list.push_back(read_little_endian<T>(in.at(1)));
    in.advance(1 + sizeof(T));
    return true;
}

template <typename T>
bool read_array(item_reader& in, std::vector<T>& list)
{
    if (!in.has(2))
        return false;
    // Item layout: tag, a one-byte count, then count values. Example: 14 02 01 00 02 00 holds the
    // uint16 values 1 and 2.
    const std::size_t count = static_cast<unsigned char>(*in.at(1));
    // At most 255 values of at most 8 bytes each, so count * sizeof(T) cannot overflow.
    if (!in.has(2 + count * sizeof(T)))
        return false;
    list.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        list[i] = read_little_endian<T>(in.at(2 + i * sizeof(T)));
    in.advance(2 + count * sizeof(T));
    return true;
}

template <typename Length>
bool read_string(item_reader& in, std::vector<std::string>& strings)
{
    const std::size_t header = 1 + sizeof(Length);
    if (!in.has(header))
        return false;
    const Length length = read_little_endian<Length>(in.at(1));
    // The first test keeps header + length from wrapping when an 8-byte length is near its
    // maximum, before has() is asked.
    if (length > std::numeric_limits<std::size_t>::max() - header || !in.has(header + length))
        return false;
    strings.emplace_back(in.at(header), static_cast<std::size_t>(length));
    in.advance(header + length);
    return true;
}

// One item at the reader's position; false when the item is cut short.
bool read_item(item_reader& in, packet& p)
{
    const unsigned tag = in.tag();
    if (tag == string_tag)
        return read_string<std::uint32_t>(in, p.strings);
    if (tag == long_string_tag || tag == long_string_tag_alias)
        return read_string<std::uint64_t>(in, p.strings);
    // The lambda looks at all ten lists, but at most one of them matches the tag.
    bool known = false;
    bool complete = true;
    for_each_numeric_list(p, [&](auto& list, unsigned single_tag, const char*) {
        if (tag == single_tag) {
            known = true;
            complete = read_single(in, list);
        } else if (tag == single_tag + array_tag_offset) {
            known = true;
            complete = read_array(in, list);
        }
    });
    // An unknown tag is skipped as one byte, so reading goes on at the next byte instead of
    // stopping.
    if (!known)
        in.advance(1);
    return complete;
}

template <typename T>
void write_list(std::string& out, const std::vector<T>& list, unsigned single_tag, bool single_values)
{
    // Arrays only for 2 to 255 values, since the count is one byte; a single value or a longer
    // list is written as separate tagged items, and single_values forces that form for every list.
    if (!single_values && list.size() >= 2 && list.size() <= most_values_per_array) {
        out.push_back(static_cast<char>(single_tag + array_tag_offset));
        out.push_back(static_cast<char>(list.size()));
        for (const T value : list)
            append_little_endian(out, value);
        return;
    }
    for (const T value : list) {
        out.push_back(static_cast<char>(single_tag));
        append_little_endian(out, value);
    }
}

// Numbers as numbers: 8-bit values would otherwise print as characters.
template <typename T>
auto printable(T value)
{
    // int8_t and uint8_t are character types for streams; widening prints 65 instead of 'A'.
    if constexpr (sizeof(T) == 1)
        return static_cast<int>(value);
    else
        return value;
}

} // namespace

packet::packet(std::string data)
{
    // Malformed data does not throw; it leaves a packet filled with the items read before the
    // break.
    deserialize(std::move(data));
}

packet::~packet() = default;

void packet::deserialize(std::string data)
{
    // Cleared first, so a reused packet never mixes earlier contents with the new data.
    for_each_numeric_list(*this, [](auto& list, unsigned, const char*) { list.clear(); });
    strings.clear();
    item_reader in(data);
    // A cut-short item ends reading, and every item read before it is kept.
    while (!in.at_end())
        if (!read_item(in, *this))
            return;
}

std::string packet::serialize(bool single_values) const
{
    std::string out;
    for_each_numeric_list(*this, [&](const auto& list, unsigned single_tag, const char*) {
        // All numeric lists come before the strings, each list in the fixed order above.
        write_list(out, list, single_tag, single_values);
    });
    for (const std::string& text : strings) {
        // Strings always get tag 12 and a 4-byte length; a longer string cannot be expressed and
        // throws.
        if (text.size() > std::numeric_limits<std::uint32_t>::max())
            throw exception("xo::packet::serialize: a string of " + std::to_string(text.size())
                            + " bytes does not fit a 4-byte length");
        out.push_back(static_cast<char>(string_tag));
        append_little_endian(out, static_cast<std::uint32_t>(text.size()));
        out += text;
    }
    return out;
}

std::string packet::to_hex() const
{
    static const char digits[] = "0123456789ABCDEF";
    // Always shows the array form, whatever form a caller would send.
    const std::string bytes = serialize(false);
    std::string hex;
    hex.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const unsigned byte = static_cast<unsigned char>(c);
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
        // Each byte becomes two digits and a space, the last space included: 0x0C gives "0C ".
        hex.push_back(' ');
    }
    return hex;
}

std::string packet::describe(bool skip_long_strings, bool without_hex) const
{
    constexpr std::size_t longest_shown_string = 100;
    std::ostringstream out;
    if (without_hex)
        out << "packet data:\n";
    else
        out << "packet data: " << to_hex() << "\n";
    for_each_numeric_list(*this, [&](const auto& list, unsigned, const char* label) {
        out << label << list.size() << "): ";
        for (const auto value : list)
            out << ' ' << printable(value);
    });
    out << "\nstrings (" << strings.size() << "): ";
    for (const std::string& text : strings) {
        // When asked, strings over 100 bytes are replaced by their size to keep the text short.
        if (skip_long_strings && text.size() > longest_shown_string)
            out << " [string with " << text.size() << " bytes skipped]";
        else
            out << " \"" << text << '"';
    }
    return out.str();
}

unsigned int packet::count_elements() const
{
    std::size_t count = strings.size();
    for_each_numeric_list(*this, [&](const auto& list, unsigned, const char*) { count += list.size(); });
    // Narrowed to unsigned int; the sum counts values and strings, not bytes.
    return static_cast<unsigned int>(count);
}

} // namespace xo
