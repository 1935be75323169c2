#include "xo/exiftool_answer.h"

#include <QStringList>

#include <algorithm>

namespace xo {

int find_answer_marker(const QByteArray& output, const QByteArray& marker, int searched)
{
    const int from = std::max(0, searched - marker.size());
    // At the start of a line only: a value that happens to contain the
    // marker text never ends an answer.
    for (int at = output.indexOf(marker, from); at >= 0; at = output.indexOf(marker, at + 1)) {
        if (at == 0 || output.at(at - 1) == '\n')
            return at;
    }
    return -1;
}

QString exiftool_answer_text(const QByteArray& answer)
{
    const int nul = answer.indexOf('\0');
    return QString::fromUtf8(answer.constData(), nul >= 0 ? nul : answer.size());
}

exif_tag_map parse_exiftool_answer(const QByteArray& answer)
{
    exif_tag_map tags;
    const QStringList lines = exiftool_answer_text(answer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // ExifTool's argument format, "-Name=value": other lines hold no tag.
        const int equals = line.indexOf(QLatin1Char('='));
        if (!line.startsWith(QLatin1Char('-')) || equals < 0)
            continue;
        const QString key = line.mid(1, equals - 1).trimmed();
        tags[key] = line.mid(equals + 1).trimmed();
    }
    return tags;
}

} // namespace xo
