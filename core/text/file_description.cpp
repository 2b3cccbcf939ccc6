#include "core/text/file_description.h"

#include <string_view>

#include "core/text/text_utils.h"
#include "ost_version.h"

namespace ost {

std::u16string read_file_description() {
    constexpr std::string_view product = OST_PRODUCT_NAME;
    constexpr std::string_view version = OST_VERSION;
    constexpr std::string_view date = OST_BUILD_DATE;
    if (product.empty()) return {};
    std::string text(product);
    if (!version.empty()) text += " " + std::string(version);
    if (!date.empty()) text += " (" + std::string(date) + ")";
    return from_utf8(text);
}

}  // namespace ost
