#include "xo/git_version.h"

// XO_GIT_REVISION: the short commit this source tree was checked out at when
// it was built, or "unknown" (written by cmake/XoGitRevision.cmake).
#include "xo_git_revision.h"

#include <sstream>

// The application and the toolkit live in one repository: every component
// was built from the same commit.
const std::map<std::string, std::string> git_version::_versions = {
    {"application", XO_GIT_REVISION},
    {"xo_infrastructure", XO_GIT_REVISION},
    {"xo_toolkit", XO_GIT_REVISION},
};

std::string git_version::version()
{
    return XO_GIT_REVISION;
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
