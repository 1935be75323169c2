/*
 * Lists image files by walking folders with POSIX calls on byte strings. scan_dir resolves the
 * folder to an absolute path and reads its entries one by one. It skips dot-names and symbolic
 * links, recurses into sub-folders it may open, and keeps readable regular files whose suffix
 * matches. expand_paths runs it for each folder in a list, and the suffix list is built once and
 * cached.
 */
#include "scan_dir.h"

#include "xo/file_io.h"
#include "xo/freeimage_file_extensions.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The suffixes of the normal image patterns ("*.png" -> "png").
const std::vector<std::string>& image_suffixes()
{
    // Built on the first call only; mid(2) drops the "*." of each pattern, so "*.jpeg" gives
    // "jpeg".
    static const std::vector<std::string> suffixes = [] {
        std::vector<std::string> list;
        for (const QString& pattern : xo::freeimage_file_extensions::filter_normal())
            list.push_back(pattern.mid(2).toStdString());
        return list;
    }();
    return suffixes;
}

// Whether a name matches one of the "*.<suffix>" patterns, without regard to
// (ASCII) case, as QDir's name filters do.
bool has_image_suffix(const std::string& name)
{
    for (const std::string& suffix : image_suffixes()) {
        // Needs a dot just before the suffix: for "a.png" (size 5) and "png" (size 3), name[1]
        // must be '.'.
        if (name.size() <= suffix.size() || name[name.size() - suffix.size() - 1] != '.')
            continue;
        // Compares the last characters one by one, lowercased, so "IMG.JPG" matches "jpg".
        if (std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                   std::tolower(static_cast<unsigned char>(b)); }))
            return true;
    }
    return false;
}

bool is_folder(const std::string& path)
{
    struct stat info {};
    // stat follows links, so here a link to a folder counts as a folder, unlike scan_dir's lstat.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

std::vector<std::string> scan_dir(const std::string& path, bool recursive)
{
    std::vector<std::string> files;
    const xo::resolved_path resolved = xo::absolute_path(path);
    const std::string& folder = resolved.path;
    // A path that cannot be resolved gives an empty list.
    if (resolved.error != 0)
        return files;
    const std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.c_str()));
    if (!dir)
        return files;
    // Avoids a double slash when the folder is "/".
    const std::string prefix = folder.back() == '/' ? folder : folder + '/';
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue; // hidden entries, "." and ".."
        const std::string entry_path = prefix + name;
        struct stat info {};
        // lstat does not follow links, so every link is skipped, which also keeps recursion from
        // looping; entries that vanish meanwhile are skipped too.
        if (::lstat(entry_path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        if (S_ISDIR(info.st_mode)) {
            // Listing a folder needs read permission, and reaching its entries needs execute
            // permission.
            if (recursive && ::access(entry_path.c_str(), R_OK | X_OK) == 0) {
                const std::vector<std::string> inner = scan_dir(entry_path, recursive);
                files.insert(files.end(), inner.begin(), inner.end());
            }
        } else if (S_ISREG(info.st_mode) && has_image_suffix(name) && ::access(entry_path.c_str(), R_OK) == 0) {
            files.push_back(entry_path);
        }
    }
    return files;
}

std::vector<std::string> expand_paths(const std::vector<std::string>& paths)
{
    std::vector<std::string> list;
    for (const std::string& path : paths) {
        // A folder given directly is always scanned recursively; a missing path is passed on as it
        // is.
        if (is_folder(path)) {
            const std::vector<std::string> inner = scan_dir(path, true);
            list.insert(list.end(), inner.begin(), inner.end());
        } else {
            list.push_back(path);
        }
    }
    return list;
}
