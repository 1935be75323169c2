/*
 * Works out each output's size and name from plain numbers and strings, sharing no state.
 * output_size_for turns the settings and a source's size into a box and fits the source into it
 * with fit_into. It then asks output_size_problem whether such an image can be made, and fills the
 * int sides only when it can. A suffix passes through without_separators and suffix_for_folder, is
 * expanded by expand_keywords once the size is known, and is joined to output_folder's result by
 * output_path.
 */
#include "output_naming.h"

#include "xo/string_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Compares the source's aspect with the box's. A 4000 x 3000 source (1.333) in a 1500 x 1500 box
// (1.0) is the wider, so its width takes the box's 1500 and its height becomes 1500 / 1.333 =
// 1125. A 3000 x 4000 source gives 1125 x 1500, and equal aspects take the second branch.
fit_size fit_into(double w, double h, double max_w, double max_h)
{
    const double aspect = w / h;
    if (aspect > max_w / max_h)
        return {std::trunc(max_w), std::trunc(max_w / aspect)};
    return {std::trunc(aspect * max_h), std::trunc(max_h)};
}

void fit_into(double w, double h, double max_w, double max_h, int& out_w, int& out_h)
{
    const fit_size size = fit_into(w, h, max_w, max_h);
    // Clamping to [0, INT_MAX] keeps the conversion to int defined for sides that are negative,
    // infinite or too large, and NaN becomes 0.
    out_w = clamped_int(size.width, 0, std::numeric_limits<int>::max());
    out_h = clamped_int(size.height, 0, std::numeric_limits<int>::max());
}

int clamped_int(double value, int lowest, int highest)
{
    // NaN is caught first because std::clamp returns a NaN unchanged, and converting a NaN to int
    // is undefined.
    if (std::isnan(value))
        return lowest;
    return static_cast<int>(std::clamp(value, static_cast<double>(lowest), static_cast<double>(highest)));
}

double at_least(double value, double lowest)
{
    return std::isnan(value) ? value : std::max(value, lowest);
}

std::string output_size_problem(double box_w, double box_h, const fit_size& size, std::uint64_t usable_memory)
{
    if (!std::isfinite(box_w) || !std::isfinite(box_h) || !std::isfinite(size.width) || !std::isfinite(size.height))
        return "its output size is not a finite number";
    // Sizes beyond any sensible number are not spelled out.
    const bool spelled = size.width < 1e9 && size.height < 1e9;
    const std::string text = spelled ? std::to_string(static_cast<long long>(size.width)) + " x "
                                           + std::to_string(static_cast<long long>(size.height)) + " "
                                     : std::string();
    if (size.width > largest_jpeg_side || size.height > largest_jpeg_side)
        return "its output size " + text + "is larger than a JPEG file can hold";
    // Counts 7 bytes per output pixel, with each side taken as at least 10. For example, 1500 x
    // 1125 needs 11,812,500 bytes, and a 2 x 2 output counts as 10 x 10 x 7 = 700.
    const double bytes = std::max(size.width, 10.0) * std::max(size.height, 10.0) * 7.0;
    if (bytes > static_cast<double>(usable_memory))
        return "its output size " + text + "needs more memory than may be used";
    return {};
}

output_size output_size_for(const output_settings& settings, double w, double h, std::uint64_t usable_memory)
{
    output_size size{};
    size.box_width = settings.percentage_mode ? w * settings.percent / 100.0 : settings.box_width;
    size.box_height = settings.percentage_mode ? h * settings.percent / 100.0 : settings.box_height;
    size.fit = fit_into(w, h, size.box_width, size.box_height);
    size.problem = output_size_problem(size.box_width, size.box_height, size.fit, usable_memory);
    // The int sides are filled only without a problem; otherwise they stay 0 from the
    // value-initialised size{}.
    if (size.problem.empty()) {
        size.width = clamped_int(size.fit.width, 0, static_cast<int>(largest_jpeg_side));
        size.height = clamped_int(size.fit.height, 0, static_cast<int>(largest_jpeg_side));
    }
    return size;
}

std::string without_separators(std::string suffix)
{
    std::replace(suffix.begin(), suffix.end(), '/', '_');
    std::replace(suffix.begin(), suffix.end(), '\\', '_');
    std::replace(suffix.begin(), suffix.end(), '\0', '_');
    return suffix;
}

std::string suffix_for_folder(output_folder_mode mode, std::string suffix)
{
    if (mode == output_folder_mode::source_folder && suffix.empty())
        return "_<size>";
    return suffix;
}

std::string expand_keywords(std::string suffix, int width, int height, int quality)
{
    // Builds <size> as width, "x", height. For example, "_<size>_q<quality>" at 1500 x 1125 and
    // quality 60 becomes "_1500x1125_q60". Each replacement inserts only digits and x, so none
    // creates another keyword.
    std::string size = xo::int_to_string(width);
    size += "x";
    xo::append_decimal(size, height);
    xo::replace_all(suffix, "<size>", size);
    xo::replace_all(suffix, "<quality>", xo::int_to_string(quality));
    xo::replace_all(suffix, "<x>", xo::int_to_string(width));
    xo::replace_all(suffix, "<y>", xo::int_to_string(height));
    xo::replace_all(suffix, "<width>", xo::int_to_string(width));
    xo::replace_all(suffix, "<height>", xo::int_to_string(height));
    xo::replace_all(suffix, "<longedge>", xo::int_to_string(width > height ? width : height));
    return suffix;
}

std::string output_folder(const output_settings& settings, const std::string& source_folder)
{
    switch (settings.folder_mode) {
    case output_folder_mode::subfolder:
        return source_folder + "/Tavrik";
    case output_folder_mode::custom_folder:
        return settings.custom_folder;
    case output_folder_mode::source_folder:
        break;
    }
    return source_folder;
}

std::string output_path(const std::string& folder, const std::string& base_name, const std::string& expanded_suffix)
{
    return folder + "/" + base_name + expanded_suffix + ".jpg";
}
