#include "app/document/undo_stack.h"

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/document/model_state.h"

namespace ost {
namespace {

// Notes "u<id>" and "r<id>" in a shared log; made against the document, it
// tells it of its change first. A record that changed nothing notes
// nothing, and one that fails throws before it notes.
class NoteRecord : public ChangeRecordBase {
public:
    NoteRecord(std::vector<std::string>& log, int id, FitEffect effect = FitEffect::ends_results,
               bool changes = true, bool fails = false)
        : ChangeRecordBase(effect), log_(log), id_(id), changes_(changes), fails_(fails) {}
    NoteRecord(const ModelState& doc, std::vector<std::string>& log, FitEffect effect)
        : ChangeRecordBase(doc, effect), log_(log), id_(0), changes_(true), fails_(false) {}
    bool changes_document() const override { return changes_; }
    void undo(ModelState&) override { note("u"); }
    void redo(ModelState&) override { note("r"); }

private:
    void note(const char* what) {
        if (fails_) throw std::runtime_error("refused");
        log_.push_back(what + std::to_string(id_));
    }

    std::vector<std::string>& log_;
    int id_;
    bool changes_;
    bool fails_;
};

struct StackTest : ::testing::Test {
    ModelState doc;
    UndoStack& stack = doc.model_undo;
    std::vector<std::string> log;

    void push(int id, bool changes = true, bool fails = false) {
        stack.push(std::make_shared<NoteRecord>(log, id, FitEffect::ends_results, changes, fails));
    }
};

TEST_F(StackTest, PushAfterUndoErasesTheRedoTail) {
    for (int i = 1; i <= 4; ++i) push(i);
    stack.undo();
    stack.undo();
    push(5);
    EXPECT_EQ(stack.records.size(), 3u);
    EXPECT_EQ(stack.position, 3u);
    EXPECT_FALSE(stack.can_redo());
    stack.redo();
    EXPECT_EQ(log, (std::vector<std::string>{"u4", "u3"}));
}

// Nor do they count as a change.
TEST_F(StackTest, UndoAtTheStartAndRedoAtTheEndDoNothing) {
    stack.undo();
    stack.redo();
    EXPECT_EQ(stack.changes, 0u);
    push(1);
    stack.redo();
    stack.undo();
    stack.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"u1"}));
    EXPECT_EQ(stack.position, 0u);
    EXPECT_EQ(stack.changes, 2u);
}

TEST_F(StackTest, SavedPosition) {
    EXPECT_FALSE(stack.is_modified());
    for (int i = 1; i <= 5; ++i) push(i);
    EXPECT_TRUE(stack.is_modified());
    stack.mark_saved();
    EXPECT_FALSE(stack.is_modified());
    stack.undo();
    stack.undo();
    EXPECT_TRUE(stack.is_modified());
    stack.redo();
    stack.redo();
    EXPECT_FALSE(stack.is_modified()) << "back at the saved point";

    // Saved at 5, back to 3, a new change: the saved state is gone for good.
    stack.undo();
    stack.undo();
    push(6);
    EXPECT_TRUE(stack.is_modified());
    stack.undo();
    EXPECT_EQ(stack.position, 3u);
    EXPECT_TRUE(stack.is_modified());
    for (int i = 0; i < 3; ++i) stack.undo();
    EXPECT_TRUE(stack.is_modified());
    stack.mark_saved();
    EXPECT_FALSE(stack.is_modified());
}

TEST_F(StackTest, ClearResetsEveryCounter) {
    push(1);
    stack.mark_saved();
    stack.clear();
    EXPECT_TRUE(stack.records.empty());
    EXPECT_EQ(stack.position + stack.saved_position + stack.group_start, 0u);
}

TEST_F(StackTest, AGroupOfOneStaysARecordOfItsOwn) {
    push(1);
    {
        UndoStack::GroupGuard g(stack);
        push(2);
    }
    ASSERT_EQ(stack.records.size(), 2u);
    EXPECT_EQ(dynamic_cast<ChangeRecordList*>(stack.records[1].get()), nullptr);
}

TEST_F(StackTest, AGroupOfThreeIsOneStep) {
    push(1);
    {
        UndoStack::GroupGuard g(stack);
        push(2);
        push(3);
        push(4);
    }
    ASSERT_EQ(stack.records.size(), 2u);
    EXPECT_EQ(stack.position, 2u);
    EXPECT_NE(dynamic_cast<ChangeRecordList*>(stack.records[1].get()), nullptr);
    stack.undo();
    stack.redo();
    EXPECT_EQ(log, (std::vector<std::string>{"u4", "u3", "u2", "r2", "r3", "r4"}));
}

TEST_F(StackTest, AGroupBegunOverARedoTailStartsAtItsFirstRecord) {
    for (int i = 1; i <= 3; ++i) push(i);
    stack.undo();
    stack.undo();
    {
        UndoStack::GroupGuard g(stack);
        push(4);
        push(5);
    }
    ASSERT_EQ(stack.records.size(), 2u);
    EXPECT_EQ(stack.position, 2u);
}

TEST_F(StackTest, AnExceptionAfterTwoRecordsLeavesOneList) {
    try {
        UndoStack::GroupGuard g(stack);
        push(1);
        push(2);
        throw std::runtime_error("edit failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(stack.records.size(), 1u);
    EXPECT_NE(dynamic_cast<ChangeRecordList*>(stack.records[0].get()), nullptr);
}

TEST_F(StackTest, RollBackUndoesTheNewRecordsAndBringsBackTheTail) {
    for (int i = 1; i <= 3; ++i) push(i);
    stack.mark_saved();
    stack.undo();
    const UndoStack::Mark mark = stack.mark();
    const std::uint64_t changes = stack.changes;
    push(4);
    push(5);
    log.clear();
    stack.roll_back(mark);
    EXPECT_EQ(log, (std::vector<std::string>{"u5", "u4"}));
    EXPECT_EQ(stack.records.size(), 3u);
    EXPECT_EQ(stack.position, 2u);
    EXPECT_EQ(stack.saved_position, 3u);
    EXPECT_EQ(stack.changes, changes) << "a change rolled back counts as none";
}

// A record whose change left the document as it was is no step: the redo
// tail, the saved position and the count of changes stay, alone and in a
// group; a group with one change among them is that change alone.
TEST_F(StackTest, ARecordThatChangedNothingIsNoStep) {
    for (int i = 1; i <= 3; ++i) push(i);
    stack.mark_saved();
    stack.undo();
    const std::uint64_t changes = stack.changes;
    push(4, false);
    {
        UndoStack::GroupGuard g(stack);
        push(5, false);
        push(6, false);
    }
    EXPECT_EQ(stack.records.size(), 3u);
    EXPECT_EQ(stack.position, 2u);
    EXPECT_EQ(stack.changes, changes);
    stack.redo();
    EXPECT_FALSE(stack.is_modified());
    {
        UndoStack::GroupGuard g(stack);
        push(7, false);
        push(8);
        push(9, false);
    }
    ASSERT_EQ(stack.records.size(), 4u);
    EXPECT_EQ(dynamic_cast<ChangeRecordList*>(stack.records[3].get()), nullptr);
    EXPECT_TRUE(stack.records[3]->changes_document());
}

// An undo or redo whose record refuses leaves the position where it was.
TEST_F(StackTest, ARecordThatRefusesLeavesThePosition) {
    push(1);
    push(2, true, true);
    const std::uint64_t changes = stack.changes;
    EXPECT_THROW(stack.undo(), std::runtime_error);
    EXPECT_EQ(stack.position, 2u);
    EXPECT_EQ(stack.changes, changes);
    stack.position = 1;
    EXPECT_THROW(stack.redo(), std::runtime_error);
    EXPECT_EQ(stack.position, 1u);
    EXPECT_EQ(stack.changes, changes);
}

// What a change means for a fit: told to the document before the change,
// counted by the stack as it is pushed, and strongest in a group.
TEST_F(StackTest, FitEffectsAreToldFirstAndCounted) {
    std::vector<FitEffect> told;
    doc.before_change = [&](FitEffect e) { told.push_back(e); };
    const FitEffect effects[] = {FitEffect::none, FitEffect::stops_fit, FitEffect::ends_results};
    for (const FitEffect e : effects) {
        const std::uint64_t fit = stack.stops_fit_count, basis = stack.ends_results_count;
        stack.push(std::make_shared<NoteRecord>(doc, log, e));
        EXPECT_EQ(stack.stops_fit_count - fit, e == FitEffect::none ? 0u : 1u);
        EXPECT_EQ(stack.ends_results_count - basis, e == FitEffect::ends_results ? 1u : 0u);
    }
    EXPECT_EQ(told, (std::vector<FitEffect>(std::begin(effects), std::end(effects))));

    // Undo, redo and clear move both counts, whatever the record.
    stack.push(std::make_shared<NoteRecord>(log, 1, FitEffect::none));
    for (const auto step : {0, 1, 2}) {
        const std::uint64_t fit = stack.stops_fit_count, basis = stack.ends_results_count;
        if (step == 0) stack.undo();
        if (step == 1) stack.redo();
        if (step == 2) stack.clear();
        EXPECT_EQ(stack.stops_fit_count, fit + 1) << step;
        EXPECT_EQ(stack.ends_results_count, basis + 1) << step;
    }

    {
        UndoStack::GroupGuard group(stack);
        push(2);
        stack.push(std::make_shared<NoteRecord>(log, 3, FitEffect::none));
    }
    ASSERT_EQ(stack.records.size(), 1u);
    EXPECT_EQ(stack.records[0]->fit_effect(), FitEffect::ends_results);

    // A roll-back puts the counts back with the stack.
    const UndoStack::Mark mark = stack.mark();
    const std::uint64_t fit = stack.stops_fit_count, basis = stack.ends_results_count;
    push(4);
    stack.roll_back(mark);
    EXPECT_EQ(stack.stops_fit_count, fit);
    EXPECT_EQ(stack.ends_results_count, basis);
}

}  // namespace
}  // namespace ost
