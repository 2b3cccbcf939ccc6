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

// A shown number takes its field's format; a value that does not exist is
// "—" whatever its sign; a value too wide for its place takes the exponent.
TEST(Shown, FormatsAsItsFieldWithNoNumberAndPlace) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int place;
        std::u16string text;
    };
    const Case two_decimals[] = {
        {1.005e3, 0, u"1005.00"},
        {nan, 0, u"\u2014"},
        {-nan, 0, u"\u2014"},
        {nan, 12, u"\u2014"},
        {inf, 12, u"inf"},
        {-inf, 0, u"-inf"},
        {123456789.125, 12, u"123456789.12"},
        {1234567890.5, 12, u"1.23e+09"},
        {-1e150, 12, u"-1.00e+150"},
        {1e20, 0, u"100000000000000000000.00"},
    };
    for (const Case& c : two_decimals) {
        EXPECT_EQ(fmt::format(u"{:.2f}", shown(c.v, c.place)), c.text) << c.v;
        const std::string narrow = fmt::format("{:.2f}", shown(c.v, c.place));
        EXPECT_EQ(narrow, c.text == no_number ? std::string(no_number_utf8)
                                              : std::string(c.text.begin(), c.text.end()));
    }
    // The other forms a field takes, and decimals kept in the exponent form.
    EXPECT_EQ(fmt::format("{:.3f}|{:.0f}|{:.3g}|{:6.2e}|{:.3}", shown(0.0595), shown(57.4),
                          shown(12.345), shown(1.5), shown(2.0)),
              "0.059|57|12.3|1.50e+00|2");
    EXPECT_EQ(fmt::format("{:.4f}", shown(12345678.9, 12)), "1.2346e+07");
    EXPECT_EQ(fmt::format("{:.0f}", shown(1e20, 12)), "1.00e+20");
    EXPECT_EQ(fmt::format("{:.3f}", shown(nan)), "\xE2\x80\x94");
}

}  // namespace
}  // namespace ost
