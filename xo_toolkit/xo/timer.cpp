#include "xo/timer.h"

#include <chrono>
#include <iostream>

namespace xo {

namespace {

// Whole microseconds, then seconds: the report has microsecond resolution.
double seconds_between(std::int64_t from, std::int64_t to)
{
    const std::int64_t micros = (to - from) / 1000;
    return static_cast<double>(micros) / 1000000.0;
}

void write_throughput(std::ostream& out, double byte_count, double seconds)
{
    if (byte_count == 0.0 || !(seconds > 0.0))
        return;
    double rate = byte_count / seconds;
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

timer::~timer()
{
    if (!enabled)
        return;
    const std::int64_t end = now();
    const double total = seconds_between(start, end);
    if (name.empty()) {
        std::cout << "timer time: " << total << std::endl;
    } else {
        std::cout << total << " \t<- " << name;
        write_throughput(std::cout, static_cast<double>(bytes), total);
        std::cout << std::endl;
    }
    std::int64_t previous = start;
    for (const mark& m : marks) {
        const double interval = seconds_between(previous, m.time);
        std::cout << "  " << interval << " \t<- " << m.label;
        write_throughput(std::cout, static_cast<double>(m.bytes), interval);
        std::cout << std::endl;
        previous = m.time;
    }
    if (!marks.empty())
        std::cout << "  " << seconds_between(previous, now()) << " to end" << std::endl;
}

} // namespace xo
