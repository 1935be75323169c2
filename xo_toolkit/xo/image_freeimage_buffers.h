#pragma once

struct FIBITMAP;

namespace xo {

// 32-bit bitmaps (blue, green, red, alpha) for large images whose pixel
// buffers are kept for the next image. A batch loads image after image of
// about the same size: a fresh buffer would cost FreeImage's clearing of
// every byte and, the first time, the kernel's zeroing of new pages, all on
// the thread that decodes. A new buffer's pages are faulted in on another
// (kept) thread while its first image is written into it.
//
// The pixels of a new bitmap are undefined. Small images get an ordinary
// bitmap. Null when there is no memory.
FIBITMAP* allocate_reusable_32_bits(int width, int height);

// FreeImage_Unload for every bitmap; the buffer of one made by
// allocate_reusable_32_bits is kept for the next, and the pixels of one that
// came from a decoder child are unmapped.
void unload_bitmap(FIBITMAP* bitmap);

} // namespace xo
