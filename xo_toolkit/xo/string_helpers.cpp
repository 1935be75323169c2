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

int count_digits(unsigned long long magnitude)
{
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
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    const int digits = count_digits(magnitude);
    char* first = ret;
    if (negative)
        *first++ = '-';
    first[digits] = '\0';
    int position = digits - 1;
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
        start = found + to.size();
        // Keep `end` on the same place of the changed text; an occurrence that
        // ran past it leaves it just after the inserted text.
        const std::size_t old_tail = found + from.size();
        end = end >= old_tail ? end - from.size() + to.size() : start;
    }
}

} // namespace xo
