#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Constant tables of the ExifTool bridge.
namespace xo::exiftool_data {

// A constant table of distinct names in byte order, each a view into constant
// text. Made at compile time, so it can be read during static initialisation.
class name_table {
public:
    constexpr name_table(const std::string_view* names_, std::size_t count_)
        : names(names_), count(count_) {}

    const std::string_view* begin() const { return names; }
    const std::string_view* end() const { return names + count; }
    std::size_t size() const { return count; }
    const std::string_view& operator[](std::size_t index) const { return names[index]; }

    bool contains(std::string_view name) const;

private:
    const std::string_view* names;
    std::size_t count;
};

// Tag names that ExifTool prints but cannot write, without group prefix.
// Generated from the installed ExifTool by scripts/generate-exiftool-forbidden-tags.sh.
extern const name_table forbidden_tags;

// Extensions (lower case, no dot) of the file kinds ExifTool can write.
extern const name_table writable_file_extensions;

// The tags that hold the file system's dates.
inline constexpr std::array<std::string_view, 3> filesystem_tags{
    "FileAccessDate", "FileCreateDate", "FileModifyDate"};

} // namespace xo::exiftool_data
