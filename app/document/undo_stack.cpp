#include "app/document/undo_stack.h"

#include <algorithm>
#include <new>

#include "app/document/model_state.h"

namespace ost {

bool ChangeRecordList::changes_document() const {
    return std::any_of(records.begin(), records.end(),
                       [](const ChangeRecordPtr& r) { return r->changes_document(); });
}

void ChangeRecordBase::revert(ModelState& doc) {
    undo(doc);
    for (const auto& [index, value] : held_by_cycle_) doc.values.at(index) = value;
}

void ChangeRecordList::undo(ModelState& doc) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) (*it)->revert(doc);
}

void ChangeRecordList::redo(ModelState& doc) {
    for (const ChangeRecordPtr& r : records) r->redo(doc);
}

namespace {

FitEffect strongest_effect(const std::vector<ChangeRecordPtr>& records) {
    FitEffect e = FitEffect::none;
    for (const ChangeRecordPtr& r : records) e = std::max(e, r->fit_effect());
    return e;
}

}  // namespace

ChangeRecordList::ChangeRecordList(std::vector<ChangeRecordPtr> records)
    : ChangeRecordBase(strongest_effect(records)), records(std::move(records)) {}

void UndoStack::count_change(FitEffect effect) {
    ++changes;
    if (effect != FitEffect::none) ++stops_fit_count;
    if (effect == FitEffect::ends_results) ++ends_results_count;
}

void UndoStack::push(ChangeRecordPtr record) {
    if (!record->changes_document()) return;
    const FitEffect effect = record->fit_effect();
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(position), records.end());
    const std::size_t n = records.size();
    if (saved_position > n) saved_position = unreachable;
    group_start = std::min(group_start, n);
    records.push_back(std::move(record));
    // The values a cycle held are the model's as the change found them;
    // follow_links takes them anew (moved: the push allocates nothing more).
    if (this == &doc_.model_undo) records.back()->held_by_cycle_ = std::move(doc_.held_by_cycle_);
    position = records.size();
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
    records[position - 1]->revert(doc_);
    count_change(effect);
    --position;
    doc_.follow_links();
}

void UndoStack::undo() {
    if (position == 0) return;
    take_back(FitEffect::ends_results);
    doc_.announce_change(FitEffect::ends_results);
}

void UndoStack::withdraw() {
    if (position == 0) return;
    const FitEffect effect = records[position - 1]->fit_effect();
    take_back(effect);
    doc_.announce_change(effect);
}

void UndoStack::redo() {
    if (position >= records.size()) return;
    records[position]->redo(doc_);
    count_change(FitEffect::ends_results);
    ++position;
    doc_.follow_links();
    doc_.announce_change(FitEffect::ends_results);
}

void UndoStack::clear() {
    count_change(FitEffect::ends_results);
    records.clear();
    position = saved_position = group_start = 0;
    doc_.announce_change(FitEffect::ends_results);
}

void UndoStack::commit_group() {
    // Runs in GroupGuard's destructor: nothing may leave it. Without memory
    // for the list the records stay on the stack one by one.
    try {
        if (records.size() < group_start + 2) return;
        const auto first = records.begin() + static_cast<std::ptrdiff_t>(group_start);
        std::vector<ChangeRecordPtr> grouped(first, records.end());
        auto list = std::make_shared<ChangeRecordList>(std::move(grouped));
        records.erase(first, records.end());
        records.push_back(std::move(list));
        position = records.size();
    } catch (...) {
    }
}

void UndoStack::roll_back(Mark m) {
    // A change refused and taken back is no change: it is not told, and
    // the counts go back with the stack.
    while (position > m.position) take_back(FitEffect::ends_results);
    doc_.held_ = FitEffect::none;
    records = std::move(m.records);
    position = m.position;
    saved_position = m.saved_position;
    group_start = m.group_start;
    changes = m.changes;
    stops_fit_count = m.stops_fit_count;
    ends_results_count = m.ends_results_count;
}

}  // namespace ost
