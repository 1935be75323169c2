#pragma once

#include "xo/exif_tag_map.h"
#include "xo/image_crossbreed.h"
#include "xo/image_drawing.h"
#include "xo/image_freeimage.h"
#include "xo/image_io_types.h"
#include "xo/image_pixel.h"
#include "xo/image_simple_buffer.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace xo {

namespace image_detail {

inline int width_of(const image_freeimage& image) { return image.width(); }
inline int width_of(const image_crossbreed& image) { return image.width(); }
template <int N, typename T>
int width_of(const image_simple<N, T>& image) { return image.width; }

inline int height_of(const image_freeimage& image) { return image.height(); }
inline int height_of(const image_crossbreed& image) { return image.height(); }
template <int N, typename T>
int height_of(const image_simple<N, T>& image) { return image.height; }

inline int bytes_per_pixel_of(const image_freeimage& image) { return image.bytes_per_pixel(); }
inline int bytes_per_pixel_of(const image_crossbreed&) { return 4; }
template <int N, typename T>
int bytes_per_pixel_of(const image_simple<N, T>&) { return N * static_cast<int>(sizeof(T)); }

inline bool has_pixels(const image_freeimage& image) { return static_cast<bool>(image); }
inline bool has_pixels(const image_crossbreed& image) { return !image.isNull(); }
template <int N, typename T>
bool has_pixels(const image_simple<N, T>& image) { return image.data != nullptr; }

// The pixel type an operation takes for a representation: N bytes for the
// simple images, blue, green, red, alpha for FreeImage and crossbreed images.
template <typename Impl>
struct pixel_of_representation {
    using type = xo::pixel_argb;
};
template <int N, typename T>
struct pixel_of_representation<image_simple<N, T>> {
    using type = xo::pixel<N, T>;
};
template <typename Impl>
using pixel_of = typename pixel_of_representation<Impl>::type;

// Opaque black: zero colour channels, alpha (the fourth byte) 255.
template <int N, typename T>
void fill_black(image_simple<N, T>& image)
{
    pixel<N, T> black{};
    if constexpr (N == 4)
        black[3] = 255;
    image.fill_pixels(black);
}

} // namespace image_detail

// The image type the toolkit works with: one representation (Impl is
// image_simple<1|3|4>, image_freeimage or image_crossbreed) with the source
// file's metadata tags and file-kind flags. Every operation is a member and so
// exists once per representation.
template <typename Impl>
class image_unified {
public:
    Impl impl;
    xo::exif_tag_map tags;
    bool is_jpeg = false; // the source's suffix was "jpg" or "jpeg"
    bool is_tiff = false; // "tif" or "tiff"
    bool is_raw = false;  // one of the RAW suffixes

    image_unified() = default;
    // A new image, tags empty, flags false. black: opaque black (zero bytes for
    // image_simple<1|3>); otherwise undefined pixels, except the FreeImage
    // image, which is then all zero. The FreeImage image is always 32-bit.
    image_unified(int width, int height, bool black);
    explicit image_unified(const Impl& representation) : impl(representation) {}
    explicit image_unified(Impl&& representation) : impl(std::move(representation)) {}
    // Builds the representation in place from its own constructor's arguments.
    template <typename... Arguments>
    explicit image_unified(std::in_place_t, Arguments&&... arguments) : impl(std::forward<Arguments>(arguments)...)
    {
    }
    // Copies share nothing: pixels, profile and tags are copied.
    image_unified(const image_unified& other) = default;
    image_unified(image_unified&& other) = default; // the crossbreed copies its QImage
    image_unified& operator=(const image_unified& other);
    image_unified& operator=(image_unified&& other) = default;
    ~image_unified() = default;

    int width() const { return image_detail::width_of(impl); }
    int height() const { return image_detail::height_of(impl); }
    int bytes_per_pixel() const { return image_detail::bytes_per_pixel_of(impl); }
    explicit operator bool() const { return image_detail::has_pixels(impl); }
    // Row y of the pixels (row 0 the top) and the distance between rows.
    unsigned char* data_row(int y) const { return impl.data_row(y); }
    std::ptrdiff_t bytes_per_line() const { return impl.bytes_per_line(); }
    image_unified<image_crossbreed> to_crossbreed() const { return impl.to_crossbreed(); }

    // ======================================================================
    // Operations. Each family is declared in its own block and defined in its
    // own source (see xo/image_simple.h); keep the blocks apart.
    // ======================================================================

    // --- Loading (image_simple_load.cpp) ----------------------------------
    image_unified(const QString& path, bool plain, bool reserved, bool auto_rotate);
    bool load(const QString& path, bool plain, bool reserved, bool auto_rotate);


    // --- Saving (image_simple_save.cpp) -----------------------------------
    bool save(const QString& path, std::string format, int quality, xo::save_libraries library, bool copy_tags,
              bool reset_orientation, bool skip_tags) const;
    // The same with why it was not written, or why its tags were not.
    xo::saving_outcome save_with_outcome(const QString& path, std::string format, int quality,
                                         xo::save_libraries library, bool copy_tags, bool reset_orientation,
                                         bool skip_tags) const;


    // --- PNG in memory (image_simple_png_memory.cpp) ----------------------
    xo::memory_plain<char> save_to_memory_fpng() const;
    bool load_from_memory_fpng(const xo::memory_plain<char>& png);


    // --- Orientation (image_simple_orientation.cpp) -----------------------
    void correct_orientation(int code);


    // --- Gamma (image_simple_gamma.cpp) -----------------------------------
    void gamma(float gamma);


    // --- Black and white levels (image_simple_levels.cpp) -----------------
    void adjust_black_white(float percent);


    // --- Scaling (image_simple_scale.cpp) ---------------------------------
    image_unified scaled_bilinear(int width, int height) const;
    // The same as a copy turned by correct_orientation(code) and then scaled,
    // byte for byte; when no side grows, 4-byte images are read in place, so
    // a large image is never turned whole.
    image_unified scaled_bilinear_turned(int code, int width, int height) const;


    // --- Fill and translation (image_simple_translate.cpp) ----------------
    // Every pixel set to `value`. FreeImage images: 32-bit only; any other
    // depth is left unchanged with a line on standard output.
    void fill(image_detail::pixel_of<Impl> value);
    // The content moved by (dx, dy): target (x, y) shows source (x + dx,
    // y - dy), so a positive dx moves it left and a positive dy down; the
    // uncovered area is `value`. (0, 0) returns a full copy (tags, flags and
    // profile); otherwise tags are empty, flags false and a FreeImage result
    // is 32-bit without profile (other depths are converted first).
    image_unified translated(int dx, int dy, image_detail::pixel_of<Impl> value) const;


    // --- Nearest-neighbour scaling (image_simple_scale_fast.cpp) ----------
    // Not for image_simple<3>. Each target pixel copies one source pixel.
    // FreeImage: 1 and 4 bytes per pixel (others throw xo::exception), sides
    // below 1 become 10, sources of 2 pixels or less in a side are returned
    // as a full copy; nearest pixel. Others: sides below 2 become 1, empty
    // sources are returned as a copy; positions truncated.
    image_unified scaled_fast(int width, int height) const;
    // Target (x, y) shows source (x * factor + dx, y * factor + dy), or 0
    // where that lies outside. With `centre` (FreeImage only) dx and dy are
    // replaced so that the target's centre shows the source's centre. Sides
    // of 0 or less become 10 (FreeImage) or 2; a FreeImage source of 2 pixels
    // or less in a side gives opaque black. FreeImage prints a timer line.
    image_unified scaled_and_translated_fast(int dx, int dy, int width, int height, float factor,
                                             bool centre) const;


    // --- Rotation (image_simple_rotate.cpp) -------------------------------
    // The content turned clockwise by `degrees` about (width / 2, height / 2)
    // on a canvas of the same size; uncovered areas repeat the edge pixels.
    // `smooth`: bilinear, else the nearest pixel. An angle of 0 (or one that
    // is not finite) returns a full copy; otherwise tags are empty, flags
    // false and a FreeImage result is 32-bit without profile. FreeImage
    // sources must have 4 bytes per pixel (the toolkit assertion throws).
    image_unified rotated(float degrees, bool smooth) const;


    // --- Stack blur (image_simple_blur.cpp) -------------------------------
    // A tent-weighted blur of `radius` pixels on every side, rows then
    // columns, all four bytes of each pixel alike (alpha too, colour not
    // weighted by alpha); edge pixels repeat beyond the border. Images other
    // than 4 bytes per pixel (8-bit blue, green, red, alpha for FreeImage)
    // and radii above max_blur_radius are left unchanged with a line on
    // standard output; a radius of 0 or less changes nothing.
    static constexpr int max_blur_radius = 65535;
    void blur(int radius);


    // --- Drawing (image_simple_draw.cpp) ----------------------------------
    // Lines, paths and polygons in the representation's own pixel type
    // (image_detail::pixel_of). Coordinates are pixel positions, (0, 0) the
    // top-left pixel; everything is clipped to the image. FreeImage bitmaps
    // other than 8-bit blue, green, red, alpha are left unchanged with a line
    // on standard output.
    //
    // The plain line: every pixel of a Bresenham walk set to `colour`, both
    // end points included, no blending.
    void draw_line(int x1, int y1, int x2, int y2, image_detail::pixel_of<Impl> colour);
    // The thick line: an anti-aliased capsule around the segment whose
    // coverage falls from full to none between width * hardness / 2 and
    // width * (1 - hardness / 2) from it (a hardness of 1 or more: an abrupt
    // edge at width / 2), blended over 4-byte pixels and mixed into 1- and
    // 3-byte ones; a width below 4 also gets a hard one-pixel centre line
    // (alone when the width is 1 or less). (prev_x, prev_y) not (0, 0) names
    // the far end of a neighbouring segment from (x1, y1), drawn with
    // prev_width and prev_hardness (negative: this line's), whose coverage is
    // not painted twice. A width or hardness that is not finite draws nothing.
    void draw_line(int x1, int y1, int x2, int y2, image_detail::pixel_of<Impl> colour, float width, float hardness,
                   int prev_x, int prev_y, float prev_width, float prev_hardness);
    // A polyline of thick lines, each segment drawn on its own (shared end
    // points are blended twice); `closed` adds the segment from the last
    // point back to the first.
    void draw_path(const std::vector<xo::point_2d>& points, image_detail::pixel_of<Impl> colour, float width,
                   float hardness, bool closed);
    // Fills the polygon (closed from the last point to the first) by the
    // even-odd rule with hard edges; on 4-byte images `alpha_only` writes only
    // the alpha byte. Returns the number of pixels written.
    int draw_polygon(const std::vector<xo::point_2d>& points, image_detail::pixel_of<Impl> colour, bool alpha_only);


    // --- Filters (filter_entry.cpp; dispatchers and drivers in xo/filter.h) -
    // For image_simple<1|4>, image_crossbreed and image_freeimage. A radius of
    // 0 or less does nothing (and is tested first).
    //
    // Box blur: every byte becomes the mean of its (2·radius + 1)² window,
    // border pixels repeated; `rows` and `columns` choose the passes (either
    // may be left out). FreeImage images need 1 or 4 bytes per pixel, else
    // xo::exception. Only the pixels change. Throws xo::exception for a radius
    // above xo::blur_box_max_radius and std::bad_alloc when no temporary image
    // can be made, leaving the image unchanged.
    void blur_box(int radius, bool rows, bool columns);
    // Blur of transparent-adjacent pixels: the edge of the non-zero area of
    // a one-byte mask, or of the alpha channel, falls off toward the zero
    // pixels next to it; zero stays zero and colour bytes never change.
    // FreeImage images need 1 or 4 bytes per pixel, else xo::exception. Radius
    // limit and allocation failure as for the box blur.
    void blur_transparent_adjacent(int radius);
    // Shrink from transparent: a one-byte pixel becomes 0 when its
    // (2·radius + 1)² window, clipped at the border, holds a 0; the others
    // keep their value. One-byte images only: image_simple<4>, crossbreed and
    // FreeImage images of other depths throw xo::exception. std::bad_alloc
    // when no temporary image can be made, leaving the image unchanged.
    void shrink_from_transparent(int radius);
    // Artificial drop shadow (see xo/filter.h): four-byte images only, any
    // other pixel size fails the toolkit assertion (image_simple<1> always,
    // whatever the arguments). A finite strength of 0 or less does nothing.
    // A crossbreed that shares its pixels gets its own copy first.
    void shadow_artificial(float strength, float shadow_blur, float mask_blur, float offset, float mask_rows_blur);


    // ======================================================================
    // The FreeImage representation's members, offered on the image itself
    // under the same names (Impl = image_freeimage only).
    // ======================================================================
    static void init() { Impl::init(); }
    unsigned char* data() const { return impl.data(); }
    unsigned char* data_ptr() const { return impl.data_ptr(); }
    int number_of_bitplanes() const { return impl.number_of_bitplanes(); }
    std::int64_t size() const { return impl.size(); }
    xo::pixel_argb& get(int x, int y) const { return impl.get(x, y); } // also image_crossbreed
    unsigned char& get_w(int x, int y) const { return impl.get_w(x, y); }
    xo::image_access_argb32 to_image_access_argb32() { return impl.to_image_access_argb32(); }
    void convert_to_8_bits() { impl.convert_to_8_bits(); }
    void convert_to_32_bits() { impl.convert_to_32_bits(); }
    void convert_to_64_bits() { impl.convert_to_64_bits(); }
    void set_bytes_per_pixel(int bytes) { impl.set_bytes_per_pixel(bytes); }
    void copy_impl_details(const Impl& other) { impl.copy_impl_details(other); }
    void copy_impl_details(const image_unified& other) { impl.copy_impl_details(other.impl); }
    void set_icc_profile(FIICCPROFILE* block) { impl.set_icc_profile(block); }
    void set_icc_profile(void* profile) { impl.set_icc_profile(profile); }
    void set_icc_profile(std::nullptr_t) { impl.set_icc_profile(nullptr); }
    FIICCPROFILE* get_icc_profile() const { return impl.get_icc_profile(); }
    std::vector<unsigned char> icc_profile_bytes() const { return impl.icc_profile_bytes(); }
    void set_icc_profile_bytes(const std::vector<unsigned char>& bytes) { impl.set_icc_profile_bytes(bytes); }
    bool profile_is_d50() const { return impl.profile_is_d50(); }
    void create_transform(void* from, void* to, unsigned flags) { impl.create_transform(from, to, flags); }
    void create_transform(void* to) { impl.create_transform(to); }
    void create_dummy_transform() { impl.create_dummy_transform(); }
    void destroy_transforms() { impl.destroy_transforms(); }
    cmsHTRANSFORM get_icc_profile_transform() const { return impl.get_icc_profile_transform(); }
    cmsHTRANSFORM get_icc_profile_transform_reverse() const { return impl.get_icc_profile_transform_reverse(); }
    std::vector<unsigned char> choose_profile_at_load(const std::string& source, const xo::exif_tag_map& map)
    {
        return impl.choose_profile_at_load(source, map);
    }
    void convert_non_d50_profile() { impl.convert_non_d50_profile(); }
    void load(QString path, const xo::exif_tag_map& map) { impl.load(std::move(path), map); }
    void loadFromData(const QByteArray& bytes, const xo::exif_tag_map& map) { impl.loadFromData(bytes, map); }
    bool save(const QString& path, int quality, xo::save_libraries library) const
    {
        return impl.save(path, quality, library);
    }
    // The representation's six-argument writer, which ignores the format text
    // and the two reserved integers.
    bool save(const QString& path, std::string format, int quality, xo::save_libraries library, int reserved_first,
              int reserved_second) const
    {
        return impl.save(path, std::move(format), quality, library, reserved_first, reserved_second);
    }

private:
    static Impl make_blank(int width, int height, bool black);
};

template <typename Impl>
image_unified<Impl>::image_unified(int width, int height, bool black) : impl(make_blank(width, height, black))
{
}

template <typename Impl>
Impl image_unified<Impl>::make_blank(int width, int height, bool black)
{
    constexpr std::uint32_t opaque_black = 0xFF000000u;
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        if (black)
            return image_freeimage(width, height, pixel_argb(opaque_black));
        return image_freeimage(width, height, false);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        if (black)
            return image_crossbreed(width, height, pixel_argb(opaque_black));
        return image_crossbreed(width, height);
    } else {
        Impl image(width, height);
        if (black)
            image_detail::fill_black(image);
        return image;
    }
}

template <typename Impl>
image_unified<Impl>& image_unified<Impl>::operator=(const image_unified& other)
{
    if (this != &other) {
        impl = other.impl;
        tags = other.tags;
    }
    is_jpeg = other.is_jpeg;
    is_tiff = other.is_tiff;
    is_raw = other.is_raw;
    return *this;
}

// The correct_orientation code of ExifTool's printed "Orientation" tag, as
// loading turns an image by it; 0 when there is none or it turns nothing.
int orientation_code_of(const exif_tag_map& tags);

} // namespace xo
