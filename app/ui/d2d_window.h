// What every plot window shares: the process-wide drawing resources (three
// stroke styles, two text formats), the plot palette and background colour,
// the window base D2DWindow that paints through one virtual render slot,
// and the hover caption.
//
// Plots draw in device-independent pixels (Qt's logical pixels). Curves are
// paths in data units drawn under a data-to-pixel transform; the stroke
// styles are cosmetic, so line widths stay in pixels whatever the
// transform. GUI thread only.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <string_view>

class QPainter;

namespace ost {

// A stroke style: a cosmetic pen template without colour or width.
struct StrokeStyle {
    Qt::PenStyle dash = Qt::SolidLine;
    Qt::PenCapStyle dash_cap = Qt::FlatCap;

    QPen pen(const QColor& color, double width = 1.0) const;
};

// A text format: family, weight and size in device-independent pixels,
// and the alignment the next drawing step uses. The formats are shared, so
// every step that draws with one sets its alignments first.
struct TextFormat {
    QString family;
    int weight = 400;
    double size = 12;
    Qt::Alignment text_alignment = Qt::AlignLeft;      // leading, trailing, centre
    Qt::Alignment paragraph_alignment = Qt::AlignTop;  // near, far, centre

    QFont font() const;
    Qt::Alignment alignment() const { return text_alignment | paragraph_alignment; }
};

// Process-wide resources, made on first use and kept until released.
void d2d_init_factories();  // the three stroke styles
void d2d_init_text_formats();
// Throws std::runtime_error "could not create DirectWrite fonts" when the
// formats cannot be made.
TextFormat create_text_format(double size);
const StrokeStyle& solid_stroke_style();
const StrokeStyle& dashed_stroke_style();
const StrokeStyle& dotted_stroke_style();
TextFormat& small_text_format();  // 12 device-independent pixels
TextFormat& large_text_format();  // 14 device-independent pixels
// Releases the shared resources (at shut-down, after the windows are gone).
void d2d_release_resources();

// The plot palette, shared by every plot window.
namespace plot_palette {
inline const QColor grid = QColor::fromRgbF(0, 0.5f, 0.5f, 1);
inline const QColor label = QColor::fromRgbF(0, 1, 1, 1);
inline const QColor text = QColor::fromRgbF(1, 1, 1, 1);
inline const QColor found_lines = QColor::fromRgbF(0, 1, 0, 1);
inline const QColor deviation = QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1);
inline const QColor difference = QColor::fromRgbF(0, 1, 0, 1);
inline const QColor data = QColor::fromRgbF(1, 0, 1, 1);
inline const QColor baseline = QColor::fromRgbF(0.75f, 0.75f, 0.75f, 0.5f);
inline const QColor model = QColor::fromRgbF(0.75f, 0.75f, 0.75f, 0.5f);
}  // namespace plot_palette

// The plots' background colour, 0x00BBGGRR; RGB(16, 16, 128) at start.
std::uint32_t plot_background_color();
void set_plot_background_color(std::uint32_t colorref);
QColor colorref_to_qcolor(std::uint32_t colorref);

// What a render slot draws on: the painter and the drawing size in
// device-independent pixels.
struct RenderTarget {
    QPainter& painter;
    QSizeF size;

    QSizeF GetSize() const { return size; }
};

class D2DWindow : public QWidget {
public:
    explicit D2DWindow(QWidget* parent = nullptr);

    // Paints the window now.
    void Paint();
    // Renders into an image of the given size in device-independent
    // pixels (for tests and figures).
    QImage RenderToImage(QSize size, double device_pixel_ratio = 1.0);

protected:
    // Draws the whole window; brush is the one brush of the window, whose
    // colour every drawing step sets before use.
    virtual void OnRender(RenderTarget& target, QColor& brush) = 0;

    void paintEvent(QPaintEvent* event) override;

private:
    void render(QPainter& painter, QSizeF size);

    QColor brush_ = QColor(0, 255, 0);
};

// A caption beside a point that opens towards the window's centre: left of
// the middle it starts 5 px right of the point, else it ends 5 px left of
// it; above the middle it starts 15 px below, else it ends 5 px above.
void draw_hover_box(RenderTarget& target, const QColor& brush, TextFormat& format, QPointF point,
                    std::u16string_view text);

}  // namespace ost
