// libFuzzer target for reading ExifTool's answers: any output, split into
// any chunks as it arrives, with any answer marker.
//
// Checks that the marker search over the growing output, which searches only
// what came since the last chunk, finds the same marker as a plain search of
// the whole output for the first marker at the start of a line; and that the
// tag map of the answer before it writes back into "-Tag=value" lines that
// parse to the same map, with no key or value holding a line break or
// leading or trailing white space.

#include "xo/exiftool_answer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& output)
{
    std::fprintf(stderr, "exiftool answer: %s in %d bytes of output\n", what, output.size());
    std::abort();
}

// The first marker at the start of a line, by looking at every position.
int first_marker(const QByteArray& output, const QByteArray& marker)
{
    for (int at = 0; at + marker.size() <= output.size(); ++at) {
        if ((at == 0 || output.at(at - 1) == '\n')
            && std::memcmp(output.constData() + at, marker.constData(), static_cast<std::size_t>(marker.size())) == 0)
            return at;
    }
    return -1;
}

// Searches the output as the worker does while it arrives in chunks.
int marker_in_chunks(const QByteArray& output, const QByteArray& marker, std::uint8_t seed)
{
    QByteArray received;
    int searched = 0;
    unsigned state = seed;
    for (int taken = 0; taken < output.size();) {
        state = state * 1103515245u + 12345u;
        const int chunk = 1 + static_cast<int>((state >> 16) % 24u);
        received += output.mid(taken, chunk);
        taken += chunk;
        const int at = xo::find_answer_marker(received, marker, searched);
        if (at >= 0)
            return at;
        searched = received.size();
    }
    return -1;
}

bool is_one_clean_line(const QString& text)
{
    return !text.contains(QLatin1Char('\n')) && text == text.trimmed();
}

void check_tags(const QByteArray& answer)
{
    const xo::exif_tag_map tags = xo::parse_exiftool_answer(answer);
    QByteArray written;
    for (const auto& [key, value] : tags) {
        if (!is_one_clean_line(key) || !is_one_clean_line(value) || key.contains(QLatin1Char('=')))
            fail("a key or value that is not one clean line", answer);
        written += "-" + key.toUtf8() + "=" + value.toUtf8() + "\n";
    }
    if (xo::parse_exiftool_answer(written) != tags)
        fail("tags that do not read back as written", answer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray marker = "{ready" + QByteArray::number(data[0] % 100) + "}\n";
    const QByteArray output(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));

    const int expected = first_marker(output, marker);
    if (xo::find_answer_marker(output, marker, 0) != expected)
        fail("the marker missed in the whole output", output);
    if (marker_in_chunks(output, marker, data[1]) != expected)
        fail("the marker missed in chunks", output);
    check_tags(expected >= 0 ? output.left(expected) : output);
    return 0;
}
