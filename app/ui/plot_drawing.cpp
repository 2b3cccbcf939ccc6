/*
 * Turns text, colours and value arrays into what QPainter can draw. Text is normalised the same
 * way for measuring and for drawing, so the two agree, and curves are cut into separate pieces
 * wherever a value has no place on the plot.
 */
#include "app/ui/plot_drawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/figures/plot_data.h"
#include "app/platform/qt_text.h"

namespace ost {

namespace {

// Qt breaks lines at "\n", so the "\r" of each pair is removed.
QString display_text(std::u16string_view text) {
    QString s = to_qstring(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

}  // namespace

// The font and pen stay set on the painter afterwards.
void draw_text(QPainter& painter, const TextFormat& format, const QRectF& box, const QColor& color,
               std::u16string_view text) {
    painter.setFont(format.font());
    painter.setPen(color);
    painter.drawText(box, static_cast<int>(format.alignment()) | Qt::TextDontClip,
                     display_text(text));
}

QSizeF text_size(const TextFormat& format, std::u16string_view text) {
    const QFontMetricsF m(format.font());
    // The huge rectangle leaves room for every line, and no wrap flag is given.
    return m.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, display_text(text))
        .size();
}

QColor colorref_alpha(std::uint32_t c, double alpha) {
    QColor q = colorref_to_qcolor(c);
    q.setAlphaF(static_cast<float>(alpha));
    return q;
}

QPainterPath polyline(std::span<const double> x, std::span<const double> y) {
    QPainterPath path;
    const std::size_t n = std::min(x.size(), y.size());
    for_each_placed_run(
        n, [&](std::size_t i) { return has_place(y[i]); },
        [&](std::size_t begin, std::size_t end) {
            // Each run is half open and starts its own subpath. If only point 2 of 0 to 4 has no
            // place, the runs are [0, 2) and [3, 5), with no line across the gap. A run of one
            // point draws no line.
            path.moveTo(x[begin], y[begin]);
            for (std::size_t k = begin + 1; k < end; ++k) path.lineTo(x[k], y[k]);
        });
    return path;
}

QPainterPath area_between(std::span<const double> x, std::span<const double> y,
                          std::span<const double> base) {
    QPainterPath path;
    const std::size_t n = std::min({x.size(), y.size(), base.size()});
    for_each_placed_run(
        n, [&](std::size_t i) { return has_place(y[i]) && has_place(base[i]); },
        [&](std::size_t begin, std::size_t end) {
            path.moveTo(x[begin], y[begin]);
            for (std::size_t k = begin + 1; k < end; ++k) path.lineTo(x[k], y[k]);
            // Goes back along the base from the last point to the first, so the outline closes
            // without crossing itself. For the run [2, 5) it visits 4, 3, 2; testing before the
            // decrement keeps the unsigned index from wrapping when begin is 0.
            for (std::size_t k = end; k-- > begin;) path.lineTo(x[k], base[k]);
            path.closeSubpath();
        });
    return path;
}

span2d square_matrix(const DataRef& values) {
    // Rounding guards against an inexact root, and the product check rejects other counts: 9
    // values give side 3, while 10 also round to 3 but fail as 3 * 3 is not 10.
    const auto n =
        static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(values.size()))));
    if (n == 0 || n * n != values.size()) return {};
    return {values.span().data(), n, n, n};
}

}  // namespace ost
