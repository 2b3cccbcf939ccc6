#include "app/document/undo_stack.h"

#include <algorithm>
#include <new>

#include "app/document/model_state.h"

namespace ost {

bool ChangeRecordList::changes_document() const {
    return std::any_of(records_.begin(), records_.end(),
                       [](const ChangeRecordPtr& r) { return r->changes_document(); });
}

void ChangeRecordBase::revert(ModelState& doc) {
    undo(doc);
    for (const auto& [index, value] : held_by_cycle_) doc.values.at(index) = value;
}

void ChangeRecordList::undo(ModelState& doc) {
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) (*it)->revert(doc);
}

void ChangeRecordList::redo(ModelState& doc) {
    for (const ChangeRecordPtr& r : records_) r->reapply(doc);
}

namespace {

FitEffect strongest_effect(const std::vector<ChangeRecordPtr>& records) {
    FitEffect e = FitEffect::none;
    for (const ChangeRecordPtr& r : records) e = std::max(e, r->fit_effect());
    return e;
}

}  // namespace

ChangeRecordList::ChangeRecordList(std::vector<ChangeRecordPtr> records)
    : ChangeRecordBase(strongest_effect(records)), records_(std::move(records)) {}

void UndoStack::count_change(FitEffect effect) {
    ++state_.changes;
    if (effect != FitEffect::none) ++state_.stops_fit_count;
    if (effect == FitEffect::ends_results) ++state_.ends_results_count;
}

void UndoStack::push(ChangeRecordPtr record) {
    if (!record->changes_document()) return;
    const FitEffect effect = record->fit_effect();
    state_.records.erase(state_.records.begin() + static_cast<std::ptrdiff_t>(state_.position),
                         state_.records.end());
    const std::size_t n = state_.records.size();
    if (state_.saved_position > n) state_.saved_position = unreachable;
    state_.group_start = std::min(state_.group_start, n);
    state_.records.push_back(std::move(record));
    // The values a cycle held are the model's as the change found them;
    // follow_links takes them anew (moved: the push allocates nothing more).
    if (this == &doc_.model_undo)
        state_.records.back()->held_by_cycle_ = std::move(doc_.held_by_cycle_);
    state_.position = state_.records.size();
    count_change(effect);
    // Without memory for the dependency graph the linked values stay as
    // the record left them, and the next change computes them.
    try {
        doc_.follow_links();
    } catch (const std::bad_alloc&) {
    }
    doc_.announce_change(effect);
}

void UndoStack::take_back(FitEffect effect) {
    state_.records[state_.position - 1]->revert(doc_);
    count_change(effect);
    --state_.position;
    doc_.follow_links();
}

void UndoStack::undo() {
    if (state_.position == 0) return;
    take_back(FitEffect::ends_results);
    doc_.announce_change(FitEffect::ends_results);
}

void UndoStack::withdraw() {
    if (state_.position == 0) return;
    const FitEffect effect = state_.records[state_.position - 1]->fit_effect();
    take_back(effect);
    doc_.announce_change(effect);
}

void UndoStack::redo() {
    if (state_.position >= state_.records.size()) return;
    state_.records[state_.position]->reapply(doc_);
    count_change(FitEffect::ends_results);
    ++state_.position;
    doc_.follow_links();
    doc_.announce_change(FitEffect::ends_results);
}

void UndoStack::clear() {
    count_change(FitEffect::ends_results);
    state_.records.clear();
    state_.position = state_.saved_position = state_.group_start = 0;
    doc_.announce_change(FitEffect::ends_results);
}

void UndoStack::commit_group() {
    // Runs in GroupGuard's destructor: nothing may leave it. Without memory
    // for the list the records stay on the stack one by one.
    try {
        if (state_.records.size() < state_.group_start + 2) return;
        const auto first = state_.records.begin() + static_cast<std::ptrdiff_t>(state_.group_start);
        std::vector<ChangeRecordPtr> grouped(first, state_.records.end());
        auto list = std::make_shared<ChangeRecordList>(std::move(grouped));
        state_.records.erase(first, state_.records.end());
        state_.records.push_back(std::move(list));
        state_.position = state_.records.size();
    } catch (...) {
    }
}

void UndoStack::roll_back(Mark m) {
    // A change refused and taken back is no change: the counts go back
    // with the stack.
    while (state_.position > m.state_.position) take_back(FitEffect::ends_results);
    state_ = std::move(m.state_);
}

}  // namespace ost
