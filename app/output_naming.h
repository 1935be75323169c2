#pragma once

// How big each output is and what it is called: the fit rule, the limits of
// a size, the suffix and its keywords, the output folder and path. Plain
// rules over numbers and the file system's bytes; no widget, no file.

#include <cstdint>
#include <string>

// Where the outputs go.
enum class output_folder_mode {
    source_folder, // beside each source
    subfolder,     // into "Tavrik" beside each source
    custom_folder, // into the folder the window shows
};

// What decides every output of a batch, fixed when the batch starts (the
// defaults are the window's default settings).
struct output_settings {
    // Whole numbers of at least 1, or not finite (the settings file can hold
    // anything; such a box is refused per image, once a size is known).
    double box_width = 1500;
    double box_height = 1500;
    bool percentage_mode = false;
    double percent = 100.0; // at least 0.1, or not finite
    int quality = 60;
    std::string suffix = "_<size>"; // no path separators, the empty-suffix rule applied
    output_folder_mode folder_mode = output_folder_mode::source_folder;
    std::string custom_folder; // the file system's bytes
};

// The fit rule: the largest size of the source's aspect ratio inside the box
// (sources smaller than the box are enlarged), each side truncated. The
// int form clamps sides that do not fit an int.
struct fit_size {
    double width;
    double height;
};
fit_size fit_into(double w, double h, double max_w, double max_h);
void fit_into(double w, double h, double max_w, double max_h, int& out_w, int& out_h);

// A number (possibly not finite) as an int within [lowest, highest]; NaN
// gives lowest.
int clamped_int(double value, int lowest, int highest);

// At least `lowest`; a number that is not finite stays as it is, to be
// refused where it is used.
double at_least(double value, double lowest);

// A JPEG file holds at most this many pixels a side.
constexpr double largest_jpeg_side = 65500;

// Why an image of this target size cannot be made and written; empty when it
// can. The output, its 24-bit copy for the writer and the loaded image are in
// memory together, within `usable_memory` bytes.
std::string output_size_problem(double box_w, double box_h, const fit_size& size, std::uint64_t usable_memory);

// The output size of a source of w x h (turned upright) under the settings:
// the box (the percentage of the source in percentage mode), the fit, and
// the sides as ints within what a JPEG holds. `problem` is not empty when no
// output can have this size; the ints are then not to be used.
struct output_size {
    double box_width;
    double box_height;
    fit_size fit;
    int width;
    int height;
    std::string problem;
};
output_size output_size_for(const output_settings& settings, double w, double h, std::uint64_t usable_memory);

// A suffix is part of a file name: path separators in it (typed, or from the
// settings file) would lead out of the output folder. They become '_'.
std::string without_separators(std::string suffix);

// An output beside its source always has a suffix: an empty one becomes
// "_<size>" there (the output would otherwise take the source's name).
std::string suffix_for_folder(output_folder_mode mode, std::string suffix);

// The suffix with its keywords replaced, in this order, each everywhere:
// <size> (WxH), <quality>, <x>, <y>, <width>, <height>, <longedge>.
std::string expand_keywords(std::string suffix, int width, int height, int quality);

// The folder an output goes to; `source_folder` is its source's absolute
// folder.
std::string output_folder(const output_settings& settings, const std::string& source_folder);

// folder/<base name><expanded suffix>.jpg
std::string output_path(const std::string& folder, const std::string& base_name, const std::string& expanded_suffix);
