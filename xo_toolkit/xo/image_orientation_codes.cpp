#include "xo/image_orientation_codes.h"

#include "xo/image_unified.h"

#include <QLatin1String>

#include <utility>

namespace xo {

int exif_orientation_of_text(const QString& text)
{
    // Searched in this order: the mirror texts that contain "rotate" must
    // win over "Mirror horizontal", which begins them.
    static const std::pair<QLatin1String, int> texts[] = {
        {QLatin1String("Rotate 180"), 3},
        {QLatin1String("Mirror vertical"), 4},
        {QLatin1String("Mirror horizontal and rotate 270 CW"), 5},
        {QLatin1String("Rotate 270 CW"), 8},
        {QLatin1String("Mirror horizontal and rotate 90 CW"), 7},
        {QLatin1String("Rotate 90 CW"), 6},
        {QLatin1String("Mirror horizontal"), 2},
    };
    for (const auto& [name, value] : texts)
        if (text.contains(name, Qt::CaseSensitive))
            return value;
    return 0;
}

int orientation_code_of_exif_value(int value)
{
    // The codes name the turn that undoes the value; the two quarter turns
    // are the other way round.
    switch (value) {
    case 6:
        return 8;
    case 8:
        return 6;
    default:
        return value >= 2 && value <= 8 ? value : 0;
    }
}

int orientation_code_of(const exif_tag_map& tags)
{
    const auto found = tags.find(QStringLiteral("Orientation"));
    return found == tags.end() ? 0 : orientation_code_of_exif_value(exif_orientation_of_text(found->second));
}

} // namespace xo
