// Gamma correction: a power curve on the colour channels, computed once per
// call into a table and applied on all cores. Alpha is never changed.

#include "xo/image_simple.h"

#include "xo/console_text.h"
#include "xo/image_channel_tables.h"
#include "xo/timer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <type_traits>
#include <vector>

namespace xo {

namespace {

using byte = unsigned char;
using gamma_table_8 = std::array<byte, 256>;

// Maps each 8-bit value k to round((k/255)^gamma · 255). For example, gamma 0.5 sends 64 to
// round(0.50098 · 255) = round(127.75) = 128. Gamma 0 maps every entry, 0 included, to 255, since
// pow(0, 0) is 1.
gamma_table_8 gamma_table_8_bit(float gamma)
{
    gamma_table_8 table{};
    for (int k = 0; k < 256; ++k) {
        const float fraction = static_cast<float>(k) / 255.0f;
        table[static_cast<std::size_t>(k)] = static_cast<byte>(std::round(std::pow(fraction, gamma) * 255.0f));
    }
    return table;
}

// The same curve at 16 bits, computed in double. The 65536 entries let any 16-bit channel word
// index the table directly.
std::vector<std::int32_t> gamma_table_16_bit(float gamma)
{
    std::vector<std::int32_t> table(65536);
    const double exponent = static_cast<double>(gamma);
    for (int k = 0; k < 65536; ++k)
        table[static_cast<std::size_t>(k)] =
            static_cast<std::int32_t>(std::round(std::pow(k / 65535.0, exponent) * 65535.0));
    return table;
}

// Remaps every byte in [first, last). It is used only for one-byte pixels, where each byte is a
// channel value.
void apply_to_every_byte(const gamma_table_8& table, byte* first, byte* last)
{
    for (byte* value = first; value < last; ++value)
        *value = table[*value];
}

// NaN fails isfinite and is rejected. Zero passes, and then every value turns white.
bool is_usable_exponent(float gamma)
{
    return std::isfinite(gamma) && gamma >= 0.0f;
}

} // namespace

template <typename Impl>
void image_unified<Impl>::gamma(float gamma)
{
    xo::timer timer("gamma", true, 0);
    // A negative exponent sends the curve beyond full scale (and 0 to
    // infinity); such values would only wrap around in the pixels.
    if (!is_usable_exponent(gamma)) {
        xo::console_text(std::cerr) << "gamma: the exponent " << gamma
                                    << " is not a finite number of 0 or more; the image is left unchanged.\n";
        return;
    }
    using iterator = unified_pixel_iterator<Impl>;
    // The pixel size picks the path: 8 bytes (FreeImage only) use the 16-bit table, 4 and 1 byte
    // use the 8-bit table, and any other size falls through to the message at the end.
    const int bytes = bytes_per_pixel();
    const bool has_area = width() > 0 && height() > 0;
    // Because this is if constexpr, other representations never compile this branch, so they go on
    // to the 8-bit check even when bytes is 8.
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        if (bytes == 8) {
            const std::vector<std::int32_t> table = gamma_table_16_bit(gamma);
            timer.checkpoint("calc gamma lut 16bit", 0);
            // An image without area skips the parallel pass, but both checkpoints are still
            // logged.
            if (has_area)
                image_threaded_process<Impl, 0>(*this, [&table](image_unified&, iterator begin, iterator end,
                                                                unsigned int) {
                    image_detail::map_colour_words(table, begin.pointer, end.pointer);
                });
            timer.checkpoint("apply lut", 0);
            return;
        }
    }
    // The 3-byte simple image has no branch, so its gamma always ends with the unsupported
    // message.
    if constexpr (!std::is_same_v<Impl, image_simple<3, unsigned char>>) {
        if (bytes == 4 || bytes == 1) {
            const gamma_table_8 table = gamma_table_8_bit(gamma);
            timer.checkpoint("calc gamma lut 8bit", 0);
            if (has_area)
                image_threaded_process<Impl, 0>(*this, [&table, bytes](image_unified&, iterator begin, iterator end,
                                                                       unsigned int) {
                    if (bytes == 4)
                        image_detail::map_colour_bytes(table, begin.pointer, end.pointer);
                    else
                        apply_to_every_byte(table, begin.pointer, end.pointer);
                });
            timer.checkpoint("apply lut", 0);
            return;
        }
    }
    // This goes to standard output, while the bad-exponent message goes to standard error.
    xo::console_text(std::cout) << "gamma does not support images with " << bytes
                                << " bytes per pixel. Only 1, 4 or 8 bytes per pixel are supported.\n";
}

// Only these five representations get gamma from this file.
template void image_unified<image_simple<1, unsigned char>>::gamma(float);
template void image_unified<image_simple<3, unsigned char>>::gamma(float);
template void image_unified<image_simple<4, unsigned char>>::gamma(float);
template void image_unified<image_freeimage>::gamma(float);
template void image_unified<image_crossbreed>::gamma(float);

} // namespace xo
