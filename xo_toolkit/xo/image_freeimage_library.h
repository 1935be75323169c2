#pragma once

// The one way to include FreeImage in this project: FreeImage.h declares INT64
// and friends in a way that clashes with LibRaw's headers, so LibRaw comes
// first.
#include <libraw/libraw.h>

#include <FreeImage.h>
#include <lcms2.h>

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
