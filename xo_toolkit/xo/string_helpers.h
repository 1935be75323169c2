#pragma once

#include <cstddef>
#include <ostream>
#include <string>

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

} // namespace xo
