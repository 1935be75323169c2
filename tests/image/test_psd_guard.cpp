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
        psd_case{"ThumbnailAndExifPreview",
                 [] { return photoshop_file(resource(1058, exif_with_preview(false), "e") + thumbnail()); }}),
    xo_test::case_name());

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
