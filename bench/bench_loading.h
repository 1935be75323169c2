#pragma once

// What benchmarks of loading share: a folder for the files they make once,
// the program's peak resident size, and standard output kept quiet.

#include <QDir>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace bench_loading {

// bench-data/<name> below the current folder, or $XO_BENCH_DATA/../<name>
// (beside the batch's photographs); made when missing.
inline std::string data_folder(const char* name)
{
    const char* data = std::getenv("XO_BENCH_DATA");
    const QString dir =
        data ? QString::fromLocal8Bit(data) + "/../" + name : QDir::currentPath() + "/bench-data/" + name;
    QDir().mkpath(dir);
    return QDir(dir).absolutePath().toStdString();
}

// The largest resident size of this process (VmHWM).
inline std::uint64_t peak_resident_bytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    char line[256];
    std::uint64_t kilobytes = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kilobytes = std::strtoull(line + 6, nullptr, 10);
    if (status)
        std::fclose(status);
    return kilobytes * 1024;
}

// The peak resident size starts again from the present one.
inline void reset_peak_resident_size()
{
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "we")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
}

// Loading prints its profile choice for every image.
class quiet_standard_output {
public:
    quiet_standard_output() : saved(std::cout.rdbuf(sink.rdbuf())) {}
    ~quiet_standard_output() { std::cout.rdbuf(saved); }
    quiet_standard_output(const quiet_standard_output&) = delete;
    quiet_standard_output& operator=(const quiet_standard_output&) = delete;

private:
    std::ostringstream sink;
    std::streambuf* saved;
};

} // namespace bench_loading
