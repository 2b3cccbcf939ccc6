#include "app/document/undo_stack.h"

#include <algorithm>
#include <new>

#include "app/document/model_state.h"

namespace ost {

bool ChangeRecordList::changes_document() const {
    return std::any_of(records.begin(), records.end(),
                       [](const ChangeRecordPtr& r) { return r->changes_document(); });
}

void ChangeRecordList::undo(ModelState& doc) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) (*it)->undo(doc);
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

ChangeRecordBase::ChangeRecordBase(const ModelState& doc, FitEffect effect) : effect_(effect) {
    doc.announce_change(effect);
}

ChangeRecordList::ChangeRecordList(std::vector<ChangeRecordPtr> records)
    : ChangeRecordBase(strongest_effect(records)), records(std::move(records)) {}

void UndoStack::count_fit_effect(FitEffect e) {
    if (e != FitEffect::none) ++stops_fit_count;
    if (e == FitEffect::ends_results) ++ends_results_count;
}

void UndoStack::push(ChangeRecordPtr record) {
    if (!record->changes_document()) return;
    ++changes;
    count_fit_effect(record->fit_effect());
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(position), records.end());
    const std::size_t n = records.size();
    if (saved_position > n) saved_position = unreachable;
    group_start = std::min(group_start, n);
    records.push_back(std::move(record));
    position = records.size();
    // Without memory for the dependency graph the linked values stay as
    // the record left them, and the next change computes them.
    try {
        doc_.follow_links();
    } catch (const std::bad_alloc&) {
    }
}

void UndoStack::undo() {
    if (position == 0) return;
    records[position - 1]->undo(doc_);
    ++changes;
    count_fit_effect(FitEffect::ends_results);
    --position;
    doc_.follow_links();
}

void UndoStack::redo() {
    if (position >= records.size()) return;
    records[position]->redo(doc_);
    ++changes;
    count_fit_effect(FitEffect::ends_results);
    ++position;
    doc_.follow_links();
}

void UndoStack::clear() {
    ++changes;
    count_fit_effect(FitEffect::ends_results);
    records.clear();
    position = saved_position = group_start = 0;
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
    while (position > m.position) undo();
    records = std::move(m.records);
    position = m.position;
    saved_position = m.saved_position;
    group_start = m.group_start;
    changes = m.changes;
    stops_fit_count = m.stops_fit_count;
    ends_results_count = m.ends_results_count;
}

}  // namespace ost
