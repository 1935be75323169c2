#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace xo {

// Sleeps the whole seconds of the argument (2.9 sleeps 2); below 1 returns at once.
void sleep_double(double seconds);

// The date in text at 01:00:00 local time. Accepted shapes: yy-mm-dd,
// dd.mm.yy, mm/dd/yy, yyyy-mm-dd, dd.mm.yyyy, mm/dd/yyyy; two-digit years
// below 70 are 20yy, the others 19yy. Day and month are not validated (mktime
// carries them over: 31.02.20 is 2 March 2020). Any other text gives -1. A
// field made only of "-" throws std::invalid_argument.
std::time_t timestamp_conversion(const std::string& text);

// t formatted with strftime in local time; t = 0 means now. A text longer
// than 99 characters is returned whole; a format strftime cannot fill gives "".
std::string timestamp_conversion(const std::time_t& t, const std::string& format);

// Code units of one code point, unused units zero. Surrogates and values above
// U+10FFFF give no units.
using utf16_units = std::array<std::uint16_t, 2>;
utf16_units unicode_character_to_utf16(unsigned int code_point);

// Bytes of one code point, unused bytes zero. Surrogates are encoded like any
// other value below U+10000; values above U+10FFFF give no bytes.
using utf8_bytes = std::array<std::uint8_t, 4>;
utf8_bytes unicode_character_to_utf8(unsigned int code_point);

// Decodes one character at cursor and advances past it. This is a decoder, not
// a validator: following bytes are not checked for the continuation pattern.
// Too few bytes, or a first byte that starts no sequence, give 0 and leave the
// cursor where it was.
std::uint32_t utf8_to_unicode_character(char*& cursor, std::size_t remaining);

// Decodes one character from UTF-16 units held in wchar_t elements and
// advances past it. A high surrogate must be followed by a low one (asserted);
// a high surrogate without a following unit gives 0 and leaves the cursor.
std::uint32_t utf16_to_unicode_character(wchar_t*& cursor, std::size_t remaining);

// The process's working folder, or "" when it cannot be read.
std::string current_working_dir();

struct dir_entry {
    std::string name; // as the system lists it
    std::string path; // the listed folder (backslashes turned into "/"), "/" and the name
    bool is_dir = false;
};

// The entries of one folder (not its sub-folders) in the system's order,
// without "." and "..". A folder that cannot be opened gives an empty list.
std::vector<dir_entry> read_dir(std::string path);

// printf-style formatting into a string, tried first in a buffer of n
// characters; a longer text is formatted again so it comes back whole. A
// formatting error gives "".
std::string snprintf(std::size_t n, const char* format, ...) __attribute__((format(printf, 2, 3)));

// MurmurHash3, x86 32-bit form; four-byte blocks are read little-endian.
std::uint32_t hash_murmur3_32(const unsigned char* data, std::size_t length, unsigned int seed);

} // namespace xo
