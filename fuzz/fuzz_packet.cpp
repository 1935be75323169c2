// libFuzzer entry for the packet reader: any bytes must parse without reading
// outside them, and what was read must write and read back to the same values.

#include "xo/packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const xo::packet parsed(std::string(reinterpret_cast<const char*>(data), size));
    const std::string written = parsed.serialize(true);
    const xo::packet again(written);
    if (again.serialize(true) != written || again.count_elements() != parsed.count_elements())
        std::abort();
    parsed.describe(true, false);
    return 0;
}
