/*
 * Formats integers, replaces substrings and escapes text so it fits on one console line. The
 * escapers walk the text once. ASCII bytes are judged directly and longer sequences go through
 * utf8_sequence. Control characters and undecodable bytes become hex escapes built by
 * append_escape. itostr_signed writes digits from the right, two at a time through digit_pairs.
 */
#include "xo/string_helpers.h"

#include <QByteArray>
#include <QString>

std::ostream& operator<<(std::ostream& stream, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    stream.write(utf8.constData(), utf8.size());
    return stream;
}

namespace xo {

namespace {

// The entry for n in 0..99 sits at offsets 2n and 2n+1; for example, 47 is at 94 and 95.
const char digit_pairs[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

const char hex_digits[] = "0123456789abcdef";

void append_escape(std::string& out, const char* prefix, unsigned value, int digits)
{
    out += prefix;
    // Emits `digits` hex digits, most significant first: 0x1b with 2 digits takes shifts 4 and 0
    // and gives "1b".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex_digits[(value >> shift) & 0xFu];
}

// The escape of an ASCII control character (C0 or DEL).
void append_control(std::string& out, unsigned char c)
{
    switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: append_escape(out, "\\x", c, 2); break;
    }
}

bool is_ascii_control(unsigned c)
{
    return c < 0x20 || c == 0x7F;
}

bool is_c1_control(unsigned c)
{
    return c >= 0x80 && c <= 0x9F;
}

int count_digits(unsigned long long magnitude)
{
    // Values of up to nine digits take one comparison chain; larger ones are counted by division.
    if (magnitude < 10ULL) return 1;
    if (magnitude < 100ULL) return 2;
    if (magnitude < 1000ULL) return 3;
    if (magnitude < 10000ULL) return 4;
    if (magnitude < 100000ULL) return 5;
    if (magnitude < 1000000ULL) return 6;
    if (magnitude < 10000000ULL) return 7;
    if (magnitude < 100000000ULL) return 8;
    if (magnitude < 1000000000ULL) return 9;
    int digits = 0;
    while (magnitude != 0) {
        magnitude /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

// The length of the valid UTF-8 sequence at `at` (strict: no overlong forms,
// no surrogates, nothing above U+10FFFF) and its code point; 0 when invalid.
int utf8_sequence(const unsigned char* at, const unsigned char* end, char32_t& code_point)
{
    // Callers must pass at < end, because the lead byte is read without a check.
    const unsigned char lead = at[0];
    int length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        minimum = 0x10000;
    } else {
        // Leads 0x80..0xC1 and 0xF5..0xFF start no valid sequence: they are continuation bytes,
        // leads that could only give overlong forms, or leads beyond U+10FFFF.
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut short by `end` never reads
    // past it.
    if (end - at < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xC0u) != 0x80u)
            return 0;
        // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC, with length 3.
        code_point = (code_point << 6) | (at[i] & 0x3Fu);
    }
    // minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return length;
}

const char* itostr_signed(long long value)
{
    // Room for "-9223372036854775808" and its terminator.
    static char ret[24];
    if (value == 0) {
        ret[0] = '0';
        ret[1] = '\0';
        return ret;
    }
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the lowest value exact, where -value would overflow.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    const int digits = count_digits(magnitude);
    char* first = ret;
    if (negative)
        *first++ = '-';
    first[digits] = '\0';
    int position = digits - 1;
    // Example -1234: digits is 4 and '-' goes first. "34" fills places 3 and 2, then "12" fills
    // places 1 and 0. An odd count leaves one digit for the loop below.
    while (position >= 2) {
        const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
        magnitude /= 100;
        first[position] = digit_pairs[pair + 1];
        first[position - 1] = digit_pairs[pair];
        position -= 2;
    }
    while (position >= 0) {
        first[position--] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    return ret;
}

std::string& append_decimal(std::string& text, const int& value)
{
    if (value == 0)
        text += '0';
    else
        text += itostr_signed(value);
    return text;
}

std::string int_to_string(const int& value)
{
    std::string text;
    append_decimal(text, value);
    return text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to,
                 std::size_t start, std::size_t end)
{
    if (from.empty())
        return;
    if (end == 0)
        end = text.size();
    while (start <= text.size()) {
        const std::size_t found = text.find(from, start);
        if (found == std::string::npos || found >= end)
            return;
        text.replace(found, from.size(), to);
        // Resuming after the inserted text keeps a `to` that contains `from` from being replaced
        // again.
        start = found + to.size();
        // Keep `end` on the same place of the changed text; an occurrence that
        // ran past it leaves it just after the inserted text.
        const std::size_t old_tail = found + from.size();
        // Example "aXbXc", X to YY, end 4: after the first replacement end moves to 5, so the
        // second X, now at 4, is still inside.
        end = end >= old_tail ? end - from.size() + to.size() : start;
    }
}

std::string escape_control_characters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (is_ascii_control(c))
                append_control(out, c);
            else
                out += static_cast<char>(c);
            ++at;
            continue;
        }
        char32_t code_point = 0;
        const auto* first = reinterpret_cast<const unsigned char*>(text.data());
        const auto length = static_cast<std::size_t>(utf8_sequence(first + at, first + text.size(), code_point));
        // An invalid byte is escaped alone and decoding resumes at the next byte, so one bad byte
        // does not swallow the valid text after it.
        if (length == 0) {
            append_escape(out, "\\x", c, 2);
            ++at;
        } else if (is_c1_control(code_point)) {
            append_escape(out, "\\u", static_cast<unsigned>(code_point), 4);
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string escape_control_characters(const std::string& text)
{
    return escape_control_characters(std::string_view(text));
}

std::string escape_control_characters(const char* text)
{
    return text ? escape_control_characters(std::string_view(text)) : std::string();
}

QString escape_control_characters(const QString& text)
{
    // Takes an index rather than a unit because the lone-surrogate test must look at the previous
    // unit.
    const auto needs_escape = [&](int i) {
        const ushort u = text.at(i).unicode();
        if (is_ascii_control(u) || is_c1_control(u))
            return true;
        // A byte that decode_file_name kept: a low surrogate with no high one before it.
        return u >= 0xDC80 && u <= 0xDCFF && !(i > 0 && text.at(i - 1).isHighSurrogate());
    };
    int first = 0;
    while (first < text.size() && !needs_escape(first))
        ++first;
    // With nothing to escape, the input is returned as it is.
    if (first == text.size())
        return text;
    QString out = text.left(first);
    std::string escape;
    for (int i = first; i < text.size(); ++i) {
        if (!needs_escape(i)) {
            out += text.at(i);
            continue;
        }
        const ushort u = text.at(i).unicode();
        escape.clear();
        // A lone low surrogate maps back to its byte: U+DCE9 gives "\xe9".
        if (is_ascii_control(u))
            append_control(escape, static_cast<unsigned char>(u));
        else if (is_c1_control(u))
            append_escape(escape, "\\u", u, 4);
        else
            append_escape(escape, "\\x", u - 0xDC00u, 2);
        // Escapes are ASCII only, so the Latin-1 conversion keeps them exact.
        out += QLatin1String(escape.data(), static_cast<int>(escape.size()));
    }
    return out;
}

} // namespace xo
