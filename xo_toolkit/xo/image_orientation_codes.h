#pragma once

// The one mapping between a file's orientation and correct_orientation's
// codes: loading turns an image by ExifTool's printed "Orientation" tag, and
// scaling while decoding guesses the same turn from the EXIF block FreeImage
// read. Both go through the EXIF Orientation value (1 to 8).

#include <QString>

namespace xo {

// The EXIF Orientation value ExifTool's printed text names; 0 for a text
// that names none ("Horizontal (normal)", "Unknown (0)", nothing).
int exif_orientation_of_text(const QString& text);

// correct_orientation's code for an EXIF Orientation value; 0 for 1 (the
// upright value) and for values outside 1 to 8.
int orientation_code_of_exif_value(int value);

} // namespace xo
