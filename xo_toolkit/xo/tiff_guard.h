#pragma once

// FreeImage 3.18's TIFF loader mishandles parts of sound TIFF files, in every
// directory it loads (the first, and the one it loads as a thumbnail: the
// second when the first has an EXIF directory, else the first SubIFD):
//
// - the IPTC block (tag 33723): in a big-endian file it swaps the block as
//   that many 32-bit words as it has bytes, reading and writing up to three
//   times its length past its end (the heap breaks: "malloc(): invalid next
//   size"); in a little-endian file it walks the records through four times
//   the block's length, and so reads past a block whose last record ends at
//   its end;
// - an 8-bit grey or palette image without a SamplesPerPixel entry (which
//   then means 1): it takes the missing count for 65535 and loads the image
//   as grey and alpha, reading a byte past each strip and making the
//   pixels transparent;
// - an ICC profile beside an EXIF directory: it reads the EXIF directory
//   while it still holds libtiff's pointer to the profile, which that frees,
//   and attaches freed memory as the profile.
//
// Loading gives FreeImage a copy of such a file in which each such directory
// is written anew after the file's end, without the IPTC entry or the EXIF
// directory and with SamplesPerPixel 1; the pixels and every other entry
// stay where they are.
// The tags come from ExifTool, which reads the file itself.

#include <QByteArray>

namespace xo {

// `file` itself when FreeImage loads it soundly, else the copy described
// above.
QByteArray tiff_for_freeimage(const QByteArray& file);

} // namespace xo
