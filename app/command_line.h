#pragma once

#include <string>
#include <vector>

// The program's arguments as the batch's paths, in the file system's bytes.
//
// Qt takes the options it knows ("-reverse", "-style X", "-platform X", ...)
// out of the argument list, which would silently drop a file or folder of
// that name. Everything after the first "--" is therefore kept from Qt and is
// always a path; before it, what Qt leaves is.
class command_line {
public:
    command_line(int argc, char** argv);
    command_line(const command_line&) = delete;
    command_line& operator=(const command_line&) = delete;

    // The part Qt may see: the program and the arguments before "--". Hand
    // both to the QApplication constructor; they must outlive it.
    int& qt_argc() { return qt_count; }
    char** qt_argv() { return qt_arguments.data(); }

    // After the QApplication is made: what Qt left of its part (without the
    // program), then every argument after "--".
    std::vector<std::string> paths() const;

private:
    std::vector<char*> qt_arguments; // null-terminated, as argv is
    int qt_count = 0;
    std::vector<std::string> after_separator;
};

// The paths the program was started with, as MainWindow's command-line step
// takes them; empty unless main() set them.
void set_command_line_paths(std::vector<std::string> paths);
const std::vector<std::string>& command_line_paths();
