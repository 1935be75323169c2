/*
 * Splits captured text into lines and checks that they form consecutive timer reports, collecting
 * each report's name and checkpoint labels.
 */
#include "support/timer_report.h"

#include <cstddef>
#include <regex>
#include <sstream>

namespace xo_test {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool read_timer_reports(const std::vector<std::string>& lines, std::vector<timer_report>& reports, std::string& fault)
{
    // Seconds and rates in the stream's default formatting ("0.00123",
    // "1.5e-05", "12"); the rate part is present only with bytes and time.
    static const std::string number = "[0-9]+(\\.[0-9]+)?(e[+-][0-9]+)?";
    static const std::string rate = "( \t" + number + " GB/s)?";
    // number holds two groups, so the label is group 3. The lazy label stops before an optional
    // rate, so "0.5 \t<- load \t2 GB/s" names "load".
    static const std::regex first(number + " \t<- (.+?)" + rate);
    static const std::regex mark("  " + number + " \t<- (.+?)" + rate);
    static const std::regex end("  " + number + " to end");
    std::size_t at = 0;
    const auto failed = [&](const char* expected) {
        fault = "line " + std::to_string(at + 1) + " is not " + expected + ": \"" + lines[at] + "\"";
        return false;
    };
    while (at < lines.size()) {
        std::smatch match;
        if (!std::regex_match(lines[at], match, first))
            return failed("the first line of a report");
        // The report is recorded before its checkpoints are read, so a fault found later leaves it
        // partly filled in reports.
        reports.push_back({match[3].str(), {}});
        ++at;
        while (at < lines.size() && std::regex_match(lines[at], match, mark)) {
            reports.back().labels.push_back(match[3].str());
            ++at;
        }
        // A report without checkpoints has no " to end" line, so the next line must start a new
        // report.
        if (reports.back().labels.empty())
            continue;
        if (at == lines.size()) {
            fault = "the last report has no \" to end\" line";
            return false;
        }
        if (!std::regex_match(lines[at], end))
            return failed("the \" to end\" line of the report before");
        ++at;
    }
    return true;
}

} // namespace xo_test
