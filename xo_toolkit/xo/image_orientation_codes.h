#pragma once

// The one mapping between a file's orientation and correct_orientation's
// codes: loading turns an image by ExifTool's printed "Orientation" tag, and
// scaling while decoding guesses the same turn from the EXIF block FreeImage
// read. Both go through the EXIF Orientation value (1 to 8).

#include <QString>

#include <cstddef>

namespace xo {

// The EXIF Orientation value ExifTool's printed text names; 0 for a text
// that names none ("Horizontal (normal)", "Unknown (0)", nothing).
int exif_orientation_of_text(const QString& text);

// ExifTool's printed text of an EXIF Orientation value that turns or
// mirrors (2 to 8); empty for any other value.
QString exif_orientation_text(int value);

// The EXIF Orientation value IFD0 of an EXIF block gives: `tiff` is its TIFF
// structure (as a PNG's eXIf chunk holds it, without "Exif\0\0"). 0 when
// it has none or is not such a structure.
int exif_orientation_of_tiff(const unsigned char* tiff, std::size_t size);

// correct_orientation's code for an EXIF Orientation value; 0 for 1 (the
// upright value) and for values outside 1 to 8.
int orientation_code_of_exif_value(int value);

} // namespace xo
