// Decoding in a child process (xo/image_freeimage_child_decode.h): the bitmap
// the child hands back is the one the decoder makes in this process, loading
// through the child gives the image and the console lines loading here gives,
// and a child that crashes, hangs, runs out of memory, answers nonsense or is
// missing costs its image and nothing else.

#include "image_fixtures.h"
#include "loading_fixtures.h"
#include "support/capture.h"
#include "support/case_name.h"
#include "support/synthetic_dng.h"
#include "support/test_env.h"

#include "xo/child_decode_protocol.h"
#include "xo/file_io.h"
#include "xo/image_freeimage.h"
#include "xo/image_freeimage_child_decode.h"
#include "xo/image_freeimage_library.h"
#include "xo/raw_decoding.h"

#include <QByteArray>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using loading_fixtures::bitmap_ptr;
using loading_fixtures::path_in_folder;
using testing::HasSubstr;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

std::string convert(const std::vector<std::string>& arguments, const std::string& name)
{
    const std::string path = path_in_folder(name);
    std::vector<std::string> command = {"convert-im6.q16"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(path);
    loading_fixtures::run(command);
    return path;
}

// A textured picture for ImageMagick: every format below starts from it.
std::vector<std::string> plasma(std::vector<std::string> then)
{
    std::vector<std::string> arguments = {"-seed", "3", "-size", "40x30", "plasma:fractal"};
    arguments.insert(arguments.end(), then.begin(), then.end());
    return arguments;
}

std::string saved(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& name, int flags = 0)
{
    return loading_fixtures::save(bitmap, format, name, flags);
}

std::string profile_file()
{
    const image_fixtures::profile_ptr wide = image_fixtures::wide_gamut_profile();
    const std::vector<unsigned char> bytes = image_fixtures::serialise(wide.get());
    const std::string path = path_in_folder("wide.icc");
    xo_test::write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

std::string dng(const std::string& name, bool with_profile)
{
    xo_test::synthetic_dng camera;
    if (with_profile) {
        const image_fixtures::profile_ptr wide = image_fixtures::wide_gamut_profile();
        const std::vector<unsigned char> bytes = image_fixtures::serialise(wide.get());
        camera.icc_profile.assign(bytes.begin(), bytes.end());
    }
    const std::string path = path_in_folder(name);
    xo_test::write_synthetic_dng(path, camera);
    return path;
}

QByteArray bytes_of(const std::string& path)
{
    const std::string bytes = xo_test::read_file(path);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

// The format loading decodes the file as: its content, else its name.
FREE_IMAGE_FORMAT format_of(const std::string& path)
{
    const FREE_IMAGE_FORMAT by_content = FreeImage_GetFileType(path.c_str(), 0);
    return by_content != FIF_UNKNOWN ? by_content : FreeImage_GetFIFFromFilename(path.c_str());
}

int flags_of(FREE_IMAGE_FORMAT format)
{
    return format == FIF_RAW ? xo::raw_load_flags : 0;
}

bitmap_ptr decoded_here(const QByteArray& bytes, FREE_IMAGE_FORMAT format)
{
    FIMEMORY* stream = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData())),
                                            static_cast<DWORD>(bytes.size()));
    bitmap_ptr bitmap(format == FIF_RAW ? xo::raw_load_from_memory(stream, flags_of(format))
                                        : FreeImage_LoadFromMemory(format, stream, flags_of(format)));
    FreeImage_CloseMemory(stream);
    return bitmap;
}

// Owns a bitmap that may hold a child's pixels.
struct lent_unloader {
    void operator()(FIBITMAP* bitmap) const
    {
        if (!xo::unload_lent_bitmap(bitmap))
            FreeImage_Unload(bitmap);
    }
};
using lent_ptr = std::unique_ptr<FIBITMAP, lent_unloader>;

lent_ptr decoded_in_child(const QByteArray& bytes, FREE_IMAGE_FORMAT format)
{
    const xo::child_decode_result decoded =
        xo::decode_in_child(format, bytes, flags_of(format), [](FIBITMAP*) { return std::string(); });
    EXPECT_TRUE(decoded.answered()) << decoded.reason;
    return lent_ptr(decoded.bitmap);
}

std::vector<unsigned char> copy_of(const void* data, std::size_t size)
{
    const auto* first = static_cast<const unsigned char*>(data);
    return first ? std::vector<unsigned char>(first, first + size) : std::vector<unsigned char>();
}

std::string hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// One line per metadata tag, every field of it.
std::vector<std::string> tags_of(FIBITMAP* bitmap)
{
    std::vector<std::string> tags;
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        // FreeImage's search takes a tag from past the end of an emptied
        // model.
        if (FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap) == 0)
            continue;
        FITAG* tag = nullptr;
        FIMETADATA* search = FreeImage_FindFirstMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap, &tag);
        if (!search)
            continue;
        do {
            std::ostringstream line;
            const char* text = FreeImage_GetTagDescription(tag);
            line << model << " " << FreeImage_GetTagKey(tag) << " '" << (text ? text : "") << "' id "
                 << FreeImage_GetTagID(tag) << " type " << FreeImage_GetTagType(tag) << " count "
                 << FreeImage_GetTagCount(tag) << " length " << FreeImage_GetTagLength(tag) << " value "
                 << hex(copy_of(FreeImage_GetTagValue(tag), FreeImage_GetTagLength(tag)));
            tags.push_back(line.str());
        } while (FreeImage_FindNextMetadata(search, &tag));
        FreeImage_FindCloseMetadata(search);
    }
    return tags;
}

std::vector<unsigned char> pixels_of(FIBITMAP* bitmap)
{
    std::vector<unsigned char> pixels;
    if (!FreeImage_HasPixels(bitmap))
        return pixels;
    for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
        pixels.insert(pixels.end(), row, row + FreeImage_GetLine(bitmap));
    }
    return pixels;
}

// Everything of a bitmap that a later step may read.
struct bitmap_facts {
    std::vector<long long> shape; // type, width, height, bpp, masks, pitch, has pixels
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> palette;
    std::vector<long long> transparency; // transparent, count, then the table
    std::vector<long long> background;   // has one, then blue, green, red
    std::vector<long long> resolution;
    unsigned icc_flags = 0;
    std::vector<unsigned char> icc;
    std::vector<std::string> tags;
};

// An ICC profile without its creation time: loading makes the sRGB profile
// it assigns afresh, and two loads may fall into different seconds.
std::vector<unsigned char> timeless(std::vector<unsigned char> profile)
{
    if (profile.size() >= 36)
        std::fill(profile.begin() + 24, profile.begin() + 36, 0);
    return profile;
}

bitmap_facts facts_of(FIBITMAP* bitmap)
{
    bitmap_facts facts;
    facts.shape = {FreeImage_GetImageType(bitmap), FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap),
                   FreeImage_GetBPP(bitmap),       FreeImage_GetRedMask(bitmap), FreeImage_GetGreenMask(bitmap),
                   FreeImage_GetBlueMask(bitmap),  FreeImage_GetPitch(bitmap), FreeImage_HasPixels(bitmap)};
    facts.pixels = pixels_of(bitmap);
    if (FreeImage_GetBPP(bitmap) <= 8)
        facts.palette = copy_of(FreeImage_GetPalette(bitmap), FreeImage_GetColorsUsed(bitmap) * sizeof(RGBQUAD));
    facts.transparency = {FreeImage_IsTransparent(bitmap), FreeImage_GetTransparencyCount(bitmap)};
    for (unsigned i = 0; i < FreeImage_GetTransparencyCount(bitmap); ++i)
        facts.transparency.push_back(FreeImage_GetTransparencyTable(bitmap)[i]);
    RGBQUAD background{};
    const bool has_background = FreeImage_GetBackgroundColor(bitmap, &background);
    facts.background = {has_background, background.rgbBlue, background.rgbGreen, background.rgbRed,
                        background.rgbReserved};
    facts.resolution = {FreeImage_GetDotsPerMeterX(bitmap), FreeImage_GetDotsPerMeterY(bitmap)};
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(bitmap);
    facts.icc_flags = profile->flags;
    facts.icc = timeless(copy_of(profile->data, profile->size));
    facts.tags = tags_of(bitmap);
    return facts;
}

void expect_same(const bitmap_facts& child, const bitmap_facts& here)
{
    EXPECT_EQ(child.shape, here.shape) << "type, width, height, bpp, masks, pitch, pixels";
    EXPECT_TRUE(child.pixels == here.pixels) << "pixels differ";
    EXPECT_EQ(child.palette, here.palette);
    EXPECT_EQ(child.transparency, here.transparency);
    EXPECT_EQ(child.background, here.background);
    EXPECT_EQ(child.resolution, here.resolution);
    EXPECT_EQ(child.icc_flags, here.icc_flags);
    EXPECT_EQ(child.icc, here.icc);
    EXPECT_EQ(child.tags, here.tags);
}

using console = xo_test::console_output;

// What loading a file gives: the image as later steps read it, the console
// lines and the reason of a failure.
struct load_facts {
    bool loaded = false;
    std::optional<bitmap_facts> bitmap;
    std::vector<unsigned char> profile;
    std::string out;
    std::string err;
    std::string error;
};

load_facts load(const std::string& path, bool in_child)
{
    xo::child_decoding::enabled = in_child;
    load_facts facts;
    {
        xo::image_freeimage image;
        const console output = xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
        facts.loaded = static_cast<bool>(image);
        if (image.bitmap)
            facts.bitmap = facts_of(image.bitmap);
        facts.profile = timeless(image_fixtures::serialise(image.icc_profile));
        facts.out = output.out;
        facts.err = output.err;
        facts.error = image.load_outcome().reason;
    }
    xo::child_decoding::enabled = true;
    return facts;
}

// ============================================================================
// The bitmap a child hands back
// ============================================================================

struct file_case {
    const char* name;
    std::function<std::string()> make_file;
};

const std::vector<file_case>& formats_decoded_in_a_child()
{
    static const std::vector<file_case> cases = {
        {"Psd", [] { return convert(plasma({"-depth", "8", "-type", "TrueColor"}), "rgb.psd"); }},
        {"PsdWithAlpha",
         [] { return convert(plasma({"-depth", "8", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"}),
                             "rgba.psd"); }},
        {"Psd16Bit", [] { return convert(plasma({"-depth", "16", "-type", "TrueColor"}), "rgb16.psd"); }},
        {"PsdGrey", [] { return convert(plasma({"-depth", "8", "-colorspace", "Gray"}), "grey.psd"); }},
        // EXIF, IPTC and XMP blocks, which FreeImage's JPEG writer writes back.
        {"PsdWithTags",
         [] {
             const std::string path = convert(plasma({"-depth", "8", "-type", "TrueColor"}), "tags.psd");
             loading_fixtures::run({"exiftool", "-q", "-overwrite_original", "-EXIF:Artist=Ann Example",
                                    "-XMP-dc:Title=A title", "-IPTC:Keywords=alpha", path});
             return path;
         }},
        {"PsdWithIccProfile",
         [] { return convert(plasma({"-depth", "8", "-type", "TrueColor", "-profile", profile_file()}), "icc.psd"); }},
        // 8-bit palette with a transparent colour, a background colour and
        // FreeImage's animation tags.
        {"GifPaletteAndTransparency",
         [] { return convert(plasma({"-colors", "100", "-alpha", "set", "-channel", "A", "-fx", "(i<8)?0:1",
                                     "+channel"}),
                             "palette.gif"); }},
        {"IcoWithAlpha",
         [] { return convert({"-seed", "3", "-size", "32x32", "plasma:fractal", "-alpha", "set", "-channel", "A",
                              "-fx", "i/w", "+channel"},
                             "alpha.ico"); }},
        // Sixteen colours: a 4-bit bitmap, which loading then refuses.
        {"IcoSixteenColours",
         [] { return convert({"-seed", "3", "-size", "32x32", "plasma:fractal", "-colors", "16"}, "sixteen.ico"); }},
        {"Tga16BitWithMasks", [] { return convert(plasma({"-depth", "5"}), "masks.tga"); }},
        {"Tga32", [] { return convert(plasma({"-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel"}),
                                      "rgba.tga"); }},
        {"PcxPalette", [] { return convert(plasma({"-type", "Palette", "-colors", "30"}), "palette.pcx"); }},
        {"PpmRgb", [] { return convert(plasma({"-depth", "8"}), "rgb.ppm"); }},
        {"PgmGrey16", [] { return convert({"-size", "40x30", "gradient:", "-depth", "16"}, "grey16.pgm"); }},
        {"RadianceHdrFloats",
         [] {
             bitmap_ptr rgb = loading_fixtures::make_bitmap<FIRGBF>(FIT_RGBF, 3, 2, 96, [](FIRGBF& p, int x, int y) {
                 p = {0.25f * float(x), 2.0f * float(y), 0.5f};
             });
             return saved(rgb.get(), FIF_HDR, "light.hdr");
         }},
        {"OpenExrFloatsWithAlpha",
         [] {
             bitmap_ptr rgba = loading_fixtures::make_bitmap<FIRGBAF>(FIT_RGBAF, 3, 2, 128,
                                                                     [](FIRGBAF& p, int x, int y) {
                                                                         p = {0.25f * float(x), -1.0f, 3.0f,
                                                                              0.5f * float(y)};
                                                                     });
             return saved(rgba.get(), FIF_EXR, "rgbaf.exr", EXR_FLOAT);
         }},
        {"DngRaw", [] { return dng("camera.dng", false); }},
        {"DngRawWithCameraProfile", [] { return dng("profiled.dng", true); }},
        // No signature: the name alone says what it is.
        {"CutByItsName", [] { return loading_fixtures::cut_file("halo.cut", 5, 3); }},
    };
    return cases;
}

class ChildDecodeHandover : public testing::TestWithParam<file_case> {};

TEST_P(ChildDecodeHandover, GivesTheBitmapTheDecoderMakesHere)
{
    const std::string path = GetParam().make_file();
    const QByteArray bytes = bytes_of(path);
    const FREE_IMAGE_FORMAT format = format_of(path);
    ASSERT_TRUE(xo::decodes_in_child(format, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     static_cast<std::size_t>(bytes.size())))
        << path;

    const int started = xo::children_started();
    const lent_ptr child = decoded_in_child(bytes, format);
    EXPECT_EQ(xo::children_started(), started + 1);
    const bitmap_ptr here = decoded_here(bytes, format);
    ASSERT_TRUE(here) << path;
    ASSERT_TRUE(child);
    expect_same(facts_of(child.get()), facts_of(here.get()));
}

INSTANTIATE_TEST_SUITE_P(Formats, ChildDecodeHandover, testing::ValuesIn(formats_decoded_in_a_child()),
                         xo_test::case_name());

// FreeImage's TIFF decoder reads an ICC profile also as the EXIF tag
// InterColorProfile, then removes that tag as it attaches the profile: with
// no other such tag the bitmap keeps an empty EXIF model, past whose end
// FreeImage's own tag search reads. The child hands that bitmap back whole
// (TIFF decodes in the program; the child is FreeImage's decoder all the
// same, and any decoder that attaches a profile after that tag empties it).
TEST(ChildDecodeEmptiedTags, BitmapWithAnEmptiedModelIsHandedBack)
{
    bitmap_ptr colour(FreeImage_ConvertTo24Bits(loading_fixtures::position_rgba8(40, 30).get()));
    std::vector<unsigned char> profile = image_fixtures::serialise(image_fixtures::wide_gamut_profile().get());
    FreeImage_CreateICCProfile(colour.get(), profile.data(), static_cast<long>(profile.size()));
    const QByteArray bytes = bytes_of(saved(colour.get(), FIF_TIFF, "profile_alone.tif"));

    const bitmap_ptr here = decoded_here(bytes, FIF_TIFF);
    ASSERT_TRUE(here);
    ASSERT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, here.get()), 0u);
    const lent_ptr child = decoded_in_child(bytes, FIF_TIFF);
    ASSERT_TRUE(child);
    expect_same(facts_of(child.get()), facts_of(here.get()));
    EXPECT_EQ(facts_of(child.get()).icc, timeless(profile));
}

// Loading through the child: the same image, profile, console lines and
// reasons as loading in this process.
class ChildDecodeLoad : public testing::TestWithParam<file_case> {};

TEST_P(ChildDecodeLoad, GivesWhatLoadingHereGives)
{
    const std::string path = GetParam().make_file();
    const load_facts here = load(path, false);
    const int started = xo::children_started();
    const load_facts child = load(path, true);
    EXPECT_EQ(xo::children_started(), started + 1);

    EXPECT_EQ(child.loaded, here.loaded);
    ASSERT_EQ(child.bitmap.has_value(), here.bitmap.has_value());
    if (here.bitmap)
        expect_same(*child.bitmap, *here.bitmap);
    EXPECT_EQ(child.profile, here.profile);
    EXPECT_EQ(child.out, here.out);
    EXPECT_EQ(child.err, here.err);
    EXPECT_EQ(child.error, here.error);
    EXPECT_EQ(xo::lent_bitmaps(), 0) << "a released image gives its mapping back";
}

std::vector<file_case> loads_to_compare()
{
    std::vector<file_case> cases = formats_decoded_in_a_child();
    // Damaged files: the decoder's messages and the reason.
    cases.push_back({"DamagedGif", [] {
                         std::string bytes = xo_test::read_file(convert(plasma({"-colors", "64"}), "whole.gif"));
                         bytes.resize(bytes.size() / 3);
                         const std::string path = path_in_folder("damaged.gif");
                         xo_test::write_file(path, bytes);
                         return path;
                     }});
    // Refused from its header: FreeImage reads nothing past the end of the
    // file, whose bytes it would not initialise.
    cases.push_back({"PsdOfAnUnknownColourMode", [] {
                         std::string bytes = xo_test::read_file(formats_decoded_in_a_child()[0].make_file());
                         bytes[25] = 99;
                         const std::string path = path_in_folder("mode99.psd");
                         xo_test::write_file(path, bytes);
                         return path;
                     }});
    cases.push_back({"RawNamedNoise", [] {
                         const std::string path = path_in_folder("noise.nef");
                         xo_test::write_file(path, std::string(4096, '\x5A'));
                         return path;
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, ChildDecodeLoad, testing::ValuesIn(loads_to_compare()), xo_test::case_name());

// A bitmap a child decoded that loading keeps as it is (a 32-bit one) stays
// on the child's pages as long as some image holds it; copies own theirs.
TEST(ChildDecodeLentPixels, LiveAsLongAsTheirImage)
{
    const std::string path = formats_decoded_in_a_child()[1].make_file(); // PSD with alpha
    const load_facts reference = load(path, false);
    ASSERT_TRUE(reference.loaded);
    ASSERT_EQ(xo::lent_bitmaps(), 0);

    std::optional<xo::image_freeimage> loaded;
    xo_test::console_of([&] { loaded.emplace(QString::fromStdString(path), false, xo::exif_tag_map()); });
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(xo::lent_bitmaps(), 1);
    xo::image_freeimage copy(*loaded);
    xo::image_freeimage moved(std::move(*loaded));
    loaded.reset();
    EXPECT_EQ(xo::lent_bitmaps(), 1);
    expect_same(facts_of(moved.bitmap), *reference.bitmap);
    moved = xo::image_freeimage();
    EXPECT_EQ(xo::lent_bitmaps(), 0);
    expect_same(facts_of(copy.bitmap), *reference.bitmap);
}

// ============================================================================
// A decoder that fails
// ============================================================================

std::string crashing_psd()
{
    return xo_test::decoder_crash_fixture();
}

// The fixture: a PSD of 16 x 12 pixels that ImageMagick wrote
// (convert-im6.q16 -seed 1 -size 16x12 plasma:fractal -depth 8 -type
// TrueColor), with byte 22, the top byte of its bit depth, inverted (a depth
// of 65288 bits). Loaded by FreeImage alone, it crashes, having taken little
// memory.
TEST(ChildDecodeFailure, FixtureCrashesAPlainFreeImageLoad)
{
    if (!xo_test::decoder_crash_fixture_unusable().empty())
        GTEST_SKIP() << xo_test::decoder_crash_fixture_unusable();
    const std::string path = crashing_psd();
    ASSERT_EQ(xo_test::read_file(path).size(), 1300u);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The signal as it is, not a sanitizer's report of it.
        ::signal(SIGSEGV, SIG_DFL);
        ::signal(SIGBUS, SIG_DFL);
        FIBITMAP* bitmap = FreeImage_Load(FIF_PSD, path.c_str(), 0);
        ::_exit(bitmap ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST(ChildDecodeFailure, CrashingDecoderCostsItsImageOnly)
{
    if (!xo_test::decoder_crash_fixture_unusable().empty())
        GTEST_SKIP() << xo_test::decoder_crash_fixture_unusable();
    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(QString::fromStdString(crashing_psd()), {}); });
    EXPECT_FALSE(image);
    EXPECT_EQ(image.bitmap, nullptr);
    EXPECT_EQ(image.load_outcome().reason, "its decoder failed (Segmentation fault)");
    EXPECT_EQ(xo::lent_bitmaps(), 0);

    // And the next image loads as ever.
    const std::string good = formats_decoded_in_a_child()[0].make_file();
    xo_test::console_of([&] { image.load(QString::fromStdString(good), {}); });
    EXPECT_TRUE(image);
    EXPECT_EQ(image.width(), 40);
}

// Decoder programs that misbehave, written at test time.
class ChildDecodeFakeProgram : public testing::Test {
protected:
    void TearDown() override
    {
        ::unsetenv(xo::decoder_program_variable);
        xo::child_decoding::time_limit_ms = xo::child_decoding::default_time_limit_ms;
    }

    void use_program(const std::string& script)
    {
        static int counter = 0;
        const std::string path = path_in_folder("fake_decoder_" + std::to_string(++counter) + ".sh");
        xo_test::write_file(path, "#!/bin/sh\n" + script + "\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        ::setenv(xo::decoder_program_variable, path.c_str(), 1);
    }

    // A GIF (a format decoded in a child), made once. ImageMagick can take
    // seconds on a busy machine: timed tests make it before their clock starts.
    static const std::string& gif_fixture()
    {
        static const std::string gif = convert(plasma({"-colors", "64"}), "fake_input.gif");
        return gif;
    }

    // Loads the GIF and returns the reason.
    std::string failure_of_load(console* output = nullptr)
    {
        xo::image_freeimage image;
        const console printed = xo_test::console_of([&] { image.load(QString::fromStdString(gif_fixture()), {}); });
        if (output)
            *output = printed;
        EXPECT_FALSE(image);
        EXPECT_EQ(image.bitmap, nullptr);
        return image.load_outcome().reason;
    }
};

// A file of records as a child would write them.
std::string records_file(const std::string& name,
                         const std::vector<std::pair<xo::child_decode::record_kind, std::vector<unsigned char>>>& records)
{
    std::string bytes;
    for (const auto& [kind, payload] : records) {
        const std::vector<unsigned char> record = xo::child_decode::encode_record(kind, payload);
        bytes.append(record.begin(), record.end());
    }
    const std::string path = path_in_folder(name);
    xo_test::write_file(path, bytes);
    return path;
}

xo::child_decode::bitmap_shape shape(int width, int height)
{
    xo::child_decode::bitmap_shape made;
    made.type = FIT_BITMAP;
    made.width = width;
    made.height = height;
    made.bpp = 32;
    return made;
}

using xo::child_decode::record_kind;

// A child that announces a 4 x 4 bitmap of 32 bits, waits for the answer,
// writes one page of pixels (`grey`) and an empty description into its memfd
// and hands over a bitmap of the given size, or one page of pixels less.
std::string answer(const std::string& name, int width, int height, bool pixels_written = true, int grey = 0)
{
    xo::child_decode::result_record result;
    result.decoded = true;
    result.has_pixels = true;
    result.shape = shape(width, height);
    result.pitch = 4u * static_cast<unsigned>(width);
    result.description_offset = 4096;
    const std::vector<unsigned char> description = encode(xo::child_decode::bitmap_description{});
    result.description_size = description.size();
    std::string memfd(4096, static_cast<char>(grey));
    memfd.append(description.begin(), description.end());
    const std::string header = records_file(name + ".header", {{record_kind::header, encode(shape(4, 4))}});
    const std::string answer = records_file(name + ".result", {{record_kind::result, encode(result)}});
    const std::string bitmap = path_in_folder(name + ".bitmap");
    xo_test::write_file(bitmap, pixels_written ? memfd : std::string());
    return "cat " + header + " >&3; head -c 1 <&3 >/dev/null; cat " + bitmap + " >&5; cat " + answer +
           " >&3; exit 0";
}

struct fake_case {
    const char* name;
    std::function<std::string()> script;
    const char* reason;
};

class ChildDecodeMisbehaves : public ChildDecodeFakeProgram, public testing::WithParamInterface<fake_case> {};

// Each failure is seen as it happens, not when the child would end or at the
// time limit: 20 s is well below both (30 s, 60 s) and far above what a
// failure takes on a busy machine.
TEST_P(ChildDecodeMisbehaves, CostsItsImageWithTheReason)
{
    use_program(GetParam().script());
    gif_fixture();
    xo::child_decoding::time_limit_ms = 60000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of_load(), GetParam().reason);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

std::function<std::string()> says(const char* script)
{
    return [script] { return std::string(script); };
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ChildDecodeMisbehaves,
    testing::Values(
        fake_case{"Crashes", says("kill -SEGV $$"), "its decoder failed (Segmentation fault)"},
        fake_case{"IsKilled", says("kill -KILL $$"), "its decoder failed (Killed)"},
        fake_case{"EndsWithoutAnAnswer", says("exit 0"), "its decoder failed (it ended without an answer)"},
        fake_case{"EndsWithACode", says("exit 3"), "its decoder failed (it ended with exit code 3)"},
        fake_case{"AnswersNonsense", says("printf 'Zjunk' >&3; exit 0"),
                  "its decoder failed (its answer makes no sense)"},
        // A record head claiming 2 GB: refused at once, not waited for.
        fake_case{"ClaimsAHugeRecord", says("printf 'M\\377\\377\\377\\177' >&3; exec sleep 30"),
                  "its decoder failed (its answer makes no sense)"},
        // What the last one does right, it does without the header first.
        fake_case{"HandsOverWhatWasNeverJudged",
                  [] {
                      const std::string script = answer("unjudged", 4, 4);
                      return script.substr(script.find("cat ", 4));
                  },
                  "its decoder failed (its answer makes no sense)"},
        fake_case{"HandsOverMoreThanWasJudged", [] { return answer("taller", 4, 8); },
                  "its decoder failed (its answer makes no sense)"},
        // The result points at pixels its memfd does not hold.
        fake_case{"HandsOverPixelsItNeverWrote", [] { return answer("unwritten", 4, 4, false); },
                  "its decoder failed (its answer makes no sense)"},
        fake_case{"RunsOutOfMemory", says("printf 'O\\000\\000\\000\\000' >&3; exit 0"),
                  "its decoder failed (it ran out of memory)"},
        fake_case{"RunsOutOfMemoryAndAborts", says("printf 'O\\000\\000\\000\\000' >&3; kill -ABRT $$"),
                  "its decoder failed (it ran out of memory: Aborted)"}),
    xo_test::case_name());

// The control for the cases above: a child that says everything right is
// believed, and its pixels are the image.
TEST_F(ChildDecodeFakeProgram, ChildAnsweringRightlyIsBelieved)
{
    use_program(answer("right", 4, 4, true, 77));
    xo::image_freeimage image;
    xo_test::console_of([&] {
        image.load(QString::fromStdString(convert(plasma({"-colors", "64"}), "right.gif")), {});
    });
    ASSERT_TRUE(image) << image.load_outcome().reason;
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 4);
    EXPECT_EQ(image.data_row(3)[2], 77);
}

bool process_running_with_argument(const std::string& argument)
{
    DIR* proc = ::opendir("/proc");
    bool found = false;
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const std::string command = xo_test::read_file(std::string("/proc/") + entry->d_name + "/cmdline");
        if (command.find(argument) != std::string::npos && command.find("sleep") != std::string::npos)
            found = true;
    }
    if (proc)
        ::closedir(proc);
    return found;
}

// Stuck in a loop or waiting for ever, the child is ended at the time limit,
// with whatever it started. Left alone it would sleep a minute: the upper
// bound, half of that, tells the limit's end from the child's own.
TEST_F(ChildDecodeFakeProgram, ChildThatHangsIsEndedAtTheTimeLimit)
{
    use_program("sleep 60.125 & exec sleep 60.125");
    gif_fixture();
    xo::child_decoding::time_limit_ms = 1500;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of_load(), "its decoder failed (it did not finish within 1.5 s)");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(30));
    // SIGKILL is sent to the whole group; the helper dies a moment later.
    const auto killed = std::chrono::steady_clock::now();
    while (process_running_with_argument("60.125")
           && std::chrono::steady_clock::now() - killed < std::chrono::seconds(30))
        ::usleep(10000);
    EXPECT_FALSE(process_running_with_argument("60.125"));
}

// What the decoder prints itself reaches the console too.
TEST_F(ChildDecodeFakeProgram, WhatTheChildPrintsIsPrinted)
{
    use_program("echo 'a line of the decoder' >&2; echo 'and one on its output'; exit 0");
    console output;
    failure_of_load(&output);
    EXPECT_EQ(output.err, "a line of the decoder\nand one on its output\n");
}

// A decoder's words may quote the file: control characters in them are shown
// escaped, line by line, so they cannot drive the terminal or forge a line.
TEST_F(ChildDecodeFakeProgram, WhatTheChildPrintsShowsItsControlCharactersEscaped)
{
    use_program("printf 'forged \\033[2J\\rSkipping nothing\\nsecond line\\n' >&2; exit 0");
    console output;
    failure_of_load(&output);
    EXPECT_EQ(output.err, "forged \\x1b[2J\\rSkipping nothing\nsecond line\n");
}

// Without its program, no file of those formats is decoded, in a child or
// here; one critical line says where it was looked for.
TEST_F(ChildDecodeFakeProgram, MissingProgramMeansNoDecodeAtAll)
{
    ::setenv(xo::decoder_program_variable, "/nonexistent/tavrik-decode", 1);
    const xo::decoder_program program = xo::find_decoder_program();
    EXPECT_EQ(program.problem,
              "the decoder program '/nonexistent/tavrik-decode' (from XO_DECODER_PROGRAM) cannot be run");
    const int started = xo::children_started();
    console first;
    EXPECT_EQ(failure_of_load(&first), "its decoder program tavrik-decode is missing");
    EXPECT_THAT(first.err, HasSubstr("the decoder program '/nonexistent/tavrik-decode' (from XO_DECODER_PROGRAM) "
                                     "cannot be run. Images other than JPEG, PNG, TIFF, WebP and BMP are not "
                                     "decoded."));
    console second;
    failure_of_load(&second);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(xo::children_started(), started);
}

TEST_F(ChildDecodeFakeProgram, ProgramIsFoundThroughTheVariableElseWhereTheBuildMadeIt)
{
    use_program("exit 0");
    const xo::decoder_program chosen = xo::find_decoder_program();
    EXPECT_EQ(chosen.origin, "from XO_DECODER_PROGRAM");
    EXPECT_EQ(chosen.problem, "");
    ::unsetenv(xo::decoder_program_variable);
    const xo::decoder_program built = xo::find_decoder_program();
    EXPECT_EQ(built.problem, "");
    EXPECT_EQ(built.origin, "where this build made it") << "no tavrik-decode beside the test program";
    EXPECT_EQ(built.path, xo_test::binary_dir() + "/app/tavrik-decode");
}

// ============================================================================
// Memory
// ============================================================================

std::uint64_t peak_resident_bytes()
{
    std::istringstream status(xo_test::read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// From here on VmHWM counts anew.
void reset_peak_resident()
{
    xo_test::write_file("/proc/self/clear_refs", "5");
}

// An icon of 50 kB whose bitmap claims 128 x 8388512 pixels of 32 bits:
// 4.3 GB to decode and as much again for the working copy.
std::string icon_bomb()
{
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    constexpr std::uint32_t width = 128, height = 8388512, total = 50 * 1024;
    put(0, 2), put(1, 2), put(1, 2);                                      // icon directory, one entry
    put(128, 1), put(0, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2); // 128 x 256, 32 bits
    put(total - 22, 4), put(22, 4);
    put(40, 4), put(width, 4), put(2 * height, 4), put(1, 2), put(32, 2); // its bitmap header
    put(0, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    while (bytes.size() < total)
        bytes += static_cast<char>(bytes.size() * 7);
    const std::string path = path_in_folder("bomb.ico");
    xo_test::write_file(path, bytes);
    return path;
}

// A GIF of a kilobyte claiming 65535 x 65535 pixels of 8 bits (4.3 GB).
// FreeImage cannot read a GIF's header alone, so only the decode itself
// meets the size.
std::string gif_bomb()
{
    std::string bytes = "GIF89a";
    const auto word = [&bytes](int value) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>((value >> 8) & 0xFF);
    };
    word(65535), word(65535);
    bytes += std::string("\x87\x00\x00", 3); // a global palette of 256 colours: 8 bits per pixel
    for (int colour = 0; colour < 256; ++colour)
        bytes += std::string(3, static_cast<char>(colour));
    bytes += ',';
    word(0), word(0), word(65535), word(65535);
    bytes += '\0';
    bytes += std::string("\x02\x02\x4C\x01\x00\x3B", 6); // one tiny block of data, then the end
    const std::string path = path_in_folder("bomb.gif");
    xo_test::write_file(path, bytes);
    return path;
}

class ChildDecodeMemory : public testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address-space limit";
#endif
    }
    void TearDown() override { xo::image_freeimage::memory_limit = 0; }
};

// The icon's header is read in the child and judged here: refused before a
// pixel is decoded, in either process.
TEST_F(ChildDecodeMemory, IconClaimingGigabytesCostsNeitherProcess)
{
    const std::string path = icon_bomb();
    xo::image_freeimage::memory_limit = std::uint64_t(2) << 30;
    reset_peak_resident();
    const std::uint64_t before = peak_resident_bytes();
    xo::image_freeimage image;
    xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    EXPECT_FALSE(image);
    EXPECT_EQ(image.load_outcome().reason, "loading its 128 x 8388512 pixels would take 8192 MB, more than the "
                                           "2048 MB allowed");
    EXPECT_LT(peak_resident_bytes() - before, std::uint64_t(64) << 20);
    EXPECT_GT(image.load_outcome().child_cost.peak_memory, 0u);
    EXPECT_LT(image.load_outcome().child_cost.peak_memory, std::uint64_t(64) << 20);
}

// What no header told: the child meets its address-space limit, this
// process never sees the pixels.
TEST_F(ChildDecodeMemory, DecodeBeyondTheLimitEndsInTheChild)
{
    const std::string path = gif_bomb();
    xo::image_freeimage::memory_limit = std::uint64_t(1) << 30;
    reset_peak_resident();
    const std::uint64_t before = peak_resident_bytes();
    xo::image_freeimage image;
    xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    EXPECT_FALSE(image);
    EXPECT_EQ(image.load_outcome().reason, "memory ran out while decoding it");
    EXPECT_LT(peak_resident_bytes() - before, std::uint64_t(64) << 20);
    EXPECT_GT(image.load_outcome().child_cost.peak_memory, 0u);
    EXPECT_LT(image.load_outcome().child_cost.peak_memory, xo::image_freeimage::memory_limit);
}

// ============================================================================
// What the child says
// ============================================================================

// Every byte of the child's answers is checked: a description cut anywhere
// is refused, never read past its end.
TEST(ChildDecodeProtocol, DescriptionCutAnywhereIsRefused)
{
    xo::child_decode::bitmap_description description;
    description.palette = {1, 2, 3, 0, 4, 5, 6, 0};
    description.transparency_table = {0, 255};
    description.transparent = true;
    description.icc_profile = {9, 8, 7};
    description.tags.push_back({1, "Artist", "who", 315, 2, 4, 4, true, {'a', 'b', 'c', 0}});
    const std::vector<unsigned char> whole = xo::child_decode::encode(description);
    xo::child_decode::bitmap_description read;
    ASSERT_TRUE(xo::child_decode::decode(whole.data(), whole.size(), read));
    EXPECT_EQ(read.palette, description.palette);
    EXPECT_EQ(read.tags.size(), 1u);
    EXPECT_EQ(read.tags[0].value, description.tags[0].value);
    // Each cut in a buffer of its own size, where AddressSanitizer sees any
    // read past it.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::unique_ptr<unsigned char[]> cut(new unsigned char[size]);
        std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size), cut.get());
        EXPECT_FALSE(xo::child_decode::decode(cut.get(), size, read)) << size;
    }
    std::vector<unsigned char> longer = whole;
    longer.push_back(0);
    EXPECT_FALSE(xo::child_decode::decode(longer.data(), longer.size(), read));
}

} // namespace
