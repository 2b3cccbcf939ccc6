/*
 * Checks how UTF-16 text from a model or spectrum becomes HTML in a report. The two helpers
 * collect the escaped output of one call, so that the text and attribute rules can be compared on
 * the same input. The later tests go up a level, to one term of a definition list and then to a
 * whole keyword list, where the same escaping must still hold.
 */
#include "app/report/markup.h"

#include <string>

#include <gtest/gtest.h>

#include "app/report/html_report.h"

namespace ost {
namespace {

// Starts from an empty string for each call, because the function under test appends to what it is
// given.
std::string text(std::u16string_view s) {
    std::string out;
    append_markup_text(out, s);
    return out;
}

std::string attribute(std::u16string_view s) {
    std::string out;
    append_markup_attribute(out, s);
    return out;
}

TEST(Markup, EscapesWhatWouldChangeTheMarkup) {
    EXPECT_EQ(text(u"a<b & 5%"), "a&#60;b &#38; 5&#37;");
    EXPECT_EQ(text(u"a>b \"q\" 'q'"), "a>b \"q\" 'q'");
    // An attribute value also needs both kinds of quote escaped, since either could end it; in
    // running text they stay as they are.
    EXPECT_EQ(attribute(u"a<b & 5% \"q\" 'q'"), "a&#60;b &#38; 5&#37; &#34;q&#34; &#39;q&#39;");
    // Fullwidth parenthesis: its own three bytes.
    EXPECT_EQ(text(u"\uFF08"), "\xEF\xBC\x88");
    // A pair of surrogates is one code point of four bytes.
    EXPECT_EQ(text(u"\U0001D49C"), "\xF0\x9D\x92\x9C");
    // Unpaired surrogates: U+FFFD each, the next unit read on its own.
    EXPECT_EQ(text(std::u16string{0xD835, u'A'}),
              "\xEF\xBF\xBD"
              "A");
    // The input ends after the first half of a pair, so there is no next unit to read.
    EXPECT_EQ(text(std::u16string{u'A', 0xD835}), "A\xEF\xBF\xBD");
    // Two halves in the wrong order do not combine: each gives its own U+FFFD.
    EXPECT_EQ(text(std::u16string{0xDC00, 0xD835}), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Characters no XML text may hold.
    EXPECT_EQ(text(std::u16string{u'a', 0x01, 0xFFFF, u'\t', u'\n'}),
              "a\xEF\xBF\xBD\xEF\xBF\xBD\t\n");
}

TEST(Markup, TermsMarkRowsOverlinesAndSubscripts) {
    struct Case {
        int kind;
        std::u16string name;
        std::u16string value;
        const char* html;
    };
    // Kind 1 adds the class "nl"; a leading X is dropped from the name and becomes the class
    // "over", and the two can occur together.
    const Case cases[] = {
        {0, u"Q", u"12", "<dt>Q<dd>12\n"},
        {1, u"Q", u"12", "<dt class=' nl'>Q<dd>12\n"},
        {0, u"Xi", u"1", "<dt class=' over'>i<dd>1\n"},
        {1, u"Xi", u"1", "<dt class=' nl over'>i<dd>1\n"},
        {0, u"Nmax", u"3", "<dt>N<sub>max</sub><dd>3\n"},
        {0, u"ΓFWHM", u"3", "<dt>Γ<sub>FWHM</sub><dd>3\n"},
        {0, u"ΓCHM", u"3", "<dt>Γ<sub>CHM</sub><dd>3\n"},
        {0, u"ΓL", u"3", "<dt>Γ<sub>L</sub><dd>3\n"},
        {0, u"ΓR", u"3", "<dt>Γ<sub>R</sub><dd>3\n"},
        {0, u"max", u"3", "<dt>max<dd>3\n"},  // not split: nothing before
        {0, u"L", u"3", "<dt>L<dd>3\n"},
        {0, u"", u"", "<dt><dd>\n"},
        {0, u"a<b", u"c&d 5%", "<dt>a&#60;b<dd>c&#38;d 5&#37;\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        write_term(out, c.kind, c.name, c.value);
        EXPECT_EQ(out, c.html);
    }
}

TEST(Markup, KeywordListsLeaveHiddenEntriesOut) {
    KWList list;
    list.emplace_back(u"Sample", KWData{u"Fe <foil>", 0});
    list.emplace_back(u"Spectrum", KWData{u"1 2 3", KW_HIDDEN});
    // A flag value of 1 does not hide an entry, and it adds no "nl" class here either.
    list.emplace_back(u"Xs", KWData{u"v", 1});
    std::string out;
    write_keyword_list(out, list);
    EXPECT_EQ(out,
              "<dl class='kw'>\n<dt>Sample<dd>Fe &#60;foil>\n<dt class=' over'>s<dd>v\n</dl>\n");
}

}  // namespace
}  // namespace ost
