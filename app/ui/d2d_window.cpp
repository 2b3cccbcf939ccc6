/*
 * Creates the shared stroke styles and text formats on first use, turns them into Qt pens and
 * fonts, and gives plot windows one drawing path. Painting on screen and rendering to an image
 * both end in render(), which readies the painter and calls the window's OnRender. The styles,
 * formats and background colour are process-wide, so a change to one of them is seen by every
 * window that draws with it.
 */
#include "app/ui/d2d_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/platform/qt_text.h"

namespace ost {

namespace {

// The formats are optional so that they can be released and made again; the styles are plain
// values, filled once.
struct Resources {
    StrokeStyle solid;
    StrokeStyle dashed;
    StrokeStyle dotted;
    std::optional<TextFormat> small_format;
    std::optional<TextFormat> large_format;
};

Resources& resources() {
    static Resources r;
    return r;
}

// This flag is never reset, so the stroke styles are set once per process.
std::once_flag& factories_once() {
    static std::once_flag f;
    return f;
}

std::mutex& formats_mutex() {
    static std::mutex m;
    return m;
}

std::uint32_t& background() {
    static std::uint32_t c = 16u | (16u << 8) | (128u << 16);
    return c;
}

// The message font of the system: its family and whether it is bold;
// "Segoe UI" at normal weight where there is none.
void message_font(QString& family, int& weight) {
    // The fallback is set first, and each early return below keeps it. Without a QApplication the
    // font database is not asked.
    family = QStringLiteral("Segoe UI");
    weight = 400;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (f.family().isEmpty()) return;
    family = f.family();
    // Weights collapse to two values: a semi-bold system font counts as 400.
    weight = f.weight() >= QFont::Bold ? 700 : 400;
}

}  // namespace

QPen StrokeStyle::pen(const QColor& color, double width) const {
    QPen p(color);
    p.setWidthF(width);
    p.setCosmetic(true);
    p.setStyle(dash);
    // dash_cap applies to dashed and dotted pens only; solid lines end flat.
    p.setCapStyle(dash == Qt::SolidLine ? Qt::FlatCap : dash_cap);
    p.setJoinStyle(Qt::MiterJoin);
    p.setMiterLimit(10);
    return p;
}

QFont TextFormat::font() const {
    QFont f(family);
    // Rounds to whole pixels, 12.5 to 13, and keeps at least 1 because QFont does not accept a
    // pixel size of 0.
    f.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
    f.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
    return f;
}

void d2d_init_factories() {
    std::call_once(factories_once(), [] {
        Resources& r = resources();
        r.solid = {Qt::SolidLine, Qt::FlatCap};
        r.dashed = {Qt::DashLine, Qt::RoundCap};
        r.dotted = {Qt::DotLine, Qt::RoundCap};
    });
}

TextFormat create_text_format(double size) {
    d2d_init_factories();
    TextFormat f;
    message_font(f.family, f.weight);
    f.size = size;
    return f;
}

void d2d_init_text_formats() {
    // create_text_format, called under this lock, uses only the once flag and never takes the
    // mutex, so it cannot deadlock. Formats that already exist are kept.
    std::lock_guard lock(formats_mutex());
    Resources& r = resources();
    if (!r.small_format) r.small_format = create_text_format(12);
    if (!r.large_format) r.large_format = create_text_format(14);
    if (r.small_format->family.isEmpty() || r.large_format->family.isEmpty())
        throw std::runtime_error("could not create DirectWrite fonts");
}

const StrokeStyle& solid_stroke_style() {
    d2d_init_factories();
    return resources().solid;
}

const StrokeStyle& dashed_stroke_style() {
    d2d_init_factories();
    return resources().dashed;
}

const StrokeStyle& dotted_stroke_style() {
    d2d_init_factories();
    return resources().dotted;
}

// The reference is to the shared object itself and dangles after d2d_release_resources; a later
// call makes a new format.
TextFormat& small_text_format() {
    d2d_init_text_formats();
    return *resources().small_format;
}

TextFormat& large_text_format() {
    d2d_init_text_formats();
    return *resources().large_format;
}

// Drops only the text formats. The stroke styles stay, as the once flag would not let them be
// filled again.
void d2d_release_resources() {
    std::lock_guard lock(formats_mutex());
    Resources& r = resources();
    r.small_format.reset();
    r.large_format.reset();
}

std::uint32_t plot_background_color() { return background(); }

void set_plot_background_color(std::uint32_t colorref) { background() = colorref & 0xFFFFFF; }

// Red is in the low byte: 0x00801010 gives red 16, green 16, blue 128.
QColor colorref_to_qcolor(std::uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

D2DWindow::D2DWindow(QWidget* parent) : QWidget(parent) {
    // The window paints every pixel itself: no erase between paints.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

// repaint() draws before it returns, where update() would only queue a paint.
void D2DWindow::Paint() { repaint(); }

void D2DWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    render(painter, QSizeF(size()));
}

QImage D2DWindow::RenderToImage(QSize size, double device_pixel_ratio) {
    // A size of 400 x 300 at ratio 2 makes an image of 800 x 600 pixels. With the ratio set on the
    // image, drawing still uses 400 x 300 coordinates.
    QImage image(size * device_pixel_ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(device_pixel_ratio);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::black);
    QPainter painter(&image);
    render(painter, QSizeF(size));
    return image;
}

void D2DWindow::render(QPainter& painter, QSizeF size) {
    d2d_init_factories();
    painter.setRenderHint(QPainter::Antialiasing);
    RenderTarget target{painter, size};
    OnRender(target, brush_);
}

void draw_hover_box(RenderTarget& target, const QColor& brush, TextFormat& format, QPointF point,
                    std::u16string_view text) {
    QPainter& p = target.painter;
    // The point is in pixels, so a data-to-pixel transform left by earlier drawing must go. It is
    // not restored afterwards.
    p.resetTransform();
    const double w = target.size.width();
    const double h = target.size.height();
    double left = 0;
    double right = 0;
    // The box measures 75 x 75. In a 400 x 300 window, point (100, 100) gives x 105 to 180 and y
    // 115 to 190; point (300, 200) gives x 220 to 295 and y 120 to 195.
    if (point.x() < w / 2) {
        format.text_alignment = Qt::AlignLeft;
        left = point.x() + 5;
        right = point.x() + 80;
    } else {
        format.text_alignment = Qt::AlignRight;
        left = point.x() - 80;
        right = point.x() - 5;
    }
    double top = 0;
    double bottom = 0;
    if (point.y() < h / 2) {
        format.paragraph_alignment = Qt::AlignTop;
        top = point.y() + 15;
        bottom = point.y() + 90;
    } else {
        format.paragraph_alignment = Qt::AlignBottom;
        top = point.y() - 80;
        bottom = point.y() - 5;
    }
    p.setFont(format.font());
    p.setPen(brush);
    // Text too long for the box wraps and then runs past its edge instead of being cut.
    p.drawText(QRectF(QPointF(left, top), QPointF(right, bottom)),
               static_cast<int>(format.alignment()) | Qt::TextWordWrap | Qt::TextDontClip,
               to_qstring(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

}  // namespace ost
