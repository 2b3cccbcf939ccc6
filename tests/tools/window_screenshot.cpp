// Renders the main window with a demo spectrum and model after a fit to a
// PNG, for a person to look at (scripts/screenshot.sh). Usage:
//   window_screenshot <output.png> [width height [demo]]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/shell/main_frame.h"
#include "app/shell/startup.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "models/register_models.h"

namespace {

// A doublet and a singlet on 1e6 counts, 256 channels of 0.05 mm/s, with
// counting noise.
std::u16string demo_spectrum() {
    std::u16string counts;
    std::srand(7);
    for (int i = 0; i < 256; ++i) {
        const double v = (i - 128) * 0.05;
        auto dip = [&](double c, double w, double d) {
            return d / (1 + 4 * (v - c) * (v - c) / (w * w));
        };
        const double y = 1e6 - dip(-0.9, 0.35, 6e4) - dip(1.3, 0.35, 6e4) - dip(0.3, 0.5, 3e4);
        // Gaussian noise of σ = √y from the sum of twelve uniform numbers.
        double g = -6;
        for (int k = 0; k < 12; ++k) g += std::rand() / (RAND_MAX + 1.0);
        counts += fmt::format(u"{} ", std::round(y + g * std::sqrt(y)));
    }
    return u"Sample: demo doublet and singlet\nChannelPrice(mm/s): 0.05\nZeroChannel: 128\n"
           u"FirstChannel: 1\nSpectrum: " +
           counts + u"\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screenshot <output.png> [width height]\n");
        return 2;
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ost::register_models();
    ost::load_language_menu_list();
    ost::isotope_table_load(
        ost::isotope_table(),
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
            "isotope.txt");
    ost::CMainFrame frame;
    frame.OnCreate();
    frame.resize(argc >= 4 ? std::atoi(argv[2]) : 1100, argc >= 4 ? std::atoi(argv[3]) : 760);
    frame.show();

    ost::ModelState& doc = frame.document();
    doc.spectrum.load_text(demo_spectrum());
    doc.reapply_estimate();
    const ost::SpectrumEstimate& e = *doc.spectrum.estimate(false);
    const ost::Isotope* iso = frame.CurrentIsotope();
    doc.add_new_subspec(0, e, ost::create_subspec(u"Baseline", iso), false);
    doc.add_new_subspec(1, e, ost::create_subspec(u"Lorentz singlet", iso), true);
    doc.add_new_subspec(2, e, ost::create_subspec(u"Lorentz singlet", iso), true);
    doc.add_new_subspec(3, e, ost::create_subspec(u"Lorentz singlet", iso), true);
    // Start values near the three lines: I, δ, Γ of each singlet.
    const double start[3][3] = {{0.8, -0.8, 0.3}, {0.8, 1.2, 0.3}, {0.5, 0.2, 0.4}};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t j = 0; j < 3; ++j)
            doc.values[doc.model.subspecs[k + 1]->first_param + j] = start[k][j];
    doc.shown_values = doc.values;
    frame.RefreshViews(ost::refresh::reset | ost::refresh::structure);
    // A fifth argument n shows demo n (model, then spectrum) instead.
    if (argc >= 5) {
        // The demo replaces the model made above without asking to save it.
        doc.model_undo.mark_saved();
        doc.spectrum_undo.mark_saved();
        const int n = std::atoi(argv[4]);
        frame.OnCommand(23201 + n, 0);
        frame.OnCommand(23101 + n, 0);
    }

    frame.OnCommand(351, 0);
    QElapsedTimer t;
    t.start();
    while (frame.FitRunning() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    const QPixmap shot = frame.grab();
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %s\n", argv[1], frame.status_text().empty() ? "" : "fitted");
    return 0;
}
