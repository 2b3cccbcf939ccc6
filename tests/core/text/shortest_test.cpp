#include "core/text/shortest.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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

// A shown number takes its field's format; a value that does not exist or
// is infinite is "—" whatever its sign; a value too wide for its place
// takes the exponent.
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
        {inf, 12, u"\u2014"},
        {-inf, 0, u"\u2014"},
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

// "{}" of a shown number is the shortest form `shortest` writes, padded to
// a width; a value that does not exist or is infinite is "—".
TEST(Shown, WithoutAFormatIsTheShortestForm) {
    for (const double v :
         {100000.0, 0.1, -1.5, 1e-7, 0.30000000000000004, 1.7976931348623157e308, -0.0, 5e-324}) {
        EXPECT_EQ(fmt::format("{}", shown(v)), format_shortest(v)) << format_shortest(v);
        EXPECT_EQ(fmt::format(u"{}", shown(v)), format_shortest_w(v)) << format_shortest(v);
    }
    EXPECT_EQ(fmt::format("[{:6}]", shown(0.5)), "[   0.5]");
    for (const double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(fmt::format(u"{}", shown(v)), no_number) << v;
}

// Sixteen digits as "{:.15e}" writes them, except where that form would
// read back as infinity.
TEST(Shortest, SixteenDigits) {
    constexpr double max = std::numeric_limits<double>::max();
    const double below_max = std::nextafter(max, 0.0);
    const double third_below = std::nextafter(below_max, 0.0);
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {1e6, "1.000000000000000e+06"},
        {0.0, "0.000000000000000e+00"},
        {-0.25, "-2.500000000000000e-01"},
        {0.1, "1.000000000000000e-01"},
        // Rounded up in the last digit, and through the nines before it.
        {0.12345678901234568, "1.234567890123457e-01"},
        {-std::nextafter(1.3, 0.0), "-1.300000000000000e+00"},
        // The two largest doubles round past the largest; the third does not.
        {max, "1.797693134862315e+308"},
        {-max, "-1.797693134862315e+308"},
        {below_max, "1.797693134862315e+308"},
        {-below_max, "-1.797693134862315e+308"},
        {third_below, "1.797693134862315e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324"},
        {-std::numeric_limits<double>::denorm_min(), "-4.940656458412465e-324"},
        {std::numeric_limits<double>::min(), "2.225073858507201e-308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = format_sixteen_digits(c.v);
        EXPECT_EQ(text, c.text);
        if (!std::isfinite(c.v)) continue;
        // Reads back finite, within the sixteenth digit.
        double back = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ec, std::errc());
        EXPECT_LE(std::abs(back - c.v), 1e-15 * std::abs(c.v));
    }
}

}  // namespace
}  // namespace ost
