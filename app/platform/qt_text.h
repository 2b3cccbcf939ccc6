// Wide text (UTF-16, the program's own) to and from Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ost {

inline QString to_qstring(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

inline std::u16string from_qstring(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

}  // namespace ost
