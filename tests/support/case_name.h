#pragma once

#include <gtest/gtest.h>

#include <string>

namespace xo_test {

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
