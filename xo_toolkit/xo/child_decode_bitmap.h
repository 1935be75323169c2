#pragma once

// Decoding in a child process, the bitmap it hands back: a FreeImage bitmap
// over the pixels in the child's memfd, lent to this process for as long as
// it lives (see unload_lent_bitmap). Used only by loading
// (xo/image_freeimage_child_decode.cpp).

#include "xo/child_decode_protocol.h"

struct FIBITMAP;

namespace xo::child_decode {

enum class taken { bitmap, damaged, no_memory };

// Makes the bitmap of the child's result in `bitmap`: the pixels of memfd
// `memfd` (mapped, not copied) and its description. `approved` is the last
// header the program let go on; the result must be of that shape. `damaged`
// when the result does not fit what the memfd holds.
taken take_bitmap(const result_record& result, const bitmap_shape& approved, int memfd, FIBITMAP*& bitmap);

} // namespace xo::child_decode
