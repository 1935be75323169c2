// The raw EXIF block of a FreeImage bitmap: the one way a maker note reaches
// a JPEG FreeImage writes.

#include "xo/image_freeimage_library.h"

#include "xo/exif_guard.h"

namespace xo {

namespace {

// The key FreeImage's loaders and writers use for the raw block.
constexpr const char* exif_raw_key = "ExifRaw";

} // namespace

void drop_exif_thumbnail(FIBITMAP* bitmap)
{
    const std::string block = exif_raw_of(bitmap);
    const std::string without = without_exif_preview(block);
    if (without != block)
        set_exif_raw(bitmap, without);
}

std::string exif_raw_of(FIBITMAP* bitmap)
{
    FITAG* tag = nullptr;
    if (!bitmap || !FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, exif_raw_key, &tag) || !tag
        || !FreeImage_GetTagValue(tag))
        return {};
    return std::string(static_cast<const char*>(FreeImage_GetTagValue(tag)), FreeImage_GetTagLength(tag));
}

void set_exif_raw(FIBITMAP* bitmap, const std::string& block)
{
    if (!bitmap)
        return;
    if (block.empty()) {
        FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, exif_raw_key, nullptr);
        return;
    }
    FITAG* tag = FreeImage_CreateTag();
    if (!tag)
        return;
    const auto size = static_cast<DWORD>(block.size());
    FreeImage_SetTagKey(tag, exif_raw_key);
    FreeImage_SetTagLength(tag, size);
    FreeImage_SetTagCount(tag, size);
    FreeImage_SetTagType(tag, FIDT_BYTE);
    FreeImage_SetTagValue(tag, block.data());
    FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, exif_raw_key, tag);
    FreeImage_DeleteTag(tag);
}

} // namespace xo
