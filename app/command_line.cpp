/*
 * Splits argv at the first "--" after the program name into a null-terminated part for Qt and a
 * kept string list. paths() joins what Qt left with that list, and a static list holds the result
 * for later readers.
 */
#include "command_line.h"

#include <cstring>
#include <utility>

command_line::command_line(int argc, char** argv)
{
    int i = 0;
    for (; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--") == 0)
            break;
        qt_arguments.push_back(argv[i]);
    }
    qt_count = static_cast<int>(qt_arguments.size());
    qt_arguments.push_back(nullptr);
    // Skips the "--" itself, so "prog a -- -style" gives Qt "prog a" and keeps "-style".
    for (++i; i < argc; ++i)
        after_separator.emplace_back(argv[i]);
}

std::vector<std::string> command_line::paths() const
{
    std::vector<std::string> list;
    for (int i = 1; i < qt_count && qt_arguments[static_cast<std::size_t>(i)]; ++i)
        list.emplace_back(qt_arguments[static_cast<std::size_t>(i)]);
    list.insert(list.end(), after_separator.begin(), after_separator.end());
    return list;
}

namespace {

std::vector<std::string>& stored_paths()
{
    static std::vector<std::string> paths;
    return paths;
}

} // namespace

void set_command_line_paths(std::vector<std::string> paths)
{
    stored_paths() = std::move(paths);
}

const std::vector<std::string>& command_line_paths()
{
    return stored_paths();
}
