// Decoding in a child process, the bitmap it hands back: checked against the
// header the program approved and against what the memfd holds, then made a
// FreeImage bitmap over the memfd's pages, which stay mapped while it lives.

#include "xo/child_decode_bitmap.h"

#include "xo/image_freeimage_child_decode.h"
#include "xo/image_freeimage_library.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

// Exported by Debian's FreeImage but missing from its header.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask, unsigned green_mask,
                                                            unsigned blue_mask);
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderForBits(BYTE* bits, unsigned pitch, FREE_IMAGE_TYPE type,
                                                                  int width, int height, int bpp, unsigned red_mask,
                                                                  unsigned green_mask, unsigned blue_mask);

namespace xo {

namespace {

// ---- bitmaps whose pixels a child lent -----------------------------------------

struct mapping {
    // Start of the shared, writable mapping of the memfd's pixel pages, as mmap returned it.
    void* address = nullptr;
    std::size_t length = 0;
};

// Kept equal to the map's size, changed only under the lock, so unload_lent_bitmap can read it
// without the lock and return at once when nothing is lent.
std::atomic<int> lent_count{0};

// Never destroyed: an image that outlives the others at exit still finds them.
std::mutex& lent_lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Each bitmap made over memfd pages, mapped to its mapping, so that unloading it unmaps exactly
// those pages.
std::unordered_map<FIBITMAP*, mapping>& lent()
{
    static auto* bitmaps = new std::unordered_map<FIBITMAP*, mapping>;
    return *bitmaps;
}

void lend(FIBITMAP* bitmap, const mapping& pixels)
{
    const std::lock_guard<std::mutex> guard(lent_lock());
    // A pointer that is already present is overwritten, but the count still rises.
    lent()[bitmap] = pixels;
    ++lent_count;
}

} // namespace

namespace child_decode {

namespace {

// Pitch is not compared here; take_bitmap checks it on its own against standard_pitch.
bool same_shape(const bitmap_shape& a, const bitmap_shape& b)
{
    return a.type == b.type && a.width == b.width && a.height == b.height && a.bpp == b.bpp && a.red_mask == b.red_mask
           && a.green_mask == b.green_mask && a.blue_mask == b.blue_mask;
}

// FreeImage's own row size for this shape: whole bytes, rounded up to 4.
std::uint64_t standard_pitch(const bitmap_shape& shape)
{
    // The product is taken in 64 bits, so a large width times bpp cannot wrap. Example: width 3,
    // bpp 24 gives 72 bits, which is 9 bytes, rounded up to 12.
    const std::uint64_t line = (std::uint64_t(std::uint32_t(shape.width)) * std::uint32_t(shape.bpp) + 7) / 8;
    return (line + 3) / 4 * 4;
}

// Bytes per value of a FREE_IMAGE_MDTYPE, as FreeImage counts them (its own
// function for this is not exported); 0 for types it does not know.
std::uint64_t tag_data_width(std::uint16_t type)
{
    switch (type) {
    case FIDT_BYTE:
    case FIDT_ASCII:
    case FIDT_SBYTE:
    case FIDT_UNDEFINED:
        return 1;
    case FIDT_SHORT:
    case FIDT_SSHORT:
        return 2;
    case FIDT_LONG:
    case FIDT_SLONG:
    case FIDT_FLOAT:
    case FIDT_IFD:
    case FIDT_PALETTE:
        return 4;
    case FIDT_RATIONAL:
    case FIDT_SRATIONAL:
    case FIDT_DOUBLE:
    case FIDT_LONG8:
    case FIDT_SLONG8:
    case FIDT_IFD8:
        return 8;
    default:
        return 0;
    }
}

bool valid_tag(const metadata_tag& tag)
{
    // The key must be non-empty, at most 1024 bytes and free of NUL bytes, since FreeImage is
    // given it through c_str().
    if (tag.model < FIMD_COMMENTS || tag.model > FIMD_EXIF_RAW || tag.key.empty() || tag.key.size() > 1024
        || tag.key.find('\0') != std::string::npos)
        return false;
    // An unknown type has width 0, so only a tag with length 0 passes. Example: FIDT_SHORT with
    // count 3 needs length 6.
    const std::uint64_t width = tag_data_width(tag.type);
    // FreeImage refuses other tags with a message naming the key.
    return std::uint64_t(tag.count) * width == tag.length && (!tag.has_value || tag.value.size() == tag.length);
}

void add_tag(FIBITMAP* bitmap, const metadata_tag& tag)
{
    // A fresh tag is filled here. It is deleted after SetMetadata, which keeps its own copy, so
    // each add leaves nothing behind.
    FITAG* copy = FreeImage_CreateTag();
    if (!copy)
        return;
    FreeImage_SetTagKey(copy, tag.key.c_str());
    if (!tag.description.empty())
        FreeImage_SetTagDescription(copy, tag.description.c_str());
    FreeImage_SetTagID(copy, tag.id);
    FreeImage_SetTagType(copy, static_cast<FREE_IMAGE_MDTYPE>(tag.type));
    FreeImage_SetTagCount(copy, tag.count);
    FreeImage_SetTagLength(copy, tag.length);
    // Without a value, the tag carries its key, type, count and length but no data.
    if (tag.has_value)
        FreeImage_SetTagValue(copy, tag.value.data());
    FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(tag.model), bitmap, tag.key.c_str(), copy);
    FreeImage_DeleteTag(copy);
}

// Gives the bitmap everything of the decoded one but its pixels.
bool describe(FIBITMAP* bitmap, const bitmap_description& description)
{
    // Everything is validated before anything is written, so a refused description changes nothing
    // in the bitmap.
    if (description.palette.size() % sizeof(RGBQUAD) != 0 || description.transparency_table.size() > 256)
        return false;
    for (const metadata_tag& tag : description.tags)
        if (!valid_tag(tag))
            return false;
    const bool indexed = FreeImage_GetBPP(bitmap) <= 8;
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    if (indexed && palette) {
        // The smaller of the two counts is copied. Example: an 8 bpp bitmap has 256 colours, and a
        // 16-entry palette fills only the first 16, leaving the rest as FreeImage allocated them.
        const std::size_t colours =
            std::min<std::size_t>(description.palette.size() / sizeof(RGBQUAD), FreeImage_GetColorsUsed(bitmap));
        std::memcpy(palette, description.palette.data(), colours * sizeof(RGBQUAD));
    }
    if (indexed && !description.transparency_table.empty())
        FreeImage_SetTransparencyTable(bitmap, const_cast<BYTE*>(description.transparency_table.data()),
                                       static_cast<int>(description.transparency_table.size()));
    FreeImage_SetTransparent(bitmap, description.transparent ? TRUE : FALSE);
    if (description.has_background) {
        RGBQUAD background{};
        std::memcpy(&background, description.background, sizeof background);
        FreeImage_SetBackgroundColor(bitmap, &background);
    }
    FreeImage_SetDotsPerMeterX(bitmap, description.dots_per_meter_x);
    FreeImage_SetDotsPerMeterY(bitmap, description.dots_per_meter_y);
    if (!description.icc_profile.empty())
        FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(description.icc_profile.data()),
                                   static_cast<long>(description.icc_profile.size()));
    // The flags are set whether or not a profile was created.
    FreeImage_GetICCProfile(bitmap)->flags = static_cast<WORD>(description.icc_flags);
    for (const metadata_tag& tag : description.tags)
        add_tag(bitmap, tag);
    return true;
}

// Once the child is gone its memfd keeps its size: a process it left behind
// with the descriptor could otherwise cut the pixels short under our mapping.
bool seal_size(int memfd)
{
    // The memfd can no longer shrink or grow, and no seal can be added or removed. This fails when
    // the memfd does not allow sealing, and take_bitmap then treats the result as damaged.
    return ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
}

// Metadata and profiles of real files stay far below this.
constexpr std::uint64_t largest_description = 256u << 20;

bool read_description(int memfd, const result_record& result, bitmap_description& description)
{
    // Zero is refused along with oversized descriptions, since the child always sends an encoded
    // description.
    if (result.description_size == 0 || result.description_size > largest_description)
        return false;
    const auto size = static_cast<std::size_t>(result.description_size);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, memfd, static_cast<off_t>(result.description_offset));
    if (address == MAP_FAILED)
        return false;
    // The mapping is read only by decode and is unmapped whether or not decode succeeds.
    const bool read = decode(static_cast<const unsigned char*>(address), size, description);
    ::munmap(address, size);
    return read;
}

} // namespace

taken take_bitmap(const result_record& result, const bitmap_shape& approved, int memfd, FIBITMAP*& bitmap)
{
    struct stat info {};
    // Sealing comes before fstat, so the size read stays the size the memfd keeps.
    if (!same_shape(result.shape, approved) || !seal_size(memfd) || ::fstat(memfd, &info) != 0)
        return taken::damaged;
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t pitch = standard_pitch(approved);
    // A header-only result has 0 pixel bytes, so its description offset is the one computed for 0.
    const std::uint64_t pixel_bytes = result.has_pixels ? pitch * std::uint32_t(approved.height) : 0;
    const std::uint64_t pixel_pages = description_offset_for(pixel_bytes);
    // FreeImage is handed this pitch over the mapped bits, so it must be the standard one. The
    // description must start exactly after the pixel pages and fit in the file. The subtraction
    // cannot wrap because the offset was checked first.
    if ((result.has_pixels && result.pitch != pitch) || result.description_offset != pixel_pages
        || result.description_offset > file_size || result.description_size > file_size - result.description_offset)
        return taken::damaged;
    bitmap_description description;
    if (!read_description(memfd, result, description))
        return taken::damaged;

    // The pixel mapping runs from offset 0 up to where the description starts.
    const mapping pixels{nullptr, static_cast<std::size_t>(pixel_pages)};
    void* address = nullptr;
    if (pixels.length > 0) {
        // The pages exist already: mapped at once, not one fault at a time.
        address = ::mmap(nullptr, pixels.length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memfd, 0);
        if (address == MAP_FAILED)
            return taken::no_memory;
    }
    const auto type = static_cast<FREE_IMAGE_TYPE>(approved.type);
    FIBITMAP* made = result.has_pixels
                         ? FreeImage_AllocateHeaderForBits(static_cast<BYTE*>(address), static_cast<unsigned>(pitch),
                                                           type, approved.width, approved.height, approved.bpp,
                                                           approved.red_mask, approved.green_mask, approved.blue_mask)
                         : FreeImage_AllocateHeaderT(TRUE, type, approved.width, approved.height, approved.bpp,
                                                     approved.red_mask, approved.green_mask, approved.blue_mask);
    const bool described = made && describe(made, description);
    if (!described) {
        if (made)
            FreeImage_Unload(made);
        if (address)
            ::munmap(address, pixels.length);
        // No bitmap means FreeImage could not allocate one, which counts as no_memory. A
        // description describe refused counts as damaged.
        return made ? taken::damaged : taken::no_memory;
    }
    // A header-only bitmap owns no mapping, so it is not recorded, and FreeImage_Unload alone
    // frees it.
    if (address)
        lend(made, mapping{address, pixels.length});
    bitmap = made;
    return taken::bitmap;
}

} // namespace child_decode

bool unload_lent_bitmap(FIBITMAP* bitmap)
{
    // This is a quick refusal without taking the lock when no bitmap is lent.
    if (!bitmap || lent_count.load() == 0)
        return false;
    std::optional<mapping> pixels;
    {
        const std::lock_guard<std::mutex> guard(lent_lock());
        const auto found = lent().find(bitmap);
        if (found == lent().end())
            return false;
        // The mapping is copied out and the entry erased under the lock; unloading and unmapping
        // happen outside it.
        pixels = found->second;
        lent().erase(found);
        --lent_count;
    }
    // The bitmap is unloaded first, then the pages it points into are unmapped.
    FreeImage_Unload(bitmap);
    ::munmap(pixels->address, pixels->length);
    // The result is true only for bitmaps recorded by lend; any other bitmap is left alone and
    // false is returned.
    return true;
}

int lent_bitmaps()
{
    // This is the number of bitmaps whose memfd pages are still mapped.
    return lent_count.load();
}

} // namespace xo
