#pragma once

#include "xo/exif_tag_map.h"
#include "xo/file_io.h"
#include "xo/image_io_types.h"
#include "xo/image_pixel.h"

#include <QString>

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// FreeImage's own header stays out of public headers: it clashes with LibRaw's
// (see xo/image_freeimage_library.h). Its handles are only passed around here.
struct FIBITMAP;
struct FIICCPROFILE;
class QByteArray;

namespace xo {

class image_crossbreed;
struct freeimage_loading;
template <typename Impl>
class image_unified;

// An image held as one FreeImage bitmap of any depth, with its ICC profile as a
// Little CMS profile and two transforms between that profile and sRGB.
//
// Scan line 0 is the top row. 4 bytes per pixel are blue, green, red, alpha
// (xo::pixel_argb); 8 bytes per pixel are four 16-bit words red, green, blue,
// alpha. The object owns all four handles; a copy never shares one.
class image_freeimage {
public:
    FIBITMAP* bitmap = nullptr;
    cmsHTRANSFORM icc_profile_transform = nullptr;         // profile -> sRGB
    cmsHTRANSFORM icc_profile_transform_reverse = nullptr; // sRGB -> profile
    // When set by loading or set_icc_profile, also embedded in `bitmap` as its
    // ICC block so that saving writes it.
    cmsHPROFILE icc_profile = nullptr;

    // Skips the conversion of images whose profile is not D50-based.
    static bool ignore_non_d50_profile;
    // Target of that conversion: 0 sRGB, 1 Adobe RGB (1998), others sRGB.
    static int non_d50_profile_fallback;
    // Loading refuses a file whose decoding (the decoder's bitmap plus the
    // working copy) would take more bytes than usable_memory(), judged from
    // its header before any pixel is decoded. 0: half of the physical memory.
    static std::uint64_t memory_limit;
    static std::uint64_t usable_memory();

    // Sets FreeImage, Little CMS and LibTIFF up once per process (error
    // handlers, built-in resources); every constructor but copy and move runs it.
    static void init();

    image_freeimage();
    // 32 bits per pixel, every byte 0. The bool has no effect.
    image_freeimage(int width, int height, bool);
    image_freeimage(int width, int height, xo::pixel_argb fill);
    // 8 bits per pixel (rows padded to 4 bytes, the padding is not written).
    image_freeimage(int width, int height, xo::pixel<1, unsigned char> fill);
    image_freeimage(int width, int height, xo::pixel_w fill);

    // --- Loading (image_freeimage_load.cpp) ---------------------------------
    // Loading never throws on bad input; the outcome is the image's state.
    // A loaded image has 4 bytes per pixel (8-bit blue, green, red, alpha) or
    // 8 (16-bit red, green, blue, alpha), top row first, its profile embedded
    // (the file's own, else the EXIF colour space in `tags`, else sRGB; pixels
    // of non-D50 or non-RGB profiles converted to sRGB) and transforms to and
    // from sRGB. Missing or empty files release everything silently; data
    // that cannot be decoded leaves no bitmap but the previous profile; 1- and
    // 4-bit images are refused (the bitmap stays, the image tests false).
    // Only regular files are read (never more than their size), and a file
    // whose decoding would take more than usable_memory() is
    // refused before it is decoded; load_outcome().reason then says why, as it
    // does for every load that fails. Camera RAW decodes through
    // xo/raw_decoding.h.
    // The bool has no effect; `tags` serves the colour-space fallback.
    image_freeimage(const QString& path, bool, const xo::exif_tag_map& tags);
    // The same with tags asked for only where they are used, after decoding,
    // so that ExifTool can read them meanwhile; a load that fails earlier
    // never asks.
    using tags_when_needed = std::function<const xo::exif_tag_map&()>;
    image_freeimage(const QString& path, const tags_when_needed& tags);
    explicit image_freeimage(const std::string& path); // UTF-8
    explicit image_freeimage(const char* path);        // Latin-1; null: no file
    void load(QString path, const xo::exif_tag_map& tags);
    // The same from bytes; bytes of no known format also release the profile.
    void loadFromData(const QByteArray& bytes, const xo::exif_tag_map& tags);
    // How the last load went (copies and moves take it along).
    const loading_outcome& load_outcome() const { return last_load; }
    // The tags come from the unified load beside this one: it records here
    // why ExifTool gave none.
    void note_tags_problem(QString problem) { last_load.tags_problem = std::move(problem); }

    // --- Writing (image_freeimage_save.cpp) ---------------------------------
    // Writes the pixels (no metadata beyond the embedded ICC profile). Library
    // fpng writes a 32-bit image as PNG whatever the extension; everything else
    // goes through FreeImage in the format the extension names, with flags from
    // `quality` (-1: the writer's default). An existing file is replaced only
    // when the write succeeds. The image is unchanged afterwards.
    bool save(const QString& path, int quality, xo::save_libraries library) const;
    // The same; the format text and the two integers are not used.
    bool save(const QString& path, std::string format, int quality, xo::save_libraries library, int, int) const;
    // `save` with its reason when it fails.
    xo::write_outcome save_with_outcome(const QString& path, int quality, xo::save_libraries library) const;
    // Writes the pixels as `save` would write them to `name` (which chooses the
    // format) into the existing `file` (a path in the file system's encoding),
    // replacing its contents; FreeImage never sees a path.
    xo::write_outcome write_into(const QByteArray& file, const QString& name, int quality,
                                 xo::save_libraries library) const;
    // FreeImage's save flags for a format (FREE_IMAGE_FORMAT) and a quality:
    // JPEG 4:2:2 with the quality (-1: 100), TIFF LZW, PNG the zlib level
    // quality / 10 (-1: 1, below 10: none), other formats their defaults.
    static int freeimage_save_flags(int format, int quality);
    // The PNG kit's flags: its smaller, slower mode below quality 50.
    static unsigned fpng_save_flags(int quality);

    // --- Copies -------------------------------------------------------------
    image_freeimage(const image_freeimage& other);
    image_freeimage(image_freeimage&& other) noexcept;
    image_freeimage& operator=(const image_freeimage& other) &;
    image_freeimage& operator=(image_freeimage&& other) noexcept;
    ~image_freeimage();

    // --- Accessors ----------------------------------------------------------
    int width() const;
    int height() const;
    int bytes_per_pixel() const; // bits per pixel / 8: 1- and 4-bit bitmaps report 0
    unsigned char* data_row(int y) const;
    unsigned char* data() const;
    unsigned char* data_ptr() const;
    std::ptrdiff_t bytes_per_line() const; // FreeImage's pitch, a multiple of 4
    int number_of_bitplanes() const;
    std::int64_t size() const; // width * height * bytes per pixel
    // True for a bitmap of 8 or more bits per pixel.
    explicit operator bool() const;

    // The pixel at (x, y), both clamped into the image. Worker strips call it,
    // so it never throws: a 4-byte image is the caller's precondition, checked
    // only in debug builds. Test the depth before starting a parallel loop.
    xo::pixel_argb& get(int x, int y) const noexcept;
    // The byte at (x, y), clamped; for 1-byte images.
    unsigned char& get_w(int x, int y) const noexcept;
    xo::image_access_argb32 to_image_access_argb32();

    // --- Depth conversions --------------------------------------------------
    // A FreeImage conversion that cannot handle the pixel type (signed integer,
    // complex, ...), or finds no memory for its result, leaves the image
    // unchanged and writes an error line.
    void convert_to_8_bits(); // 4- or 8-byte images: mean of the colour channels
    void convert_to_32_bits();
    // The same without the error line: why the image was left unchanged
    // (memory ran out, or FreeImage cannot convert its pixel type), else empty.
    std::string convert_to_32_bits_with_reason();
    void convert_to_64_bits();
    void set_bytes_per_pixel(int bytes); // 1, 2, 3, 4, 6 or 8; does not re-embed the profile
    // Takes over only the other image's ICC profile.
    void copy_impl_details(const image_freeimage& other);
    xo::image_unified<xo::image_crossbreed> to_crossbreed() const;

    // --- Colour profile (image_freeimage_profile.cpp) -----------------------
    // Embeds a copy of the block and rebuilds profile and transforms; a null or
    // empty block removes the block and clears the profile.
    void set_icc_profile(FIICCPROFILE* block);
    // The same from a Little CMS profile that stays the caller's; null clears.
    void set_icc_profile(void* profile);
    void set_icc_profile(std::nullptr_t);
    // The embedded block (owned by the bitmap); null without a bitmap.
    FIICCPROFILE* get_icc_profile() const;
    // The embedded block's bytes, copied; empty when there is none. With
    // set_icc_profile_bytes a profile moves between images, or waits for one,
    // without its owner handling FreeImage's block.
    std::vector<unsigned char> icc_profile_bytes() const;
    // Embeds a copy of the bytes and rebuilds profile and transforms, as
    // set_icc_profile does with a block; no bytes remove the profile.
    void set_icc_profile_bytes(const std::vector<unsigned char>& bytes);
    // Whether the embedded block's header illuminant is D50.
    bool profile_is_d50() const;
    void create_transform(void* from, void* to, unsigned flags);
    void create_transform(void* to);
    void create_dummy_transform();
    void destroy_transforms();
    cmsHTRANSFORM get_icc_profile_transform() const { return icc_profile_transform; }
    cmsHTRANSFORM get_icc_profile_transform_reverse() const { return icc_profile_transform_reverse; }

    // Loading's profile choice: the bitmap's embedded block, else the EXIF
    // colour space in `tags` ("ColorSpace", "InteropIndex"), else sRGB. Sets
    // `icc_profile`, writes the choice to standard output (`source` names the
    // image) and returns the serialised profile to embed after the pixel-type
    // normalisation.
    std::vector<unsigned char> choose_profile_at_load(const std::string& source, const xo::exif_tag_map& tags);
    // Converts the pixels in place to sRGB (or non_d50_profile_fallback) when
    // the profile is not D50-based, replacing profile, block and transforms.
    void convert_non_d50_profile();

private:
    // Loading's steps (image_freeimage_load.cpp) work on the members.
    friend struct freeimage_loading;

    void replace_bitmap(FIBITMAP* replacement);
    void take_conversion(FIBITMAP* converted, const char* function, bool carry_profile);
    std::string convert_to_32_bits_reporting(bool write_line);
    void release() noexcept;
    void close_profile() noexcept;
    void create_transforms_with_srgb();
    // The transforms between a profile and sRGB take milliseconds to make:
    // loading starts them on another thread for the profile a photograph is
    // expected to carry (its embedded one, else sRGB) while its pixels
    // decode, and takes them when the image ends up with that very profile.
    struct transforms_in_making;
    static std::shared_ptr<transforms_in_making> start_transforms_with_srgb(std::vector<unsigned char> profile);
    void create_transforms_with_srgb(const std::shared_ptr<transforms_in_making>& made);
    void embed_profile_bytes(const std::vector<unsigned char>& bytes);

    loading_outcome last_load;
};

// Whether images of a FREE_IMAGE_FORMAT commonly leave the fourth byte of
// their 32-bit pixels unused, as FreeImage's loaders hand it over: a 32-bit
// BMP (the byte is reserved), a TGA (whose header may say the byte carries
// no alpha; FreeImage copies it all the same), a Sun raster (a pad byte), a
// PICT (QuickDraw ignores the high byte) and an icon from before alpha icons
// (its AND mask is the transparency, which FreeImage does not apply).
bool fourth_byte_commonly_unused(int format);

// --- Colour profile helpers (image_freeimage_profile.cpp) ---------------------

// The built-in Adobe RGB (1998) compatible profile; a new handle owned by the
// caller, or null when the resource cannot be read.
cmsHPROFILE load_adobe_rgb_profile();
// A profile's text field by Little CMS info type; empty for a null profile.
QString get_profile_info(void* profile, cmsInfoType info);
// Its description, manufacturer, model and copyright texts.
QString get_profile_description(void* profile);
QString get_profile_manufacturer(void* profile);
QString get_profile_model(void* profile);
QString get_profile_copyright(void* profile);
// Little CMS profiles serialised; empty when that fails.
std::vector<unsigned char> save_profile_to_memory(void* profile);

unsigned cmsAdjustEndianess32(unsigned value);
double cms15Fixed16toDouble(int value);
int cmsDoubleTo15Fixed16(double value);

} // namespace xo
