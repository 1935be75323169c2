/*
 * Self-contained helpers for time, text encoding, folders and hashing, sharing no state between
 * calls apart from a constant table of date shapes. Functions that fill a C buffer (strftime,
 * getcwd, vsnprintf) retry with a larger one instead of returning a cut-short result. The two
 * decoders move the caller's cursor only when a whole character was read.
 */
#include "xo/misc.h"

#include "xo/exception.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xo {

void sleep_double(double seconds)
{
    // Written as a negated comparison so NaN, negative values and fractions below one all return
    // without sleeping.
    if (!(seconds >= 1.0))
        return;
    // Beyond any real wait, and the conversion to whole seconds stays defined.
    constexpr double longest = 1e15;
    // The cast truncates toward zero, so 1.99 sleeps one second; std::min keeps huge values,
    // infinity included, inside long long.
    std::this_thread::sleep_for(std::chrono::seconds(static_cast<long long>(std::min(seconds, longest))));
}

namespace {

// Where the fields of one accepted date text sit: total length, the separator and its two
// positions, then where day, month and year start and how many digits the year has.
struct date_shape {
    std::size_t length;
    char separator;
    std::size_t first_separator;
    std::size_t second_separator;
    std::size_t day_at;
    std::size_t month_at;
    std::size_t year_at;
    std::size_t year_digits;
};

// Tested in this order; the first whose length and separators match wins.
constexpr date_shape date_shapes[] = {
    {8, '-', 2, 5, 6, 3, 0, 2},  // yy-mm-dd
    {8, '.', 2, 5, 0, 3, 6, 2},  // dd.mm.yy
    {8, '/', 2, 5, 3, 0, 6, 2},  // mm/dd/yy
    {10, '-', 4, 7, 8, 5, 0, 4}, // yyyy-mm-dd
    {10, '.', 2, 5, 0, 3, 6, 4}, // dd.mm.yyyy
    {10, '/', 2, 5, 3, 0, 6, 4}, // mm/dd/yyyy
};

// Length is compared first, so the separator indexes always lie inside the text. Example:
// "2020-03-01" has length 10 and '-' at 4 and 7, so yyyy-mm-dd is chosen; "20-03-01" has length 8
// and matches yy-mm-dd.
const date_shape* find_date_shape(const std::string& text)
{
    for (const date_shape& shape : date_shapes)
        if (text.size() == shape.length && text[shape.first_separator] == shape.separator
            && text[shape.second_separator] == shape.separator)
            return &shape;
    // No shape matched; the caller turns this into -1.
    return nullptr;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Stray characters become blanks so std::stoi reads what digits there are; a
// field with nothing numeric in it counts as 0.
int date_field(const std::string& text, std::size_t at, std::size_t digits)
{
    // Example: "a5" becomes " 5" and reads as 5, since std::stoi skips leading blanks and stops at
    // the first character after the number.
    std::string field = text.substr(at, digits);
    bool numeric = false;
    for (char& c : field) {
        if (is_digit(c) || c == '-')
            numeric = true;
        else
            c = ' ';
    }
    return numeric ? std::stoi(field, nullptr, 10) : 0;
}

} // namespace

std::time_t timestamp_conversion(const std::string& text)
{
    const date_shape* shape = find_date_shape(text);
    if (!shape)
        return -1;
    // For dd.mm.yy "31.12.99": day from offset 0 is 31, month from offset 3 is 12, year from
    // offset 6 is 99.
    const int day = date_field(text, shape->day_at, 2);
    const int month = date_field(text, shape->month_at, 2);
    int year = date_field(text, shape->year_at, shape->year_digits);
    // Pivot at 70: 69 becomes 2069 and 70 becomes 1970, so "31.12.99" is in 1999.
    if (shape->year_digits == 2)
        year += year < 70 ? 2000 : 1900;

    // Value-initialised so the fields mktime reads but this code does not set are zero.
    std::tm fields{};
    fields.tm_sec = 0;
    fields.tm_min = 0;
    fields.tm_hour = 1;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    // tm_isdst 0 tells mktime the fields are standard time; mktime normalises an out-of-range day
    // or month and returns -1 when the time cannot be represented.
    fields.tm_isdst = 0;
    return std::mktime(&fields);
}

std::string timestamp_conversion(const std::time_t& t, const std::string& format)
{
    // 0 is read as "now", so the epoch itself cannot be formatted through this call.
    const std::time_t when = t == 0 ? std::time(nullptr) : t;
    std::tm local{};
    // localtime_r fills the caller's struct, so no static struct is shared between threads; a null
    // result gives an empty text.
    if (!localtime_r(&when, &local))
        return {};
    // strftime reports 0 both for a text that does not fit (the buffer is then
    // undefined) and for an empty text; grow a few times, then give up.
    const std::size_t largest = std::max<std::size_t>(64 * 1024, format.size() * 256);
    // For any format up to 256 characters the sizes tried are 100, 800, 6400 and 51200, because
    // 409600 exceeds the 65536 limit; longer formats allow 256 bytes per format character.
    for (std::size_t size = 100; size <= largest; size *= 8) {
        std::string buffer(size, '\0');
        // strftime counts the terminator inside size and writes straight into the string's own
        // storage.
        const std::size_t length = std::strftime(&buffer[0], size, format.c_str(), &local);
        if (length > 0) {
            // Drops the terminator and the unused rest of the buffer.
            buffer.resize(length);
            return buffer;
        }
    }
    // Reached when every size gave 0, which includes formats whose output is empty.
    return {};
}

utf16_units unicode_character_to_utf16(unsigned int code_point)
{
    // One unit for the Basic Multilingual Plane outside the surrogate range D800–DFFF.
    if (code_point < 0xD800 || (code_point >= 0xE000 && code_point <= 0xFFFF))
        return {static_cast<std::uint16_t>(code_point), 0};
    // Lone surrogate values and anything past U+10FFFF have no UTF-16 form.
    if (code_point < 0x10000 || code_point > 0x10FFFF)
        return {0, 0};
    // Example U+1F600: offset 0xF600, high unit 0xD800|0x3D = 0xD83D, low unit 0xDC00|0x200 =
    // 0xDE00. Masking code_point instead of offset gives the same low ten bits, because 0x10000
    // has none of them set.
    const unsigned int offset = code_point - 0x10000;
    return {static_cast<std::uint16_t>(0xD800 | (offset >> 10)), static_cast<std::uint16_t>(0xDC00 | (code_point & 0x3FF))};
}

utf8_bytes unicode_character_to_utf8(unsigned int code_point)
{
    const auto byte = [](unsigned int value) { return static_cast<std::uint8_t>(value); };
    if (code_point < 0x80)
        return {byte(code_point), 0, 0, 0};
    // Example U+00E9 takes this branch: 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    if (code_point <= 0x7FF)
        return {byte(0xC0 | (code_point >> 6)), byte(0x80 | (code_point & 0x3F)), 0, 0};
    if (code_point <= 0xFFFF)
        return {byte(0xE0 | (code_point >> 12)), byte(0x80 | ((code_point >> 6) & 0x3F)),
                byte(0x80 | (code_point & 0x3F)), 0};
    if (code_point <= 0x10FFFF)
        return {byte(0xF0 | (code_point >> 18)), byte(0x80 | ((code_point >> 12) & 0x3F)),
                byte(0x80 | ((code_point >> 6) & 0x3F)), byte(0x80 | (code_point & 0x3F))};
    return {0, 0, 0, 0};
}

std::uint32_t utf8_to_unicode_character(char*& cursor, std::size_t remaining)
{
    // 0 is also what a NUL byte decodes to; callers tell the cases apart by whether cursor moved.
    if (remaining == 0)
        return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(cursor);
    const std::uint32_t b = bytes[0];
    // Following bytes are masked with 0x7F, not 0x3F: a decoder, not a validator.
    const auto next = [bytes](std::size_t i) { return static_cast<std::uint32_t>(bytes[i] & 0x7F); };
    std::uint32_t value = 0;
    std::size_t length = 0;
    // The lead byte's high bits give the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; each branch checks remaining before reading further bytes.
    if (b < 0x80) {
        value = b;
        length = 1;
    } else if ((b & 0xE0) == 0xC0) {
        if (remaining < 2)
            return 0;
        // Example C3 A9: (0x03<<6) + 0x29 = 0xE9.
        value = ((b & 0x1F) << 6) + next(1);
        length = 2;
    } else if ((b & 0xF0) == 0xE0) {
        if (remaining < 3)
            return 0;
        value = ((b & 0x0F) << 12) + (next(1) << 6) + next(2);
        length = 3;
    } else if ((b & 0xF8) == 0xF0) {
        if (remaining < 4)
            return 0;
        value = ((b & 0x0F) << 18) + (next(1) << 12) + (next(2) << 6) + next(3);
        length = 4;
    } else {
        // A continuation byte, or 0xF8 and above, starts no sequence.
        return 0;
    }
    // Advanced only after a whole sequence was read, so every failure leaves the caller's position
    // unchanged.
    cursor += length;
    return value;
}

std::uint32_t utf16_to_unicode_character(wchar_t*& cursor, std::size_t remaining)
{
    if (remaining == 0)
        return 0;
    wchar_t* ptr = cursor;
    const std::uint32_t unit = static_cast<std::uint32_t>(ptr[0]);
    // Only a high surrogate (D800–DBFF) starts a pair; any other unit, a lone low surrogate or a
    // 32-bit wchar_t value above FFFF included, is returned as it stands.
    if ((unit & ~0x3FFu) != 0xD800) {
        cursor += 1;
        return unit;
    }
    if (remaining < 2)
        return 0;
    XO_ASSERT(0xDC00<=ptr[1]&&ptr[1]<=0xDFFF);
    const std::uint32_t low = static_cast<std::uint32_t>(ptr[1]);
    cursor += 2;
    // Example D83D DE00: (0x3D<<10 | 0x200) + 0x10000 = 0x1F600.
    return (((unit & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
}

std::string current_working_dir()
{
    // A buffer per call (threads may ask at once) that grows for deep folders.
    std::vector<char> buffer(1024);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return buffer.data();
        // getcwd fails with ERANGE when the buffer is too small; the buffer doubles from 1024 up
        // to 1 MiB, and any other error, or ERANGE at that size, gives an empty text.
        if (errno != ERANGE || buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Example: "/home/" is read as "/home", while "/" stays as it is.
std::vector<dir_entry> read_dir(std::string path)
{
    // The root folder keeps its "/"; an empty path is no folder.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::vector<dir_entry> entries;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return entries;
    // For the root, folder becomes empty, so folder + "/" + name gives "/name" instead of
    // "//name".
    const std::string folder = path == "/" ? std::string() : path;
    std::string shown_folder = folder;
    std::replace(shown_folder.begin(), shown_folder.end(), '\\', '/');
    // The entry is only valid until the next readdir call, so its name is copied at once.
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        // stat follows symbolic links, so a link to a folder counts as a folder; a failed stat
        // counts as no folder.
        const bool is_dir = stat((folder + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        // A backslash is an ordinary character in a file name here: only the
        // caller's folder part is normalised.
        entries.push_back({name, shown_folder + "/" + name, is_dir});
    }
    // No return lies between opendir and here, so every opened folder is closed.
    closedir(dir);
    return entries;
}

std::string snprintf(std::size_t n, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // The first vsnprintf uses up the argument list, so a copy is kept for a second pass.
    va_copy(again, arguments);
    std::string text(n, '\0');
    // With n equal to 0 no buffer is passed, and vsnprintf only measures.
    const int length = std::vsnprintf(n > 0 ? &text[0] : nullptr, n, format, arguments);
    va_end(arguments);
    // length does not count the terminator, so length equal to n means the last character was cut.
    // Example: n 4 with "%d" of 12345 gives length 5, so the text is formatted again in 6 bytes.
    if (length >= 0 && static_cast<std::size_t>(length) >= n) {
        // Too long for the first buffer: format again in one that fits.
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, again);
    }
    va_end(again);
    if (length < 0)
        return {};
    // Drops the terminating NUL and, when the first buffer was larger, its unused tail.
    text.resize(static_cast<std::size_t>(length));
    return text;
}

namespace {

std::uint32_t rotate_left(std::uint32_t value, int bits)
{
    // Only called with 13 and 15, never 0, so the right shift stays below 32.
    return (value << bits) | (value >> (32 - bits));
}

std::uint32_t read_le32(const unsigned char* bytes)
{
    // Built byte by byte, so a block has the same value on any host byte order and needs no
    // aligned read.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint32_t murmur3_final_mix(std::uint32_t h)
{
    // The finaliser: alternating shifts and multiplies spread each bit of h over the whole word.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

} // namespace

std::uint32_t hash_murmur3_32(const unsigned char* data, std::size_t length, unsigned int seed)
{
    constexpr std::uint32_t c1 = 0xCC9E2D51u;
    constexpr std::uint32_t c2 = 0x1B873593u;
    std::uint32_t h = seed;
    // Whole four-byte blocks first; for example 7 bytes give one block and a 3-byte tail.
    const std::size_t blocks = length / 4;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint32_t k = read_le32(data + i * 4);
        k *= c1;
        k = rotate_left(k, 15);
        k *= c2;
        h ^= k;
        h = rotate_left(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const unsigned char* tail = data + blocks * 4;
    std::uint32_t k = 0;
    // The 1 to 3 tail bytes are gathered little-endian by falling through, then mixed like a block
    // but without the rotate and add on h.
    switch (length & 3) {
    case 3:
        k ^= static_cast<std::uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<std::uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotate_left(k, 15);
        k *= c2;
        h ^= k;
    }
    // Mixing in the length makes inputs that differ only by trailing zero bytes hash differently.
    h ^= static_cast<std::uint32_t>(length);
    return murmur3_final_mix(h);
}

} // namespace xo
