/*
 * Holds the lookup for name_table and the table of file extensions ExifTool can write. Lookups use
 * binary search, so each table must stay sorted in byte order.
 */
#include "xo/exiftool_data.h"

#include <algorithm>
#include <iterator>

namespace xo::exiftool_data {

bool name_table::contains(std::string_view name) const
{
    // Compares the views byte by byte, so a name out of order may be missed; "JPG" is not found,
    // since entries are lower case.
    return std::binary_search(begin(), end(), name);
}

namespace {

// Digits sort before letters, so "3g2" comes before "3gp", and "jpeg" before "jpf".
constexpr std::string_view writable_extension_names[] = {
    "360", "3g2", "3gp", "3gp2", "3gpp", "aax", "ai", "ait", "apng", "arq", "arw", "avif", "ciff",
    "cr2", "cr3", "crm", "crw", "cs1", "dcp", "dng", "dr4", "dvb", "eps", "eps2", "eps3", "epsf",
    "erf", "exif", "exv", "f4a", "f4b", "f4p", "f4v", "fff", "flif", "gif", "gpr", "hdp", "heic",
    "heif", "hif", "icc", "icm", "iiq", "ind", "indd", "indt", "insp", "j2k", "jng", "jp2", "jpe",
    "jpeg", "jpf", "jpg", "jpm", "jps", "jpx", "jxl", "jxr", "lrv", "m4a", "m4b", "m4p", "m4v",
    "mef", "mie", "mng", "mos", "mov", "mp4", "mpo", "mqv", "mrw", "nef", "nrw", "orf", "ori",
    "pbm", "pdf", "pef", "pgm", "png", "ppm", "ps", "ps2", "ps3", "psb", "psd", "psdt", "qt",
    "raf", "raw", "rw2", "rwl", "sr2", "srw", "thm", "tif", "tiff", "vrd", "wdp", "x3f", "xmp",
};

} // namespace

// std::size counts the entries, so adding an extension needs no count changed.
const name_table writable_file_extensions{writable_extension_names,
                                          std::size(writable_extension_names)};

} // namespace xo::exiftool_data
