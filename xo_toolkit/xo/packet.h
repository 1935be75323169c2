#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xo {

// Typed values sent as one byte string: eleven lists that serialise into a
// flat run of tagged items (little-endian, no header, no count, no end mark).
//
// Items: tag 1..10 a single value of list 1..10; tag 17..26 an array of list
// 1..10 (a count byte, then the values; it replaces what the list held); tag 12
// a string with a 4-byte length; tags 11 and 27 a string with an 8-byte length
// (read only). Any other byte between items is skipped.
class packet {
public:
    std::vector<std::int8_t> int8_values;
    std::vector<std::uint8_t> uint8_values;
    std::vector<std::int16_t> int16_values;
    std::vector<std::uint16_t> uint16_values;
    std::vector<std::int32_t> int32_values;
    std::vector<std::uint32_t> uint32_values;
    std::vector<std::int64_t> int64_values;
    std::vector<std::uint64_t> uint64_values;
    std::vector<float> float_values;
    std::vector<double> double_values;
    std::vector<std::string> strings; // any bytes, NUL included

    explicit packet(std::string data = {});
    ~packet();

    // Replaces the content with what data holds. The bytes may come from
    // anywhere: reading stops at an item that is cut short, keeping the items
    // before it.
    void deserialize(std::string data);

    // The wire form. With single_values false a list of 2 to 255 values goes
    // as one array item, otherwise every value is an item of its own. Throws
    // xo::exception for a string of 4 GiB or more (its length has 4 bytes).
    std::string serialize(bool single_values) const;

    // serialize(false) as upper-case hex, each byte followed by a blank.
    std::string to_hex() const;

    // A readable listing of every list, for logs.
    std::string describe(bool skip_long_strings, bool without_hex) const;

    // The number of values in all lists together, strings included.
    unsigned int count_elements() const;
};

} // namespace xo
