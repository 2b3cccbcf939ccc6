// Small drawing steps the plot windows share: text in a box with a text
// format's alignments, and COLORREF colours with an alpha.
#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <string_view>

#include "app/ui/d2d_window.h"

class QPainter;

namespace ost {

// Draws text (lines split at "\r\n" or "\n") in the box with the format's
// alignments; the box does not clip.
void draw_text(QPainter& painter, const TextFormat& format, const QRectF& box, const QColor& color,
               std::u16string_view text);
// The size the text takes in the format, unwrapped.
QSizeF text_size(const TextFormat& format, std::u16string_view text);

// 0x00BBGGRR with an alpha from 0 to 1.
QColor colorref_alpha(std::uint32_t colorref, double alpha);

}  // namespace ost
