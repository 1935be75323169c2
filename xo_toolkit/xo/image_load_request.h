#pragma once

// What a load carries down its call chain beside the file, from the loads
// below to the decoder, and the loads that take it. Only the image library's
// loading makes one (image_freeimage_load.cpp, image_simple_load.cpp,
// image_scaled_load.cpp include this header, nothing else does): its public
// headers name none of it, so a change here rebuilds those files alone.

#include "xo/image_freeimage.h"
#include "xo/image_unified.h"

#include <QString>

namespace xo {

class decode_watch;

class load_request {
public:
    load_request() = default;
    explicit load_request(decode_watch* watch_) : watch(watch_) {}

    // Told how far a JPEG decoded straight into its 32-bit bitmap has got
    // (xo/jpeg_decoding.h); null: nobody.
    decode_watch* decoding_watch() const { return watch; }

    // Loading is about to change or free the decoded pixels (a profile
    // conversion, a turn, the RAW tone step, a load that fails): whatever
    // the watch started on them ends first.
    void end_watch() const; // image_freeimage_load.cpp

private:
    decode_watch* watch = nullptr;
};

// image_freeimage(path, tags) with what the image library asks of the load
// beside it (image_freeimage_load.cpp).
image_freeimage load_freeimage(const QString& path, const image_freeimage::tags_when_needed& tags,
                               const load_request& request);

// image.load(path, plain, reserved, auto_rotate) with a request
// (image_simple_load.cpp).
bool load_with_request(image_unified<image_freeimage>& image, const QString& path, bool plain, bool reserved,
                       bool auto_rotate, const load_request& request);

} // namespace xo
