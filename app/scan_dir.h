#pragma once

#include <string>
#include <vector>

// Paths here are the file system's bytes, which need not be UTF-8: a name Qt
// cannot spell is still listed, and reaches the batch unchanged.

// The image files of a folder (regular files whose names match the normal
// image patterns, without regard to case), in the file system's order; with
// `recursive`, every readable, visible sub-folder that is not a symbolic link
// is entered.
std::vector<std::string> scan_dir(const std::string& path, bool recursive);

// Turns a list of files and folders into the batch's path list: a folder is
// expanded by scan_dir at its place, anything else passed on unchanged.
std::vector<std::string> expand_paths(const std::vector<std::string>& paths);
