#include "app/document/model_state.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/document/change_records.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"

namespace ost {

void insert_zero_elements(std::vector<double>& v, std::size_t pos, std::size_t count) {
    if (pos > v.size()) throw std::out_of_range("index out of range in insert_zero_elements");
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(pos), count, 0.0);
}

CycleError::CycleError(std::u16string cycle)
    : std::runtime_error(fmt::format("Cyclic dependecy: {}", to_utf8(cycle))),
      cycle_(std::make_shared<const std::u16string>(std::move(cycle))) {}

void ModelState::refuse_cycle_through(const DepNode& node, UndoStack::Mark& mark) {
    std::u16string cycle = model.cycle_through(node);
    if (cycle.empty()) return;
    model_undo.roll_back(*this, std::move(mark));
    throw CycleError(std::move(cycle));
}

ModelState::ModelState() {
    // As a model read from a file holds it, so that a new model saves,
    // reads and saves to the same text.
    model.kept_entries.emplace_back(u"Comment", KWData{});
    reapply_estimate();
}

void ModelState::reapply_estimate() {
    const SpectrumEstimate* e = spectrum.estimate(!(model.scale < 0));
    model.apply_estimates(e->area, e->baseline);
}

bool ModelState::is_param_fitted(std::size_t index) const {
    const SubModel& sub = model.submodel_of_param(index);
    if (index >= flags.size()) throw std::runtime_error("Invalid variable index");
    const std::uint8_t f = flags[index];
    return (f & 1) && !(f & 2) && sub.links.at(index - sub.first_param).is_free();
}

Distribution* distribution_of(const ISubSpec* subspec) noexcept {
    return dynamic_cast<Distribution*>(const_cast<ISubSpec*>(subspec));
}

Distribution* ModelState::nth_distribution(std::size_t n) const {
    const SubModel* sub = model.nth_distribution(n);
    return sub ? distribution_of(sub->subspec.get()) : nullptr;
}

void ModelState::reset_fit_matrices() noexcept {
    // n × n numbers of a large distribution would not fit in memory: only a
    // fit makes them.
    covariance = DenseMatrix();
    null_space = DenseMatrix();
}

void ModelState::update_dependents() { model.update_dependents(values); }

void ModelState::settle_expressions() {
    model.break_expression_cycles();
    update_dependents();
}

KWList ModelState::spectrum_document_before() {
    spectrum.update_document();
    return spectrum.document;
}

void ModelState::push_spectrum_change(KWList before) {
    spectrum_undo.push(std::make_shared<ChangeRecordData>(*this, std::move(before)));
}

}  // namespace ost
