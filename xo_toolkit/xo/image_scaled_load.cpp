#include "xo/image_scaled_load.h"

#include "xo/image_freeimage_library.h"
#include "xo/image_load_request.h"
#include "xo/image_orientation_codes.h"
#include "xo/image_streamed_scaling.h"
#include "xo/jpeg_decoding.h"

#include <cstddef>

namespace xo {

namespace {

// The EXIF Orientation value of FreeImage's header load; 1 (upright) when
// the file has none.
int exif_orientation(FIBITMAP* header)
{
    FITAG* tag = nullptr;
    if (!header || !FreeImage_GetMetadata(FIMD_EXIF_MAIN, header, "Orientation", &tag) || !tag
        || FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1 || !FreeImage_GetTagValue(tag))
        return 1;
    return *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
}

} // namespace

// Told by the JPEG decoder that the bitmap exists, it guesses the turn and
// starts the area average into the output size; the decoder's lines feed it.
// Runs on the loading thread, as the decoder does.
class scaled_load::scaling_while_decoding : public decode_watch {
public:
    explicit scaling_while_decoding(output_size_rule rule_) : rule(std::move(rule_)) {}

    void started(FIBITMAP* bitmap, FIBITMAP* header) override
    {
        end();
        try {
            const int source_width = static_cast<int>(FreeImage_GetWidth(bitmap));
            const int source_height = static_cast<int>(FreeImage_GetHeight(bitmap));
            const int guess = orientation_code_of_exif_value(exif_orientation(header));
            const bool transposed = guess >= 5;
            const std::optional<std::pair<int, int>> output =
                rule(transposed ? source_height : source_width, transposed ? source_width : source_height);
            if (!output || !streamed_scaling::covers(source_width, source_height, guess, output->first, output->second))
                return;
            code = guess;
            width = output->first;
            height = output->second;
            // The decoder writes scan line 0 first: the top row.
            scaling = std::make_unique<streamed_scaling>(FreeImage_GetScanLine(bitmap, 0),
                                                         static_cast<std::ptrdiff_t>(FreeImage_GetPitch(bitmap)),
                                                         source_width, source_height, code, width, height);
        } catch (...) {
            // Scaled after loading instead.
        }
    }

    void lines_done(unsigned lines) override
    {
        if (scaling)
            scaling->lines_done(static_cast<int>(lines));
    }

    void given_up() override { end(); }

    // Stops the scaling, if any, and waits for its threads.
    void end() { scaling.reset(); }

    bool made_for(int code_, int width_, int height_) const
    {
        return scaling && code_ == code && width_ == width && height_ == height;
    }

    // The output, when the scaling was made for this code and size and
    // succeeded; the scaling has ended either way.
    std::optional<image_unified<image_freeimage>> take(int code_, int width_, int height_)
    {
        if (!made_for(code_, width_, height_)) {
            end();
            return std::nullopt;
        }
        std::optional<image_unified<image_freeimage>> result(scaling->result());
        end();
        if (!*result)
            return std::nullopt;
        return result;
    }

private:
    output_size_rule rule;
    std::unique_ptr<streamed_scaling> scaling;
    int code = 0;
    int width = 0;
    int height = 0;
};

scaled_load::scaled_load(output_size_rule rule) : scaling(std::make_unique<scaling_while_decoding>(std::move(rule))) {}

scaled_load::~scaled_load()
{
    end_scaling();
}

bool scaled_load::load(const QString& path, bool auto_rotate)
{
    end_scaling();
    try {
        return load_with_request(image, path, false, false, auto_rotate, load_request(scaling.get()));
    } catch (...) {
        end_scaling();
        throw;
    }
}

std::string scaled_load::convert_to_32_bits()
{
    if (image.bytes_per_pixel() == 4)
        return {};
    end_scaling();
    return image.impl.convert_to_32_bits_with_reason();
}

image_unified<image_freeimage>& scaled_load::source_to_change()
{
    end_scaling();
    return image;
}

image_unified<image_freeimage> scaled_load::take_source()
{
    end_scaling();
    return std::exchange(image, image_unified<image_freeimage>());
}

image_unified<image_freeimage> scaled_load::scaled(int code, int width, int height)
{
    if (std::optional<image_unified<image_freeimage>> made = scaling->take(code, width, height))
        return std::move(*made);
    return image.scaled_bilinear_turned(code, width, height);
}

bool scaled_load::scaling_for(int code, int width, int height) const
{
    return scaling->made_for(code, width, height);
}

decode_watch& scaled_load::watch()
{
    return *scaling;
}

void scaled_load::end_scaling()
{
    scaling->end();
}

} // namespace xo
