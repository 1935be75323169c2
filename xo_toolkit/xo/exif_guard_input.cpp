// The bytes loading gives FreeImage of a JPEG or WebP file (see
// exif_guard_input.h).

#include "xo/exif_guard_input.h"

#include "xo/console_text.h"
#include "xo/exif_guard.h"
#include "xo/tiff_guard.h"

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

namespace xo {

freeimage_input input_for_freeimage(QByteArray file, const std::string& source)
{
    const auto size = static_cast<std::size_t>(file.size());
    // A TIFF file has no JPEG or WebP EXIF block; what FreeImage mishandles
    // in it is the TIFF guard's, in the decoder child (xo/tiff_guard.h).
    if (has_tiff_signature(reinterpret_cast<const unsigned char*>(file.constData()), size))
        return {std::move(file), std::nullopt};
    const std::vector<exif_block> blocks =
        find_exif_blocks(reinterpret_cast<const unsigned char*>(file.constData()), size);
    freeimage_input input;
    if (!blocks.empty())
        input.exif_block = kept_exif_block(reinterpret_cast<const unsigned char*>(file.constData()), size, blocks);
    const bool hides = std::any_of(blocks.begin(), blocks.end(),
                                   [](const exif_block& b) { return !b.readable || b.preview_link != 0; });
    if (hides) {
        // In place when the caller handed its bytes over, else in a copy.
        hide_exif_blocks(reinterpret_cast<unsigned char*>(file.data()), size, blocks);
        const auto damaged = std::find_if(blocks.begin(), blocks.end(), [](const exif_block& b) { return !b.sound; });
        if (damaged != blocks.end())
            console_text(std::cerr) << source << " has a damaged EXIF block (" << damaged->fault
                                    << "). Decoding the image without it.\n";
    }
    input.bytes = std::move(file);
    return input;
}

QByteArray bytes_for_freeimage(const QByteArray& file, const std::string& source)
{
    return input_for_freeimage(file, source).bytes;
}

} // namespace xo
