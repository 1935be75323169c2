// PNG streams in memory for every representation: exact round trips, the
// channel order as it lies in memory, and streams that are refused without
// touching the image. Streams are also read by Qt's own PNG reader.

#include "image_fixtures.h"
#include "support/capture.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using image_fixtures::fill_positions;
using image_fixtures::out_of_memory_recorder;

namespace {

using simple_1 = xo::image_simple<1, unsigned char>;
using simple_3 = xo::image_simple<3, unsigned char>;
using simple_4 = xo::image_simple<4, unsigned char>;

// Owns the block a stream comes in (released with free).
class stream {
public:
    explicit stream(xo::memory_plain<char> block) : block_(block) {}
    stream(const char* bytes, std::size_t size)
    {
        block_.data = static_cast<char*>(std::malloc(size));
        block_.size = size;
        std::memcpy(block_.data, bytes, size);
    }
    ~stream() { std::free(block_.data); }
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    const xo::memory_plain<char>& block() const { return block_; }
    std::string bytes() const { return std::string(block_.data, block_.size); }

private:
    xo::memory_plain<char> block_{};
};

// Stores one colour given as red, green, blue into every pixel, in the byte
// order of the representation: R, G, B for the 3-byte simple image, B, G, R,
// A (xo::pixel_argb) for the others.
template <typename Impl>
void fill_colour(xo::image_unified<Impl>& image, unsigned char red, unsigned char green, unsigned char blue)
{
    const int bytes = image.bytes_per_pixel();
    const unsigned char three[3] = {red, green, blue};
    const xo::pixel_argb four = xo::pixel_argb::from_rgba(red, green, blue);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            std::memcpy(image.data_row(y) + x * bytes, bytes == 3 ? static_cast<const void*>(three) : &four,
                        static_cast<std::size_t>(bytes));
}

QImage read_with_qt(const stream& png)
{
    return QImage::fromData(reinterpret_cast<const uchar*>(png.block().data), static_cast<int>(png.block().size),
                            "PNG");
}

// A PNG chunk with its length and checksum.
std::string chunk(const char* type, const std::string& data)
{
    auto big_endian = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    const std::string body = std::string(type, 4) + data;
    const std::uint32_t checksum = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(checksum);
}

// A well-formed header declaring 100000 x 100000 RGBA pixels, then a few
// bytes of image data.
std::string huge_declared_png()
{
    const std::string header{0, 1, -122, -96, 0, 1, -122, -96, 8, 6, 0, 0, 0}; // 100000 = 0x000186A0
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", std::string(16, '\0')) +
           chunk("IEND", "");
}

template <typename Impl>
std::vector<unsigned char> pixel_bytes(const xo::image_unified<Impl>& image)
{
    std::vector<unsigned char> pixels;
    const std::size_t row = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.bytes_per_pixel());
    for (int y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.data_row(y), image.data_row(y) + row);
    return pixels;
}

// Each 4-byte pixel holds the three bytes of the 3-byte pixel at its place,
// then alpha 255.
template <typename Four, typename Three>
void expect_opaque_copy(const Four& loaded, const Three& source)
{
    ASSERT_EQ(loaded.width(), source.width());
    ASSERT_EQ(loaded.height(), source.height());
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const unsigned char* pixel = loaded.data_row(y) + 4 * x;
            const unsigned char* original = source.data_row(y) + 3 * x;
            EXPECT_EQ(std::vector<unsigned char>(pixel, pixel + 4),
                      (std::vector<unsigned char>{original[0], original[1], original[2], 255}))
                << x << "," << y;
        }
}

// --- Every representation the kit takes ------------------------------------------------

template <typename Impl>
class PngMemory : public testing::Test {};

using png_representations = testing::Types<simple_3, simple_4, xo::image_freeimage, xo::image_crossbreed>;
TYPED_TEST_SUITE(PngMemory, png_representations, image_fixtures::representation_names);

// Widths around the 4-byte row alignment of some representations.
TYPED_TEST(PngMemory, RoundTripIsExact)
{
    for (const int width : {1, 3, 5, 7, 16}) {
        xo::image_unified<TypeParam> source(width, 3, false);
        fill_positions(source);
        const stream png(source.save_to_memory_fpng());
        ASSERT_NE(png.block().data, nullptr) << width;
        EXPECT_THAT(png.bytes(), testing::StartsWith("\x89PNG\r\n\x1a\n"));

        xo::image_unified<TypeParam> loaded(2, 9, true);
        loaded.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
        loaded.is_jpeg = true;
        xo_test::captured_stdout captured_out;
        ASSERT_TRUE(loaded.load_from_memory_fpng(png.block())) << width;
        captured_out.text();
        EXPECT_EQ(loaded.bytes_per_pixel(), source.bytes_per_pixel());
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(loaded), xo_test::view_of(source))) << width;
        EXPECT_EQ(loaded.tags.at(QStringLiteral("Artist")), QStringLiteral("Ada"));
        EXPECT_TRUE(loaded.is_jpeg);
    }
}

// A 4-byte image in memory is blue, green, red, alpha; the encoder is told
// red, green, blue, alpha, so blue in memory is red in the stream. The 3-byte
// image holds red, green, blue and its stream has true colours.
TYPED_TEST(PngMemory, ChannelsGoToTheStreamInMemoryOrder)
{
    xo::image_unified<TypeParam> blue(4, 2, false);
    fill_colour(blue, 0, 0, 255);
    const stream png(blue.save_to_memory_fpng());

    const QImage read = read_with_qt(png);
    ASSERT_FALSE(read.isNull());
    const bool four_bytes = blue.bytes_per_pixel() == 4;
    EXPECT_EQ(read.pixelColor(3, 1), four_bytes ? QColor(255, 0, 0) : QColor(0, 0, 255));

    xo::image_unified<TypeParam> loaded;
    xo_test::captured_stdout captured_out;
    ASSERT_TRUE(loaded.load_from_memory_fpng(png.block()));
    captured_out.text();
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(loaded), xo_test::view_of(blue)));
}

TYPED_TEST(PngMemory, RefusedStreamsLeaveTheImageAlone)
{
    xo::image_unified<TypeParam> image(5, 3, false);
    fill_positions(image);
    image.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    const std::vector<unsigned char> before = pixel_bytes(image);

    const stream good(image.save_to_memory_fpng());
    std::string truncated = good.bytes().substr(0, good.bytes().size() / 2);
    std::string corrupted = good.bytes();
    corrupted[corrupted.size() / 2] ^= 0x5A;
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"not a PNG", "GIF89a and then some more bytes"},
        {"truncated", truncated},
        {"corrupted", corrupted},
        {"huge declared size", huge_declared_png()},
    };

    xo_test::captured_stdout captured_out;
    EXPECT_FALSE(image.load_from_memory_fpng({}));
    EXPECT_FALSE(image.load_from_memory_fpng({good.block().data, 0}));
    for (const auto& [name, bytes] : refused) {
        const stream png(bytes.data(), bytes.size());
        EXPECT_FALSE(image.load_from_memory_fpng(png.block())) << name;
        EXPECT_EQ(image.width(), 5) << name;
        EXPECT_EQ(pixel_bytes(image), before) << name;
    }
    EXPECT_EQ(captured_out.text(), "");
    EXPECT_EQ(image.tags.at(QStringLiteral("Artist")), QStringLiteral("Ada"));
}

// Lets the process take only `headroom` more bytes of address space while it
// lives, so that a large allocation fails the way it does when memory runs
// out. Sanitizers reserve their memory differently, so their builds skip it.
class address_space_cap {
public:
    explicit address_space_cap(std::size_t headroom)
    {
        getrlimit(RLIMIT_AS, &previous);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        rlimit capped = previous;
        capped.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
        active = pages > 0 && setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~address_space_cap() { setrlimit(RLIMIT_AS, &previous); }
    address_space_cap(const address_space_cap&) = delete;
    address_space_cap& operator=(const address_space_cap&) = delete;

    bool active = false;

private:
    rlimit previous{};
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_space_can_be_capped = false;
#else
constexpr bool address_space_can_be_capped = true;
#endif

// The stream decodes (its 64 MB buffer fits) but the new image of that size
// cannot be made: the image keeps its old pixels. The representations that
// report through their result say false, the simple images throw
// std::bad_alloc as their allocation does everywhere.
TYPED_TEST(PngMemory, ImageThatCannotBeMadeLeavesTheOldOne)
{
    if (!address_space_can_be_capped)
        GTEST_SKIP() << "a sanitizer's allocator takes its memory from a region it reserved at start, which an "
                        "address-space limit does not govern";
    if (xo_test::running_emulated())
        GTEST_SKIP() << "qemu does not cap the address space";
    constexpr int side = 4096;
    constexpr std::size_t image_bytes = std::size_t(side) * side * 4;
    std::string large;
    {
        const xo::image_unified<simple_4> flat(side, side, true);
        const stream png(flat.save_to_memory_fpng());
        large = png.bytes();
    }
    const stream png(large.data(), large.size());
    large = std::string();

    xo::image_unified<TypeParam> image(5, 3, false);
    fill_positions(image);
    const std::vector<unsigned char> before = pixel_bytes(image);
    out_of_memory_recorder messages;
    bool loaded = true;
    bool threw = false;
    xo_test::captured_stdout captured_out;
    {
        const address_space_cap cap(image_bytes + image_bytes / 4);
        ASSERT_TRUE(cap.active);
        try {
            loaded = image.load_from_memory_fpng(png.block());
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    }
    captured_out.text();

    constexpr bool simple = std::is_same_v<TypeParam, simple_3> || std::is_same_v<TypeParam, simple_4>;
    EXPECT_EQ(threw, simple);
    EXPECT_FALSE(loaded && !threw);
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(pixel_bytes(image), before);
    if (std::is_same_v<TypeParam, xo::image_crossbreed>) {
        EXPECT_EQ(messages.sizes, (std::vector<std::pair<int, int>>{{side, side}}));
    }
}

// --- Every representation --------------------------------------------------------------

template <typename Impl>
class PngMemoryAny : public testing::Test {};

using all_representations = testing::Types<simple_1, simple_3, simple_4, xo::image_freeimage, xo::image_crossbreed>;
TYPED_TEST_SUITE(PngMemoryAny, all_representations, image_fixtures::representation_names);

TYPED_TEST(PngMemoryAny, ImageWithoutPixelsGivesNoStream)
{
    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{0, 3}}) {
        const xo::image_unified<TypeParam> image(width, height, false);
        const xo::memory_plain<char> png = image.save_to_memory_fpng();
        EXPECT_EQ(png.data, nullptr) << width << "x" << height;
        EXPECT_EQ(png.size, 0u) << width << "x" << height;
    }
    const xo::memory_plain<char> png = xo::image_unified<TypeParam>().save_to_memory_fpng();
    EXPECT_EQ(png.data, nullptr);
}

// --- Particular representations ------------------------------------------------------

TEST(PngMemory, LoadingReportsTheDecodedSize)
{
    xo::image_unified<simple_3> source(2, 2, false);
    fill_positions(source);
    const stream png(source.save_to_memory_fpng());
    xo::image_unified<simple_3> loaded;
    xo_test::captured_stdout captured_out;
    ASSERT_TRUE(loaded.load_from_memory_fpng(png.block()));
    EXPECT_EQ(captured_out.text(), "w: 2 h: 2 channels: 3 \n");
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(loaded), xo_test::view_of(source)));
}

// The kit takes no one-channel pixels: nothing is written, nothing is read.
TEST(PngMemory, OneByteImagesHaveNoStreams)
{
    xo::image_unified<simple_1> grey(4, 4, false);
    fill_positions(grey);
    const xo::memory_plain<char> png = grey.save_to_memory_fpng();
    EXPECT_EQ(png.data, nullptr);
    EXPECT_EQ(png.size, 0u);

    xo::image_unified<simple_3> colour(4, 4, true);
    const stream colour_png(colour.save_to_memory_fpng());
    const std::vector<unsigned char> before = pixel_bytes(grey);
    EXPECT_FALSE(grey.load_from_memory_fpng(colour_png.block()));
    EXPECT_EQ(pixel_bytes(grey), before);
}

// 24-bit rows are padded to 4 bytes in FreeImage; the stream holds only the
// pixels, each in memory order (byte 0 as red).
TEST(PngMemoryFreeImage, TwentyFourBitRowsArePackedInMemoryOrder)
{
    xo::image_unified<xo::image_freeimage> image(std::in_place, image_fixtures::positional_image(5, 4));
    image.set_bytes_per_pixel(3);
    ASSERT_EQ(image.bytes_per_pixel(), 3);
    ASSERT_GT(image.bytes_per_line(), 15);

    const stream png(image.save_to_memory_fpng());
    const QImage read = read_with_qt(png).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(read.size(), QSize(5, 4));
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(0, std::memcmp(read.constScanLine(y), image.data_row(y), 15)) << "row " << y;

    // Loading builds a 32-bit image: the three bytes and opaque alpha.
    xo::image_unified<xo::image_freeimage> loaded;
    xo_test::captured_stdout captured_out;
    ASSERT_TRUE(loaded.load_from_memory_fpng(png.block()));
    EXPECT_EQ(captured_out.text(), "w: 5 h: 4 channels: 3 \n");
    ASSERT_EQ(loaded.bytes_per_pixel(), 4);
    expect_opaque_copy(loaded, image);
}

// The new image is always 32-bit, also when the old one had another depth,
// and it carries no profile of the old one.
TEST(PngMemoryFreeImage, LoadingMakesANew32BitImageWithoutProfile)
{
    xo::image_unified<xo::image_freeimage> source(std::in_place, image_fixtures::positional_image(6, 5));
    const stream png(source.save_to_memory_fpng());

    xo::image_unified<xo::image_freeimage> target(std::in_place, image_fixtures::positional_image(3, 3));
    target.set_icc_profile(image_fixtures::wide_gamut_profile().get());
    target.set_bytes_per_pixel(3);
    target.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    ASSERT_NE(target.impl.icc_profile, nullptr);

    xo_test::captured_stdout captured_out;
    ASSERT_TRUE(target.load_from_memory_fpng(png.block()));
    captured_out.text();
    EXPECT_EQ(target.bytes_per_pixel(), 4);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(target), xo_test::view_of(source)));
    const FIICCPROFILE* block = target.get_icc_profile();
    EXPECT_TRUE(block == nullptr || block->data == nullptr || block->size == 0);
    EXPECT_EQ(target.impl.icc_profile, nullptr);
    EXPECT_EQ(target.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(target.get_icc_profile_transform_reverse(), nullptr);
    EXPECT_EQ(target.tags.at(QStringLiteral("Artist")), QStringLiteral("Ada"));
}

// Only colour pixels go to the kit: a float image has four bytes per pixel
// but no channels it could take.
TEST(PngMemoryFreeImage, FloatImagesHaveNoStreams)
{
    xo::image_unified<xo::image_freeimage> image;
    image.impl.bitmap = FreeImage_AllocateT(FIT_FLOAT, 4, 4);
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    EXPECT_EQ(image.save_to_memory_fpng().data, nullptr);
}

// A three-channel stream loaded into a four-byte image gets opaque alpha.
TEST(PngMemory, ThreeChannelStreamLoadsOpaqueIntoFourByteImages)
{
    xo::image_unified<simple_3> source(3, 2, false);
    fill_positions(source);
    const stream png(source.save_to_memory_fpng());
    xo::image_unified<xo::image_crossbreed> loaded;
    xo_test::captured_stdout captured_out;
    ASSERT_TRUE(loaded.load_from_memory_fpng(png.block()));
    captured_out.text();
    expect_opaque_copy(loaded, source);
}

} // namespace
