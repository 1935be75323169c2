#include "scaling_watch.h"

#include "xo/image_freeimage_library.h"

namespace {

// correct_orientation's code for an EXIF Orientation value: the codes name
// the turn that undoes ExifTool's text, whose 90 and 270 degrees are the
// other way round.
int code_of_exif_value(int value)
{
    switch (value) {
    case 6: return 8;
    case 8: return 6;
    default: return value >= 2 && value <= 8 ? value : 0;
    }
}

int exif_orientation(FIBITMAP* header)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, header, "Orientation", &tag) || !tag ||
        FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1 || !FreeImage_GetTagValue(tag))
        return 1;
    return *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
}

} // namespace

void scaling_watch::started(FIBITMAP* bitmap, FIBITMAP* header)
{
    give_up();
    try {
        const int source_width = static_cast<int>(FreeImage_GetWidth(bitmap));
        const int source_height = static_cast<int>(FreeImage_GetHeight(bitmap));
        const int code = code_of_exif_value(exif_orientation(header));
        const bool transposed = code >= 5;
        const std::optional<std::pair<int, int>> output =
            size(transposed ? source_height : source_width, transposed ? source_width : source_height);
        if (!output || !xo::streamed_scaling::covers(source_width, source_height, code, output->first, output->second))
            return;
        guessed_code = code;
        width = output->first;
        height = output->second;
        // The decoder writes scan line 0 first: the top row.
        scaling = std::make_unique<xo::streamed_scaling>(FreeImage_GetScanLine(bitmap, 0),
                                                         static_cast<std::ptrdiff_t>(FreeImage_GetPitch(bitmap)),
                                                         source_width, source_height, code, width, height);
    } catch (...) {
        // Scaled after loading instead.
    }
}

void scaling_watch::lines_done(unsigned lines)
{
    if (scaling)
        scaling->lines_done(static_cast<int>(lines));
}

void scaling_watch::give_up()
{
    // Its destructor stops the workers and waits for them.
    scaling.reset();
}

std::optional<xo::image_unified<xo::image_freeimage>> scaling_watch::take(int code, int width_, int height_)
{
    if (!scaling)
        return std::nullopt;
    const bool same = code == guessed_code && width_ == width && height_ == height;
    if (!same) {
        give_up();
        return std::nullopt;
    }
    std::optional<xo::image_unified<xo::image_freeimage>> result(scaling->result());
    scaling.reset();
    if (!*result)
        return std::nullopt;
    return result;
}

xo::image_unified<xo::image_freeimage> load_watched(const QString& path, bool auto_rotate, scaling_watch& watch)
{
    // The image outlives a load that fails after decoding: the watch's
    // scaling, which may still read its pixels, ends first.
    xo::image_unified<xo::image_freeimage> loaded;
    xo::image_freeimage::watch_jpeg_decoding(&watch);
    try {
        loaded.load(path, false, false, auto_rotate);
    } catch (...) {
        xo::image_freeimage::watch_jpeg_decoding(nullptr);
        watch.give_up();
        throw;
    }
    xo::image_freeimage::watch_jpeg_decoding(nullptr);
    return loaded;
}
