#pragma once

// An image turned upright keeps its XMP packet, which FreeImage's JPEG writer
// writes out before ExifTool writes the tags. When that write is lost (a
// stop, a full disk, EXIF it refuses to rewrite), the packet alone must say
// what the upright pixels are, or a viewer turns them again.

#include <string>

namespace xo {

// `packet` (UTF-8 XML) with what it says of the image itself made true of
// upright pixels of `width` x `height`: tiff:Orientation 1, tiff:ImageWidth
// and exif:PixelXDimension the width, tiff:ImageLength and
// exif:PixelYDimension the height. Those are the properties of the packet's
// top-level rdf:Description elements, as attributes or as elements holding
// text, in the TIFF and EXIF namespaces whatever prefixes the packet gives
// them; the same names inside text, or in a structure that describes
// another resource, are no such property. Only those values change: every
// other byte stays as it was. A packet that is not well-formed XML, or not
// UTF-8, comes back unchanged. One pass, linear in the packet's size.
std::string upright_xmp_packet(const std::string& packet, unsigned width, unsigned height);

} // namespace xo
