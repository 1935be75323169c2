#include "xo/git_version.h"

#include <sstream>

const std::map<std::string, std::string> git_version::_versions = {
    {"application", "01fdfa7"},
    {"xo_infrastructure", "b8923e1"},
    {"xo_toolkit", "40b674c"},
};

std::string git_version::version()
{
    return "01fdfa7";
}

std::map<std::string, std::string> git_version::versions()
{
    return _versions;
}

std::string git_version::versions_formatted()
{
    std::ostringstream text;
    for (const auto& entry : _versions)
        text << "Component: " << entry.first << "\tVersion: " << entry.second << "\n";
    return text.str();
}
