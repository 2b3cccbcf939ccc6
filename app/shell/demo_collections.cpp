#include "app/shell/demo_collections.h"

#include "app/shell/demo_texts.h"
#include "core/text/text_utils.h"

namespace ost {

std::vector<std::string> split_demo_collection(std::string_view text) {
    static constexpr std::string_view separator = "\n----\n";
    std::vector<std::string> out;
    std::size_t a = 0;
    while (a < text.size()) {
        const std::size_t s = text.find(separator, a);
        if (s == std::string_view::npos) {
            out.emplace_back(text.substr(a));
            break;
        }
        out.emplace_back(text.substr(a, s - a));
        a = s + separator.size();
    }
    return out;
}

namespace {

bool entry(const std::vector<std::string>& entries, int n, std::u16string& out) {
    if (n < 0 || static_cast<std::size_t>(n) >= entries.size()) return false;
    out = from_utf8(entries[static_cast<std::size_t>(n)]);
    // The collections are kept with CR LF line ends; their texts read as
    // the files they were written as (CR LF as LF).
    replace_all(out, u"\r\n", u"\n");
    return true;
}

}  // namespace

bool demo_spectrum_text(int n, std::u16string& out) {
    static const std::vector<std::string> entries = split_demo_collection(demo_spectra_utf8());
    return entry(entries, n, out);
}

bool demo_model_text(int n, std::u16string& out) {
    static const std::vector<std::string> entries = split_demo_collection(demo_models_utf8());
    return entry(entries, n, out);
}

}  // namespace ost
