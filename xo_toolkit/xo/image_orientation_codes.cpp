#include "xo/image_orientation_codes.h"

#include "xo/image_unified.h"
#include "xo/tiff_view.h"

#include <QLatin1String>

#include <utility>

namespace xo {

namespace {

// ExifTool's texts of the values that turn or mirror, in the order a text
// is searched for them: the mirror texts that contain "rotate" must win
// over "Mirror horizontal", which begins them.
const std::pair<QLatin1String, int> turning_texts[] = {
    {QLatin1String("Rotate 180"), 3},
    {QLatin1String("Mirror vertical"), 4},
    {QLatin1String("Mirror horizontal and rotate 270 CW"), 5},
    {QLatin1String("Rotate 270 CW"), 8},
    {QLatin1String("Mirror horizontal and rotate 90 CW"), 7},
    {QLatin1String("Rotate 90 CW"), 6},
    {QLatin1String("Mirror horizontal"), 2},
};

constexpr std::uint64_t orientation_tag = 0x0112;
constexpr std::uint64_t short_type = 3;

} // namespace

int exif_orientation_of_text(const QString& text)
{
    for (const auto& [name, value] : turning_texts)
        if (text.contains(name, Qt::CaseSensitive))
            return value;
    return 0;
}

QString exif_orientation_text(int value)
{
    for (const auto& [name, named_value] : turning_texts)
        if (named_value == value)
            return name;
    return {};
}

int exif_orientation_of_tiff(const unsigned char* data, std::size_t size)
{
    if (size < 8 || data[0] != data[1] || (data[0] != 'I' && data[0] != 'M'))
        return 0;
    const tiff_view tiff{data, size, size, data[0] == 'M'};
    if (tiff.u16(2) != 42)
        return 0;
    const std::uint64_t directory = tiff.u32(4);
    if (!tiff.holds(directory, 2))
        return 0;
    const std::uint64_t entries = tiff.u16(directory);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t at = directory + 2 + i * tiff_entry_size;
        if (!tiff.holds(at, tiff_entry_size))
            return 0;
        const tiff_entry entry = tiff_entry_at(tiff, at);
        if (entry.tag == orientation_tag)
            return entry.type == short_type && entry.bytes >= 2 && tiff.holds(entry.value_at, 2)
                       ? static_cast<int>(tiff.u16(entry.value_at))
                       : 0;
    }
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
