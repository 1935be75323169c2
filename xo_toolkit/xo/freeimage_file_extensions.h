#pragma once

#include <QStringList>

class QString;

namespace xo {

// The file-name patterns ("*." and a lower-case suffix) of the files the
// program treats as images. Each list is built once, on first use, by any
// thread, and never changes afterwards.
namespace freeimage_file_extensions {

// The 48 patterns of formats loaded as ordinary images.
const QStringList& filter_normal();

// The 42 patterns of camera RAW and related formats ("*.hdr" is in both).
const QStringList& filter_raw();

} // namespace freeimage_file_extensions

// Guesses FreeImage's format number (FREE_IMAGE_FORMAT) from the suffix of a
// file name, case-insensitively; -1 when the suffix names no format. Writes
// the suffix it looked at to standard output.
int FreeImage_get_file_type(const QString& path);

} // namespace xo
