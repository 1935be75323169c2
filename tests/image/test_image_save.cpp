// Writing FreeImage images into files: the format chosen by the extension, the
// save flags derived from the quality, the PNG kit as second writer, and saves
// that fail without harming what was there. Written files are read back with
// ImageMagick and ExifTool.

#include "image_fixtures.h"
#include "support/case_name.h"
#include "support/capture.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/file_io.h"
#include "xo/file_replace.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::HasSubstr;
using xo_test::run_command;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// ImageMagick's tools, called by these command names, decode the written files independently of
// FreeImage.
const char* const identify = "identify-im6.q16";
const char* const convert = "convert-im6.q16";

using bytes = std::vector<unsigned char>;

// fromStdString reads the bytes as UTF-8, so the non-ASCII names further down reach QString
// intact.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// %m gives the format, %Q the quality, %C the compression, and %w %h the size. A non-zero exit
// records a failure, but the output is still returned.
std::string identify_text(const std::string& path, const std::string& format)
{
    const auto result = run_command({identify, "-format", format, path});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    return result.output;
}

// The file's pixels as ImageMagick decodes them: 8-bit R, G, B, top row first.
bytes magick_rgb(const std::string& path)
{
    // rgb:- with -depth 8 writes raw packed bytes to stdout, three per pixel with no header, ready
    // for packed_view.
    const auto result = run_command({convert, path, "-depth", "8", "rgb:-"});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    return bytes(result.output.begin(), result.output.end());
}

// As magick_rgb, with a fourth byte per pixel for alpha.
bytes magick_rgba(const std::string& path)
{
    const auto result = run_command({convert, path, "-depth", "8", "rgba:-"});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    return bytes(result.output.begin(), result.output.end());
}

// Points at the vector's bytes without copying, so the bytes must outlive the view. The stride is
// width x channels; a 40 x 30 RGB decode must be exactly 40 x 3 x 30 = 3600 bytes, or the size
// check fails.
xo_test::image_view packed_view(const bytes& pixels, int width, int height, int channels)
{
    xo_test::image_view view;
    view.data = pixels.data();
    view.width = width;
    view.height = height;
    view.channels = channels;
    view.stride = static_cast<std::ptrdiff_t>(width) * channels;
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(view.stride) * static_cast<std::size_t>(height))
        << "decoded size";
    return view;
}

// The image's pixels in the order a file keeps them: R, G, B(, A) per pixel.
// The image holds B, G, R(, A).
bytes file_order(const xo::image_freeimage& image, int channels)
{
    // Reads the image top row first. With channels 4 a 3-byte image gets alpha 255, as an opaque
    // file decodes; with channels 3 a 4-byte image's alpha is left out.
    bytes pixels;
    const int bytes_per_pixel = image.bytes_per_pixel();
    for (int y = 0; y < image.height(); ++y) {
        const unsigned char* row = image.data_row(y);
        for (int x = 0; x < image.width(); ++x) {
            const unsigned char* p = row + x * bytes_per_pixel;
            pixels.insert(pixels.end(), {p[2], p[1], p[0]});
            if (channels == 4)
                pixels.push_back(bytes_per_pixel == 4 ? p[3] : 255);
        }
    }
    return pixels;
}

// Red rises to the right, green downwards, blue stays; alpha falls to the
// right. Smooth, so JPEG keeps it close, and turned upside down it is far off.
xo::image_freeimage gradient_image(int width, int height, int bytes_per_pixel)
{
    // Red is 255 x / (width - 1), so it runs from 0 at the left to 255 at the right; for width 48
    // and x 24 that is 6120 / 47 = 130. Alpha falls from 255 to 55. Width and height must each be
    // at least 2, because both are divided by one less.
    xo::image_freeimage image(width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<xo::pixel_argb*>(image.data_row(y))[x] = xo::pixel_argb::from_rgba(
                static_cast<unsigned char>(255 * x / (width - 1)), static_cast<unsigned char>(255 * y / (height - 1)),
                96, static_cast<unsigned char>(255 - 200 * x / (width - 1)));
    // Other depths are produced by converting the finished 32-bit image.
    if (bytes_per_pixel != 4)
        image.set_bytes_per_pixel(bytes_per_pixel);
    return image;
}

// A Little CMS profile whose description the written file must carry.
image_fixtures::profile_ptr described_profile(const char* description)
{
    // The description is written into the wide-gamut fixture. The multi-language text is freed
    // right after cmsWriteTag, which stores its own copy in the profile.
    image_fixtures::profile_ptr profile = image_fixtures::wide_gamut_profile();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return profile;
}

std::vector<unsigned char> pixel_bytes(const xo::image_freeimage& image)
{
    // Takes whole rows of bytes_per_line, padding included, so any change in the buffer, including
    // reordered rows, makes two snapshots differ.
    std::vector<unsigned char> pixels;
    for (int y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.data_row(y), image.data_row(y) + image.bytes_per_line());
    return pixels;
}

QStringList folder_entries(const std::string& folder)
{
    // Hidden and system entries are listed too, so a leftover temporary file cannot escape notice.
    // Sorting by name makes the lists comparable with ==.
    return QDir(q(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

mode_t permission_bits(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Keeps the permission bits and the setuid, setgid and sticky bits, and drops the file type.
    return status.st_mode & 07777;
}

bool has_png_signature(const std::string& file)
{
    // Requires more than the eight signature bytes, then compares those bytes with the standard
    // PNG file signature.
    return file.size() > 8 && std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

// --- The flag table ----------------------------------------------------------------

struct flags_case {
    std::string name;
    int format;
    int quality;
    int flags;
};

class SaveFlags : public testing::TestWithParam<flags_case> {};

// A pure function of format and quality, checked without writing any file.
TEST_P(SaveFlags, FollowTheFormatAndQuality)
{
    EXPECT_EQ(xo::image_freeimage::freeimage_save_flags(GetParam().format, GetParam().quality), GetParam().flags);
}

// JPEG always sets 4:2:2. Quality -1 means 100, 0 or below leaves the quality bits at 0, and
// anything over 100 is clamped to 100. PNG uses the quality divided by ten, clamped to 0..9, with
// -1 meaning level 1: 55 gives 5, and 9 gives 0, which maps to PNG_Z_NO_COMPRESSION. TIFF is
// always LZW; BMP and WebP get no flags.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveFlags,
    testing::Values(flags_case{"JpegDefaultIsBestQuality", FIF_JPEG, -1, JPEG_SUBSAMPLING_422 | 100},
                    flags_case{"Jpeg0LeavesFreeImageDefault", FIF_JPEG, 0, JPEG_SUBSAMPLING_422},
                    flags_case{"JpegNegativeClampsTo0", FIF_JPEG, -5, JPEG_SUBSAMPLING_422},
                    flags_case{"Jpeg60", FIF_JPEG, 60, JPEG_SUBSAMPLING_422 | 60},
                    flags_case{"Jpeg100", FIF_JPEG, 100, JPEG_SUBSAMPLING_422 | 100},
                    flags_case{"JpegOver100Clamps", FIF_JPEG, 150, JPEG_SUBSAMPLING_422 | 100},
                    flags_case{"TiffDefaultIsLzw", FIF_TIFF, -1, TIFF_LZW},
                    flags_case{"Tiff60IsLzw", FIF_TIFF, 60, TIFF_LZW},
                    flags_case{"PngDefaultIsLevel1", FIF_PNG, -1, PNG_Z_BEST_SPEED},
                    flags_case{"Png0IsUncompressed", FIF_PNG, 0, PNG_Z_NO_COMPRESSION},
                    flags_case{"Png9IsUncompressed", FIF_PNG, 9, PNG_Z_NO_COMPRESSION},
                    flags_case{"PngNegativeIsUncompressed", FIF_PNG, -5, PNG_Z_NO_COMPRESSION},
                    flags_case{"Png10IsLevel1", FIF_PNG, 10, PNG_Z_BEST_SPEED},
                    flags_case{"Png55IsLevel5", FIF_PNG, 55, 5},
                    flags_case{"Png99IsLevel9", FIF_PNG, 99, PNG_Z_BEST_COMPRESSION},
                    flags_case{"PngOver99IsLevel9", FIF_PNG, 150, PNG_Z_BEST_COMPRESSION},
                    flags_case{"BmpUsesDefaults", FIF_BMP, 60, 0}, flags_case{"WebpUsesDefaults", FIF_WEBP, 60, 0}),
    xo_test::case_name());

// Flag 1, the slower mode, is chosen for every quality below 50, including the -1 default; 50 and
// above give 0.
TEST(FpngFlags, SlowerModeBelowQuality50)
{
    EXPECT_EQ(xo::image_freeimage::fpng_save_flags(50), 0u);
    EXPECT_EQ(xo::image_freeimage::fpng_save_flags(100), 0u);
    EXPECT_EQ(xo::image_freeimage::fpng_save_flags(49), 1u);
    EXPECT_EQ(xo::image_freeimage::fpng_save_flags(0), 1u);
    EXPECT_EQ(xo::image_freeimage::fpng_save_flags(-1), 1u);
}

// --- JPEG ------------------------------------------------------------------------------

struct jpeg_quality_case {
    std::string name;
    int quality;
    std::string written_quality;
};

class JpegQuality : public testing::TestWithParam<jpeg_quality_case> {};

TEST_P(JpegQuality, IsWrittenWith422Subsampling)
{
    const std::string path = xo_test::make_temp_subdir("jpeg_quality") + "/out.jpg";
    ASSERT_TRUE(gradient_image(48, 32, 4).save(q(path), GetParam().quality, xo::save_libraries::freeimage));
    // ImageMagick reports 4:2:2 as 2x1,1x1,1x1. Quality 0 and negative values are written as 75
    // because the flags leave the quality bits unset.
    EXPECT_EQ(identify_text(path, "%m %[jpeg:sampling-factor] %Q"), "JPEG 2x1,1x1,1x1 " + GetParam().written_quality);
}

INSTANTIATE_TEST_SUITE_P(Edges, JpegQuality,
                         testing::Values(jpeg_quality_case{"DefaultIs100", -1, "100"},
                                         jpeg_quality_case{"ZeroIsFreeImageDefault75", 0, "75"},
                                         jpeg_quality_case{"NegativeIsFreeImageDefault75", -5, "75"},
                                         jpeg_quality_case{"Sixty", 60, "60"},
                                         jpeg_quality_case{"Over100Is100", 150, "100"}),
                         xo_test::case_name());

TEST(JpegSave, ThirtyTwoBitImageIsWrittenAsA24BitCopyWithItsProfile)
{
    // The upper-case .JPG extension still selects JPEG.
    const std::string path = xo_test::make_temp_subdir("jpeg_copy") + "/out.JPG";
    xo::image_freeimage image = gradient_image(40, 30, 4);
    image.set_icc_profile(described_profile("Tavrik test primaries").get());
    const std::vector<unsigned char> before = pixel_bytes(image);

    ASSERT_TRUE(image.save(q(path), 90, xo::save_libraries::freeimage));

    // srgb rather than srgba shows that the written file has three channels; 90 is the quality
    // requested.
    EXPECT_EQ(identify_text(path, "%m %[channels] %[jpeg:sampling-factor] %Q"), "JPEG srgb 2x1,1x1,1x1 90");
    // ExifTool reads the description from the file's embedded ICC profile, showing that the
    // profile travels with the 24-bit copy.
    EXPECT_EQ(run_command({"exiftool", "-s3", "-ICC_Profile:ProfileDescription", path}).output,
              "Tavrik test primaries\n");
    // Alpha is dropped, not composited: the transparent right side keeps its
    // colour, and the rows come out top first.
    EXPECT_TRUE(xo_test::images_match(packed_view(magick_rgb(path), 40, 30, 3),
                                      packed_view(file_order(image, 3), 40, 30, 3), 12));
    // The image itself is as it was: same depth, pixels, row order, profile.
    EXPECT_EQ(image.bytes_per_pixel(), 4);
    EXPECT_EQ(pixel_bytes(image), before);
    EXPECT_EQ(xo::get_profile_info(image.icc_profile, cmsInfoDescription), QStringLiteral("Tavrik test primaries"));
}

// The CMYK image is written as it is: a 24-bit copy would make an RGB file.
TEST(JpegSave, CmykImageIsWrittenWithoutA24BitCopy)
{
    const std::string folder = xo_test::make_temp_subdir("jpeg_cmyk");
    const std::string source = folder + "/source.jpg";
    // ImageMagick writes a 24 x 16 gradient as a CMYK JPEG, which serves as the source.
    ASSERT_EQ(run_command({convert, "-size", "24x16", "gradient:yellow-navy", "-colorspace", "CMYK", "-quality",
                           "95", source})
                  .exit_code,
              0);
    xo::image_freeimage image;
    // JPEG_CMYK keeps the four ink channels on load instead of converting to RGB, so the image
    // really is CMYK, as the next check confirms.
    image.bitmap = FreeImage_Load(FIF_JPEG, source.c_str(), JPEG_CMYK);
    ASSERT_NE(image.bitmap, nullptr);
    ASSERT_EQ(FreeImage_GetColorType(image.bitmap), FIC_CMYK);
    FreeImage_FlipVertical(image.bitmap); // the image keeps its top row first
    const std::vector<unsigned char> before = pixel_bytes(image);

    const std::string path = folder + "/out.jpg";
    ASSERT_TRUE(image.save(q(path), 95, xo::save_libraries::freeimage));

    EXPECT_EQ(identify_text(path, "%m %[colorspace] %w %h"), "JPEG CMYK 24 16");
    // Both the written file and the source are decoded to RGB by the same ImageMagick call, so the
    // CMYK data of each is judged the same way.
    EXPECT_TRUE(xo_test::images_match(packed_view(magick_rgb(path), 24, 16, 3),
                                      packed_view(magick_rgb(source), 24, 16, 3), 12));
    EXPECT_EQ(pixel_bytes(image), before);
}

// --- Lossless formats, written top row first, the image left as it was ----------------

struct lossless_case {
    std::string name;
    std::string file_name;
    int bytes_per_pixel;
    int quality;
    std::string identified; // identify's "%m %C"
    bool keeps_alpha;
};

class LosslessSave : public testing::TestWithParam<lossless_case> {};

// An exact match needs the file's rows top first. The green gradient runs downwards, so an
// upside-down file cannot match.
TEST_P(LosslessSave, WritesExactPixelsUpright)
{
    const lossless_case& c = GetParam();
    const std::string path = xo_test::make_temp_subdir("lossless") + "/" + c.file_name;
    const xo::image_freeimage image = gradient_image(13, 7, c.bytes_per_pixel);
    const std::vector<unsigned char> before = pixel_bytes(image);

    ASSERT_TRUE(image.save(q(path), c.quality, xo::save_libraries::freeimage));

    // %C names the compression: Zip for PNG, LZW for TIFF, None for BMP.
    EXPECT_EQ(identify_text(path, "%m %C"), c.identified);
    // Only the cases marked as keeping alpha compare four channels. 24-bit PNG, 3-byte TIFF and
    // BMP compare RGB only.
    if (c.keeps_alpha) {
        EXPECT_TRUE(xo_test::images_match(packed_view(magick_rgba(path), 13, 7, 4),
                                          packed_view(file_order(image, 4), 13, 7, 4)));
    } else {
        EXPECT_TRUE(xo_test::images_match(packed_view(magick_rgb(path), 13, 7, 3),
                                          packed_view(file_order(image, 3), 13, 7, 3)));
    }
    EXPECT_EQ(pixel_bytes(image), before);
}

// TIFF is LZW whether the quality is -1 or 60, and both .tif and .tiff select TIFF.
INSTANTIATE_TEST_SUITE_P(Formats, LosslessSave,
                         testing::Values(lossless_case{"Png32Bit", "out.png", 4, 60, "PNG Zip", true},
                                         lossless_case{"Png24Bit", "out.png", 3, -1, "PNG Zip", false},
                                         lossless_case{"TiffDefaultQualityIsLzw", "out.tif", 4, -1, "TIFF LZW", true},
                                         lossless_case{"TiffQuality60IsLzw", "out.tiff", 3, 60, "TIFF LZW", false},
                                         lossless_case{"BmpWithDefaults", "out.bmp", 3, 60, "BMP3 None", false}),
                         xo_test::case_name());

TEST(WebpSave, IsWrittenWithFreeImageDefaults)
{
    const std::string path = xo_test::make_temp_subdir("webp") + "/out.webp";
    const xo::image_freeimage image = gradient_image(32, 24, 3);
    // The WebP flags are 0, so quality 60 has no effect. Only the format, the size and a looser
    // pixel match are checked.
    ASSERT_TRUE(image.save(q(path), 60, xo::save_libraries::freeimage));
    EXPECT_EQ(identify_text(path, "%m %w %h"), "WEBP 32 24");
    EXPECT_TRUE(xo_test::images_match(packed_view(magick_rgb(path), 32, 24, 3),
                                      packed_view(file_order(image, 3), 32, 24, 3), 24));
}

// --- PNG compression levels ----------------------------------------------------------

// The zlib stream of the first IDAT chunk: its header says which level class
// wrote it, its first block whether it is stored (uncompressed).
struct zlib_start {
    int level_class = -1; // FLEVEL: 0 fastest, 1 fast, 2 default, 3 best
    bool stored = false;
};

// Walks the chunks after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte
// type, the data and a 4-byte CRC, hence the step of 12 + length.
zlib_start first_idat(const std::string& png)
{
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        // In the first IDAT, data byte 1 is the zlib FLG byte, whose top two bits are FLEVEL. Data
        // byte 2 starts the first deflate block; its bits 1 and 2 give the block type, and 0 means
        // stored. These three data bytes are why length must be at least 3.
        if (std::memcmp(p + 4, "IDAT", 4) == 0 && length >= 3)
            return {p[9] >> 6, ((p[10] >> 1) & 3) == 0};
        at += 12 + length;
    }
    // With no IDAT the test fails, and the default level_class of -1 matches no case.
    ADD_FAILURE() << "no IDAT chunk";
    return {};
}

struct png_level_case {
    std::string name;
    int quality;
    bool stored;
    int level_class;
};

class PngCompression : public testing::TestWithParam<png_level_case> {};

// zlib reports levels 0 and 1 as FLEVEL 0, 2 to 5 as 1, 6 as 2 and 7 to 9 as 3. So quality 55
// gives level 5 and class 1, and 65 gives level 6 and class 2.
TEST_P(PngCompression, LevelFollowsTheQuality)
{
    const std::string path = xo_test::make_temp_subdir("png_level") + "/out.png";
    const xo::image_freeimage image = gradient_image(64, 64, 4);
    ASSERT_TRUE(image.save(q(path), GetParam().quality, xo::save_libraries::freeimage));
    const std::string file = xo_test::read_file(path);
    const zlib_start start = first_idat(file);
    EXPECT_EQ(start.stored, GetParam().stored);
    EXPECT_EQ(start.level_class, GetParam().level_class);
    // Stored blocks add their own headers to the raw 64 x 64 x 4 = 16384 pixel bytes, so a stored
    // file must be larger than that.
    if (GetParam().stored) {
        EXPECT_GT(file.size(), 64u * 64u * 4u);
    }
    EXPECT_TRUE(xo_test::images_match(packed_view(magick_rgba(path), 64, 64, 4),
                                      packed_view(file_order(image, 4), 64, 64, 4)));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PngCompression,
    testing::Values(png_level_case{"DefaultIsLevel1", -1, false, 0}, png_level_case{"ZeroIsStored", 0, true, 0},
                    png_level_case{"NineIsStored", 9, true, 0}, png_level_case{"Level5IsFast", 55, false, 1},
                    png_level_case{"Level6IsDefault", 65, false, 2}, png_level_case{"Level9IsBest", 99, false, 3},
                    png_level_case{"Over99IsBest", 150, false, 3}),
    xo_test::case_name());

// --- The PNG kit as writer -------------------------------------------------------------

TEST(FpngSave, WritesPngWhateverTheExtensionWithTrueColours)
{
    // A .jpg name does not steer this writer; the file must still start with the PNG signature.
    const std::string path = xo_test::make_temp_subdir("fpng") + "/out.jpg";
    const xo::image_freeimage image = image_fixtures::positional_image(11, 6);
    const std::vector<unsigned char> before = pixel_bytes(image);

    ASSERT_TRUE(image.save(q(path), 60, xo::save_libraries::fpng));

    EXPECT_TRUE(has_png_signature(xo_test::read_file(path)));
    EXPECT_EQ(identify_text(path, "%m %w %h"), "PNG 11 6");
    EXPECT_TRUE(xo_test::images_match(packed_view(magick_rgba(path), 11, 6, 4),
                                      packed_view(file_order(image, 4), 11, 6, 4)));
    EXPECT_EQ(pixel_bytes(image), before);
}

TEST(FpngSave, FormatTextAndTrailingNumbersAreNotUsed)
{
    const std::string path = xo_test::make_temp_subdir("overload") + "/out.png";
    // This overload takes a format text and two trailing numbers, yet the file is still a PNG,
    // chosen by the .png name.
    ASSERT_TRUE(gradient_image(9, 5, 4).save(q(path), "jpg", 60, xo::save_libraries::freeimage, 7, 8));
    EXPECT_EQ(identify_text(path, "%m %w %h"), "PNG 9 5");
}

// Every row the same run of noise: the fast mode's one filter leaves the
// noise, the slower mode finds the filter that takes the row above.
TEST(FpngSave, QualityBelow50ChoosesTheSmallerMode)
{
    const std::string folder = xo_test::make_temp_subdir("fpng_modes");
    // Each byte depends only on its column, so all 64 rows are identical and each row after the
    // first equals the row above it.
    xo::image_freeimage image(64, 64, false);
    for (int y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 64 * 4; ++x)
            image.data_row(y)[x] = static_cast<unsigned char>((x * 7919u) ^ (x * x * 31u));
    const std::string fast = folder + "/fast.png";
    const std::string slower = folder + "/slower.png";
    const std::string default_quality = folder + "/default.png";
    ASSERT_TRUE(image.save(q(fast), 50, xo::save_libraries::fpng));
    ASSERT_TRUE(image.save(q(slower), 49, xo::save_libraries::fpng));
    ASSERT_TRUE(image.save(q(default_quality), -1, xo::save_libraries::fpng));

    const std::size_t fast_size = xo_test::read_file(fast).size();
    // The slower file must be less than half the size of the fast one. Quality -1 must produce
    // exactly the same file as 49, and both modes must decode to the same pixels.
    EXPECT_LT(xo_test::read_file(slower).size() * 2, fast_size);
    EXPECT_EQ(xo_test::read_file(default_quality), xo_test::read_file(slower));
    EXPECT_EQ(magick_rgba(fast), magick_rgba(slower));
}

TEST(FpngSave, ImagesWithoutFourColourBytesGoToFreeImage)
{
    const std::string folder = xo_test::make_temp_subdir("fpng_others");
    const std::string jpeg = folder + "/rgb.jpg";
    // A 3-byte image with the kit chosen is still written by FreeImage, here as a JPEG with the
    // quality of 80 kept.
    ASSERT_TRUE(gradient_image(16, 8, 3).save(q(jpeg), 80, xo::save_libraries::fpng));
    EXPECT_EQ(identify_text(jpeg, "%m %Q"), "JPEG 80");

    // Four bytes per pixel, but one float channel: not colour for the kit.
    xo::image_freeimage grey;
    // FIT_FLOAT has four bytes per pixel, like 32-bit colour. The .tif file written by FreeImage
    // shows it was not taken for colour.
    grey.bitmap = FreeImage_AllocateT(FIT_FLOAT, 8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<float*>(grey.data_row(y))[x] = 0.125f * static_cast<float>(x);
    const std::string tiff = folder + "/float.tif";
    ASSERT_TRUE(grey.save(q(tiff), 60, xo::save_libraries::fpng));
    EXPECT_EQ(identify_text(tiff, "%m %w %h"), "TIFF 8 4");
}

// Float images go to the formats that take them as they are: they have no
// 24-bit form.
TEST(FloatSave, HdrFormatsTakeFloatImages)
{
    const std::string folder = xo_test::make_temp_subdir("float");
    xo::image_freeimage image;
    // Three floats per pixel: red is 0.1 x, green 0.2 y, and blue 0.5.
    image.bitmap = FreeImage_AllocateT(FIT_RGBF, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            auto* pixel = reinterpret_cast<FIRGBF*>(image.data_row(y)) + x;
            *pixel = {0.1f * static_cast<float>(x), 0.2f * static_cast<float>(y), 0.5f};
        }
    // Each format is read back by FreeImage itself, to check that the pixels come back as FIT_RGBF
    // floats.
    for (const char* name : {"out.exr", "out.hdr", "out.pfm"}) {
        const std::string path = folder + "/" + name;
        ASSERT_TRUE(image.save(q(path), -1, xo::save_libraries::freeimage)) << name;
        xo::image_freeimage loaded;
        loaded.bitmap = FreeImage_Load(FreeImage_GetFIFFromFilename(name), path.c_str(), 0);
        ASSERT_NE(loaded.bitmap, nullptr) << name;
        EXPECT_EQ(FreeImage_GetImageType(loaded.bitmap), FIT_RGBF) << name;
        // FreeImage loads bottom row first: the top-left pixel is scan line 3.
        const FIRGBF top_right = reinterpret_cast<FIRGBF*>(loaded.data_row(3))[5];
        EXPECT_NEAR(top_right.red, 0.5f, 0.01f) << name;
        EXPECT_NEAR(top_right.green, 0.0f, 0.01f) << name;
    }
}

// --- Saves that fail -------------------------------------------------------------------

struct failure_case {
    std::string name;
    std::string file_name;
    int width;
    int height;
    int bytes_per_pixel; // 0: an image without a bitmap
    xo::save_libraries library;
    bool target_is_folder;
};

class FailedSave : public testing::TestWithParam<failure_case> {};

// Whatever fails, the file that was there keeps its bytes, no other file
// appears, and the image is as it was (its rows turned back after a write
// that failed part-way).
TEST_P(FailedSave, LeavesTheExistingFileAndTheImage)
{
    const failure_case& c = GetParam();
    const std::string folder = xo_test::make_temp_subdir("failed_save");
    const std::string path = folder + "/" + c.file_name;
    const std::string precious = "an earlier picture that must survive";
    // Before the save, either a folder or a file with known text already occupies the target name.
    if (c.target_is_folder) {
        ASSERT_TRUE(QDir().mkdir(q(path)));
    } else {
        xo_test::write_file(path, precious);
    }

    xo::image_freeimage image;
    // bytes_per_pixel 0 keeps the default-constructed image, which has no bitmap.
    if (c.bytes_per_pixel > 0) {
        image = image_fixtures::positional_image(c.width, c.height);
        if (c.bytes_per_pixel != 4)
            image.set_bytes_per_pixel(c.bytes_per_pixel);
    }
    const std::vector<unsigned char> before = pixel_bytes(image);

    EXPECT_FALSE(image.save(q(path), 80, c.library));

    // Exactly the one original entry must remain, with no temporary or partial file beside it.
    EXPECT_EQ(folder_entries(folder), QStringList{q(c.file_name)});
    if (c.target_is_folder) {
        EXPECT_TRUE(QFileInfo(q(path)).isDir());
    } else {
        EXPECT_EQ(xo_test::read_file(path), precious);
    }
    EXPECT_EQ(pixel_bytes(image), before);
}

// 70000 pixels wide is more than the JPEG writer accepts. .jxr gives a writer that fails after its
// file is open, and .dds a format FreeImage reads but cannot write.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailedSave,
    testing::Values(
        failure_case{"UnknownExtension", "photo.xyz", 8, 4, 4, xo::save_libraries::freeimage, false},
        failure_case{"FormatFreeImageOnlyReads", "photo.dds", 8, 4, 4, xo::save_libraries::freeimage, false},
        failure_case{"DepthTheFormatRefuses", "photo.gif", 8, 4, 4, xo::save_libraries::freeimage, false},
        failure_case{"ImageWithoutBitmap", "photo.jpg", 0, 0, 0, xo::save_libraries::freeimage, false},
        failure_case{"WriterRefusesTheSize", "photo.jpg", 70000, 2, 3, xo::save_libraries::freeimage, false},
        failure_case{"WriterFailsAfterOpening", "photo.jxr", 8, 4, 4, xo::save_libraries::freeimage, false},
        failure_case{"TargetIsAFolder", "photo.png", 8, 4, 4, xo::save_libraries::freeimage, true},
        failure_case{"FpngTargetIsAFolder", "photo.png", 8, 4, 4, xo::save_libraries::fpng, true}),
    xo_test::case_name());

// FreeImage formats this line into a 512-byte buffer of its own, which a long
// path overflows (the program aborted): the line is formatted here.
TEST(FailedSave, MissingFolderIsReportedLikeFreeImageDoesWhateverThePathsLength)
{
    const std::string folder = xo_test::make_temp_subdir("missing");
    // The second path has three 200-byte folder names, so it is over 600 bytes, well beyond a
    // 512-byte buffer. The expected line must still hold the whole path.
    for (const std::string& path : {folder + "/absent/out.jpg", folder + "/absent/" + std::string(200, 'd') + "/" +
                                                                    std::string(200, 'e') + "/" +
                                                                    std::string(200, 'f') + "/out.jpg"}) {
        xo_test::captured_stderr captured_err;
        EXPECT_FALSE(image_fixtures::positional_image(4, 4).save(q(path), 60, xo::save_libraries::freeimage));
        EXPECT_THAT(captured_err.text(),
                    HasSubstr("FreeImage Error (fif=2, format=JPEG Format): 'FreeImage_Save: failed to open file "
                              + path + "'\n"));
        // Neither writer creates the missing folder or leaves anything in the parent.
        EXPECT_TRUE(folder_entries(folder).isEmpty());
        EXPECT_FALSE(image_fixtures::positional_image(4, 4).save(q(path), 60, xo::save_libraries::fpng));
        EXPECT_TRUE(folder_entries(folder).isEmpty());
    }
}

// Captureless lambdas convert to the plain function pointer that prepare holds.
struct reason_case {
    const char* name;
    // Prepares the folder and returns the target's name in it.
    std::string (*prepare)(const std::string& folder);
    const char* reason;
};

class FailedSaveReason : public testing::TestWithParam<reason_case> {};

// Whoever reports the failure (the batch) can say why; what was there stays.
TEST_P(FailedSaveReason, IsKeptForTheCallerAndNothingIsHarmed)
{
    const reason_case& c = GetParam();
    const std::string folder = xo_test::make_temp_subdir("reason");
    const std::string name = c.prepare(folder);
    const QStringList before = folder_entries(folder);
    xo::write_outcome saved;
    {
        // stderr is captured only inside the block, so the capture has ended before the checks
        // run.
        xo_test::captured_stderr captured_err;
        saved = gradient_image(64, 48, 4).save_with_outcome(q(folder + "/" + name), 60, xo::save_libraries::freeimage);
    }
    EXPECT_FALSE(saved);
    // Only the start of the reason is fixed; the rest, such as the folder's path in the
    // MissingFolder case, may vary.
    EXPECT_THAT(saved.reason, testing::StartsWith(c.reason));
    // Compared with the folder as prepare left it: a folder, a read-only file or nothing at all
    // must remain exactly as it was.
    EXPECT_EQ(folder_entries(folder), before) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedSaveReason,
    testing::Values(
        reason_case{"TargetIsAFolder",
                    [](const std::string& folder) {
                        QDir().mkdir(q(folder + "/out.jpg"));
                        return std::string("out.jpg");
                    },
                    "it is a folder"},
        // Replacing it by a rename would get round its protection.
        reason_case{"TargetIsReadOnly",
                    [](const std::string& folder) {
                        xo_test::write_file(folder + "/out.jpg", "protected");
                        ::chmod((folder + "/out.jpg").c_str(), 0444);
                        return std::string("out.jpg");
                    },
                    "it is read-only"},
        reason_case{"NameLongerThanTheFolderTakes",
                    [](const std::string&) { return std::string(252, 'n') + ".jpg"; },
                    "it cannot take the place of the target: File name too long"},
        reason_case{"MissingFolder", [](const std::string&) { return std::string("absent/out.jpg"); },
                    "no file can be made in '"},
        reason_case{"UnknownExtension", [](const std::string&) { return std::string("out.xyz"); },
                    "FreeImage cannot write files of this name's type"}),
    xo_test::case_name());

// A full disk, as the file-size limit makes it: the writer's failure names
// the writer and why.
TEST(FailedSave, FullDiskIsAFailedWrite)
{
    const std::string folder = xo_test::make_temp_subdir("full");
    const std::string path = folder + "/out.jpg";
    xo_test::write_file(path, "an earlier picture");
    const xo::image_freeimage image = gradient_image(600, 400, 4);

    // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process. With the signal
    // ignored, the oversized write fails with EFBIG instead, which stands for a full disk.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // 2000 bytes is far below what a 600 x 400 JPEG at quality 95 needs, while the short existing
    // file already fits.
    small.rlim_cur = 2000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    xo_test::captured_stderr captured_err;
    const xo::write_outcome saved = image.save_with_outcome(q(path), 95, xo::save_libraries::freeimage);
    // The texts are copied while the limit is still on. The limit and the handler are restored
    // before any expectation, so later output and later tests write freely.
    const std::string errors = captured_err.text();
    const std::string reason = saved.reason;
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(saved);
    // The captured stderr is printed only when the reason does not match.
    EXPECT_THAT(reason, testing::StartsWith("the JPEG writer failed: ")) << errors;
    EXPECT_EQ(xo_test::read_file(path), "an earlier picture");
    EXPECT_EQ(folder_entries(folder), QStringList{"out.jpg"});
}

// --- Replacing files -------------------------------------------------------------------

class ReplacingSave : public testing::Test {
protected:
    // A fixed umask of 022 makes new files come out 0644 whatever the runner's own umask; TearDown
    // restores the old one.
    void SetUp() override { previous_umask = ::umask(022); }
    void TearDown() override { ::umask(previous_umask); }

    mode_t previous_umask = 0;
};

TEST_F(ReplacingSave, ExistingFileIsReplacedAndKeepsItsPermissions)
{
    const std::string folder = xo_test::make_temp_subdir("replace");
    const std::string path = folder + "/out.png";
    xo_test::write_file(path, "old contents");
    // 0604 differs from the 0644 a new file would get, so finding 0604 afterwards shows that the
    // old mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);

    const xo::image_freeimage image = gradient_image(9, 5, 4);
    ASSERT_TRUE(image.save(q(path), 60, xo::save_libraries::freeimage));

    EXPECT_EQ(identify_text(path, "%m %w %h"), "PNG 9 5");
    EXPECT_EQ(permission_bits(path), 0604u);
    EXPECT_EQ(folder_entries(folder), QStringList{"out.png"});
}

TEST_F(ReplacingSave, NewFileGetsTheUsualPermissions)
{
    const std::string folder = xo_test::make_temp_subdir("new_file");
    const std::string jpeg = folder + "/new.jpg";
    const std::string png = folder + "/new.png";
    ASSERT_TRUE(gradient_image(9, 5, 4).save(q(jpeg), 60, xo::save_libraries::freeimage));
    ASSERT_TRUE(gradient_image(9, 5, 4).save(q(png), 60, xo::save_libraries::fpng));
    // 0666 masked by 022 gives 0644, for the FreeImage writer and for the PNG kit alike.
    EXPECT_EQ(permission_bits(jpeg), 0644u);
    EXPECT_EQ(permission_bits(png), 0644u);
    EXPECT_EQ(folder_entries(folder), (QStringList{"new.jpg", "new.png"}));
}

struct link_case {
    const char* name;
    const char* points_to; // relative to the save's folder
};

// Inherits ReplacingSave for its fixed umask and adds the link_case parameter.
class SaveToALink : public ReplacingSave, public testing::WithParamInterface<link_case> {};

// A link at the name never leads the write anywhere: not to the file it names
// (beside it or outside the folder), not to a new file where a dangling link
// points. The save fails, saying why, and the link stays as it was.
TEST_P(SaveToALink, IsRefusedAndNothingIsWrittenAnywhere)
{
    const std::string base = xo_test::make_temp_subdir("link");
    const std::string folder = base + "/out";
    ASSERT_TRUE(QDir().mkpath(q(folder)));
    ASSERT_TRUE(QDir().mkpath(q(base + "/outside")));
    xo_test::write_file(folder + "/real.jpg", "old contents");
    xo_test::write_file(base + "/outside/victim.jpg", "a file outside the folder");
    const std::string link = folder + "/link.jpg";
    // The link's target is relative, so it is resolved from the link's own folder.
    ASSERT_EQ(::symlink(GetParam().points_to, link.c_str()), 0);

    const xo::write_outcome saved = gradient_image(9, 5, 4).save_with_outcome(q(link), 60, xo::save_libraries::freeimage);
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.reason, "it is a symbolic link");

    EXPECT_TRUE(QFileInfo(q(link)).isSymLink());
    // symLinkTarget returns an absolute path, so the expected target is made absolute from the
    // link's folder too.
    EXPECT_EQ(QFileInfo(q(link)).symLinkTarget(), QFileInfo(q(folder + "/" + GetParam().points_to)).absoluteFilePath());
    EXPECT_EQ(xo_test::read_file(folder + "/real.jpg"), "old contents");
    EXPECT_EQ(xo_test::read_file(base + "/outside/victim.jpg"), "a file outside the folder");
    EXPECT_EQ(folder_entries(folder), (QStringList{"link.jpg", "real.jpg"}));
    EXPECT_EQ(folder_entries(base + "/outside"), QStringList{"victim.jpg"});
    // The dangling link points at base/missing.jpg, and nothing may be created there.
    EXPECT_FALSE(xo_test::file_exists(base + "/missing.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Targets, SaveToALink,
                         testing::Values(link_case{"FileBeside", "real.jpg"},
                                         link_case{"FileOutside", "../outside/victim.jpg"},
                                         link_case{"Dangling", "../missing.jpg"}),
                         xo_test::case_name());

TEST_F(ReplacingSave, NamesBeyondAsciiReachTheFileSystemAsGiven)
{
    // The folder and file names contain non-ASCII characters. Both writers must create files whose
    // names folder_entries lists exactly as given.
    const std::string folder = xo_test::make_temp_subdir("names") + "/Bilder \u00e4";
    ASSERT_TRUE(QDir().mkpath(q(folder)));
    const std::string jpeg = folder + "/\u00dcbersicht \u65e5.jpg";
    const std::string png = folder + "/\u00fc.png";
    ASSERT_TRUE(gradient_image(9, 5, 4).save(q(jpeg), 60, xo::save_libraries::freeimage));
    ASSERT_TRUE(gradient_image(9, 5, 4).save(q(png), 60, xo::save_libraries::fpng));
    EXPECT_EQ(identify_text(jpeg, "%m %w %h"), "JPEG 9 5");
    EXPECT_EQ(identify_text(png, "%m %w %h"), "PNG 9 5");
    EXPECT_EQ(folder_entries(folder), (QStringList{q("\u00dcbersicht \u65e5.jpg"), q("\u00fc.png")}));
}

TEST(WriteFileReplacing, WriterGetsANewEmptyFileBesideTheTarget)
{
    const std::string folder = xo_test::make_temp_subdir("writer");
    const std::string target = folder + "/target.bin";
    xo_test::write_file(target, "old");
    std::string given;
    // The callback receives the path it must write, and returning success lets that file take the
    // target's place.
    ASSERT_TRUE(xo::write_file_replacing(q(target), [&](const QByteArray& path) {
        given = path.toStdString();
        // The given file already exists and is empty when the writer starts.
        EXPECT_EQ(xo_test::read_file(given), "");
        xo_test::write_file(given, "new");
        return xo::write_outcome::success();
    }));
    EXPECT_EQ(QFileInfo(q(given)).absolutePath(), q(folder));
    EXPECT_NE(given, target);
    EXPECT_EQ(xo_test::read_file(target), "new");
    // After success the temporary name is gone and its content is found at the target.
    EXPECT_FALSE(xo_test::file_exists(given));
}

// A legal name of 250 bytes in multi-byte characters: the temporary file's
// name does not grow with it.
TEST(WriteFileReplacing, TemporaryNameIsShortWhateverTheTargetsName)
{
    const std::string folder = xo_test::make_temp_subdir("long_name");
    std::string name;
    for (int i = 0; i < 82; ++i)
        name += "\xe6\x97\xa5"; // U+65E5, three bytes in UTF-8
    name += ".jpg";
    // 82 x 3 + 4 = 250 bytes, within the usual 255-byte name limit; the temporary name must not be
    // built by extending it.
    ASSERT_EQ(name.size(), 250u);
    std::string given;
    const xo::write_outcome written = xo::write_file_replacing(q(folder + "/" + name), [&](const QByteArray& path) {
        given = path.toStdString();
        xo_test::write_file(given, "new");
        return xo::write_outcome::success();
    });
    ASSERT_TRUE(written) << written.reason;
    const std::string given_name = given.substr(given.rfind('/') + 1);
    // rfind with position 0 only matches at the start, so a result of 0 means the name begins with
    // the prefix.
    EXPECT_EQ(given_name.rfind(xo::temporary_file_prefix, 0), 0u) << given_name;
    EXPECT_LT(given_name.size(), 30u);
    EXPECT_EQ(xo_test::read_file(folder + "/" + name), "new");
    // A real FreeImage save to the same long name must also succeed.
    EXPECT_TRUE(gradient_image(9, 5, 4).save(q(folder + "/" + name), 60, xo::save_libraries::freeimage));
    EXPECT_EQ(identify_text(folder + "/" + name, "%m %w %h"), "JPEG 9 5");
}

TEST(WriteFileReplacing, WriterThatThrowsLeavesNothingBehind)
{
    const std::string folder = xo_test::make_temp_subdir("thrower");
    const std::string target = folder + "/target.bin";
    xo_test::write_file(target, "old");
    // The writer's exception leaves write_file_replacing as a std::runtime_error. The half-written
    // temporary file must be gone and the target unchanged.
    EXPECT_THROW(xo::write_file_replacing(q(target),
                                          [&](const QByteArray& path) -> xo::write_outcome {
                                              xo_test::write_file(path.toStdString(), "half");
                                              throw std::runtime_error("writer broke");
                                          }),
                 std::runtime_error);
    EXPECT_EQ(xo_test::read_file(target), "old");
    EXPECT_EQ(folder_entries(folder), QStringList{"target.bin"});
}

} // namespace
