#pragma once

// The bytes loading gives FreeImage of a JPEG or WebP file: what the EXIF
// guard (xo/exif_guard.h) finds FreeImage may not or need not read of it,
// hidden.

#include <QByteArray>

#include <optional>
#include <string>

namespace xo {

// What loading gives FreeImage of a file: `file` itself, or its bytes with
// what FreeImage may not or need not read hidden (hide_exif_blocks), in
// place where `file` is the only reference to them, else in a copy. A damaged
// EXIF block costs one line on standard error that names `source` and says
// why; a sound one hidden for FreeImage's sake, and a preview, none. A TIFF
// file is `file` itself: the decoder child gives FreeImage what it may read
// of it (xo/tiff_guard.h).
struct freeimage_input {
    QByteArray bytes;
    // Of a JPEG or WebP file: the raw EXIF block the bitmap is to carry
    // (kept_exif_block), which FreeImage cannot keep from bytes it is given
    // with parts hidden. Unset for other files.
    std::optional<std::string> exif_block;
};
freeimage_input input_for_freeimage(QByteArray file, const std::string& source);

// The bytes of input_for_freeimage alone.
QByteArray bytes_for_freeimage(const QByteArray& file, const std::string& source);

} // namespace xo
