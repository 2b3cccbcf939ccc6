#include "app/document/model_state.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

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

void ModelState::refuse_cycle_through(const DepNode& node, RefusableEdit& edit) {
    std::u16string cycle = model.cycle_through(node);
    if (cycle.empty()) return;
    edit.refuse();
    throw CycleError(std::move(cycle));
}

std::vector<bool> ModelState::expressions_on_cycles(const SpectrumModel& m) {
    std::vector<bool> on(m.expressions.size());
    if (m.dependency_graph().cycle_nodes.empty()) return on;
    for (std::size_t k = 0; k < on.size(); ++k) on[k] = !m.cycle_through(k).empty();
    return on;
}

void ModelState::refuse_expression_cycle(std::size_t edited, bool inserted,
                                         const std::function<void(SpectrumModel&)>& edit) const {
    // The edited expression may lie on no cycle; of the others, those on a
    // ring a file brought may stay there.
    std::vector<bool> before = expressions_on_cycles(model);
    if (inserted) before.insert(before.begin() + static_cast<std::ptrdiff_t>(edited), false);
    SpectrumModel trial = detached_copy(model);
    edit(trial);
    trial.reset_uncompiled_expression_links();
    if (trial.dependency_graph().cycle_nodes.empty()) return;
    // The edited expression's cycle first; a name it took or gave up can
    // also close one among the others.
    std::vector<std::size_t> order{edited};
    for (std::size_t k = 0; k < trial.expressions.size(); ++k)
        if (k != edited) order.push_back(k);
    for (const std::size_t k : order) {
        if (k >= trial.expressions.size() || (k != edited && k < before.size() && before[k]))
            continue;
        std::u16string cycle = trial.cycle_through(k);
        if (!cycle.empty()) throw CycleError(std::move(cycle));
    }
}

void ModelState::refuse_new_cycles(const std::vector<bool>& before,
                                   const std::vector<std::size_t>& old_index, RefusableEdit& edit) {
    if (model.dependency_graph().cycle_nodes.empty()) return;
    // Those on a ring that was there before (a file brought it) may stay.
    for (std::size_t k = 0; k < model.expressions.size(); ++k) {
        const std::size_t old = k < old_index.size() ? old_index[k] : before.size();
        if (old < before.size() && before[old]) continue;
        std::u16string cycle = model.cycle_through(k);
        if (cycle.empty()) continue;
        edit.refuse();
        throw CycleError(std::move(cycle));
    }
}

void ModelState::refuse_cycles_closed(const std::vector<std::size_t>& old_index,
                                      const std::function<void()>& edit) {
    const std::vector<bool> before = expressions_on_cycles(model);
    RefusableEdit refusable(*this);
    edit();
    refuse_new_cycles(before, old_index, refusable);
}

std::vector<std::size_t> ModelState::expressions_in_place() const {
    std::vector<std::size_t> same(model.expressions.size());
    for (std::size_t k = 0; k < same.size(); ++k) same[k] = k;
    return same;
}

ModelState::ModelState(ChangeListener* listener)
    : spectrum_undo(*this), model_undo(*this), listener_(listener) {
    // As a model read from a file holds it, so that a new model saves,
    // reads and saves to the same text.
    model.kept_entries.emplace_back(u"Comment", KWData{});
    reapply_estimate();
}

void ModelState::reapply_estimate() { take_estimate(spectrum, model); }

void ModelState::announce_change(FitEffect effect) noexcept {
    if (effect == FitEffect::none) return;
    if (holding_)
        held_ = true;
    else
        tell_listener();
}

void ModelState::tell_listener() noexcept {
    if (!listener_) return;
    // Without memory for what the listener does, the change is still
    // counted (fit_stamp) for the listener's own checks to find.
    try {
        listener_->change_made();
    } catch (const std::bad_alloc&) {
    }
}

ModelState::RefusableEdit::RefusableEdit(ModelState& doc)
    : doc_(doc),
      mark_(doc.model_undo.mark()),
      outer_(std::exchange(doc.holding_, true)),
      held_(doc.held_) {}

ModelState::RefusableEdit::~RefusableEdit() {
    doc_.holding_ = outer_;
    if (!outer_ && std::exchange(doc_.held_, false)) doc_.tell_listener();
}

void ModelState::RefusableEdit::refuse() {
    doc_.model_undo.roll_back(std::move(mark_));
    // A change refused and taken back is not told.
    doc_.held_ = held_;
}

void ModelState::select_isotope(const Isotope* isotope) {
    const bool other = isotope != model.isotope;
    isotope_ = isotope;
    compile_under_isotope();
    follow_links();
    // The isotope's constants enter the model: another one ends a fit's
    // results (FitEffect::ends_results, with the isotope a fit was made
    // under).
    if (other) announce_change(FitEffect::ends_results);
}

void ModelState::follow_links() {
    // A record that puts back a whole model puts back the isotope it was
    // made under.
    if (isotope_ && model.isotope != isotope_) compile_under_isotope();
    settle_compiled_forms();
    update_dependents();
    held_by_cycle_ = values_held_by_cycle(model, values);
}

void ModelState::compile_under_isotope() {
    // Every text compiled is one the file reads back compiled; those on a
    // cycle lose their forms again (settle_compiled_forms), so only the
    // values that read the constants change.
    model.isotope = isotope_;
    model.compile_all_expressions();
}

void ModelState::settle_compiled_forms() {
    const DependencyGraph& graph = model.dependency_graph();
    if (graph.build() == settled_build_) return;
    // Only a text that reads something can have been on a cycle: the
    // others without a form do not compile.
    std::vector<std::size_t> dropped;
    for (std::size_t k = 0; k < model.expressions.size(); ++k)
        if (!model.expressions[k].compiled && graph.map.contains(DepNode{k})) dropped.push_back(k);
    if (!dropped.empty()) {
        const ModelCompileContext context(model);
        for (const std::size_t k : dropped) model.expressions[k].compile(context);
    }
    model.break_expression_cycles();
    settled_build_ = graph.build();
}

std::vector<std::pair<std::size_t, double>> ModelState::values_held_by_cycle(
    const SpectrumModel& m, const std::vector<double>& v) {
    std::vector<std::pair<std::size_t, double>> held;
    const DependencyGraph& graph = m.dependency_graph();
    if (graph.cycle_nodes.empty()) return held;
    for (const auto& [node, entry] : graph.map) {
        const ParamRef* p = std::get_if<ParamRef>(&node);
        if (!p || entry.deps.empty() || !(entry.flags & DepEntry::blocked)) continue;
        const std::size_t i = m.subspecs.at(p->position)->first_param + p->param;
        if (i < v.size()) held.emplace_back(i, v[i]);
    }
    return held;
}

namespace {

bool is_fitted(std::uint8_t flags, const ParamLink& link) {
    return (flags & 1) && !(flags & 2) && link.is_free();
}

}  // namespace

bool ModelState::is_param_fitted(std::size_t index) const {
    const SubModel& sub = model.submodel_of_param(index);
    if (index >= flags.size()) throw std::runtime_error("Invalid variable index");
    return is_fitted(flags[index], sub.links.at(index - sub.first_param));
}

void ModelState::take_fit_matrices(DenseMatrix c, DenseMatrix v) {
    CovarianceBasis b;
    b.fitted.resize(values.size());
    b.links.resize(values.size());
    bool follows_expression = false;
    for (const SubModelPtr& s : model.subspecs) {
        for (std::size_t k = 0; k < s->param_count && k < s->links.size(); ++k) {
            const std::size_t i = s->first_param + k;
            if (i >= values.size() || i >= flags.size()) continue;
            b.fitted[i] = is_fitted(flags[i], s->links[k]);
            b.links[i] = s->links[k];
            follows_expression |= s->links[k].expression_source() != nullptr;
        }
    }
    if (follows_expression)
        for (const ModelExpression& e : model.expressions)
            b.expressions.emplace_back(e.name, e.text);
    covariance = std::move(c);
    null_space = std::move(v);
    covariance_basis_ = std::move(b);
}

bool ModelState::covariance_holds() const {
    const std::size_t n = values.size();
    return covariance.rows >= n && covariance.columns >= n && covariance.values.size() >= n * n &&
           covariance_basis_holds();
}

bool ModelState::covariance_basis_holds() const {
    const std::size_t n = values.size();
    const CovarianceBasis& b = covariance_basis_;
    if (n == 0 || b.links.size() != n || b.fitted.size() != n || flags.size() != n) return false;
    bool follows_expression = false;
    std::size_t count = 0;
    for (const SubModelPtr& s : model.subspecs) {
        if (s->links.size() < s->param_count) return false;
        for (std::size_t k = 0; k < s->param_count; ++k) {
            const std::size_t i = s->first_param + k;
            if (i >= n) return false;
            const ParamLink& link = s->links[k];
            const ParamLink& was = b.links[i];
            // The factor of a free link is not read.
            if (link.source != was.source || (!link.is_free() && link.factor != was.factor) ||
                is_fitted(flags[i], link) != b.fitted[i])
                return false;
            follows_expression |= link.expression_source() != nullptr;
        }
        count += s->param_count;
    }
    if (count != n) return false;
    if (!follows_expression) return true;
    const std::vector<ModelExpression>& now = model.expressions;
    return std::equal(now.begin(), now.end(), b.expressions.begin(), b.expressions.end(),
                      [](const ModelExpression& e, const auto& was) {
                          return e.name == was.first && e.text == was.second;
                      });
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
    covariance_basis_ = CovarianceBasis();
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

void ModelState::push_spectrum_change(KWList before, std::optional<SpectrumSource> replaced) {
    spectrum_undo.push(
        std::make_shared<ChangeRecordData>(*this, std::move(before), std::move(replaced)));
}

}  // namespace ost
