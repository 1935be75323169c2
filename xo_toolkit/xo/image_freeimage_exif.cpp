// The raw EXIF block of a FreeImage bitmap: the one way a maker note reaches
// a JPEG FreeImage writes.

#include "xo/image_freeimage_library.h"

#include <cstddef>
#include <cstdint>

namespace xo {

namespace {

// The key FreeImage's loaders and writers use for the raw block.
constexpr const char* exif_raw_key = "ExifRaw";

// Reads the 16- or 32-bit number at `at` in the block's byte order.
std::uint32_t read_number(const std::string& block, std::size_t at, std::size_t bytes, bool big_endian)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned char>(block[at + (big_endian ? i : bytes - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

} // namespace

void drop_exif_thumbnail(FIBITMAP* bitmap)
{
    std::string block = exif_raw_of(bitmap);
    // "Exif\0\0", then the TIFF header: byte order, 42, IFD0's offset.
    constexpr std::size_t tiff = 6;
    if (block.size() < tiff + 8 || block.compare(0, 4, "Exif") != 0)
        return;
    const bool big_endian = block[tiff] == 'M';
    const std::size_t ifd0 = tiff + read_number(block, tiff + 4, 4, big_endian);
    if (ifd0 + 2 > block.size())
        return;
    const std::size_t next = ifd0 + 2 + 12 * std::size_t(read_number(block, ifd0, 2, big_endian));
    if (next + 4 > block.size() || read_number(block, next, 4, big_endian) == 0)
        return;
    // IFD0 no longer leads to IFD1, the preview's directory; its bytes stay
    // behind, unreferenced, and go with the next rewrite of the block.
    block.replace(next, 4, 4, '\0');
    set_exif_raw(bitmap, block);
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
