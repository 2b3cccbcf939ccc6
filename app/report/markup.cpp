/*
 * Turns UTF-16 text into UTF-8 for HTML and SVG in one pass, in which a code point is first
 * decoded, then replaced if it may not appear, then escaped or encoded.
 */
#include "app/report/markup.h"

#include <cstdint>

#include "core/text/text_utils.h"

namespace ost {

namespace {

// One loop serves both public functions; attribute just adds the two quotation marks to the
// escaped characters.
void append_escaped(std::string& out, std::u16string_view text, bool attribute) {
    constexpr std::uint32_t replacement = 0xFFFD;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // The bound on i + 1 keeps a high surrogate at the end of the text from reading past it;
        // it falls to the next branch and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step skips the
            // low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacement;
        } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') ||
                   (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) {
            c = replacement;
        }
        switch (c) {
            case u'%':
                out += "&#37;";
                break;
            case u'&':
                out += "&#38;";
                break;
            case u'<':
                out += "&#60;";
                break;
            case u'"':
                if (attribute)
                    out += "&#34;";
                else
                    out.push_back('"');
                break;
            case u'\'':
                if (attribute)
                    out += "&#39;";
                else
                    out.push_back('\'');
                break;
            default:
                append_utf8(out, c);
        }
    }
}

}  // namespace

void append_markup_text(std::string& out, std::u16string_view text) {
    append_escaped(out, text, false);
}

void append_markup_attribute(std::string& out, std::u16string_view text) {
    append_escaped(out, text, true);
}

}  // namespace ost
