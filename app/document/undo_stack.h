// The two histories of the open document.
//
// Every change of the document is a change record: its constructor captures
// what undo will need, applies the change and keeps what redo will need, so
// a record is already applied when it is pushed. A stack holds the records
// oldest first; `position` counts the applied ones, and the records from
// there on form the redo tail, which the next push erases. `saved_position`
// marks where the document equals its file; once the tail holding it is
// erased it becomes a value no position takes. Only the stack's own calls
// move its records, positions and counts, and only the stack undoes and
// redoes a record: a caller reads them.
//
// Several records made by one edit are grouped into one ChangeRecordList,
// which undoes them last to first and redoes them first to last.
//
// The stack keeps three rules for every edit: a record whose change left
// the document as it was is no step (push drops it, whichever command made
// it); after every push, undo and redo the linked values of the document
// follow their links (ModelState::follow_links); and then the document
// tells its listener of the change that was made (ChangeListener), so that
// only a change made stops a running fit. A model record made while a
// cycle holds linked values that nothing computes keeps them, and its
// undo writes them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace ost {

class ModelState;

// What a change means for a fit made before it or running beside it.
enum class FitEffect {
    // Nothing a fit reads (a colour, the model's kept entries, the
    // information ranges): a running fit runs on, its results hold.
    none,
    // Values, bounds, free marks, links and expressions: it stops a running
    // fit; the results of a fit made before hold, as the fit's own values
    // are shown with them (their errors only while what the fit fitted is
    // as it was, ModelState::covariance_holds).
    stops_fit,
    // What a fit counts (the spectrum, the exclusion ranges, the model's
    // structure, settings, weights and direction): it stops a running fit
    // and ends the results of a fit made before.
    ends_results,
};

// Hears of each change of the document that means something to a fit,
// once it is made: a record pushed, undone, redone or withdrawn, a history
// cleared, another isotope. Changes that mean nothing to a fit (none) and
// changes refused and taken back are not told. What a change ended the
// listener reads from the counts of the histories (ModelState::fit_stamp).
class ChangeListener {
public:
    virtual void change_made() = 0;

protected:
    ~ChangeListener() = default;
};

class ChangeRecordBase {
public:
    virtual ~ChangeRecordBase() = default;

    // False only for the exclusion-range records.
    virtual bool is_model_change() const { return true; }
    // Whether the change left the document other than it found it, read
    // from what the record keeps of before and after.
    virtual bool changes_document() const = 0;
    // What the change means for a fit.
    FitEffect fit_effect() const { return effect_; }

protected:
    explicit ChangeRecordBase(FitEffect effect) noexcept : effect_(effect) {}

    // The change taken back and made again. Only the histories call them,
    // through revert and reapply, and only in stack order.
    virtual void undo(ModelState& doc) = 0;
    virtual void redo(ModelState& doc) = 0;

private:
    friend class UndoStack;
    friend class ChangeRecordList;

    // Undoes the change, then writes back the linked values that a cycle
    // held before it: no computation gives them when the cycle comes back.
    void revert(ModelState& doc);
    // Makes the change again.
    void reapply(ModelState& doc) { redo(doc); }

    FitEffect effect_;
    // Global index and value; UndoStack::push keeps them.
    std::vector<std::pair<std::size_t, double>> held_by_cycle_;
};

using ChangeRecordPtr = std::shared_ptr<ChangeRecordBase>;

class ChangeRecordList final : public ChangeRecordBase {
public:
    // Its effect on a fit is the strongest of its records'.
    explicit ChangeRecordList(std::vector<ChangeRecordPtr> records);

    bool changes_document() const override;
    // In the order they were applied.
    const std::vector<ChangeRecordPtr>& records() const { return records_; }

private:
    void undo(ModelState& doc) override;
    void redo(ModelState& doc) override;

    std::vector<ChangeRecordPtr> records_;
};

class UndoStack {
    // What the stack is, but for its saves: what a roll-back puts back.
    struct State {
        std::vector<ChangeRecordPtr> records;
        std::size_t position = 0;
        std::size_t saved_position = 0;
        std::size_t group_start = 0;
        std::uint64_t changes = 0;
        std::uint64_t stops_fit_count = 0;
        std::uint64_t ends_results_count = 0;
    };

public:
    static constexpr std::size_t unreachable = std::numeric_limits<std::size_t>::max();

    // The records, oldest first.
    const std::vector<ChangeRecordPtr>& records() const { return state_.records; }
    std::size_t size() const { return state_.records.size(); }
    // The number of records applied.
    std::size_t position() const { return state_.position; }
    // The last record applied; null at position 0.
    ChangeRecordPtr top() const {
        return state_.position > 0 ? state_.records[state_.position - 1] : nullptr;
    }
    // Where the document equals its file, or unreachable.
    std::size_t saved_position() const { return state_.saved_position; }
    // Counts the changes of the document the stack made: pushes, undos and
    // redos that applied a record, and clears. A roll-back puts the count
    // back with the stack: a refused change counts as none.
    std::uint64_t changes() const { return state_.changes; }
    // Count the changes that stop a running fit (stops_fit) or those that
    // end a fit's results (ends_results; none: zero): pushes of records
    // whose fit_effect is stops_fit move the first, those of ends_results
    // records both; every undo, redo and clear moves both. A roll-back puts
    // them back.
    std::uint64_t count_of(FitEffect effect) const {
        return effect == FitEffect::ends_results ? state_.ends_results_count
               : effect == FitEffect::stops_fit  ? state_.stops_fit_count
                                                 : 0;
    }
    // Counts the saves (mark_saved): what a record keeps of the file its
    // change replaced holds only until the next.
    std::uint64_t saves() const { return saves_; }

    // Erases the redo tail and appends the (already applied) record, then
    // the linked values follow it and the document tells of the change; a
    // record that changed nothing is dropped and the stack stays as it was,
    // untold. Throws std::bad_alloc only when the append needs memory.
    void push(ChangeRecordPtr record);
    // Room for one more record: the next push cannot fail.
    void reserve_push() { state_.records.reserve(state_.records.size() + 1); }
    // A record that throws leaves the position where it was. Each ends a
    // fit's results, whatever the record.
    void undo();
    void redo();
    // Takes back the last applied record as part of an edit still being
    // made (the value the wheel previews in a grid cell): an undo, counted
    // and told as a change of the record's own meaning for a fit.
    void withdraw();
    void clear();
    void mark_saved() {
        state_.saved_position = state_.position;
        ++saves_;
    }

    void begin_group() { state_.group_start = state_.records.size(); }
    // Wraps the records pushed since the group began into one list when
    // there are two or more.
    void commit_group();

    bool can_undo() const { return state_.position > 0; }
    bool can_redo() const { return state_.position < state_.records.size(); }
    bool is_modified() const { return state_.position != state_.saved_position; }

    // Opens a group and commits it on every exit, also by an exception.
    class GroupGuard {
    public:
        explicit GroupGuard(UndoStack& stack) : stack_(stack) { stack_.begin_group(); }
        ~GroupGuard() { stack_.commit_group(); }
        GroupGuard(const GroupGuard&) = delete;
        GroupGuard& operator=(const GroupGuard&) = delete;

    private:
        UndoStack& stack_;
    };

    // A copy of the stack's state; roll_back undoes whatever was pushed
    // since and puts the stack back as it was, erased redo tail included.
    // The document's own edits that may be refused take both through
    // ModelState::RefusableEdit.
    class Mark {
    private:
        friend class UndoStack;
        explicit Mark(State state) : state_(std::move(state)) {}
        State state_;
    };
    Mark mark() const { return Mark(state_); }
    void roll_back(Mark mark);

private:
    friend class ModelState;
    // Only its document makes a stack, one for each history.
    explicit UndoStack(ModelState& doc) noexcept : doc_(doc) {}
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;

    // The document whose history this is: the records change it.
    ModelState& doc_;
    State state_;
    std::uint64_t saves_ = 0;

    // Undoes the last applied record, counted as a change of `effect`.
    void take_back(FitEffect effect);
    void count_change(FitEffect effect);
};

}  // namespace ost
