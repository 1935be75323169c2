/*
 * Times a scope: the constructor takes a steady-clock start in nanoseconds, checkpoint appends
 * numbered, labelled marks, and restart moves the start. When enabled, the destructor prints the
 * total, then the time between consecutive marks, each with optional throughput, and the time from
 * the last mark to the end.
 */
#include "xo/timer.h"

#include "xo/console_text.h"

#include <chrono>
#include <iostream>

namespace xo {

namespace {

// Whole microseconds, then seconds: the report has microsecond resolution.
double seconds_between(std::int64_t from, std::int64_t to)
{
    // Integer division drops the sub-microsecond part, so 1,234,567 ns gives 1234 µs, 0.001234 s.
    const std::int64_t micros = (to - from) / 1000;
    return static_cast<double>(micros) / 1000000.0;
}

void write_throughput(std::ostream& out, double byte_count, double seconds)
{
    // Skipped when no bytes were counted or the interval truncated to zero, so nothing divides by
    // zero.
    if (byte_count == 0.0 || !(seconds > 0.0))
        return;
    double rate = byte_count / seconds;
    // Three divisions by 1024 turn bytes per second into units of 2^30: 2^30 bytes in 0.5 s prints
    // 2.
    rate *= 1.0 / 1024.0;
    rate *= 1.0 / 1024.0;
    rate *= 1.0 / 1024.0;
    out << " \t" << rate << " GB/s";
}

} // namespace

std::int64_t timer::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

timer::timer(const std::string& name_, bool enabled_, std::uint64_t bytes_)
    : name(name_), enabled(enabled_), bytes(bytes_), start(0)
{
    start = now();
}

void timer::checkpoint(const std::string& text, int bytes_)
{
    // The label starts with the mark's index, so the first is "0".
    std::string label = std::to_string(static_cast<unsigned long>(marks.size()));
    if (!text.empty()) {
        label += ' ';
        label += text;
    }
    marks.push_back(mark{label, now(), bytes_});
}

void timer::restart()
{
    start = now();
}

// The whole report goes out in one insertion: reports of timers ending on
// several threads at once may follow each other in any order, but none splits
// another's lines.
timer::~timer()
{
    if (!enabled)
        return;
    const std::int64_t end = now();
    const double total = seconds_between(start, end);
    console_text report(std::cout);
    if (name.empty()) {
        report << "timer time: " << total << '\n';
    } else {
        report << total << " \t<- " << name;
        write_throughput(report, static_cast<double>(bytes), total);
        report << '\n';
    }
    // Each interval runs from the previous mark's time, the first from the start.
    std::int64_t previous = start;
    for (const mark& m : marks) {
        const double interval = seconds_between(previous, m.time);
        report << "  " << interval << " \t<- " << m.label;
        write_throughput(report, static_cast<double>(m.bytes), interval);
        report << '\n';
        previous = m.time;
    }
    if (!marks.empty())
        report << "  " << seconds_between(previous, now()) << " to end\n";
}

} // namespace xo
