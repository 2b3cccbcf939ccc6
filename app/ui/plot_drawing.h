// Small drawing steps the plot windows share: text in a box with a text
// format's alignments, COLORREF colours with an alpha, polylines and the
// square matrix behind a covariance reference.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/ui/d2d_window.h"
#include "core/numeric/span2d.h"
#include "core/spectrum/spectrum_estimate.h"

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

// The points (x[i], y[i]) joined by lines, as far as both reach; a point
// whose y has no place on a plot is left out and breaks the line. Empty
// without such points.
QPainterPath polyline(std::span<const double> x, std::span<const double> y);

// The areas between the curve y and the base on x, one closed area per run
// of points where both have a place on a plot.
QPainterPath area_between(std::span<const double> x, std::span<const double> y,
                          std::span<const double> base);

// The values as a square matrix stored row by row; empty when their count
// is not a square.
span2d square_matrix(const DataRef& values);

}  // namespace ost
