/*
 * Compares two pixel buffers described by image_view. value() reads one channel of one pixel, and
 * compare_images() walks both views in row order, recording the largest difference and the count
 * over the tolerance. describe() turns that record into text, and images_match() wraps it as a
 * GoogleTest assertion.
 */
#include "support/image_compare.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace xo_test {

int image_view::value(int x, int y, int channel) const
{
    // The offset is the row times stride plus the value's place in the row: at x 2, with 4
    // channels of 2 bytes, channel 1 starts (2*4+1)*2 = 18 bytes into the row.
    const unsigned char* at = data + static_cast<std::ptrdiff_t>(y) * stride
        + (static_cast<std::ptrdiff_t>(x) * channels + channel) * channel_bytes;
    if (channel_bytes == 2) {
        // memcpy reads the word in host byte order without needing it to be aligned.
        std::uint16_t word = 0;
        std::memcpy(&word, at, 2);
        return word;
    }
    return *at;
}

image_difference compare_images(const image_view& a, const image_view& b, int tolerance)
{
    image_difference result;
    result.same_shape = a.width == b.width && a.height == b.height && a.channels == b.channels
        && a.channel_bytes == b.channel_bytes;
    // On a shape mismatch no value is read, and largest and both counts stay at zero.
    if (!result.same_shape)
        return result;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            for (int c = 0; c < a.channels; ++c) {
                const int va = a.value(x, y, c);
                const int vb = b.value(x, y, c);
                const int difference = std::abs(va - vb);
                ++result.compared;
                if (difference > tolerance)
                    ++result.over_tolerance;
                // Strict > keeps the first place of the largest difference; when nothing differs,
                // x, y and channel stay -1 and describe() prints no position.
                if (difference > result.largest) {
                    result.largest = difference;
                    result.x = x;
                    result.y = y;
                    result.channel = c;
                    result.value_a = va;
                    result.value_b = vb;
                }
            }
        }
    }
    return result;
}

std::string image_difference::describe() const
{
    std::ostringstream text;
    if (!same_shape) {
        text << "the images differ in size or pixel layout";
        return text.str();
    }
    text << "largest difference " << largest;
    if (largest > 0)
        text << " at (" << x << ", " << y << ") channel " << channel << ": " << value_a << " vs " << value_b;
    text << "; " << over_tolerance << " of " << compared << " values over the tolerance";
    return text.str();
}

testing::AssertionResult images_match(const image_view& a, const image_view& b, int tolerance)
{
    const image_difference difference = compare_images(a, b, tolerance);
    if (difference.same_shape && difference.over_tolerance == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << difference.describe() << " (tolerance " << tolerance << ")";
}

} // namespace xo_test
