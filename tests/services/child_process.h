// Runs a program as a child process and reports what it wrote and how it
// ended, including the signal that ended it (a crash and an abort differ).
#pragma once

#include <string>
#include <vector>

namespace services_test {

struct child_result {
    std::string output; // standard output
    std::string error;  // standard error
    int exit_code = -1; // when it exited
    int signal = 0;     // when a signal ended it
};

// `environment` entries "NAME=value" are set, entries "NAME" are removed,
// on top of this process's environment.
child_result run_child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

// The helper program's path.
std::string helper_program();

} // namespace services_test
