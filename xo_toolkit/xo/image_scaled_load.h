#pragma once

#include "xo/image_unified.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace xo {

class decode_watch;

// An image loaded to be scaled to one output size, scaled while it decodes.
//
// Loading goes the library's usual way (image_unified<image_freeimage>::load:
// tags through ExifTool while the file decodes, the colour profile, the
// orientation step when asked for). A photograph that decodes straight into
// its 32-bit bitmap is meanwhile averaged into its output size on threads of
// their own, each part waiting for the lines it reads: the orientation is
// guessed from the EXIF block FreeImage's header load read, and the size
// from the rule. scaled() hands that result over when it was made for
// exactly the turn and size asked for, and otherwise scales the loaded image
// now; the bytes are the same either way.
//
// The object owns both the loaded image and the scaling that reads its
// pixels, so the scaling always ends before those pixels can go or change:
// loading ends it before it changes the decoded pixels (a profile
// conversion, a turn, the RAW tone step) or fails, every member that may
// change or give away the image ends it first, and so does the destructor.
// Read access is const and leaves the scaling running.
//
// One thread uses the object: the one that loads (the scaling's own threads
// are the object's business).
class scaled_load {
public:
    // The output size for the upright source size; nothing when the source
    // is not scaled (it keeps its size, or no output can have one).
    using output_size_rule = std::function<std::optional<std::pair<int, int>>(int width, int height)>;

    explicit scaled_load(output_size_rule rule);
    // Ends the scaling, then lets the image go.
    ~scaled_load();
    scaled_load(const scaled_load&) = delete;
    scaled_load& operator=(const scaled_load&) = delete;

    // Loads the file as image_unified<image_freeimage>::load(path, false,
    // false, auto_rotate) does; a scaling of an earlier load ends first.
    // True when the image has pixels; loading throws what that load throws.
    bool load(const QString& path, bool auto_rotate);

    // The loaded image as it is, while the scaling may still read it.
    const image_unified<image_freeimage>& source() const { return image; }

    // The loaded image converted to 32 bits per pixel: the scaling ends
    // first unless the image has 32 bits already (then nothing changes).
    // Empty, else why the image was left as it was (no line is written).
    std::string convert_to_32_bits();
    // The loaded image to change as the caller likes: the scaling has ended.
    image_unified<image_freeimage>& source_to_change();
    // The loaded image itself, taken out: the scaling has ended, and the
    // object holds an empty image.
    image_unified<image_freeimage> take_source();

    // The loaded image turned by correct_orientation(code) and scaled to
    // width x height: the scaling made while decoding when it was made for
    // exactly that, else scaled_bilinear_turned now (empty: no memory). The
    // scaling has ended afterwards; the loaded image stays as it is.
    image_unified<image_freeimage> scaled(int code, int width, int height);
    // Whether a scaling made while decoding waits to be handed over for
    // exactly this code and size.
    bool scaling_for(int code, int width, int height) const;

private:
    // The decoder's watch: starts, feeds and ends the scaling.
    class scaling_while_decoding;
    // Tests act as the decoder through it.
    friend struct scaled_load_test_access;
    decode_watch& watch();
    void end_scaling();

    // The image the scaling reads, declared first so that it goes last.
    image_unified<image_freeimage> image;
    std::unique_ptr<scaling_while_decoding> scaling;
};

} // namespace xo
