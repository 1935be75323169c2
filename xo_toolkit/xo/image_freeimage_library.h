#pragma once

// The one way to include FreeImage in the image library. LibRaw's headers stay
// out: only xo/raw_decoding.cpp, where the RAW procedure is built, includes
// them (before FreeImage.h, whose INT64 and friends clash with them).
#include <FreeImage.h>
#include <lcms2.h>

#include <vector>

// Error callbacks installed by xo::image_freeimage::init(); both write one line
// to standard error.
void LCMS2ErrorHandler(cmsContext context, cmsUInt32Number code, const char* text);
void FreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message);

// The text of the last message FreeImage reported on this thread (empty after
// clearing), so that a caller can say why a FreeImage call failed.
const char* last_freeimage_message();
void clear_last_freeimage_message();

// While one lives, FreeImage's messages on this thread are only recorded
// (last_freeimage_message), not printed: for attempts whose failure the
// following call reports again.
class quiet_freeimage_messages {
public:
    quiet_freeimage_messages();
    ~quiet_freeimage_messages();
    quiet_freeimage_messages(const quiet_freeimage_messages&) = delete;
    quiet_freeimage_messages& operator=(const quiet_freeimage_messages&) = delete;

private:
    bool was_quiet;
};

namespace xo {

// A copy of the bytes of a FreeImage profile block; empty when there is no
// block or it holds nothing.
std::vector<unsigned char> profile_block_bytes(const FIICCPROFILE* block);

} // namespace xo
