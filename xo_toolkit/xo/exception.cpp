#include "xo/exception.h"

#include <iostream>

namespace xo {

void assert_or_throw(bool condition, const char* file, int line, const char* function,
                     const char* expression)
{
    if (condition)
        return;
    std::string text;
    text += "assert \"";
    text += expression;
    text += "\" failed at ";
    text += file;
    text += ":";
    text += std::to_string(line);
    text += " in ";
    text += function;
    text += "\n";
    throw text;
}

exception::exception(const std::string& message_) : message(message_)
{
    // One insertion: a line of another thread cannot come between the
    // message and its line end.
    std::cerr << message + '\n' << std::flush;
}

const char* exception::what() const noexcept
{
    return message.c_str();
}

} // namespace xo
