#include "core/text/shortest.h"

#include <cmath>
#include <limits>

#include <fmt/xchar.h>
#include <gtest/gtest.h>

namespace ost {
namespace {

TEST(Shortest, MatchesStandardShortestForm) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {100000.0, "1e+05"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-0.0, "-0"},
        {123456.0, "123456"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt::format("{}", shortest(c.v)), c.text) << c.text;
        EXPECT_EQ(format_shortest(c.v), c.text);
        std::u16string w = fmt::format(u"{}", shortest(c.v));
        EXPECT_EQ(w, std::u16string(c.text, c.text + std::char_traits<char>::length(c.text)));
    }
}

}  // namespace
}  // namespace ost
