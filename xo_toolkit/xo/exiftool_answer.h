#pragma once

// Reading ExifTool's answers: where an answer ends in its output, and the
// tag map it holds. Plain functions of the bytes, apart from the process.

#include "xo/exif_tag_map.h"

#include <QByteArray>
#include <QString>

namespace xo {

// Where `marker` (ExifTool's "{ready<id>}\n") starts at the start of a line
// of `output`, or -1. The first `searched` bytes were searched before and end
// no answer; a marker that began among them and ends after them is found.
int find_answer_marker(const QByteArray& output, const QByteArray& marker, int searched);

// ExifTool's output up to the first NUL byte, as text.
QString exiftool_answer_text(const QByteArray& answer);

// Turns an answer in ExifTool's argument format ("-Tag=value" lines) into a
// tag map.
exif_tag_map parse_exiftool_answer(const QByteArray& answer);

} // namespace xo
