// The program's settings of the current user: the key "Brenvik/Ostrafel"
// through QSettings ($XDG_CONFIG_HOME/Brenvik/Ostrafel.conf on Linux).
// Keys are paths below it with "/" between groups ("Language",
// "Colors/0", "Models/Recent Document List/Document1"). Numbers are kept as
// unsigned 32-bit values (colours as 0x00BBGGRR). Works without a
// QApplication; tests point XDG_CONFIG_HOME at a folder of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ost {

inline constexpr char settings_organisation[] = "Brenvik";
inline constexpr char settings_application[] = "Ostrafel";

// Nothing when the value is missing or not a number from 0 to 2^32 - 1.
std::optional<std::uint32_t> settings_read_dword(std::u16string_view key);
void settings_write_dword(std::u16string_view key, std::uint32_t value);
std::optional<std::u16string> settings_read_string(std::u16string_view key);
void settings_write_string(std::u16string_view key, std::u16string_view value);
// Removes a value or a whole group.
void settings_remove(std::u16string_view key);

}  // namespace ost
