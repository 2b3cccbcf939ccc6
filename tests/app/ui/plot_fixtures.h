// What the plot tests share: a fitted document (two Lorentz dips on a
// baseline), a sink that records notifications, and synthetic mouse events.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <utility>
#include <vector>

#include "app/platform/notify.h"
#include "core/fit/fit_model.h"
#include "tests/app/document/document_fixtures.h"

namespace ost::test {

// Fits the free parameters of the document; returns the engine's χ² and
// reduced χ².
inline std::pair<double, double> fit_document(ModelState& doc) {
    std::vector<bool> free(doc.values.size());
    for (std::size_t i = 0; i < free.size(); ++i) free[i] = (doc.flags[i] & 1) != 0;
    std::vector<double> out;
    DenseMatrix cov, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    fit_model(doc.model, doc.spectrum, doc.values, free, doc.lower_bounds, doc.upper_bounds,
              FitSettings{}, out, cov, vectors, chi2, reduced, iterations, code, nullptr);
    doc.values = out;
    doc.shown_values = out;
    doc.take_fit_matrices(std::move(cov), std::move(vectors));
    return {chi2, reduced};
}

// A baseline and two Lorentz singlets on the two-dip spectrum, fitted.
inline std::pair<double, double> build_fitted(ModelState& doc) {
    build_two_lines(doc);
    // Start the lines near the dips.
    doc.values[first_param(doc, kL1) + 1] = -1.4;
    doc.values[first_param(doc, kL2) + 1] = 2.1;
    doc.model_undo.clear();
    return fit_document(doc);
}

struct RecordingSink : INotifySink {
    struct Entry {
        Notify n;
        std::vector<unsigned char> record;  // a copy of the sender's record
    };
    std::intptr_t OnNotify(const Notify& n) override {
        Entry e{n, {}};
        if (n.record && record_size) {
            const auto* b = static_cast<const unsigned char*>(n.record);
            e.record.assign(b, b + record_size);
        }
        e.n.record = nullptr;
        entries.push_back(std::move(e));
        return answer;
    }
    template <class R>
    R record(std::size_t i) const {
        R r{};
        std::memcpy(&r, entries.at(i).record.data(), sizeof(R));
        return r;
    }
    std::size_t record_size = 0;
    std::intptr_t answer = 0;
    std::vector<Entry> entries;
};

inline void mouse(QWidget& w, QEvent::Type type, QPoint p,
                  Qt::KeyboardModifiers mods = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : type == QEvent::MouseMove        ? Qt::MouseButtons()
                                                                     : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)),
                  type == QEvent::MouseMove ? Qt::NoButton : button, held, mods);
    QApplication::sendEvent(&w, &e);
}

inline void drag(QWidget& w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    mouse(w, QEvent::MouseButtonPress, from, mods);
    mouse(w, QEvent::MouseMove, (from + to) / 2, mods);
    mouse(w, QEvent::MouseMove, to, mods);
    mouse(w, QEvent::MouseButtonRelease, to, mods);
}

}  // namespace ost::test
