/*
 * Supplies two fixed lists of file-name patterns that the program treats as images, and maps a
 * file path to a FreeImage format number. Each list is a function-local static that is built on
 * the first call and then returned by reference. FreeImage_get_file_type first asks FreeImage's
 * wide-character query about the lower-cased path. Only when that answer is negative does it take
 * the text after the last dot and look it up in a private suffix table, printing the suffix and
 * FreeImage's answer to standard output along the way.
 */
#include "xo/freeimage_file_extensions.h"

#include "xo/console_text.h"
#include "xo/string_helpers.h"

#include <FreeImage.h>

#include <QString>

#include <iostream>
#include <string>

namespace xo {

namespace freeimage_file_extensions {

const QStringList& filter_normal()
{
    static const QStringList patterns{
        "*.png", "*.jpg", "*.jpeg", "*.jif",  "*.jfif", "*.jfi",  "*.jpe",  "*.gif",  "*.bmp", "*.tif",
        "*.tiff", "*.psd", "*.tga", "*.targa", "*.jp2", "*.j2k",  "*.j2c",  "*.ico",  "*.hdr", "*.cut",
        "*.dds", "*.exr", "*.g3",  "*.iff",  "*.lbm",  "*.jng",  "*.jxr",  "*.wdp",  "*.hdp", "*.koa",
        "*.mng", "*.pbm", "*.pcd", "*.pcx",  "*.pfm",  "*.pgm",  "*.pct",  "*.pict", "*.pic", "*.ppm",
        "*.ras", "*.sgi", "*.wap", "*.wbmp", "*.wbm",  "*.webp", "*.xbm",  "*.xpm"};
    return patterns;
}

const QStringList& filter_raw()
{
    static const QStringList patterns{
        "*.3fr", "*.arw", "*.bay", "*.bmq", "*.cap", "*.cine", "*.cr2", "*.crw", "*.cs1", "*.dc2",
        "*.dcr", "*.dng", "*.drf", "*.dsc", "*.erf", "*.fff",  "*.hdr", "*.ia",  "*.iiq", "*.k25",
        "*.kc2", "*.kdc", "*.mdc", "*.mef", "*.mos", "*.mrw",  "*.nef", "*.nrw", "*.orf", "*.pef",
        "*.ptx", "*.pxn", "*.qtk", "*.raf", "*.raw", "*.rdc",  "*.rw2", "*.rwz", "*.sr2", "*.srf",
        "*.sti", "*.x3f"};
    return patterns;
}

} // namespace freeimage_file_extensions

namespace {

// One row of the lookup: a lower-case suffix without its dot, and the FreeImage format it names.
// Several suffixes can share one format; for example, jpg, jpeg, jpe and jfif all give FIF_JPEG.
struct suffix_format {
    const char* suffix;
    FREE_IMAGE_FORMAT format;
};

// Searched in this order; the suffixes are all different, so the first match
// is the only one.
constexpr suffix_format suffix_formats[] = {
    {"bmp", FIF_BMP},     {"ico", FIF_ICO},       {"jpg", FIF_JPEG},    {"jpeg", FIF_JPEG},
    {"jpe", FIF_JPEG},    {"jfif", FIF_JPEG},     {"jng", FIF_JNG},     {"koala", FIF_KOALA},
    {"koa", FIF_KOALA},   {"lbm", FIF_LBM},       {"iff", FIF_LBM},     {"mng", FIF_MNG},
    {"pbm", FIF_PBM},     {"pnm", FIF_PBM},       {"pbmraw", FIF_PBMRAW}, {"pcd", FIF_PCD},
    {"pcx", FIF_PCX},     {"pgm", FIF_PGM},       {"pgmraw", FIF_PGMRAW}, {"png", FIF_PNG},
    {"ppm", FIF_PPM},     {"ppmraw", FIF_PPMRAW}, {"ras", FIF_RAS},     {"tga", FIF_TARGA},
    {"icb", FIF_TARGA},   {"vda", FIF_TARGA},     {"vst", FIF_TARGA},   {"tiff", FIF_TIFF},
    {"tif", FIF_TIFF},    {"wbmp", FIF_WBMP},     {"psd", FIF_PSD},     {"cut", FIF_CUT},
    {"xbm", FIF_XBM},     {"bm", FIF_XBM},        {"xpm", FIF_XPM},     {"pm", FIF_XPM},
    {"dds", FIF_DDS},     {"gif", FIF_GIF},       {"hdr", FIF_HDR},     {"faxg3", FIF_FAXG3},
    {"g3", FIF_FAXG3},    {"sgi", FIF_SGI},       {"bw", FIF_SGI},      {"rgb", FIF_SGI},
    {"rgba", FIF_SGI},    {"exr", FIF_EXR},       {"j2k", FIF_J2K},     {"j2c", FIF_J2K},
    {"jp2", FIF_JP2},     {"jpf", FIF_JP2},       {"jpm", FIF_JP2},     {"jpg2", FIF_JP2},
    {"jpx", FIF_JP2},     {"jpc", FIF_JP2},       {"mj2", FIF_JP2},     {"pfm", FIF_PFM},
    {"pict", FIF_PICT},   {"pic", FIF_PICT},      {"pct", FIF_PICT},    {"raw", FIF_RAW},
    {"webp", FIF_WEBP},   {"jxr", FIF_JXR},       {"hdp", FIF_JXR},     {"wdp", FIF_JXR},
};

} // namespace

int FreeImage_get_file_type(const QString& path)
{
    // Every table suffix is lower case, so lower-casing the path here is what makes the suffix
    // match case-insensitive: "Photo.JPG" is looked up as "jpg".
    const QString lower = path.toLower();
    // FreeImage answers this only on Windows (wide-character paths); elsewhere
    // it says FIF_UNKNOWN and the suffix table decides.
    const int ret = FreeImage_GetFileTypeU(lower.toStdWString().c_str(), 0);
    // FreeImage numbers its formats from 0, and its unknown answer is negative, so only an unknown
    // answer falls through to the table.
    if (ret >= 0)
        return ret;

    // When there is no dot, lastIndexOf gives -1, so mid starts at 0 and the whole lower-cased
    // path becomes the suffix. For "a/b.tar.gz" the suffix is "gz".
    const QString suffix = lower.mid(lower.lastIndexOf('.') + 1);
    // Each fallback lookup prints one line such as "ending: png (int)ret: -1", whether or not the
    // table then matches.
    xo::console_text(std::cout) << "ending"
                                << ": " << suffix << " "
                                << "(int)ret"
                                << ": " << ret << " \n";

    // Linear search in table order. A suffix that is not in the table returns ret unchanged, which
    // is FreeImage's negative unknown answer.
    for (const suffix_format& entry : suffix_formats)
        if (suffix == QLatin1String(entry.suffix))
            return entry.format;
    return ret;
}

} // namespace xo
