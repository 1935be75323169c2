#pragma once

// Reading what xo::timer prints, line by line.

#include <string>
#include <vector>

namespace xo_test {

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// One report as printed: the timer's name and its checkpoints' labels
// ("0 alloc", "1", ...), in order.
struct timer_report {
    std::string name;
    std::vector<std::string> labels;
};

// Reads `lines` as whole reports of named timers, one after the other: a
// report's first line, a line per checkpoint, and its " to end" line when it
// has checkpoints. False, with the line that breaks the shape in `fault`,
// when a line is no whole line of a report or stands where none belongs: a
// line split by another one, a report cut in two.
bool read_timer_reports(const std::vector<std::string>& lines, std::vector<timer_report>& reports, std::string& fault);

} // namespace xo_test
