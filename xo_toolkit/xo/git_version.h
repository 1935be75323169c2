#pragma once

#include <map>
#include <string>

// The revision of each source component the program was built from: the
// short git commit of the source tree at build time, "unknown" when it was not
// a git checkout. The table is fixed when the program is made.
class git_version {
public:
    static std::string version();
    static std::map<std::string, std::string> versions();
    static std::string versions_formatted();

private:
    static const std::map<std::string, std::string> _versions;
};
