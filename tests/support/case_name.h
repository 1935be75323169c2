#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace xo_test {

// A case name made from a text that is data (a path, a file suffix, a tag
// name): its runs of letters and digits, each begun with a capital, joined,
// so that data names read like the others (":/gui/ball.png" gives
// "GuiBallPng", "ICC_Profile" "ICCProfile").
inline std::string camel_case_name(const std::string& text)
{
    std::string name;
    bool word_start = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte)) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(byte)) : c;
        word_start = false;
    }
    return name;
}

// Names each row of a table of test cases after the row's own `name` field:
// INSTANTIATE_TEST_SUITE_P(..., xo_test::case_name()).
struct case_name {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// Prints a row of a table of test cases as its `name` (a text), wherever
// GoogleTest prints a parameter: the test list, and with it every CTest
// name, and a failure's "GetParam() = ...". Without a printer GoogleTest
// dumps the row's bytes, pointers included, which change from run to run.
// A test file makes it print its tables with `using xo_test::operator<<;` in
// the namespace that declares them; a row type with a printer of its own
// keeps that one.
template <typename Case, typename = std::enable_if_t<
                             std::is_convertible<decltype(std::declval<const Case&>().name), std::string_view>::value>>
std::ostream& operator<<(std::ostream& out, const Case& row)
{
    return out << std::string_view(row.name);
}

} // namespace xo_test
