// Loading a unified image from a file: file-kind flags from the suffix, tags
// through ExifTool, the representation from the file, the orientation step and
// the RAW tone step.

#include "xo/image_simple.h"

#include "xo/exiftool.h"
#include "xo/file_io.h"
#include "xo/freeimage_file_extensions.h"
#include "xo/image_load_request.h"
#include "xo/image_orientation_codes.h"

#include <QFileInfo>
#include <QLatin1String>

#include <memory>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

namespace xo {

namespace {

bool is_raw_suffix(const QString& suffix)
{
    for (const QString& pattern : freeimage_file_extensions::filter_raw())
        if (pattern.mid(2) == suffix)
            return true;
    return false;
}

// The RAW tone step's constants: one unit in the last place below the float
// nearest to 1/2.2, and 0.1 % of the pixels for the black and white points.
constexpr float raw_gamma = 0.45454544f;
constexpr float raw_levels_percent = 0.1f;

template <typename Impl>
void replace_representation(Impl& impl, const QString& path, bool reserved, const exif_tag_map& tags)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        impl = image_freeimage(path, false, tags);
    else if constexpr (std::is_same_v<Impl, image_crossbreed>)
        impl.assign_checked(image_crossbreed(path, reserved, tags));
    else
        impl = Impl(path, reserved, tags);
}

// ExifTool would wait for ever on a FIFO and read a device without end: it is
// asked only about regular files (and about missing ones, which it reports).
bool exiftool_may_read(const QString& path)
{
    struct stat info {};
    return ::stat(encode_file_name(path).constData(), &info) != 0 || S_ISREG(info.st_mode);
}

// Without ExifTool's tags (it gave no answer, ran out of memory on a few MB
// of a PNG's text, or is missing) an image still turns by the orientation
// its own EXIF block gives, which loading read: the map gets it as ExifTool
// prints it.
void add_orientation_of_the_file(exif_tag_map& tags, const loading_outcome& outcome)
{
    const QString orientation = exif_orientation_text(outcome.exif_orientation);
    if (tags.empty() && !orientation.isEmpty())
        tags[QStringLiteral("Orientation")] = orientation;
}

// The representation from the file and the file's tags through ExifTool. The
// FreeImage loader wants the tags only after decoding: ExifTool reads them
// while the file is read and decoded.
template <typename Impl>
void load_with_tags(Impl& impl, const QString& path, bool reserved, exif_tag_map& tags, const load_request& request)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        const std::shared_ptr<exif_response> reading =
            exiftool_may_read(path) ? exiftool::start_reading_tags(path) : nullptr;
        bool taken = false;
        QString problem;
        const auto take = [&]() -> const exif_tag_map& {
            if (!taken) {
                tags_read read = reading ? exiftool::tags_of(reading) : tags_read();
                tags = std::move(read.tags);
                problem = std::move(read.problem);
                taken = true;
            }
            return tags;
        };
        impl = load_freeimage(path, image_freeimage::tags_when_needed(take), request);
        take();
        impl.note_tags_problem(problem);
        add_orientation_of_the_file(tags, impl.load_outcome());
    } else {
        tags = exiftool_may_read(path) ? exiftool::read_tags(path, false, false) : exif_tag_map();
        replace_representation(impl, path, reserved, tags);
    }
}

template <typename Impl>
bool holds_pixels(const Impl& impl)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        return static_cast<bool>(impl);
    else if constexpr (std::is_same_v<Impl, image_crossbreed>)
        return !impl.isNull();
    else
        return static_cast<std::int64_t>(impl.width) * impl.height != 0;
}

// The lower-case suffix of the file name, and whether it names a JPEG or a
// TIFF file.
QString kind_of_file(const QString& path, bool& is_jpeg, bool& is_tiff)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    is_jpeg = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
    is_tiff = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
    return suffix;
}

// image_unified::load, the request carried down to the representation's
// load.
template <typename Impl>
bool load_unified(image_unified<Impl>& image, const QString& path, bool plain, bool reserved, bool auto_rotate,
                  const load_request& request)
{
    if (path.startsWith(QLatin1Char(':')) || plain) {
        replace_representation(image.impl, path, reserved, image.tags);
    } else {
        if (is_raw_suffix(kind_of_file(path, image.is_jpeg, image.is_tiff)))
            image.is_raw = true;
        // A path ExifTool must not see (a line break in it) is refused by the
        // bridge with a warning: the image then loads without tags.
        load_with_tags(image.impl, path, reserved, image.tags, request);
        const QString orientation = image.tags[QStringLiteral("Orientation")];
        // TIFF files are turned in the FreeImage representation only.
        const bool turns = auto_rotate && (std::is_same_v<Impl, image_freeimage> || !image.is_tiff);
        if (turns) {
            const int code = orientation_code_of_exif_value(exif_orientation_of_text(orientation));
            if (code != 0) {
                request.end_watch();
                image.correct_orientation(code);
            }
        }
    }
    if (image.is_raw) {
        request.end_watch();
        image.gamma(raw_gamma);
        image.adjust_black_white(raw_levels_percent);
    }
    return holds_pixels(image.impl);
}

} // namespace

template <typename Impl>
image_unified<Impl>::image_unified(const QString& path, bool plain, bool reserved, bool auto_rotate)
{
    kind_of_file(path, is_jpeg, is_tiff);
    load(path, plain, reserved, auto_rotate);
}

template <typename Impl>
bool image_unified<Impl>::load(const QString& path, bool plain, bool reserved, bool auto_rotate)
{
    return load_unified(*this, path, plain, reserved, auto_rotate, load_request());
}

bool load_with_request(image_unified<image_freeimage>& image, const QString& path, bool plain, bool reserved,
                       bool auto_rotate, const load_request& request)
{
    return load_unified(image, path, plain, reserved, auto_rotate, request);
}

template image_unified<image_simple<1, unsigned char>>::image_unified(const QString&, bool, bool, bool);
template image_unified<image_simple<3, unsigned char>>::image_unified(const QString&, bool, bool, bool);
template image_unified<image_simple<4, unsigned char>>::image_unified(const QString&, bool, bool, bool);
template image_unified<image_freeimage>::image_unified(const QString&, bool, bool, bool);
template image_unified<image_crossbreed>::image_unified(const QString&, bool, bool, bool);

template bool image_unified<image_simple<1, unsigned char>>::load(const QString&, bool, bool, bool);
template bool image_unified<image_simple<3, unsigned char>>::load(const QString&, bool, bool, bool);
template bool image_unified<image_simple<4, unsigned char>>::load(const QString&, bool, bool, bool);
template bool image_unified<image_freeimage>::load(const QString&, bool, bool, bool);
template bool image_unified<image_crossbreed>::load(const QString&, bool, bool, bool);

} // namespace xo
