// A document to fit: a baseline and two Lorentz lines on the document
// fixtures' spectrum, both histories empty.
#pragma once

#include "app/document/model_state.h"
#include "tests/app/document/document_fixtures.h"

namespace ost::test {

inline void build_fit_document(ModelState& doc) {
    build_two_lines(doc);
    doc.shown_values = doc.values;
    doc.model_undo.clear();
    doc.spectrum_undo.clear();
}

}  // namespace ost::test
