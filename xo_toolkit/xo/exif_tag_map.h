#pragma once

#include <QString>

#include <map>

namespace xo {

// ExifTool tag name -> ExifTool's printed value, sorted by QString's less-than.
// A name ending in "#" stands for the numeric value when tags are written.
using exif_tag_map = std::map<QString, QString>;

} // namespace xo
