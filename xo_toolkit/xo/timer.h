#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xo {

// A scope timer: prints the elapsed seconds (with checkpoints and throughput)
// to standard output when it goes out of scope, if enabled; the report is
// written whole, so reports of several threads never split each other's lines.
class timer {
public:
    struct mark {
        std::string label;
        std::int64_t time;  // steady clock, nanoseconds
        std::int32_t bytes; // processed in the interval ending here; 0 = none
    };

    timer(const std::string& name, bool enabled, std::uint64_t bytes);
    ~timer();
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;

    void checkpoint(const std::string& text, int bytes);
    void restart();

    static std::int64_t now();

    std::string name;
    std::vector<mark> marks;
    bool enabled;
    std::uint64_t bytes;
    std::int64_t start; // steady clock, nanoseconds
};

} // namespace xo
