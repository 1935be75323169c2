#pragma once

#include "xo/exif_tag_map.h"
#include "xo/image_pixel.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace xo {

class image_freeimage;
class image_crossbreed;
template <typename Impl>
class image_unified;

// A plain block of N interleaved 8-bit channels per pixel, rows without gaps,
// top row first, for kernels that want raw memory without a library behind it.
// `data` is 16-byte aligned and at least 16 spare bytes follow the last pixel,
// so vector kernels may read a little past a row's end.
template <int N, typename T = unsigned char>
class image_simple {
public:
    static_assert(N == 1 || N == 3 || N == 4, "image_simple holds 1, 3 or 4 channels");

    int width = 0;
    int height = 0;
    void* raw = nullptr; // from malloc, owned
    T* data = nullptr;   // first pixel, 16-byte aligned, inside `raw`
    std::int64_t count = 0;

    image_simple() = default;
    // Allocates width * height pixels with undefined contents; width and height
    // are kept as given even when there are no pixels. Throws std::bad_alloc.
    image_simple(int width, int height);
    // The source's pixels (N = 1: grey mean of the colour channels; N = 3: only
    // 24-bit sources; N = 4: FreeImage's 32-bit conversion). Nothing else of the
    // source is taken. Throws xo::exception for sources it cannot convert.
    explicit image_simple(const image_freeimage& source);
    // Reads a file through Qt's readers (defined with the QImage loading).
    image_simple(const QString& path, bool, const xo::exif_tag_map& tags);

    image_simple(const image_simple& other);
    image_simple(image_simple&& other) noexcept;
    image_simple& operator=(const image_simple& other);
    image_simple& operator=(image_simple&& other) noexcept;
    ~image_simple() { std::free(raw); }

    T* data_row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * bytes_per_line(); }
    std::ptrdiff_t bytes_per_line() const { return static_cast<std::ptrdiff_t>(width) * N; }
    std::size_t byte_count() const { return static_cast<std::size_t>(count) * N; }
    // Writes `value` into every pixel.
    void fill_pixels(const pixel<N, T>& value);

    // N = 4 only: the pixels as an opaque-white-based ARGB32 QImage, copied
    // unchanged (they must already be in blue, green, red, alpha order).
    image_unified<image_crossbreed> to_crossbreed() const;

private:
    void allocate();
    void take_over(image_simple& other) noexcept;
};

template <int N, typename T>
image_simple<N, T>::image_simple(int width_, int height_) : width(width_), height(height_)
{
    allocate();
}

template <int N, typename T>
image_simple<N, T>::image_simple(const image_simple& other) : width(other.width), height(other.height)
{
    allocate();
    if (count > 0)
        std::memcpy(data, other.data, byte_count());
}

template <int N, typename T>
image_simple<N, T>::image_simple(image_simple&& other) noexcept
{
    take_over(other);
}

template <int N, typename T>
image_simple<N, T>& image_simple<N, T>::operator=(const image_simple& other)
{
    if (this != &other) {
        image_simple copy(other);
        std::free(raw);
        take_over(copy);
    }
    return *this;
}

template <int N, typename T>
image_simple<N, T>& image_simple<N, T>::operator=(image_simple&& other) noexcept
{
    if (this != &other) {
        std::free(raw);
        take_over(other);
    }
    return *this;
}

template <int N, typename T>
void image_simple<N, T>::fill_pixels(const pixel<N, T>& value)
{
    auto* pixels = reinterpret_cast<pixel<N, T>*>(data);
    for (std::int64_t i = 0; i < count; ++i)
        pixels[i] = value;
}

// Sizes are formed in 64 bits; a block larger than the largest object there
// can be (PTRDIFF_MAX bytes) throws std::bad_alloc instead of being allocated
// too small or asked of malloc, which could never give it.
template <int N, typename T>
void image_simple<N, T>::allocate()
{
    raw = nullptr;
    data = nullptr;
    count = (width > 0 && height > 0) ? static_cast<std::int64_t>(width) * height : 0;
    if (count == 0)
        return;
    constexpr std::size_t spare = 32;
    constexpr std::size_t pixel_bytes = N * sizeof(T);
    constexpr auto largest_object = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    if (static_cast<std::uint64_t>(count) > (largest_object - spare) / pixel_bytes)
        throw std::bad_alloc();
    raw = std::malloc(static_cast<std::size_t>(count) * pixel_bytes + spare);
    if (!raw) {
        count = 0;
        throw std::bad_alloc();
    }
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    data = reinterpret_cast<T*>((address + 16) & ~std::uintptr_t(15));
}

template <int N, typename T>
void image_simple<N, T>::take_over(image_simple& other) noexcept
{
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    raw = std::exchange(other.raw, nullptr);
    data = std::exchange(other.data, nullptr);
    count = std::exchange(other.count, 0);
}

// Only the 4-channel image converts to a QImage.
template <>
image_unified<image_crossbreed> image_simple<4, unsigned char>::to_crossbreed() const;

} // namespace xo
