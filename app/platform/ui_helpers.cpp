#include "app/platform/ui_helpers.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ost {

std::u16string shorten_path(std::u16string_view path) {
    std::vector<std::u16string> parts;
    for (const auto& element : std::filesystem::path(path)) parts.push_back(element.u16string());
    if (parts.size() < 7) return std::u16string(path);
    std::vector<std::u16string> kept = {parts[0], parts[1], u"...", parts[parts.size() - 2],
                                        parts.back()};
    std::u16string out;
    for (const std::u16string& p : kept) {
        if (!out.empty() && out.back() != u'/') out += u'/';
        out += p;
    }
    return out;
}

int get_dpi_for_window(const QWidget* window) {
    if (!window) return 96;
    return static_cast<int>(std::lround(96.0 * window->devicePixelRatioF()));
}

int mul_div(int n, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const std::int64_t p = static_cast<std::int64_t>(n) * numerator;
    const std::int64_t half = std::abs(static_cast<std::int64_t>(denominator)) / 2;
    const bool negative = (p < 0) != (denominator < 0);
    const std::int64_t q = (std::abs(p) + half) / std::abs(static_cast<std::int64_t>(denominator));
    return static_cast<int>(negative ? -q : q);
}

int ui_font_height(int system_height, int percent) { return mul_div(system_height, percent, 100); }

void create_ui_font(QFont& holder, UiFont which, int dpi, int percent) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        holder = QFont();
        return;
    }
    const QFont base = which == UiFont::menu
                           ? QApplication::font("QMenu")
                           : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The system's height in pixels at this resolution, as the metrics give
    // it, scaled, then back to logical pixels.
    const double points = base.pointSizeF() > 0 ? base.pointSizeF() : base.pixelSize() * 0.75;
    const int height = -static_cast<int>(std::lround(points * dpi / 72.0));
    const int scaled = ui_font_height(height, percent);
    QFont font = base;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::abs(scaled) * 96.0 / dpi))));
    holder = font;
}

QIcon desktop_icon(const char* name) {
    static const bool themed = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& d :
             QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                       QStandardPaths::LocateDirectory))
            if (!paths.contains(d)) paths << d;
        QIcon::setThemeSearchPaths(paths);
        const QString probe = QStringLiteral("edit-copy");
        if (QIcon::hasThemeIcon(probe)) return true;
        const QString before = QIcon::themeName();
        for (const QString& theme : {QStringLiteral("Adwaita"), QStringLiteral("breeze")}) {
            QIcon::setThemeName(theme);
            if (QIcon::hasThemeIcon(probe)) return true;
        }
        QIcon::setThemeName(before);
        return false;
    }();
    const QString n = QString::fromLatin1(name);
    return themed && QIcon::hasThemeIcon(n) ? QIcon::fromTheme(n) : QIcon();
}

QIcon program_icon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 64.0, size / 64.0);
        p.setPen(QPen(QColor(38, 70, 120), 2));
        p.setBrush(QColor(250, 250, 246));
        p.drawRoundedRect(QRectF(3, 3, 58, 58), 10, 10);
        // Six Lorentzian dips, the inner ones shallower.
        static constexpr double centres[] = {11, 19, 27, 37, 45, 53};
        static constexpr double depths[] = {28, 19, 10, 10, 19, 28};
        QPainterPath curve;
        for (double x = 7; x <= 57; x += 0.5) {
            double y = 17;
            for (int k = 0; k < 6; ++k) {
                const double d = (x - centres[k]) / 1.8;
                y += depths[k] / (1 + d * d);
            }
            if (x == 7)
                curve.moveTo(x, y);
            else
                curve.lineTo(x, y);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(200, 40, 40), size < 32 ? 5 : 2.5, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.drawPath(curve);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace ost
