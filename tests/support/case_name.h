#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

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

} // namespace xo_test
