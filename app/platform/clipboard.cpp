/*
 * Carries UTF-16 text to and from the Qt clipboard under a named format. The clipboard functions
 * only check that a clipboard is available and leave the conversion to the two MIME functions,
 * which work on any QMimeData. Both directions take the type name from one mapping, so a format
 * written here is found again on reading.
 */
#include "app/platform/clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "app/platform/qt_text.h"

namespace ost {

QString clipboard_mime_type(std::u16string_view format) {
    if (format == unicode_text_format) return QStringLiteral("text/plain");
    return QStringLiteral("application/x-") + to_qstring(format);
}

void put_text_in_mime(QMimeData& mime, std::u16string_view format, std::u16string_view text) {
    if (format != unicode_text_format) {
        std::u16string block(text);
        // The terminator is part of the stored bytes, so "ab" takes 6; reading strips it again.
        block.push_back(u'\0');
        mime.setData(clipboard_mime_type(format),
                     QByteArray(reinterpret_cast<const char*>(block.data()),
                                static_cast<qsizetype>(block.size() * sizeof(char16_t))));
    }
    // Reached for a private format too, so its text can also be pasted as plain text.
    mime.setText(to_qstring(text));
}

std::optional<std::u16string> text_from_mime(const QMimeData* mime, std::u16string_view format) {
    if (!mime) return std::nullopt;
    std::u16string text;
    if (format == unicode_text_format) {
        if (!mime->hasText()) return std::nullopt;
        text = from_qstring(mime->text());
    } else {
        const QString type = clipboard_mime_type(format);
        if (!mime->hasFormat(type)) return std::nullopt;
        const QByteArray data = mime->data(type);
        // The division drops an odd last byte.
        text.assign(reinterpret_cast<const char16_t*>(data.constData()),
                    static_cast<std::size_t>(data.size()) / sizeof(char16_t));
    }
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

void clipboard_put_text(std::u16string_view format, std::u16string_view text) {
    // The cast also fails for a plain QCoreApplication, which has no clipboard.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) return;
    auto* mime = new QMimeData;
    put_text_in_mime(*mime, format, text);
    // The clipboard takes ownership of mime, so it is not deleted here.
    clipboard->setMimeData(mime);
}

std::optional<std::u16string> clipboard_get_text(std::u16string_view format) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return std::nullopt;
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) return std::nullopt;
    return text_from_mime(clipboard->mimeData(), format);
}

}  // namespace ost
