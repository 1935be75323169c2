// JPEG files decoded straight into the 32-bit bitmap must load exactly as
// FreeImage's JPEG_ACCURATE load followed by the 32-bit conversion: the same
// pixel bytes, profile bytes, resolution, metadata and console lines, for
// every kind of JPEG; the kinds it does not decode itself go to FreeImage.

#include "support/case_name.h"
#include "loading_fixtures.h"
#include "support/capture.h"
#include "support/test_env.h"

#include "xo/image_freeimage.h"
#include "xo/image_freeimage_library.h"
#include "xo/jpeg_decoding.h"

#include <QString>

#include <lcms2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using loading_fixtures::bitmap_ptr;
using loading_fixtures::path_in_folder;
using loading_fixtures::run;
using testing::HasSubstr;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

FIBITMAP* allocate_plain_32_bits(int width, int height)
{
    return FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
}

const xo::bitmap_memory plain_memory{allocate_plain_32_bits, FreeImage_Unload};

const unsigned char* bytes_of(const std::string& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// ImageMagick's arguments that draw a textured picture, which every kind
// below is encoded from.
std::vector<std::string> picture_drawing(int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Plasma is slow on large images: there a gradient with noise.
    if (width * height <= 1000000)
        return {"-seed", "5", "-size", size, "plasma:orange-navy", "-blur", "0x0.7"};
    return {"-seed", "5", "-size", size, "gradient:orange-navy", "-attenuate", "0.4", "+noise", "Uniform"};
}

// The picture as a PPM, for encoders other than ImageMagick.
std::string picture(int width, int height)
{
    const std::string path =
        path_in_folder("picture_" + std::to_string(width) + "x" + std::to_string(height) + ".ppm");
    if (!xo_test::file_exists(path)) {
        std::vector<std::string> command = {"convert-im6.q16"};
        const std::vector<std::string> drawing = picture_drawing(width, height);
        command.insert(command.end(), drawing.begin(), drawing.end());
        command.push_back(path);
        run(command);
    }
    return path;
}

// ImageMagick's JPEG of the picture with extra options, drawn and encoded in
// one command: a photograph-sized picture written as a 144 MB PPM and read
// back took as long again as drawing and encoding it.
std::string imagemagick_jpeg(const std::string& name, int width, int height, const std::vector<std::string>& options)
{
    const std::string path = path_in_folder(name);
    std::vector<std::string> command = {"convert-im6.q16"};
    const std::vector<std::string> drawing = picture_drawing(width, height);
    command.insert(command.end(), drawing.begin(), drawing.end());
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(path);
    run(command);
    return path;
}

// 23 MB of pixels, so loading decodes into a kept buffer; odd sizes, the
// last 16-row call a single row. A 24-megapixel photograph proves no more,
// and each of its copies costs ThreadSanitizer half a minute on a busy
// machine.
std::string large_jpeg()
{
    return imagemagick_jpeg("large.jpg", 3001, 2001, {"-sampling-factor", "2x1", "-quality", "85"});
}

// libjpeg-turbo's own encoder, for what ImageMagick does not offer.
std::string cjpeg_jpeg(const std::string& name, const std::vector<std::string>& options)
{
    const std::string path = path_in_folder(name);
    std::vector<std::string> command = {"cjpeg", "-quality", "90"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"-outfile", path, picture(48, 40)});
    run(command);
    return path;
}

// The start of a file, as a transfer cut short leaves it.
std::string truncated_jpeg()
{
    const std::string whole = imagemagick_jpeg("whole.jpg", 64, 48, {"-quality", "92", "-sampling-factor", "2x2"});
    const std::string bytes = xo_test::read_file(whole);
    const std::string path = path_in_folder("truncated.jpg");
    xo_test::write_file(path, bytes.substr(0, bytes.size() * 3 / 5));
    return path;
}

// A JPEG with three stray bytes before one of its markers, which libjpeg
// warns about: before the first table (while the header is read) or before
// the end (after the last line).
std::string jpeg_with_stray_bytes(const std::string& name, bool in_header)
{
    std::string bytes = xo_test::read_file(imagemagick_jpeg(name + "_clean.jpg", 40, 32, {"-quality", "90"}));
    std::size_t at = bytes.size() - 2; // the end marker
    if (in_header) {
        at = 2;
        while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at + 1]) != 0xDB)
            at += 2 + ((static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                       static_cast<unsigned char>(bytes[at + 3]));
    }
    bytes.insert(at, std::string("\x01\x02\x03", 3));
    const std::string path = path_in_folder(name + ".jpg");
    xo_test::write_file(path, bytes);
    return path;
}

// An sRGB profile with a description long enough to need three APP2 chunks
// (a chunk holds 65519 bytes of it). Made once: a profile's header carries
// the second it was made.
std::vector<unsigned char> make_large_profile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    const std::wstring description = L"Large " + std::wstring(70000, L'x');
    cmsMLUsetWide(text, "en", "US", description.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

const std::vector<unsigned char>& large_profile()
{
    static const std::vector<unsigned char> bytes = make_large_profile();
    return bytes;
}

// The segments of a JPEG file before its first scan: [start, end) offsets of
// each marker segment with its marker bytes.
struct segment {
    std::size_t start;
    std::size_t end;
    unsigned char marker;
};

std::vector<segment> segments_before_scan(const std::string& bytes)
{
    std::vector<segment> found;
    std::size_t at = 2; // after SOI
    while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        const std::size_t length =
            (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
            static_cast<unsigned char>(bytes[at + 3]);
        found.push_back({at, at + 2 + length, marker});
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return found;
}

// A JPEG whose profile lies in three APP2 chunks stored in the order 1, 3, 2:
// the profile is their data joined by sequence number.
std::string jpeg_with_profile_in_three_chunks()
{
    const std::string plain = imagemagick_jpeg("plain_for_icc.jpg", 40, 30, {"-quality", "90"});
    bitmap_ptr bitmap(FreeImage_Load(FIF_JPEG, plain.c_str(), JPEG_ACCURATE));
    const std::vector<unsigned char> profile = large_profile();
    loading_fixtures::embed_profile(bitmap.get(), profile);
    const std::string in_order = loading_fixtures::save(bitmap.get(), FIF_JPEG, "icc_in_order.jpg", JPEG_QUALITYGOOD);
    std::string bytes = xo_test::read_file(in_order);
    std::vector<segment> chunks;
    for (const segment& s : segments_before_scan(bytes)) {
        if (s.marker == 0xE2)
            chunks.push_back(s);
    }
    EXPECT_EQ(chunks.size(), 3u);
    if (chunks.size() == 3 && chunks[1].end == chunks[2].start) {
        const std::string second = bytes.substr(chunks[1].start, chunks[1].end - chunks[1].start);
        const std::string third = bytes.substr(chunks[2].start, chunks[2].end - chunks[2].start);
        bytes.replace(chunks[1].start, second.size() + third.size(), third + second);
    }
    const std::string path = path_in_folder("icc_three_chunks.jpg");
    xo_test::write_file(path, bytes);
    return path;
}

using console = xo_test::console_output;

// FreeImage's JPEG_ACCURATE load of the bytes, top row first and converted
// to 32 bits, with what it printed: the reference.
struct reference_load {
    bitmap_ptr decoded;
    bitmap_ptr converted;
    std::string err;
};

reference_load load_with_freeimage(const std::string& bytes)
{
    reference_load reference;
    reference.err = xo_test::console_of([&] {
                        FIMEMORY* stream =
                            FreeImage_OpenMemory(const_cast<BYTE*>(bytes_of(bytes)), static_cast<DWORD>(bytes.size()));
                        reference.decoded.reset(FreeImage_LoadFromMemory(FIF_JPEG, stream, JPEG_ACCURATE));
                        FreeImage_CloseMemory(stream);
                    }).err;
    if (reference.decoded) {
        FreeImage_FlipVertical(reference.decoded.get());
        reference.converted.reset(FreeImage_ConvertTo32Bits(reference.decoded.get()));
    }
    return reference;
}

// Damaged files larger than one of the 4096-byte buffers FreeImage's loader
// hands libjpeg, damaged where it matters whether libjpeg has one buffer or
// the whole file: libjpeg-turbo's Huffman decoder takes a fast path while enough
// bytes are buffered, and only its slow path warns of a bad code and counts
// bytes before a marker exactly.
constexpr std::size_t freeimage_read_size = 4096;

// A noisy 4:2:0 picture of 160 x 120 pixels, some 7 KB: two buffers.
std::string noisy_jpeg(const std::string& name)
{
    return imagemagick_jpeg(name, 160, 120,
                            {"-seed", "9", "-attenuate", "0.5", "+noise", "Gaussian", "-quality", "90",
                             "-sampling-factor", "2x2"});
}

std::string write_damaged(const std::string& name, const std::string& bytes)
{
    const std::string path = path_in_folder(name);
    xo_test::write_file(path, bytes);
    return path;
}

// Cut short in its second buffer.
std::string jpeg_truncated_in_its_second_buffer()
{
    const std::string bytes = xo_test::read_file(noisy_jpeg("second_buffer_whole.jpg"));
    EXPECT_GT(bytes.size(), freeimage_read_size + 1000);
    return write_damaged("second_buffer_truncated.jpg", bytes.substr(0, freeimage_read_size + 1000));
}

// Ten zero bytes before the end marker of a 4:4:4 file of two buffers: how many
// of them count as extraneous depends on how far the Huffman decoder read
// ahead into them.
std::string jpeg_with_zero_bytes_before_the_end()
{
    std::string bytes = xo_test::read_file(
        imagemagick_jpeg("zeros_clean.jpg", 160, 120, {"-quality", "90", "-sampling-factor", "1x1"}));
    EXPECT_GT(bytes.size(), freeimage_read_size);
    bytes.insert(bytes.size() - 2, std::string(10, '\0'));
    return write_damaged("zeros_before_end.jpg", bytes);
}

// One bit flipped where FreeImage's load says "bad Huffman code": the first
// such bit in the last half of its first buffer, where fewer bytes are left
// of that buffer than the fast path needs (512 a block, six blocks to an MCU
// at 4:2:0) while more than a buffer of the file follows.
std::string jpeg_with_bad_huffman_code()
{
    const std::string clean = xo_test::read_file(noisy_jpeg("huffman_clean.jpg"));
    std::size_t first = freeimage_read_size / 2;
    for (const segment& s : segments_before_scan(clean))
        first = std::max(first, s.end);
    const std::size_t end = std::min(freeimage_read_size, clean.size() - std::min(clean.size(), freeimage_read_size));
    for (std::size_t at = first; at < end; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bytes = clean;
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
            if (load_with_freeimage(bytes).err.find("bad Huffman code") != std::string::npos)
                return write_damaged("bad_huffman_code.jpg", bytes);
        }
    }
    ADD_FAILURE() << "no bit between bytes " << first << " and " << end << " gives a bad Huffman code";
    return write_damaged("bad_huffman_code.jpg", clean);
}

// FreeImage's header-only load, as loading reads it before decoding.
bitmap_ptr header_of(const std::string& bytes)
{
    const freeimage_messages quiet(freeimage_messages::printing::silent);
    FIMEMORY* stream = FreeImage_OpenMemory(const_cast<BYTE*>(bytes_of(bytes)), static_cast<DWORD>(bytes.size()));
    bitmap_ptr header(FreeImage_LoadFromMemory(FIF_JPEG, stream, JPEG_ACCURATE | FIF_LOAD_NOPIXELS));
    FreeImage_CloseMemory(stream);
    return header;
}

std::vector<unsigned char> profile_bytes(FIBITMAP* bitmap)
{
    const FIICCPROFILE* block = FreeImage_GetICCProfile(bitmap);
    if (!block || !block->data || block->size <= 0)
        return {};
    const auto* first = static_cast<const unsigned char*>(block->data);
    return std::vector<unsigned char>(first, first + block->size);
}

// The metadata models FreeImage reads from JPEG markers, tag by tag.
std::string metadata_of(FIBITMAP* bitmap)
{
    std::string text;
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        FITAG* tag = nullptr;
        FIMETADATA* search = FreeImage_FindFirstMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap, &tag);
        if (!search)
            continue;
        do {
            text += std::to_string(model) + " " + FreeImage_GetTagKey(tag) + " " +
                    std::to_string(FreeImage_GetTagLength(tag)) + ":";
            text.append(static_cast<const char*>(FreeImage_GetTagValue(tag)), FreeImage_GetTagLength(tag));
            text += "\n";
        } while (FreeImage_FindNextMetadata(search, &tag));
        FreeImage_FindCloseMetadata(search);
    }
    return text;
}

// What the load prints beside FreeImage's own load of a damaged file (see
// xo/jpeg_decoding.cpp: libjpeg decodes the whole file on its fast path).
enum class lines_kind {
    freeimages,                  // exactly FreeImage's lines
    extraneous_count_off,        // FreeImage's one "N extraneous bytes" line, with N off by a few
    bad_huffman_code_left_unsaid // no "bad Huffman code"; nothing, or a line of extraneous bytes instead
};

struct jpeg_case {
    const char* name;
    std::function<std::string()> make_file;
    bool decoded_here;   // false: the kind is left to FreeImage
    const char* message; // a line FreeImage's load prints (and the load, unless `lines` says otherwise), or ""
    lines_kind lines = lines_kind::freeimages;
};

// N of a lone "Corrupt JPEG data: N extraneous bytes before marker 0xd9"
// line, or -1 for any other console output.
int extraneous_bytes_in(const std::string& err)
{
    const std::string head = "FreeImage Error (fif=2, format=JPEG Format): 'Corrupt JPEG data: ";
    const std::string tail = " extraneous bytes before marker 0xd9'\n";
    if (err.size() <= head.size() + tail.size() || err.compare(0, head.size(), head) != 0
        || err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string number = err.substr(head.size(), err.size() - head.size() - tail.size());
    if (number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(number);
}

// The load's lines beside FreeImage's, as `kind` says they are.
void expect_lines(lines_kind kind, const std::string& err, const std::string& freeimages)
{
    SCOPED_TRACE("the load printed \"" + err + "\", FreeImage's load \"" + freeimages + "\"");
    switch (kind) {
    case lines_kind::freeimages:
        EXPECT_EQ(err, freeimages);
        return;
    case lines_kind::extraneous_count_off: {
        const int ours = extraneous_bytes_in(err);
        const int theirs = extraneous_bytes_in(freeimages);
        EXPECT_GE(ours, 0);
        EXPECT_GE(theirs, 0);
        EXPECT_NE(ours, theirs);
        EXPECT_LE(std::abs(ours - theirs), 8);
        return;
    }
    case lines_kind::bad_huffman_code_left_unsaid:
        EXPECT_THAT(freeimages, HasSubstr("bad Huffman code"));
        EXPECT_TRUE(err.empty() || extraneous_bytes_in(err) >= 0);
        return;
    }
}

class JpegKinds : public testing::TestWithParam<jpeg_case> {
protected:
    static void SetUpTestSuite() { xo::image_freeimage::init(); }
};

TEST_P(JpegKinds, LoadEqualsFreeImagesAccurateLoadAndConversion)
{
    const jpeg_case& c = GetParam();
    const std::string path = c.make_file();
    const std::string bytes = xo_test::read_file(path);
    ASSERT_FALSE(bytes.empty());

    // Which decoder takes the file.
    {
        const bitmap_ptr header = header_of(bytes);
        ASSERT_TRUE(header);
        bitmap_ptr direct;
        xo_test::console_of(
            [&] { direct.reset(xo::decode_jpeg_32_bits(bytes_of(bytes), bytes.size(), header.get(), plain_memory)); });
        EXPECT_EQ(direct != nullptr, c.decoded_here);
    }

    const reference_load reference = load_with_freeimage(bytes);
    ASSERT_TRUE(reference.converted);
    xo::image_freeimage image;
    const console lines = xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    ASSERT_TRUE(image);

    // Pixels: every byte of every row.
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    ASSERT_EQ(FreeImage_GetWidth(image.bitmap), FreeImage_GetWidth(reference.converted.get()));
    ASSERT_EQ(FreeImage_GetHeight(image.bitmap), FreeImage_GetHeight(reference.converted.get()));
    const std::size_t row_bytes = FreeImage_GetWidth(image.bitmap) * 4u;
    int differing_rows = 0;
    for (int y = 0; y < image.height(); ++y)
        if (std::memcmp(image.data_row(y), FreeImage_GetScanLine(reference.converted.get(), y), row_bytes) != 0)
            ++differing_rows;
    EXPECT_EQ(differing_rows, 0);

    // What later steps read from the bitmap besides its pixels.
    EXPECT_TRUE(profile_bytes(image.bitmap) == profile_bytes(reference.decoded.get()) ||
                profile_bytes(reference.decoded.get()).empty())
        << "the file's profile must be the one embedded";
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(image.bitmap), FreeImage_GetDotsPerMeterX(reference.converted.get()));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(image.bitmap), FreeImage_GetDotsPerMeterY(reference.converted.get()));
    EXPECT_EQ(metadata_of(image.bitmap), metadata_of(reference.converted.get()));

    // Console lines: FreeImage's lines, once, on the same stream (or as
    // the case says on a damaged one).
    if (*c.message) {
        EXPECT_THAT(reference.err, HasSubstr(c.message));
    }
    expect_lines(c.lines, lines.err, reference.err);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegKinds,
    testing::Values(
        jpeg_case{"Chroma444",
                  [] {
                      return imagemagick_jpeg("s444.jpg", 48, 40, {"-sampling-factor", "1x1"});
                  },
                  true, ""},
        jpeg_case{"Chroma422",
                  [] {
                      return imagemagick_jpeg("s422.jpg", 48, 40, {"-sampling-factor", "2x1"});
                  },
                  true, ""},
        jpeg_case{"Chroma420",
                  [] {
                      return imagemagick_jpeg("s420.jpg", 48, 40, {"-sampling-factor", "2x2"});
                  },
                  true, ""},
        jpeg_case{"Chroma440",
                  [] {
                      return imagemagick_jpeg("s440.jpg", 48, 40, {"-sampling-factor", "1x2"});
                  },
                  true, ""},
        jpeg_case{"Grey",
                  [] {
                      return imagemagick_jpeg("grey.jpg", 48, 40, {"-colorspace", "Gray"});
                  },
                  true, ""},
        jpeg_case{
            "Progressive",
            [] {
                return imagemagick_jpeg("progressive.jpg", 48, 40, {"-sampling-factor", "2x2", "-interlace", "JPEG"});
            },
            true, ""},
        jpeg_case{"RestartMarkers",
                  [] {
                      return cjpeg_jpeg("restart.jpg", {"-sample", "2x2", "-restart", "1B"});
                  },
                  true, ""},
        jpeg_case{"OnePixel",
                  [] {
                      return imagemagick_jpeg("one.jpg", 1, 1, {"-sampling-factor", "2x2"});
                  },
                  true, ""},
        jpeg_case{"OddSize17x9",
                  [] {
                      return imagemagick_jpeg("odd.jpg", 17, 9, {"-sampling-factor", "2x2"});
                  },
                  true, ""},
        jpeg_case{"Large3001x2001", large_jpeg, true, ""},
        jpeg_case{"ResolutionCommentAndExif",
                  [] {
                      const std::string path = imagemagick_jpeg(
                          "tagged.jpg", 48, 40,
                          {"-density", "300", "-units", "PixelsPerInch", "-set", "comment", "a comment"});
                      if (xo_test::have_program("exiftool"))
                          run({"exiftool", "-q", "-overwrite_original", "-Artist=Someone", "-Orientation#=6", path});
                      return path;
                  },
                  true, ""},
        jpeg_case{"ProfileInThreeChunksOutOfOrder", jpeg_with_profile_in_three_chunks, true, ""},
        jpeg_case{"Truncated", truncated_jpeg, true, "Premature end of JPEG file"},
        jpeg_case{"StrayBytesBeforeTheEnd", [] { return jpeg_with_stray_bytes("stray_end", false); }, true,
                  "extraneous bytes before marker 0xd9"},
        jpeg_case{"StrayBytesInTheHeaderAreLeftToFreeImage", [] { return jpeg_with_stray_bytes("stray_header", true); },
                  false, "3 extraneous bytes before marker 0xdb"},
        jpeg_case{"CmykIsLeftToFreeImage",
                  [] {
                      return imagemagick_jpeg("cmyk.jpg", 48, 40, {"-colorspace", "CMYK"});
                  },
                  false, ""},
        jpeg_case{"ArithmeticCodingIsLeftToFreeImage", [] { return cjpeg_jpeg("arithmetic.jpg", {"-arithmetic"}); },
                  false, ""}),
    xo_test::case_name());

// Files of more than one of FreeImage's buffers, damaged where the buffers
// matter: the same pixels, and the lines as documented.
INSTANTIATE_TEST_SUITE_P(
    LargerThanOneBuffer, JpegKinds,
    testing::Values(jpeg_case{"TruncatedInItsSecondBuffer", jpeg_truncated_in_its_second_buffer, true,
                              "Premature end of JPEG file"},
                    jpeg_case{"ZeroBytesBeforeTheEnd", jpeg_with_zero_bytes_before_the_end, true,
                              "extraneous bytes before marker 0xd9", lines_kind::extraneous_count_off},
                    jpeg_case{"FlippedBitGivesBadHuffmanCode", jpeg_with_bad_huffman_code, true,
                              "Corrupt JPEG data: bad Huffman code", lines_kind::bad_huffman_code_left_unsaid}),
    xo_test::case_name());

// The profile in three chunks is the profile that was embedded, whole.
TEST(JpegProfile, ChunksAreJoinedBySequenceNumber)
{
    xo::image_freeimage::init();
    const std::string bytes = xo_test::read_file(jpeg_with_profile_in_three_chunks());
    const bitmap_ptr header = header_of(bytes);
    ASSERT_TRUE(header);
    bitmap_ptr direct(xo::decode_jpeg_32_bits(bytes_of(bytes), bytes.size(), header.get(), plain_memory));
    ASSERT_TRUE(direct);
    EXPECT_TRUE(profile_bytes(direct.get()) == large_profile());
}

// A file whose decoding fails part-way is refused with FreeImage's own line,
// printed once.
TEST(JpegRefused, SecondScanInASequentialFileIsLeftToFreeImageAndItsLine)
{
    xo::image_freeimage::init();
    std::string bytes = xo_test::read_file(imagemagick_jpeg("one_scan.jpg", 48, 40, {"-quality", "90"}));
    // The scan again before the end: libjpeg gives up once the first has
    // been decoded.
    std::size_t scan = 0;
    for (const segment& s : segments_before_scan(bytes)) {
        if (s.marker == 0xDA)
            scan = s.start;
    }
    ASSERT_GT(scan, 0u);
    const std::size_t end = bytes.size() - 2;
    bytes = bytes.substr(0, end) + bytes.substr(scan, end - scan) + bytes.substr(end);
    const std::string path = path_in_folder("two_scans.jpg");
    xo_test::write_file(path, bytes);

    const bitmap_ptr header = header_of(bytes);
    ASSERT_TRUE(header) << "the header must be readable, so that decoding starts";
    const reference_load reference = load_with_freeimage(bytes);
    EXPECT_FALSE(reference.decoded);
    xo::image_freeimage image;
    const console lines = xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    EXPECT_FALSE(image);
    EXPECT_EQ(lines.err, reference.err);
    EXPECT_THAT(lines.err, HasSubstr("FreeImage Error (fif=2, format=JPEG Format)"));
}

// A photograph's transforms with sRGB are made while it decodes, for the
// profile it is expected to carry; whichever profile it ends up with, they
// map pixels exactly as transforms made afresh for it do.
struct transforms_case {
    const char* name;
    std::vector<std::string> options; // ImageMagick's, after the picture
};

class JpegTransforms : public testing::TestWithParam<transforms_case> {};

std::vector<unsigned char> through(cmsHTRANSFORM transform, const std::vector<unsigned char>& pixels)
{
    std::vector<unsigned char> out(pixels.size());
    cmsDoTransform(transform, pixels.data(), out.data(), static_cast<cmsUInt32Number>(pixels.size() / 4));
    return out;
}

TEST_P(JpegTransforms, MapPixelsAsTransformsMadeAfreshForItsProfile)
{
    xo::image_freeimage::init();
    std::vector<std::string> options = {"-quality", "90"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    const std::string path = imagemagick_jpeg(std::string(GetParam().name) + ".jpg", 64, 48, options);
    xo::image_freeimage image;
    xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    ASSERT_TRUE(image);
    ASSERT_NE(image.get_icc_profile_transform(), nullptr);
    ASSERT_NE(image.get_icc_profile_transform_reverse(), nullptr);

    // Every 8th value of each channel, with the alpha kept.
    std::vector<unsigned char> pixels;
    for (int b = 0; b < 256; b += 8)
        for (int g = 0; g < 256; g += 8)
            for (int r = 0; r < 256; r += 8)
                pixels.insert(pixels.end(), {static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                                             static_cast<unsigned char>(r), 200});
    const std::vector<unsigned char> forward = through(image.get_icc_profile_transform(), pixels);
    const std::vector<unsigned char> reverse = through(image.get_icc_profile_transform_reverse(), pixels);

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    image.create_transform(image.icc_profile, srgb, 0);
    cmsCloseProfile(srgb);
    EXPECT_TRUE(forward == through(image.get_icc_profile_transform(), pixels));
    EXPECT_TRUE(reverse == through(image.get_icc_profile_transform_reverse(), pixels));
}

INSTANTIATE_TEST_SUITE_P(Profiles, JpegTransforms,
                         testing::Values(transforms_case{"Embedded", {"-profile", "/usr/share/color/icc/"
                                                                                  "compatibleWithAdobeRGB1998.icc"}},
                                         transforms_case{"EmbeddedSrgb", {"-profile", "/usr/share/color/icc/sRGB.icc"}},
                                         transforms_case{"None", {}}),
                         xo_test::case_name());

} // namespace
