// A document to fit: a baseline and two Lorentz lines on the document
// fixtures' spectrum, both histories empty.
#pragma once

#include "app/document/model_state.h"
#include "tests/app/document/document_fixtures.h"

namespace ost::test {

inline void build_fit_document(ModelState& doc) {
    load_isotopes();
    doc.spectrum.load_text(spectrum_text());
    doc.reapply_estimate();
    const SpectrumEstimate& e = *doc.spectrum.estimate(false);
    doc.add_new_subspec(0, e, make(u"Baseline"), false);
    doc.add_new_subspec(1, e, make(u"Lorentz singlet"), true);
    doc.add_new_subspec(2, e, make(u"Lorentz singlet"), true);
    doc.shown_values = doc.values;
    doc.model_undo.clear();
    doc.spectrum_undo.clear();
}

}  // namespace ost::test
