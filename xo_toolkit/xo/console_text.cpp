#include "xo/console_text.h"

namespace xo {

console_text::console_text(std::ostream& target_) : target(target_)
{
    flags(target.flags());
    precision(target.precision());
    fill(target.fill());
    imbue(target.getloc());
}

console_text::~console_text()
{
    target << str() << std::flush;
}

} // namespace xo
