// The pixel buffers of large 32-bit bitmaps kept from image to image
// (xo/image_freeimage_buffers.h): a buffer in use is never handed out again,
// a free one serves the next image that fits, unused ones go back to the
// heap when asked, and bitmaps made elsewhere never touch the store.

#include "xo/image_freeimage_buffers.h"
#include "xo/image_freeimage_library.h"
#include "xo/memory_policy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (GCC installs no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Exported by Debian's FreeImage but missing from its header.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask, unsigned green_mask,
                                                            unsigned blue_mask);

namespace {

constexpr std::size_t megabyte = std::size_t(1) << 20;

// Bytes the allocator has handed out and not taken back (the sanitizers
// have allocators of their own).
std::size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Heights of 2048-pixel-wide bitmaps of 16, 20 and 24 MB: all large enough
// to be kept, in whole huge pages.
constexpr int width = 2048;
constexpr int sixteen_mb = 2048;
constexpr int twenty_mb = 2560;
constexpr int twenty_four_mb = 3072;

const unsigned char* pixels_of(FIBITMAP* bitmap)
{
    return FreeImage_GetBits(bitmap);
}

// Every byte of the bitmap written: a buffer smaller than its image, or one
// given back to the heap, is caught here by AddressSanitizer.
void fill(FIBITMAP* bitmap, int value)
{
    std::memset(FreeImage_GetBits(bitmap), value,
                static_cast<std::size_t>(FreeImage_GetPitch(bitmap)) * FreeImage_GetHeight(bitmap));
}

class KeptBuffers : public testing::Test {
protected:
    // The store is the process's: every test leaves it empty.
    void TearDown() override { xo::release_kept_buffers(); }
};

} // namespace

TEST_F(KeptBuffers, BitmapIs32BitsWithRowsOfItsWidth)
{
    FIBITMAP* bitmap = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(bitmap), unsigned(width));
    EXPECT_EQ(FreeImage_GetHeight(bitmap), unsigned(sixteen_mb));
    EXPECT_EQ(FreeImage_GetBPP(bitmap), 32u);
    EXPECT_EQ(FreeImage_GetPitch(bitmap), unsigned(4 * width));
    EXPECT_EQ(FreeImage_GetRedMask(bitmap), unsigned(FI_RGBA_RED_MASK));
    fill(bitmap, 0x5a);
    EXPECT_EQ(FreeImage_GetScanLine(bitmap, sixteen_mb - 1)[4 * width - 1], 0x5a);
    xo::unload_bitmap(bitmap);
}

TEST_F(KeptBuffers, BufferInUseIsNeverHandedOutTwice)
{
    FIBITMAP* first = xo::allocate_reusable_32_bits(width, sixteen_mb);
    FIBITMAP* second = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::size_t size = std::size_t(4) * width * sixteen_mb;
    const unsigned char* a = pixels_of(first);
    const unsigned char* b = pixels_of(second);
    EXPECT_TRUE(a + size <= b || b + size <= a) << "the two images share pixels";
    fill(first, 1);
    fill(second, 2);
    EXPECT_EQ(pixels_of(first)[size / 2], 1);

    // Given back, the first buffer serves the next image; the second stays
    // with its own.
    xo::unload_bitmap(first);
    FIBITMAP* third = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(pixels_of(third), a);
    FIBITMAP* fourth = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(fourth, nullptr);
    EXPECT_NE(pixels_of(fourth), a);
    EXPECT_NE(pixels_of(fourth), b);
    for (FIBITMAP* bitmap : {second, third, fourth})
        xo::unload_bitmap(bitmap);
}

// Of the free buffers, the smallest one that fits is lent: a larger one
// stays for a larger image.
TEST_F(KeptBuffers, SmallestFreeBufferThatFitsIsLent)
{
    FIBITMAP* large = xo::allocate_reusable_32_bits(width, twenty_four_mb);
    FIBITMAP* small = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    const unsigned char* large_pixels = pixels_of(large);
    const unsigned char* small_pixels = pixels_of(small);
    xo::unload_bitmap(large);
    xo::unload_bitmap(small);

    FIBITMAP* fits_small = xo::allocate_reusable_32_bits(width, sixteen_mb);
    FIBITMAP* needs_large = xo::allocate_reusable_32_bits(width, twenty_mb);
    ASSERT_NE(fits_small, nullptr);
    ASSERT_NE(needs_large, nullptr);
    EXPECT_EQ(pixels_of(fits_small), small_pixels);
    EXPECT_EQ(pixels_of(needs_large), large_pixels);
    fill(needs_large, 3);
    xo::unload_bitmap(fits_small);
    xo::unload_bitmap(needs_large);
}

// After a batch the free buffers go back to the heap; one still in use stays
// with its image.
TEST_F(KeptBuffers, ReleaseFreesTheUnusedBuffersOnly)
{
    FIBITMAP* in_use = xo::allocate_reusable_32_bits(width, sixteen_mb);
    FIBITMAP* done = xo::allocate_reusable_32_bits(width, twenty_four_mb);
    ASSERT_NE(in_use, nullptr);
    ASSERT_NE(done, nullptr);
    xo::unload_bitmap(done);

    const std::size_t before = heap_in_use();
    xo::release_kept_buffers();
    const std::size_t released = before - heap_in_use();
    EXPECT_GE(released, 24 * megabyte) << "the free buffer is released";
    EXPECT_LT(released, 40 * megabyte) << "the buffer in use is kept";
    fill(in_use, 4);

    xo::unload_bitmap(in_use);
    const std::size_t kept = heap_in_use();
    xo::release_kept_buffers();
    EXPECT_GE(kept - heap_in_use(), 16 * megabyte);
}

// A free buffer too small for the next image is no use to the ones after it
// either: it goes back to the heap before a larger one is made.
TEST_F(KeptBuffers, FreeBufferTooSmallGoesBeforeALargerOneIsMade)
{
    FIBITMAP* small = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(small, nullptr);
    xo::unload_bitmap(small);
    const std::size_t before = heap_in_use();
    FIBITMAP* large = xo::allocate_reusable_32_bits(width, twenty_four_mb);
    ASSERT_NE(large, nullptr);
    const std::size_t after = heap_in_use();
    // 24 MB made, 16 MB released: the heap grows by about 8 MB, not 24.
    EXPECT_LT(after, before + 16 * megabyte) << "grew by " << (after - before) / megabyte << " MB";
    xo::unload_bitmap(large);
}

// Unloading a bitmap the store did not make (a large ordinary one, a copy of
// a kept one, one without pixels) gives back no buffer: the image that holds
// a kept buffer keeps it.
TEST_F(KeptBuffers, BitmapsMadeElsewhereLeaveTheStoreAlone)
{
    FIBITMAP* kept = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(kept, nullptr);
    const unsigned char* kept_pixels = pixels_of(kept);
    fill(kept, 5);
    xo::unload_bitmap(
        FreeImage_Allocate(width, sixteen_mb, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    xo::unload_bitmap(FreeImage_Clone(kept));
    xo::unload_bitmap(FreeImage_AllocateHeaderT(TRUE, FIT_BITMAP, width, sixteen_mb, 32, FI_RGBA_RED_MASK,
                                                FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    xo::unload_bitmap(nullptr);

    FIBITMAP* next = xo::allocate_reusable_32_bits(width, sixteen_mb);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(pixels_of(next), kept_pixels);
    fill(next, 6);
    EXPECT_EQ(pixels_of(kept)[1000], 5) << "the kept image's pixels are its own";
    xo::unload_bitmap(next);
    xo::unload_bitmap(kept);
}
