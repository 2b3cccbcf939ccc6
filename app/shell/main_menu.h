// The main menu, the toolbar and the frame's accelerators as tables.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ost {

struct MenuEntry {
    enum Kind { item, separator, popup, end, check, radio };
    Kind kind = item;
    std::uint32_t id = 0;
    std::u16string_view text;
    std::string_view keys;  // the accelerator; empty: none
};

// The main menu (10001) in order: popups open with `popup`, close with
// `end`. Item texts carry the accelerator after a tab.
std::span<const MenuEntry> main_menu_entries();
// The toolbar buttons; 0 is a separator.
std::span<const std::uint32_t> toolbar_buttons();

}  // namespace ost
