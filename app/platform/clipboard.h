// Texts on the clipboard under a format name. The plain-text format is
// unicode_text_format; any other name is a custom format whose data are
// the UTF-16 text with one NUL code unit, offered beside the same text as
// plain text so that other programs paste it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

class QMimeData;

namespace ost {

inline constexpr std::u16string_view unicode_text_format = u"text/plain";

// The MIME type a format name travels under.
QString clipboard_mime_type(std::u16string_view format);

// Fills mime with the text under the format (and as plain text).
void put_text_in_mime(QMimeData& mime, std::u16string_view format, std::u16string_view text);
// The text of that format with trailing NULs dropped; nothing when the
// format is absent or the text empty.
std::optional<std::u16string> text_from_mime(const QMimeData* mime, std::u16string_view format);

// Failures are silent: nothing is put.
void clipboard_put_text(std::u16string_view format, std::u16string_view text);
std::optional<std::u16string> clipboard_get_text(std::u16string_view format);

}  // namespace ost
