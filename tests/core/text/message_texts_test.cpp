/*
 * Checks that messages are found by number and language, that their numbered inserts are filled in
 * with the right kind and format, and that the English and Russian tables agree. Some calls take
 * the language as an argument; others use the one stored by set_ui_language, which the tests
 * share, so those that change it end by setting 0x409, English, again. The last tests walk both
 * tables and scan the program's sources, so a text added to one language only, or a number used
 * without an entry, fails here.
 */
#include "core/text/message_texts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/text_utils.h"

namespace ost {
namespace {

// Keeps an empty text, shown as "", apart from no result at all when a check fails.
std::string show(const std::optional<std::u16string>& s) {
    return s ? "\"" + to_utf8(*s) + "\"" : std::string("(none)");
}

TEST(FormatMessage, EntriesOfTheTable) {
    struct Case {
        uint32_t id;
        std::vector<MessageInsert> inserts;
        std::optional<std::u16string> expected;
    };
    const std::vector<MessageInsert> ten = {u"⁵⁷Fe", u"0.097", u"14.4",    u"0.18", u"-0.10",
                                            u"0.16", u"31",    u"7.3e+10", u"0.58", u"0.16"};
    const Case cases[] = {
        {308, {}, u"Zoom to 100%"},
        {50003, {u"..."}, u"Fitting..."},
        {50037,
         {},
         u"The spectrum is not calibrated.\nPlease enter calibration data in spectrum properties."},
        // The path and the error stand on lines of their own.
        {50016, {u"/data/a.spc", u"No space left"}, u"File:\t/data/a.spc\nError:\tNo space left"},
        {50041,
         {4u},
         u"Can't find the required number of lines for this model (found 4), please change "
         u"filter width or add lines"},
        {50050, {12u, 11u}, u"Parameter count mismatch between program(12) and model file(11)"},
        {50058, ten,
         u"⁵⁷Fe\n\nΓτ=0.097 mm/s\nEγ=14.4 keV\ng_gr=0.18\ng_ex=-0.10\nQ_ex=0.16 b=10⁻²⁸ "
         u"m²\n\nK=31 kOe/(mm/s)\nL=7.3e+10 (radian/s)/(mm/s)\nα=0.58\nβ=0.16"},
        {50060, {}, u"&Delete subspectrum\tDel"},
        {50104, {}, u"Work folder: "},
        {50105,
         {u"/data/a.spc", 512u, 231u},
         u"The file /data/a.spc seems to be damaged: it declares 512 channels, but holds only "
         u"231.\nUse it anyway?"},
        {50003, {}, std::nullopt},      // missing insert
        {50003, {7u}, std::nullopt},    // a number for a text
        {50041, {u"4"}, std::nullopt},  // a text for a number
        {50087, {}, std::nullopt},      // no such entry
        {1, {}, std::nullopt},
    };
    // The language is passed in, so these cases do not depend on set_ui_language. A wrong insert
    // fails the whole message instead of leaving a gap in it.
    for (const Case& c : cases) {
        const auto got = format_message_in(UiLanguage::english, c.id, c.inserts);
        EXPECT_EQ(got, c.expected) << c.id << ": " << show(got);
    }
}

TEST(FormatMessage, InsertForms) {
    struct Case {
        std::u16string_view source;
        std::vector<MessageInsert> inserts;
        std::optional<std::u16string_view> expected;
    };
    // Between the exclamation marks stand printf-style flags, width and precision: 42 with "05u"
    // gives 00042, and "abcdef" with ".2s" gives ab. Inserts hold unsigned numbers, so -5 is
    // passed as 4294967291 and "d" reads it back as signed. A raw line break in the source, "\r\n"
    // counting as one, turns into a space; only %n makes a new line. %0 ends the text and drops
    // the rest.
    const Case cases[] = {
        {u"a%1b", {u"X"}, u"aXb"},   // bare insert is a text
        {u"%1!s!0", {u"X"}, u"X0"},  // the digit after "!s!" is text
        {u"%10", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"ten"}, u"ten"},
        {u"%2%1", {u"a", u"b"}, u"ba"},
        {u"%1!u!", {4000000000u}, u"4000000000"},
        {u"%1!d!", {static_cast<uint32_t>(-5)}, u"-5"},
        {u"[%1!5u!]", {42u}, u"[   42]"},
        {u"[%1!-5u!]", {42u}, u"[42   ]"},
        {u"[%1!05u!]", {42u}, u"[00042]"},
        {u"[%1!+d!]", {42u}, u"[+42]"},
        {u"[%1!.3u!]", {7u}, u"[007]"},
        {u"[%1!x!|%1!X!|%1!#x!]", {255u}, u"[ff|FF|0xff]"},
        {u"[%1!lu!]", {9u}, u"[9]"},
        {u"[%1!6s!]", {u"ab"}, u"[    ab]"},
        {u"[%1!-6s!]", {u"ab"}, u"[ab    ]"},
        {u"[%1!.2s!]", {u"abcdef"}, u"[ab]"},
        {u"%%1 %t%n", {}, u"%1 \t\n"},
        {u"keep%0 dropped", {}, u"keep"},
        {u"a%.b%!c", {}, u"a.b!c"},
        {u"two\r\nlines\nhere", {}, u"two lines here"},
        {u"tail %", {}, std::nullopt},
        {u"%1!s", {u"x"}, std::nullopt},   // unterminated format
        {u"%1!q!", {u"x"}, std::nullopt},  // unknown conversion
        {u"%3", {u"a", u"b"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = format_message_source(c.source, c.inserts);
        if (c.expected)
            EXPECT_EQ(got, std::u16string(*c.expected)) << to_utf8(c.source) << ": " << show(got);
        else
            EXPECT_FALSE(got) << to_utf8(c.source) << ": " << show(got);
    }
}

TEST(FormatMessage, TemplateFrontDoorTakesTextsAndIntegers) {
    set_ui_language(0x409);
    const std::u16string path = u"/tmp/x.mdl";
    EXPECT_EQ(format_message(50016, path, u"boom"), u"File:\t/tmp/x.mdl\nError:\tboom");
    EXPECT_EQ(format_message(50056, 3, 1024u), u"Invalid first/last channels (3, 1024)");
    EXPECT_EQ(format_message(50000), u"Ostrafel");
}

// Menus and dialogs take their texts in English whatever the language;
// everything else follows it.
TEST(FormatMessage, EnglishFrontDoorIgnoresTheLanguage) {
    set_ui_language(0x419);
    EXPECT_EQ(message(50060), u"&Удалить подспектр\tDel");
    EXPECT_EQ(english_message(50060), u"&Delete subspectrum\tDel");
    EXPECT_EQ(format_english_message(50041, 4u),
              u"Can't find the required number of lines for this model (found 4), please change "
              u"filter width or add lines");
    // Here a missing entry gives an empty text, where format_message_in gives no value.
    EXPECT_EQ(english_message(50087), u"");  // no such entry
    set_ui_language(0x409);
}

// The language follows the setting; 0 and unknown values follow the locale.
TEST(FormatMessage, LanguageFromSettingAndLocale) {
    EXPECT_EQ(ui_language_of_locale("ru_RU.UTF-8"), UiLanguage::russian);
    EXPECT_EQ(ui_language_of_locale("ru"), UiLanguage::russian);
    EXPECT_EQ(ui_language_of_locale("en_GB.UTF-8"), UiLanguage::english);
    EXPECT_EQ(ui_language_of_locale("C"), UiLanguage::english);
    EXPECT_EQ(ui_language_of_locale(""), UiLanguage::english);

    // The value is copied because setenv may invalidate the pointer from getenv. The pointer
    // itself is later tested only for null, to tell an unset variable from an empty one.
    const char* saved = std::getenv("LC_ALL");
    const std::string saved_value = saved ? saved : "";
    // LC_ALL outranks the other locale variables, so the machine's own LANG cannot affect the
    // result.
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    set_ui_language(0);
    EXPECT_EQ(ui_language(), UiLanguage::russian);
    EXPECT_EQ(format_message(50103), u"Ошибка");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    // 0x407 is not a supported setting, so the German locale decides and gives English. The next
    // call selects Russian under that same locale, which shows that a known setting wins.
    set_ui_language(0x407);
    EXPECT_EQ(ui_language(), UiLanguage::english);
    set_ui_language(0x419);
    EXPECT_EQ(format_message(50003, u"..."), u"Подгонка...");
    EXPECT_EQ(format_message(308), u"Масштаб 100%");
    set_ui_language(0x409);
    EXPECT_EQ(format_message(50103), u"Error");
    if (saved)
        setenv("LC_ALL", saved_value.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// What a source promises its callers: the inserts with their kinds, the
// line breaks and the tabs.
std::multiset<std::u16string> signature(std::u16string_view s) {
    // A multiset ignores order, so a translation may move its inserts around, but it still counts
    // how often each occurs.
    std::multiset<std::u16string> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'\t') out.insert(u"\\t");
        if (s[i] == u'\r' || s[i] == u'\n') out.insert(u"line end");
        if (s[i] != u'%' || i + 1 == s.size()) continue;
        // Stepping past the character after "%" also consumes the second half of "%%", so "%%1" is
        // not taken for insert 1.
        const size_t start = i++;
        if (s[i] >= u'1' && s[i] <= u'9') {
            while (i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9') ++i;
            // The search starts beyond the opening "!", so the format becomes part of the item:
            // "a%1!u!%n" yields "%1!u!" and "%n". An insert that changes from number to text
            // therefore changes the signature.
            if (i + 1 < s.size() && s[i + 1] == u'!') i = s.find(u'!', i + 2);
        }
        out.insert(std::u16string(s.substr(start, i - start + 1)));
    }
    return out;
}

TEST(MessageTable, BothLanguagesHoldTheSameEntriesWithTheSameInserts) {
    const auto en = message_table(UiLanguage::english);
    const auto ru = message_table(UiLanguage::russian);
    // The loop indexes both tables with the same i, so equal sizes are required before it starts,
    // and entries must stand in the same order.
    ASSERT_EQ(en.size(), ru.size());
    std::vector<MessageInsert> texts(10, std::u16string_view(u"x"));
    for (size_t i = 0; i < en.size(); ++i) {
        ASSERT_EQ(en[i].id, ru[i].id) << "entry " << i;
        EXPECT_EQ(signature(en[i].text), signature(ru[i].text)) << en[i].id;
        EXPECT_NE(en[i].text.back(), u'\n') << en[i].id;
        // Numbers take 3, texts "x".
        std::vector<MessageInsert> inserts = texts;
        for (size_t k = 0; k < inserts.size(); ++k) {
            // k counts from 0 and inserts from 1, so k = 0 looks for "%1!u!". The closing marks
            // keep this from matching "%10!u!". The English text decides the kinds for both
            // languages, which holds because the signatures must be equal.
            const std::u16string number = u"%" + from_utf8(std::to_string(k + 1)) + u"!u!";
            if (en[i].text.find(number) != std::u16string_view::npos) inserts[k] = 3u;
        }
        EXPECT_TRUE(format_message_in(UiLanguage::english, en[i].id, inserts)) << en[i].id;
        EXPECT_TRUE(format_message_in(UiLanguage::russian, en[i].id, inserts)) << en[i].id;
    }
    // The tool tips of the tool-bar buttons and every numbered text.
    const std::set<uint32_t> tooltips = {257, 258, 301, 304, 305, 306, 307, 308, 311, 312,
                                         351, 352, 353, 363, 401, 402, 403, 991, 992, 993};
    std::set<uint32_t> ids;
    for (const auto& e : en) ids.insert(e.id);
    for (uint32_t id : tooltips) EXPECT_TRUE(ids.count(id)) << id;
    // 50087 to 50092 must stay unused; the other numbers in the range must exist.
    for (uint32_t id = 50000; id <= 50143; ++id)
        EXPECT_EQ(ids.count(id), id >= 50087 && id <= 50092 ? 0u : 1u) << id;
}

// Every message number 50000-50299 written in the program's sources names
// an entry of both tables.
TEST(MessageTable, EveryNumberTheCodeUsesExists) {
    const std::filesystem::path root = std::filesystem::path(OST_RESOURCES_DIR).parent_path();
    // The word boundaries reject longer numbers such as 500001. Numbers in comments and strings
    // count as uses too.
    const std::regex number(R"(\b50[0-2]\d\d\b)");
    std::map<uint32_t, std::string> used;
    for (const char* layer : {"core", "models", "app"}) {
        // The directory iterator throws on a missing path, so an absent layer is skipped.
        if (!std::filesystem::exists(root / layer)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / layer)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            if (entry.path().filename() == "message_texts.cpp") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            // The iterator refers to the text it searches, so s must outlive the loop. emplace
            // keeps the first file found for a number and ignores later ones.
            for (std::sregex_iterator it(s.begin(), s.end(), number), end; it != end; ++it)
                used.emplace(std::stoul(it->str()), entry.path().string());
        }
    }
    // If the scan found nothing, the loop below would pass without checking anything; these two
    // known numbers guard against that.
    EXPECT_TRUE(used.count(50027)) << "the scan found the fitter's exit texts";
    EXPECT_TRUE(used.count(50219)) << "the scan found the script host's texts";
    for (const auto& [id, file] : used) {
        EXPECT_TRUE(message_source(id, UiLanguage::english)) << id << " in " << file;
        EXPECT_TRUE(message_source(id, UiLanguage::russian)) << id << " in " << file;
    }
}

}  // namespace
}  // namespace ost
