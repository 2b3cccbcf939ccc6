// Program data written into HTML and SVG: wide text as UTF-8 with the
// characters that would change the mark-up replaced by character
// references.
#pragma once

#include <string>
#include <string_view>

namespace ost {

// For element content: '%', '&' and '<' become "&#37;", "&#38;" and
// "&#60;"; an unpaired surrogate, a control character other than tab, line
// feed and carriage return, and U+FFFE and U+FFFF (which neither XML nor
// HTML takes as text) become U+FFFD.
void append_markup_text(std::string& out, std::u16string_view text);
// For a quoted attribute value: as above, and both quotation marks become
// "&#34;" and "&#39;".
void append_markup_attribute(std::string& out, std::u16string_view text);

}  // namespace ost
