// Process-wide start-up services: the list of user-interface languages
// offered by the Language menu.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ost {

struct UiLanguageEntry {
    std::uint16_t id = 0;
    std::u16string name;
};

// Filled once before any window exists, read afterwards.
std::vector<UiLanguageEntry>& ui_languages();

// The languages the program has, as "id,name" entries separated by ";".
inline constexpr std::u16string_view language_list_text = u"0x409,English;0x419,Русский";

// Parses the text into ui_languages: entries at ";", id and name at the
// first ",", an entry without "," skipped; an id with a "0x"/"0X" prefix
// read in base 16, otherwise base 10, up to the first non-digit of at most
// 32 characters; no digit, or a value above 65535, gives 0.
void load_language_menu_list(std::u16string_view text = language_list_text);

}  // namespace ost
