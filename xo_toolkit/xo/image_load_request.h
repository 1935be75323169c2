#pragma once

// What a load carries down its call chain beside the file, from
// image_unified::load to the decoder. Only the image library makes one; its
// public headers name the type without defining it.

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

} // namespace xo
