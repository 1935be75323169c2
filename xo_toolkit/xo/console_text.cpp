#include "xo/console_text.h"

namespace xo {

// Flags, precision and locale decide how numbers look. The fill is not
// copied: no console line pads, and the stream's fill() sets its default on
// first use, a write other threads' lines would race with.
console_text::console_text(std::ostream& target_) : target(target_)
{
    flags(target.flags());
    precision(target.precision());
    imbue(target.getloc());
}

console_text::~console_text()
{
    target << str() << std::flush;
}

} // namespace xo
