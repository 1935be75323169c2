#pragma once

#include <exception>
#include <string>

namespace xo {

// The toolkit's assertion: when the condition is false it throws, by value, a
// std::string naming the expression and where the check sits. It never aborts
// and deliberately throws no std::exception, so precondition failures are not
// swallowed by handlers meant for reported conditions.
void assert_or_throw(bool condition, const char* file, int line, const char* function,
                     const char* expression);

// A reported condition. The message is written to standard error as soon as the
// exception is made, so it reaches the log even if nobody catches it.
class exception : public std::exception {
public:
    explicit exception(const std::string& message);
    ~exception() override = default;
    const char* what() const noexcept override;

private:
    std::string message;
};

} // namespace xo

// Passes the compiler's own file, line and function signature with the
// expression text.
#define XO_ASSERT(expression) \
    ::xo::assert_or_throw(static_cast<bool>(expression), __FILE__, __LINE__, __PRETTY_FUNCTION__, #expression)
