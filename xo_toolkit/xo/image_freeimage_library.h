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
