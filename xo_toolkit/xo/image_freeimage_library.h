#pragma once

// The one way to include FreeImage in the image library. LibRaw's headers stay
// out: only xo/raw_decoding.cpp, where the RAW procedure is built, includes
// them (before FreeImage.h, whose INT64 and friends clash with them).
#include <FreeImage.h>
#include <lcms2.h>

// Error callbacks installed by xo::image_freeimage::init(); both write one line
// to standard error.
void LCMS2ErrorHandler(cmsContext context, cmsUInt32Number code, const char* text);
void FreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message);
