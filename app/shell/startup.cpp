/*
 * Cuts the language text into entries, parses each id to 16 bits and appends id and name to one
 * shared list. Nothing here clears that list, so a second load appends its entries again. An id
 * that cannot be parsed becomes 0, and its entry still stays in the list with its name.
 */
#include "app/shell/startup.h"

namespace ost {

std::vector<UiLanguageEntry>& ui_languages() {
    static std::vector<UiLanguageEntry> list;
    return list;
}

namespace {

std::uint16_t parse_language_id(std::u16string_view text) {
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.size() > 32) text = text.substr(0, 32);
    std::uint32_t value = 0;
    bool any = false;
    for (char16_t wc : text) {
        const auto c = static_cast<unsigned char>(wc & 0xFF);
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base) break;
        value = value * base + digit;
        any = true;
        // Checked after each digit, so the value is at most 0xFFFF before the next multiplication
        // and 32 bits cannot overflow: "0x10000" leaves here at its fifth digit.
        if (value > 0xFFFF) return 0;
    }
    return any ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

void load_language_menu_list(std::u16string_view text) {
    if (text.empty()) return;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(u';', start);
        const std::u16string_view entry = text.substr(
            start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
        const std::size_t comma = entry.find(u',');
        if (comma != std::u16string_view::npos)
            ui_languages().push_back({parse_language_id(entry.substr(0, comma)),
                                      std::u16string(entry.substr(comma + 1))});
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
}

}  // namespace ost
