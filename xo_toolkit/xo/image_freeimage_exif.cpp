// The raw EXIF block of a FreeImage bitmap: the one way a maker note reaches
// a JPEG FreeImage writes.

#include "xo/image_freeimage_library.h"

#include "xo/exif_guard.h"
#include "xo/xmp_upright.h"

#include <string>

namespace xo {

namespace {

// The key FreeImage's loaders and writers use for the raw block.
constexpr const char* exif_raw_key = "ExifRaw";

// And for the XMP packet.
constexpr const char* xmp_key = "XMLPacket";

// Rewrites the bitmap's XMP packet through upright_xmp_packet with the bitmap's present width and
// height; a bitmap with no packet, or whose packet comes back unchanged, keeps its metadata as it
// is.
void set_xmp_upright(FIBITMAP* bitmap)
{
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_XMP, bitmap, xmp_key, &tag) || !tag || !FreeImage_GetTagValue(tag))
        return;
    const std::string packet(static_cast<const char*>(FreeImage_GetTagValue(tag)), FreeImage_GetTagLength(tag));
    const std::string upright = upright_xmp_packet(packet, width, height);
    if (upright == packet)
        return;
    // The new value goes on a clone of the found tag, so the key and type it had carry over; the
    // clone is deleted once it has been set.
    FITAG* copy = FreeImage_CloneTag(tag);
    if (!copy)
        return;
    const auto size = static_cast<DWORD>(upright.size());
    FreeImage_SetTagLength(copy, size);
    // Length and count are both the byte count, as each element of the packet is one byte.
    FreeImage_SetTagCount(copy, size);
    FreeImage_SetTagValue(copy, upright.data());
    FreeImage_SetMetadata(FIMD_XMP, bitmap, xmp_key, copy);
    FreeImage_DeleteTag(copy);
}

} // namespace

void drop_exif_thumbnail(FIBITMAP* bitmap)
{
    const std::string block = exif_raw_of(bitmap);
    const std::string without = without_exif_preview(block);
    // Only a changed block is written back, so a bitmap with no block or no preview is left
    // untouched.
    if (without != block)
        set_exif_raw(bitmap, without);
}

void set_metadata_upright(FIBITMAP* bitmap)
{
    if (!bitmap)
        return;
    const std::string block = exif_raw_of(bitmap);
    // The EXIF block and then the XMP packet are given the bitmap's present width and height.
    const std::string upright = upright_exif_block(block, FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap));
    if (upright != block)
        set_exif_raw(bitmap, upright);
    set_xmp_upright(bitmap);
}

std::string exif_raw_of(FIBITMAP* bitmap)
{
    FITAG* tag = nullptr;
    // Any missing step (null bitmap, no tag, no value) yields an empty string, which set_exif_raw
    // takes as removing the block.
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
        // A null tag removes the key rather than storing a zero-length block.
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
