#pragma once

#include <QStringList>

#include <string>
#include <vector>

// The image files of a folder (names matching the normal image patterns,
// without regard to case), in the file system's order; with `recursive`,
// every readable, visible sub-folder that is not a symbolic link is entered.
std::vector<std::string> scan_dir(const std::string& path, bool recursive);

// Turns a list of files and folders into the batch's path list: a folder is
// expanded by scan_dir at its place, anything else passed on unchanged.
std::vector<std::string> expand_paths(const QStringList& paths);
