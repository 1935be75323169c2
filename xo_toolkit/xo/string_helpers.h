#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

class QString;

// Writes the UTF-8 encoding of the text (no terminator, no newline).
std::ostream& operator<<(std::ostream& stream, const QString& text);

namespace xo {

// Decimal text of value in one buffer shared by every call: the pointer stays
// valid until the next call. Not for concurrent use.
const char* itostr_signed(long long value);

std::string& append_decimal(std::string& text, const int& value);
std::string int_to_string(const int& value);

// Replaces, left to right and without overlap, every occurrence of `from` that
// begins in [start, end) (end 0 = the whole text). Inserted text is never
// searched again. An empty `from` leaves the text unchanged.
void replace_all(std::string& text, const std::string& from, const std::string& to,
                 std::size_t start = 0, std::size_t end = 0);

// The length of the valid UTF-8 sequence at `at` (strict: no overlong forms,
// no surrogates, nothing above U+10FFFF) and its code point; 0 when invalid.
int utf8_sequence(const unsigned char* at, const unsigned char* end, char32_t& code_point);

// Text that came from a file, a decoder or another program, made safe to
// print within one console line: control characters (C0, DEL and C1) become
// visible escapes ("\n", "\r", "\t", else "\x1b" or "\u009b") and bytes that
// are not UTF-8 become "\xe9"; everything else, backslashes included, stays.
// Such text can then neither move the cursor, recolour or retitle the
// terminal, nor begin a console line of its own. Escaping twice changes
// nothing more.
std::string escape_control_characters(std::string_view text);
std::string escape_control_characters(const std::string& text);
std::string escape_control_characters(const char* text); // null: empty
// The same for text; a lone surrogate U+DC80..U+DCFF (how xo::decode_file_name
// keeps a byte that is not UTF-8) shows as that byte, "\xe9".
QString escape_control_characters(const QString& text);

} // namespace xo
