/*
 * Checks reading, writing and erasing in a keyword list, an ordered sequence of keys with text
 * values and flags, often by comparing the whole list after an edit. Keys match by case and may
 * repeat: getters and setters act on the first match, while erasing removes them all. Plain
 * getters return whether they succeeded; the _or getters fall back on a default and also write it
 * into the list where it has a text form.
 */
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "core/text/keyword_document.h"

namespace ost::keyword_list_tests {
namespace {

// Flags left out count as 0, so an expected entry written without them also demands that the flags
// are clear.
KWEntry entry(std::u16string key, std::u16string value, uint32_t flags = 0) {
    return {std::move(key), KWData{std::move(value), flags}};
}

TEST(KeywordList, FirstMatchAndDuplicates) {
    KWList list = {entry(u"k", u"1"), entry(u"k", u"2"), entry(u"K", u"3")};
    int32_t n = -1;
    EXPECT_TRUE(kw_get_int(list, u"k", &n));
    EXPECT_EQ(n, 1);
    kw_set_int(list, u"k", 5);
    EXPECT_EQ(list, (KWList{entry(u"k", u"5"), entry(u"k", u"2"), entry(u"K", u"3")}));
    kw_erase(list, u"k");
    EXPECT_EQ(list, (KWList{entry(u"K", u"3")}));

    std::u16string s = u"unchanged";
    EXPECT_FALSE(kw_get_string(list, u"k", &s));
    EXPECT_EQ(s, u"unchanged");
    EXPECT_TRUE(kw_get_string(list, u"K", &s));
    EXPECT_EQ(s, u"3");
    EXPECT_TRUE(kw_has(list, u"K"));
    EXPECT_FALSE(kw_has(list, u"k"));
    // The empty key is an ordinary key.
    kw_set_string(list, u"", u"e", KW_HIDDEN);
    EXPECT_EQ(list.back(), entry(u"", u"e", KW_HIDDEN));
}

TEST(KeywordList, ReadNumbers) {
    struct Case {
        std::u16string value;
        std::optional<double> d;
        std::optional<int32_t> i;
    } cases[] = {
        // A double is read whole, an integer by its leading number.
        {u"  2.5mm", std::nullopt, 2},
        {u"0,3", std::nullopt, 0},
        {u"4.2K", std::nullopt, 4},
        {u" 4.2 ", 4.2, 4},
        {u"mm", std::nullopt, std::nullopt},
        {u"12.9", 12.9, 12},
        {u"+7", 7.0, 7},
        {u"-3e2", -300.0, -3},
        {u"1e400", HUGE_VAL, 1},
        {u"99999999999", 99999999999.0, INT32_MAX},
        {u"-99999999999", -99999999999.0, INT32_MIN},
        {u"", std::nullopt, std::nullopt},
        {u"\u00B12", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        KWList list = {entry(u"k", c.value)};
        // -42 marks a variable the getter did not touch, since a failed read must leave it as it
        // was. For "-3e2" the double is -300, but the integer stops at the "e" and gives -3;
        // beyond 32 bits it clamps to the nearest limit.
        double d = -42;
        int32_t i = -42;
        EXPECT_EQ(kw_get_double(list, u"k", &d), c.d.has_value());
        EXPECT_EQ(d, c.d.value_or(-42));
        EXPECT_EQ(kw_get_int(list, u"k", &i), c.i.has_value());
        EXPECT_EQ(i, c.i.value_or(-42));
    }
    KWList list = {entry(u"k", u"inf")};
    double d = 0;
    EXPECT_TRUE(kw_get_double(list, u"k", &d));
    EXPECT_TRUE(std::isinf(d));
    EXPECT_FALSE(kw_get_double(list, u"absent", &d));
}

TEST(KeywordList, DefaultsRepairTheDocument) {
    // "mm" is no number, so the default 7 replaces it and the hidden flag goes too; the absent "m"
    // is appended.
    KWList list = {entry(u"k", u"mm", KW_HIDDEN), entry(u"n", u"4")};
    EXPECT_EQ(kw_get_double_or(list, u"k", 7), 7);
    EXPECT_EQ(list[0], entry(u"k", u"7"));
    EXPECT_EQ(kw_get_int_or(list, u"n", 9), 4);
    EXPECT_EQ(kw_get_int_or(list, u"m", 9), 9);
    EXPECT_EQ(list.back(), entry(u"m", u"9"));
    EXPECT_EQ(kw_get_double_or(list, u"n", 1), 4);
}

TEST(KeywordList, WritesNumbers) {
    KWList list;
    // The shorter of the plain and exponent forms is written, and plain wins a tie: 100000 takes
    // six characters against five for 1e+05, while 10000 below takes five either way.
    kw_set_double(list, u"a", 100000.0);
    kw_set_double(list, u"b", 0.1);
    kw_set_double(list, u"c", 1.5e-7);
    kw_set_double_transient(list, u"d", 0.001);
    kw_set_int(list, u"e", -12);
    kw_set_size(list, u"f", 18446744073709551615ull);
    EXPECT_EQ(list, (KWList{entry(u"a", u"1e+05"), entry(u"b", u"0.1"), entry(u"c", u"1.5e-07"),
                            entry(u"d", u"0.001", KW_TRANSIENT), entry(u"e", u"-12"),
                            entry(u"f", u"18446744073709551615")}));
    // Every setter resets the flags.
    kw_set_double(list, u"d", 10000);
    EXPECT_EQ(list[3], entry(u"d", u"10000"));
}

TEST(KeywordList, Choices) {
    struct Case {
        std::u16string choices, value;
        bool found;
        int32_t out;
    } cases[] = {
        {u"a,b:5,c", u"c", true, 2},
        {u"a,b:5,c", u"b", true, 5},
        {u"a,b:5,c", u"B", false, 0},
        {u"sin:1,cos:0", u"cos", true, 0},
        {u"x:0x1F,y:-3,z:0x-10", u"x", true, 31},
        {u"x:0x1F,y:-3,z:0x-10", u"y", true, -3},
        {u"x:0x1F,y:-3,z:0x-10", u"z", true, -16},
        {u"x:abc,y:99999999999,z:-2147483648", u"x", true, 0},
        {u"x:abc,y:99999999999,z:-2147483648", u"y", true, 0},
        {u"x:abc,y:99999999999,z:-2147483648", u"z", true, INT32_MIN},
        {u"a,,b", u"", true, 1},
        {u"", u"", false, 0},
        {u"a:1:2", u"a", true, 1},
    };
    // A choice without a number stands for its position from 0, whatever numbers precede it: in
    // "a,b:5,c", c is 2 and not 6. A number that cannot be parsed or does not fit 32 bits counts
    // as 0. A value matching no choice returns false but still sets the output to 0.
    for (const auto& c : cases) {
        KWList list = {entry(u"k", c.value)};
        int32_t out = -42;
        EXPECT_EQ(kw_get_choice(list, u"k", &out, c.choices), c.found) << c.value.size();
        EXPECT_EQ(out, c.out);
    }
    // An absent key, unlike an unknown value, leaves the output alone.
    int32_t out = -42;
    EXPECT_FALSE(kw_get_choice({}, u"k", &out, u"a,b"));
    EXPECT_EQ(out, -42);

    KWList list = {entry(u"f", u"cos", KW_HIDDEN)};
    kw_set_choice(list, u"f", 1, u"sin:1,cos:0");
    EXPECT_EQ(list, (KWList{entry(u"f", u"sin")}));
    // No choice carries the number 3, and an empty choice text offers none, so neither call
    // changes or adds an entry.
    kw_set_choice(list, u"f", 3, u"sin:1,cos:0");
    kw_set_choice(list, u"g", 0, u"");
    EXPECT_EQ(list, (KWList{entry(u"f", u"sin")}));
    kw_set_string(list, u"f", u"tan");
    // Default 3 has no name to write, so "tan" stays; default 0 is named cos and replaces it.
    EXPECT_EQ(kw_get_choice_or(list, u"f", 3, u"sin:1,cos:0"), 3);
    EXPECT_EQ(list, (KWList{entry(u"f", u"tan")}));
    EXPECT_EQ(kw_get_choice_or(list, u"f", 0, u"sin:1,cos:0"), 0);
    EXPECT_EQ(list, (KWList{entry(u"f", u"cos")}));
    EXPECT_EQ(kw_get_choice_or(list, u"h", 2, u"a,b,c"), 2);
    EXPECT_EQ(list.back(), entry(u"h", u"c"));
}

TEST(KeywordList, FlagsAndPrefixes) {
    KWList list = {entry(u"Component = 01-x", u"1"), entry(u"Comp", u"2"),
                   entry(u"Component", u"3"), entry(u"Comp", u"4")};
    // An exact key reaches just its first match, entry 1; the prefix below reaches entries 0 and 2
    // but not the shorter "Comp".
    kw_set_flags(list, u"Comp", KW_READ_ONLY);
    EXPECT_EQ(list[1].second.flags, KW_READ_ONLY);
    EXPECT_EQ(list[3].second.flags, 0u);
    kw_set_flags(list, u"absent", 1);
    EXPECT_EQ(list.size(), 4u);
    kw_set_flags_prefix(list, u"Component", KW_HIDDEN);
    EXPECT_EQ(list[0].second.flags, KW_HIDDEN);
    EXPECT_EQ(list[1].second.flags, KW_READ_ONLY);
    EXPECT_EQ(list[2].second.flags, KW_HIDDEN);
    kw_erase_prefix(list, u"Component");
    EXPECT_EQ(list, (KWList{entry(u"Comp", u"2", KW_READ_ONLY), entry(u"Comp", u"4")}));
    // An empty prefix matches every key.
    kw_set_flags_prefix(list, u"", 8);
    EXPECT_EQ(list[0].second.flags, 8u);
    EXPECT_EQ(list[1].second.flags, 8u);
    kw_erase_prefix(list, u"");
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace ost::keyword_list_tests
