#pragma once

#include <ostream>
#include <sstream>

namespace xo {

// Text for a console stream, collected here and written to it in one
// insertion, with a flush, when this object ends (for a temporary, at the end
// of the statement):
//
//     xo::console_text(std::cout) << "rotated by " << degrees << " degrees\n";
//
// The stream's buffer (stdio's, or the application log's tee) takes one
// insertion whole, so lines printed by several threads at once never split
// each other, as separate insertions would. Numbers are formatted as the
// target stream formats them.
class console_text : public std::ostringstream {
public:
    explicit console_text(std::ostream& target);
    ~console_text() override;

    console_text(const console_text&) = delete;
    console_text& operator=(const console_text&) = delete;

private:
    std::ostream& target;
};

} // namespace xo
