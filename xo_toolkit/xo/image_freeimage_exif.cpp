// The raw EXIF block of a FreeImage bitmap: the one way a maker note reaches
// a JPEG FreeImage writes.

#include "xo/image_freeimage_library.h"

#include "xo/exif_guard.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace xo {

namespace {

// The key FreeImage's loaders and writers use for the raw block.
constexpr const char* exif_raw_key = "ExifRaw";

// And for the XMP packet.
constexpr const char* xmp_key = "XMLPacket";

using text_span = std::pair<std::size_t, std::size_t>; // first byte, end

bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t after_spaces(const std::string& text, std::size_t at)
{
    while (at < text.size() && is_xml_space(text[at]))
        ++at;
    return at;
}

// The quoted value of an attribute whose name ends at `at`: ="..." or '...'.
std::optional<text_span> attribute_value(const std::string& text, std::size_t at)
{
    at = after_spaces(text, at);
    if (at >= text.size() || text[at] != '=')
        return std::nullopt;
    at = after_spaces(text, at + 1);
    if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
        return std::nullopt;
    const std::size_t end = text.find(text[at], at + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return text_span{at + 1, end};
}

// The text of an element whose start tag's name ends at `at`; nothing for
// an empty element or one that holds elements.
std::optional<text_span> element_text(const std::string& text, std::size_t at)
{
    if (at >= text.size() || (text[at] != '>' && !is_xml_space(text[at])))
        return std::nullopt;
    const std::size_t start_end = text.find('>', at);
    if (start_end == std::string::npos || text[start_end - 1] == '/')
        return std::nullopt;
    const std::size_t end = text.find('<', start_end + 1);
    if (end == std::string::npos || after_spaces(text, start_end + 1) == end)
        return std::nullopt;
    return text_span{start_end + 1, end};
}

// The packet with every tiff:Orientation, attribute or element, saying 1,
// and every pixel size it holds saying `width` x `height`.
std::string upright_xmp_packet(std::string packet, unsigned width, unsigned height)
{
    const std::pair<std::string, std::string> values[] = {{"tiff:Orientation", "1"},
                                                          {"exif:PixelXDimension", std::to_string(width)},
                                                          {"exif:PixelYDimension", std::to_string(height)},
                                                          {"tiff:ImageWidth", std::to_string(width)},
                                                          {"tiff:ImageLength", std::to_string(height)}};
    for (const auto& [name, wanted] : values) {
        for (std::size_t at = packet.find(name); at != std::string::npos; at = packet.find(name, at + 1)) {
            const char before = at > 0 ? packet[at - 1] : '\0';
            const std::size_t after = at + name.size();
            const std::optional<text_span> value = before == '<'          ? element_text(packet, after)
                                                   : is_xml_space(before) ? attribute_value(packet, after)
                                                                          : std::nullopt;
            if (value)
                packet.replace(value->first, value->second - value->first, wanted);
        }
    }
    return packet;
}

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
    FITAG* copy = FreeImage_CloneTag(tag);
    if (!copy)
        return;
    const auto size = static_cast<DWORD>(upright.size());
    FreeImage_SetTagLength(copy, size);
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
    if (without != block)
        set_exif_raw(bitmap, without);
}

void set_metadata_upright(FIBITMAP* bitmap)
{
    if (!bitmap)
        return;
    const std::string block = exif_raw_of(bitmap);
    const std::string upright = upright_exif_block(block, FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap));
    if (upright != block)
        set_exif_raw(bitmap, upright);
    set_xmp_upright(bitmap);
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
