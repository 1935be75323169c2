// Reading the simple images through Qt, and the shared QImage handle.

#include "support/case_name.h"
#include "loading_fixtures.h"
#include "support/capture.h"
#include "support/test_env.h"

#include "xo/image_simple.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using loading_fixtures::path_in_folder;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Records the out-of-memory messages of the handle instead of showing a box.
class handle_message_recorder {
public:
    // Installs a handler that appends each reported width and height to sizes, and keeps the
    // handler it replaced. The lambda captures this, so the recorder cannot be copied: a copy
    // would leave the handler writing into the original.
    handle_message_recorder()
        : previous(xo::qimage_handle::set_out_of_memory_handler(
              [this](int width, int height) { sizes.emplace_back(width, height); }))
    {
    }
    // Puts the replaced handler back, so recorders can nest and no test leaves its handler
    // installed for the next one.
    ~handle_message_recorder() { xo::qimage_handle::set_out_of_memory_handler(previous); }
    handle_message_recorder(const handle_message_recorder&) = delete;
    handle_message_recorder& operator=(const handle_message_recorder&) = delete;

    std::vector<std::pair<int, int>> sizes;

private:
    xo::qimage_handle::out_of_memory_handler previous;
};

// QImage::save picks the format from the file's suffix. The check is an EXPECT, so the path is
// returned even when writing failed, and the test goes on to read it.
std::string save_qimage(const QImage& image, const std::string& name)
{
    const std::string path = path_in_folder(name);
    EXPECT_TRUE(image.save(q(path)));
    return path;
}

// Copies byte_count() bytes from data as one flat vector, so a comparison covers the whole buffer
// rather than one row.
template <int N>
std::vector<unsigned char> all_bytes(const xo::image_simple<N, unsigned char>& image)
{
    return {image.data, image.data + image.byte_count()};
}

// ---- the file constructors ---------------------------------------------------------

struct one_pixel_case {
    const char* name;
    // Builds an image from the path and returns all of its bytes.
    std::function<std::vector<unsigned char>(const QString&)> load;
    // The bytes expected for one pixel of red 200, green 100, blue 50, in this representation's
    // order.
    std::vector<unsigned char> bytes;
};

class SimpleFromFile : public testing::TestWithParam<one_pixel_case> {};

// The file is saved as an opaque RGB32 PNG, so the four-byte case expects alpha 255 after blue,
// green and red.
TEST_P(SimpleFromFile, OnePixelInTheRepresentationsOrder)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.setPixel(0, 0, qRgb(200, 100, 50));
    const std::string path = save_qimage(pixel, "one.png");
    EXPECT_EQ(GetParam().load(q(path)), GetParam().bytes);
}

template <int N>
std::vector<unsigned char> load_bytes(const QString& path)
{
    return all_bytes(xo::image_simple<N, unsigned char>(path, false, {}));
}

INSTANTIATE_TEST_SUITE_P(
    Representations, SimpleFromFile,
    testing::Values(one_pixel_case{"Grey", load_bytes<1>, {116}}, // (50 + 100 + 200) / 3, truncated
                    one_pixel_case{"Rgb", load_bytes<3>, {200, 100, 50}},
                    one_pixel_case{"Bgra", load_bytes<4>, {50, 100, 200, 255}}),
    xo_test::case_name());

// Pixels that encode their position land where they belong, top row first,
// alpha included.
TEST(SimpleFromFileLayout, EveryPixelInPlace)
{
    // Red encodes the position, green the row and blue the column, and alpha falls by 20 per
    // column. For pixel (6, 2) that gives red 26, green 2, blue 6 and alpha 135, which the
    // four-byte image must hold as 6, 2, 26, 135.
    QImage source(7, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            source.setPixel(x, y, qRgba(x + 10 * y, y, x, 255 - 20 * x));
    const std::string path = save_qimage(source, "positions.png");

    const xo::image_simple<4, unsigned char> bgra(q(path), false, {});
    const xo::image_simple<3, unsigned char> rgb(q(path), false, {});
    ASSERT_EQ(bgra.width, 7);
    ASSERT_EQ(bgra.height, 3);
    EXPECT_EQ(bgra.count, 21);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            const unsigned char* p = bgra.data_row(y) + 4 * x;
            EXPECT_EQ(std::vector<unsigned char>(p, p + 4),
                      std::vector<unsigned char>({static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                                                  static_cast<unsigned char>(x + 10 * y),
                                                  static_cast<unsigned char>(255 - 20 * x)}));
            // Only bytes 0 and 2 are checked: byte 0 as red and byte 2 as blue.
            const unsigned char* c = rgb.data_row(y) + 3 * x;
            EXPECT_EQ(c[0], x + 10 * y);
            EXPECT_EQ(c[2], x);
        }
    // The pixel block of the four-byte image must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bgra.data) % 16, 0u);
}

// A palette or grey file is taken through ARGB32, so grey values come back.
TEST(SimpleFromFileLayout, GreyValuesComeBackAsTheyWere)
{
    // Each value 50 * x + y is distinct and at most 201, so it fits in a byte and a misplaced
    // pixel shows up.
    QImage grey(5, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            grey.scanLine(y)[x] = static_cast<uchar>(50 * x + y);
    const std::string path = save_qimage(grey, "grey.png");

    const xo::image_simple<1, unsigned char> image(q(path), false, {});
    ASSERT_EQ(image.count, 10);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(image.data_row(y)[x], 50 * x + y);
}

TEST(SimpleFromFileLayout, WhiteSpaceAroundThePathIsIgnored)
{
    QImage pixel(2, 2, QImage::Format_RGB32);
    pixel.fill(qRgb(1, 2, 3));
    const std::string path = save_qimage(pixel, "spaced.png");
    // Leading spaces and a trailing newline surround the path, and the image must still load all
    // four pixels of 1, 2, 3.
    const xo::image_simple<3, unsigned char> image(q("  " + path + " \n"), false, {});
    EXPECT_EQ(image.count, 4);
    EXPECT_EQ(all_bytes(image), std::vector<unsigned char>({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

// Both a file that is not an image and a missing file give an all-zero image, and neither failure
// is reported as a shortage of memory.
TEST(SimpleFromFileLayout, UnreadableFileGivesAnEmptyImageAndNoMessage)
{
    handle_message_recorder recorder;
    const std::string junk = path_in_folder("junk.png");
    xo_test::write_file(junk, "not a picture");
    for (const std::string& path : {junk, path_in_folder("missing.png")}) {
        const xo::image_simple<4, unsigned char> image(q(path), false, {});
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(image.count, 0);
        EXPECT_EQ(image.raw, nullptr);
        EXPECT_EQ(image.data, nullptr);
    }
    EXPECT_TRUE(recorder.sizes.empty());
}

// ---- the handle ------------------------------------------------------------------

TEST(QImageHandle, ReadsConvertsAndWrites)
{
    QImage source(4, 3, QImage::Format_RGB888);
    source.fill(QColor(10, 20, 30));
    const std::string path = save_qimage(source, "handle.png");

    const xo::qimage_handle read(q(path));
    EXPECT_EQ(read.width(), 4);
    EXPECT_EQ(read.height(), 3);
    // convert_to_format returns a new handle, and the handle it was called on keeps its own
    // format.
    const xo::qimage_handle argb = read.convert_to_format(QImage::Format_ARGB32);
    EXPECT_EQ(argb.qimage().format(), QImage::Format_ARGB32);
    EXPECT_NE(read.qimage().format(), QImage::Format_ARGB32) << "the source is not changed";
    EXPECT_EQ(argb.qimage().pixel(3, 2), qRgb(10, 20, 30));

    const QVector<QRgb> table = {qRgb(0, 0, 0), qRgb(10, 20, 30)};
    // With a two-entry table, the fill colour matches entry 1 exactly, so every pixel's index is
    // 1.
    const xo::qimage_handle indexed = read.convert_to_format(QImage::Format_Indexed8, table, Qt::ThresholdDither);
    EXPECT_EQ(indexed.qimage().format(), QImage::Format_Indexed8);
    EXPECT_EQ(indexed.qimage().pixelIndex(0, 0), 1);

    const std::string written = path_in_folder("written.jpg");
    // JPEG is lossy, so only the size is compared after reading the file back. Saving into a
    // folder that does not exist must return false.
    EXPECT_TRUE(argb.save(q(written), "JPEG", 95));
    EXPECT_EQ(QImage(q(written)).size(), QSize(4, 3));
    EXPECT_FALSE(argb.save(q(path_in_folder("no/such/folder/x.png")), "PNG", -1));
}

TEST(QImageHandle, CopiesShareOneImage)
{
    // A copy of a handle refers to the same QImage: the addresses are equal, and a fill through
    // one copy is seen through the other.
    xo::qimage_handle first(QSize(2, 2), QImage::Format_ARGB32);
    const xo::qimage_handle second = first;
    EXPECT_EQ(&first.qimage(), &second.qimage());
    first.qimage().fill(0xFF112233u);
    EXPECT_EQ(second.qimage().pixel(1, 1), 0xFF112233u);
}

TEST(QImageHandle, EmptyHandleWorksOnANullImage)
{
    xo::qimage_handle empty;
    // is_empty is checked before any other call. The final check shows that, by the end of the
    // calls, the handle holds an image.
    EXPECT_TRUE(empty.is_empty());
    EXPECT_EQ(empty.width(), 0);
    EXPECT_TRUE(empty.convert_to_format(QImage::Format_ARGB32).qimage().isNull());
    EXPECT_FALSE(empty.save(q(path_in_folder("null.png")), "PNG", -1));
    EXPECT_TRUE(empty.qimage().isNull());
    EXPECT_FALSE(empty.is_empty()) << "it now holds a null image of its own";
}

struct size_case {
    const char* name;
    QSize size;
    // The (width, height) pairs the handler must receive, in order.
    std::vector<std::pair<int, int>> messages;
};

class QImageHandleSize : public testing::TestWithParam<size_case> {};

// Any size Qt cannot make gives a null image. The table shows a 0 x 0 request reported by no
// message, while a single zero side is reported with the size as given.
TEST_P(QImageHandleSize, ImagesQtCannotMakeShowTheMessage)
{
    handle_message_recorder recorder;
    const xo::qimage_handle handle(GetParam().size, QImage::Format_ARGB32);
    EXPECT_TRUE(handle.qimage().isNull());
    EXPECT_EQ(recorder.sizes, GetParam().messages);
}

// TooLarge asks for 100000 * 100000 * 4 = 40,000,000,000 bytes of ARGB32 pixels.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QImageHandleSize,
    testing::Values(size_case{"Nothing", QSize(0, 0), {}}, size_case{"NoHeight", QSize(5, 0), {{5, 0}}},
                    size_case{"NoWidth", QSize(0, 9), {{0, 9}}},
                    // More than Qt allows for one image.
                    size_case{"TooLarge", QSize(100000, 100000), {{100000, 100000}}}),
    xo_test::case_name());

TEST(QImageHandleSize, OwnHandlerIsSeparateFromTheCrossbreeds)
{
    handle_message_recorder recorder;
    int crossbreed_messages = 0;
    // The crossbreed handler is replaced only for this test and restored before the checks. Each
    // class's message must reach only its own handler.
    const auto previous = xo::image_crossbreed::set_out_of_memory_handler([&](int, int) { ++crossbreed_messages; });
    xo::image_crossbreed::out_of_memory_message(1, 2);
    xo::qimage_handle::out_of_memory_message(3, 4);
    xo::image_crossbreed::set_out_of_memory_handler(previous);
    EXPECT_EQ(crossbreed_messages, 1);
    EXPECT_EQ(recorder.sizes, (std::vector<std::pair<int, int>>{{3, 4}}));
}

TEST(QImageHandleSize, MessageTextWithoutAHandler)
{
    xo_test::captured_stderr captured_err;
    xo::qimage_handle::out_of_memory_message(12, 34); // no handler installed: the text goes to stderr
    // The whole text is compared, with width and height appended after a space and a newline at
    // the end.
    EXPECT_EQ(captured_err.text(),
              "Out Of Memory while creating an image. There seems to be not enough usable memory.\nYou can work with "
              "smaller images or use a 64-bit version of this program to avoid this problem. 12 34\n");
}

} // namespace
