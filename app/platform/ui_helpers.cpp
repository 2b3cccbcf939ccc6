/*
 * Shortens paths for display, computes font sizes, makes icons and installs Qt's translations.
 * Themed icons take two steps: desktop_symbolic_shape turns a theme picture into a white mask, and
 * tinted_icon fills such masks with a colour. create_ui_font scales through ui_font_height and so
 * shares the rounding of mul_div. Two things outlast a call: the result of the theme check, made
 * once per process, and the translator now installed.
 */
#include "app/platform/ui_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardPaths>
#include <QTranslator>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ost {

std::u16string shorten_path(std::u16string_view path) {
    std::vector<std::u16string> parts;
    // Iterating the path yields the root "/" as an element of its own.
    for (const auto& element : std::filesystem::path(path)) parts.push_back(element.u16string());
    if (parts.size() < 7) return std::u16string(path);
    std::vector<std::u16string> kept = {parts[0], parts[1], u"...", parts[parts.size() - 2],
                                        parts.back()};
    std::u16string out;
    for (const std::u16string& p : kept) {
        // The root already ends in a slash, so the result starts with "/home" and not "//home".
        if (!out.empty() && out.back() != u'/') out += u'/';
        out += p;
    }
    return out;
}

int get_dpi_for_window(const QWidget* window) {
    if (!window) return 96;
    // A ratio of 1.25 gives 120, and 1.5 gives 144.
    return static_cast<int>(std::lround(96.0 * window->devicePixelRatioF()));
}

int mul_div(int n, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // The product of two ints always fits 64 bits, so a large n does not overflow before the
    // division.
    const std::int64_t p = static_cast<std::int64_t>(n) * numerator;
    const std::int64_t half = std::abs(static_cast<std::int64_t>(denominator)) / 2;
    const bool negative = (p < 0) != (denominator < 0);
    // Adding half the denominator to the absolute value rounds ties away from zero, and the sign
    // returns afterwards: for -12 × 120 / 100 this is (1440 + 50) / 100 = 14, so -14.
    const std::int64_t q = (std::abs(p) + half) / std::abs(static_cast<std::int64_t>(denominator));
    return static_cast<int>(negative ? -q : q);
}

int ui_font_height(int system_height, int percent) { return mul_div(system_height, percent, 100); }

void create_ui_font(QFont& holder, UiFont which, int dpi, int percent) {
    // The cast also fails for a plain QCoreApplication, which has no fonts to ask for.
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
    // 10 points at 96 dpi give -13 (13.33 rounded), and 120 % makes that -16. At 192 dpi the steps
    // are -27 and -32, and the line below turns both results into 16 logical pixels.
    const int height = -static_cast<int>(std::lround(points * dpi / 72.0));
    const int scaled = ui_font_height(height, percent);
    QFont font = base;
    // Qt takes only pixel sizes above zero, hence the lower limit of 1. dpi divides here, so it
    // must be above zero too.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::abs(scaled) * 96.0 / dpi))));
    holder = font;
}

namespace {

// Whether a theme with the standard icons is in use; where none is set
// (no desktop session, the offscreen platform) an installed Adwaita or
// Breeze theme is chosen.
bool desktop_theme_ready() {
    // The static runs this search on the first call only; a theme that is changed or installed
    // later is not looked for again.
    static const bool themed = [] {
        QStringList paths = QIcon::themeSearchPaths();
        // Icon folders in the system's data locations are added to the search, because Qt's own
        // list may lack them without a desktop session.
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
        // Neither theme has the icon, so the name set before the trials is put back.
        QIcon::setThemeName(before);
        return false;
    }();
    return themed;
}

// A symbolic icon stored as a picture, "<n>x<n>/<context>/<name>.symbolic.png"
// in the theme's folder: the picture of n = size, else of the nearest
// larger n, else of the largest, scaled to size.
QImage symbolic_picture(const QString& name, int size) {
    QString best;
    int best_n = 0;
    // Tells whether n beats the best size so far, with 0 for none yet. For size 24, finding 16,
    // 48, 32 and 24 in that order replaces the best each time: a larger size beats a smaller one,
    // then the nearer larger one wins, then the exact one.
    auto closer = [size](int n, int than) {
        if (than == 0 || n == size) return true;
        if (than == size) return false;
        return n > size ? than < size || n < than : than < size && n > than;
    };
    for (const QString& root : QIcon::themeSearchPaths()) {
        const QDir theme(root + QLatin1Char('/') + QIcon::themeName());
        for (const QString& sized : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            // "32x32" gives 32; a folder such as "scalable" gives no number and is passed over.
            const int n = sized.section(QLatin1Char('x'), 0, 0).toInt(&number);
            if (!number || n <= 0 || !closer(n, best_n)) continue;
            const QDir folder(theme.filePath(sized));
            for (const QString& context : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString file = folder.filePath(context + QLatin1Char('/') + name +
                                                     QStringLiteral(".symbolic.png"));
                if (QFileInfo::exists(file)) {
                    // The best size moves only when the file exists, so a better sized folder
                    // without this icon does not displace an earlier find.
                    best = file;
                    best_n = n;
                    break;
                }
            }
        }
    }
    const QImage image = best.isEmpty() ? QImage() : QImage(best);
    // A null image, from no match or an unreadable file, goes back as it is and tells the caller
    // that there is no picture.
    if (image.isNull() || image.width() == size) return image;
    return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A picture's shape: white, the picture's alpha.
QImage shape_mask(const QImage& picture) {
    QImage mask = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&mask);
    // SourceIn keeps the white only as far as the picture's alpha reaches, so its colours go and
    // its soft edges stay.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(mask.rect(), Qt::white);
    return mask;
}

}  // namespace

QImage desktop_symbolic_shape(const char* name, int size) {
    if (!desktop_theme_ready()) return {};
    const QString symbolic = QString::fromLatin1(name) + QStringLiteral("-symbolic");
    QImage image;
    if (QIcon::hasThemeIcon(symbolic))
        image = QIcon::fromTheme(symbolic).pixmap(size, size).toImage();
    // The icon engine may return nothing or a picture of another width than asked, for instance on
    // a scaled screen. The stored pictures are then searched, as they are brought to exactly this
    // size.
    if (image.isNull() || image.width() != size) image = symbolic_picture(symbolic, size);
    if (image.isNull()) return {};
    return shape_mask(image);
}

QIcon tinted_icon(const std::vector<QImage>& masks, const QColor& color) {
    QIcon icon;
    for (const QImage& mask : masks) {
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            // Painting detaches this copy, so the mask stays white for the second mode.
            QImage image = mask;
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            QColor ink = color;
            // This replaces the colour's own alpha and does not multiply it. With SourceIn a mask
            // pixel of alpha 0.5 then ends at 0.15.
            if (mode == QIcon::Disabled) ink.setAlphaF(disabled_icon_opacity);
            p.fillRect(image.rect(), ink);
            p.end();
            icon.addPixmap(QPixmap::fromImage(image), mode);
        }
    }
    return icon;
}

bool install_qt_translations(UiLanguage language) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // One translator, owned by the application it serves.
    static QPointer<QTranslator> installed;
    // The application owns the translator and deletes it when it ends; the QPointer is then null,
    // so a later application does not touch the old one.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    // For any other language, taking out the earlier translator was all there is to do.
    if (language != UiLanguage::russian) return true;
    auto* translator = new QTranslator(app);
    // The earlier translator is already gone at this point, so after a failed load Qt's own texts
    // appear untranslated.
    if (!translator->load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

QIcon program_icon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // All shapes are given on a 64 × 64 grid; at 16 pixels the scale is 0.25.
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
                // y grows downwards, so adding to it makes a dip. At a centre d is 0 and the full
                // depth counts; 1.8 units to either side it is half.
                y += depths[k] / (1 + d * d);
            }
            // 7 and the step of 0.5 are exact in binary, so the comparison holds for the first
            // point.
            if (x == 7)
                curve.moveTo(x, y);
            else
                curve.lineTo(x, y);
        }
        p.setBrush(Qt::NoBrush);
        // The wider pen keeps the curve visible when small: at 16 pixels 5 units are 1.25 pixels,
        // where 2.5 would be about 0.6.
        p.setPen(QPen(QColor(200, 40, 40), size < 32 ? 5 : 2.5, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.drawPath(curve);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace ost
