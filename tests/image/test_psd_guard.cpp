// What FreeImage is given of a Photoshop file in the decoder child: the
// thumbnails (resources 1033 and 1036, wherever FreeImage's walk through
// the resources finds one) and the EXIF resource's preview, which FreeImage
// decodes whole, are hidden; the pixels load as before, the raw EXIF block
// gets its preview link back, and nothing outside the bytes is read.

#include "exif_fixtures.h"
#include "loading_fixtures.h"
#include "psd_fixtures.h"

#include "support/case_name.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/image_freeimage_library.h"
#include "xo/psd_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace psd_fixtures;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using loading_fixtures::bitmap_ptr;

bitmap_ptr load_psd(unsigned char* bytes, std::size_t size)
{
    FIMEMORY* stream = FreeImage_OpenMemory(bytes, static_cast<DWORD>(size));
    bitmap_ptr bitmap(FreeImage_LoadFromMemory(FIF_PSD, stream, 0));
    FreeImage_CloseMemory(stream);
    return bitmap;
}

// The bytes in an allocation of their exact size: under AddressSanitizer a
// read past them stops the test.
struct exact_bytes {
    explicit exact_bytes(const std::string& bytes) : size(bytes.size()), data(new unsigned char[bytes.size()])
    {
        std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    std::size_t size;
    std::unique_ptr<unsigned char[]> data;
};

const std::string& thumbnail_jpeg()
{
    static const std::string jpeg = xo_test::read_file(loading_fixtures::camera_like_jpeg("psd_thumbnail.jpg"));
    return jpeg;
}

// A camera's EXIF structure whose IFD1 leads to a JPEG preview.
std::string exif_with_preview(bool big_endian)
{
    return exif_fixtures::make_camera_block(thumbnail_jpeg(), big_endian).tiff.bytes();
}

std::string thumbnail(unsigned id = 1036, const std::string& name = "")
{
    return resource(id, thumbnail_data(thumbnail_jpeg()), name);
}

struct psd_case {
    std::string name;
    std::function<std::string()> make;
};

class PsdPreviews : public testing::TestWithParam<psd_case> {
protected:
    static void SetUpTestSuite() { FreeImage_Initialise(FALSE); }
};

TEST_P(PsdPreviews, AreHiddenAndThePixelsAndExifBlockStay)
{
    const std::string file = GetParam().make();
    exact_bytes original(file);
    const bitmap_ptr as_it_is = load_psd(original.data.get(), original.size);
    ASSERT_TRUE(as_it_is);
    ASSERT_NE(FreeImage_GetThumbnail(as_it_is.get()), nullptr) << "FreeImage decodes no preview: the row shows nothing";

    exact_bytes edited(file);
    const xo::psd_edits edits = xo::hide_psd_previews(edited.data.get(), edited.size);
    const bitmap_ptr guarded = load_psd(edited.data.get(), edited.size);
    ASSERT_TRUE(guarded);
    EXPECT_EQ(FreeImage_GetThumbnail(guarded.get()), nullptr);
    EXPECT_TRUE(xo_test::images_match(loading_fixtures::view_of_bitmap(guarded.get()),
                                      loading_fixtures::view_of_bitmap(as_it_is.get())));
    EXPECT_EQ(xo::with_psd_preview_links(xo::exif_raw_of(guarded.get()), edited.data.get(), edited.size, edits),
              xo::exif_raw_of(as_it_is.get()));

    // Only the thumbnails' IDs and the links changed.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < file.size(); ++i)
        changed += edited.data[i] != original.data[i] ? 1u : 0u;
    std::size_t named = 0;
    for (const xo::psd_edit& edit : edits.changes)
        named += edit.length;
    EXPECT_GT(changed, 0u);
    EXPECT_LE(changed, named);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PsdPreviews,
    testing::Values(
        psd_case{"Thumbnail", [] { return photoshop_file(thumbnail()); }},
        psd_case{"Photoshop4Thumbnail", [] { return photoshop_file(thumbnail(1033)); }},
        psd_case{"ThumbnailAfterNamedAndOddSizedResources",
                 [] {
                     return photoshop_file(resource(7000, "abc", "x") + resource(7001, "defg", "xy")
                                           + thumbnail(1036, "abc"));
                 }},
        psd_case{"PsbThumbnail", [] { return photoshop_file(thumbnail(), 64, 48, 2); }},
        // FreeImage reads the 16 bytes of a resolution resource whatever size
        // it claims, and takes what follows them for the next resource.
        psd_case{"ThumbnailInsideAResolutionResource",
                 [] {
                     const std::string inside = std::string(16, '\0') + thumbnail();
                     return photoshop_file(resource(1005, inside));
                 }},
        psd_case{"ExifPreview", [] { return photoshop_file(resource(1058, exif_with_preview(false))); }},
        psd_case{"BigEndianExifPreview", [] { return photoshop_file(resource(1058, exif_with_preview(true))); }},
        // FreeImage takes a colour mode length with its top bit set for a
        // negative number, and skips nothing.
        psd_case{"NegativeColourModeLength",
                 [] { return photoshop_file(thumbnail()).replace(26, 4, std::string(4, '\xFF')); }},
        psd_case{"ThumbnailAndExifPreview",
                 [] { return photoshop_file(resource(1058, exif_with_preview(false), "e") + thumbnail()); }}),
    xo_test::case_name());

std::string le16(unsigned value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string le32(std::uint32_t value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// `n` EXIF resources, each inside the next one's data, whose structures
// share their bytes: cutting the first one's link to IFD1 clears the entry
// count of the second's IFD0, which moves its link onto bytes that lead
// on, and so on; the last one's link so comes to lead to a preview.
std::string chain_of_cuts(std::size_t n)
{
    const std::string preview = thumbnail_jpeg();
    const std::size_t first_ifd0 = 20 * n;
    const auto count_at = [&](std::size_t i) { return first_ifd0 + 14 + 4 * (i - 2); }; // of resource i >= 2
    const auto header_at = [&](std::size_t i) { return 20 * (n - i); };
    const std::size_t ifd1 = count_at(n) + 6;
    const std::size_t preview_at = ifd1 + 2 + 24 + 4;
    const std::size_t end = (preview_at + preview.size() + 1) / 2 * 2;
    std::string section(end, '\0');
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t data = header_at(i) + 12;
        const std::size_t ifd0 = (i == 1 ? first_ifd0 : count_at(i)) - data;
        const std::string header = "8BIM" + be16(1058) + std::string(2, '\0')
                                   + be32(static_cast<std::uint32_t>(end - data)) + std::string("II*\0", 4)
                                   + le32(static_cast<std::uint32_t>(ifd0));
        section.replace(header_at(i), header.size(), header);
    }
    section.replace(first_ifd0, 14, le16(1) + le16(0x0112) + le16(3) + le32(1) + le16(1) + le16(0));
    for (std::size_t i = 2; i <= n; ++i)
        section.replace(count_at(i), 2, le16(0x0100));
    const std::size_t last_data = header_at(n) + 12;
    section.replace(count_at(n) + 2, 4, le32(static_cast<std::uint32_t>(ifd1 - last_data)));
    section.replace(ifd1, 30,
                    le16(2) + le16(0x0201) + le16(4) + le32(1)
                        + le32(static_cast<std::uint32_t>(preview_at - last_data)) + le16(0x0202) + le16(4) + le32(1)
                        + le32(static_cast<std::uint32_t>(preview.size())) + le32(0));
    section.replace(preview_at, preview.size(), preview);
    return photoshop_file(section, 8, 8);
}

// However long the chain, the guard settles on bytes that lead FreeImage to
// no preview: a short chain by following it, a long one by hiding the EXIF
// resources.
TEST(PsdGuard, ChainsOfCutsEndWithoutAPreview)
{
    FreeImage_Initialise(FALSE);
    for (const std::size_t n : {3u, 65u}) {
        SCOPED_TRACE(n);
        exact_bytes edited(chain_of_cuts(n));
        xo::hide_psd_previews(edited.data.get(), edited.size);
        const bitmap_ptr guarded = load_psd(edited.data.get(), edited.size);
        ASSERT_TRUE(guarded);
        EXPECT_EQ(FreeImage_GetThumbnail(guarded.get()), nullptr);
        exact_bytes again(std::string(reinterpret_cast<const char*>(edited.data.get()), edited.size));
        EXPECT_TRUE(xo::hide_psd_previews(again.data.get(), again.size).changes.empty());
    }
}

// Cut anywhere, a file is read within its bytes, and edited only where it
// holds a whole resource header; bytes of other files are left alone.
TEST(PsdGuard, ReadsWithinAnyBytes)
{
    const std::string file = photoshop_file(resource(1058, exif_with_preview(true), "e") + thumbnail());
    const std::size_t resources_end = file.size() - 4 - 2 - 3 * 64 * 48;
    for (std::size_t size = 0; size <= resources_end + 8; ++size) {
        exact_bytes cut(file.substr(0, size));
        const xo::psd_edits edits = xo::hide_psd_previews(cut.data.get(), cut.size);
        for (const xo::psd_edit& edit : edits.changes)
            ASSERT_LE(edit.at + edit.length, size);
    }
    for (const std::string& other : {std::string(), std::string("8BPS"), thumbnail_jpeg(), exif_with_preview(false),
                                     file.substr(0, 4) + std::string("\0\3", 2) + file.substr(6)}) {
        exact_bytes bytes(other);
        const xo::psd_edits edits = xo::hide_psd_previews(bytes.data.get(), bytes.size);
        EXPECT_TRUE(edits.changes.empty());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.size), other);
    }
}

} // namespace
