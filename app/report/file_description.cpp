/*
 * Joins name, version and build date at compile time and widens them character by character, which
 * suits ASCII text only.
 */
#include "app/report/file_description.h"

#include <string_view>

namespace ost {

std::u16string read_file_description() {
    constexpr std::string_view text = "Ostrafel " OST_VERSION " (" OST_BUILD_DATE ")";
    return std::u16string(text.begin(), text.end());
}

}  // namespace ost
