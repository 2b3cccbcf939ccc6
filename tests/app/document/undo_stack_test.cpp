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
// tells it of its change first.
class NoteRecord : public ChangeRecordBase {
public:
    NoteRecord(std::vector<std::string>& log, int id, FitEffect effect = FitEffect::basis)
        : ChangeRecordBase(effect), log_(log), id_(id) {}
    NoteRecord(const ModelState& doc, std::vector<std::string>& log, FitEffect effect)
        : ChangeRecordBase(doc, effect), log_(log), id_(0) {}
    void undo(ModelState&) override { log_.push_back("u" + std::to_string(id_)); }
    void redo(ModelState&) override { log_.push_back("r" + std::to_string(id_)); }

private:
    std::vector<std::string>& log_;
    int id_;
};

struct StackTest : ::testing::Test {
    ModelState doc;
    UndoStack stack;
    std::vector<std::string> log;

    void push(int id) { stack.push(std::make_shared<NoteRecord>(log, id)); }
};

TEST_F(StackTest, PushAfterUndoErasesTheRedoTail) {
    for (int i = 1; i <= 4; ++i) push(i);
    stack.undo(doc);
    stack.undo(doc);
    push(5);
    EXPECT_EQ(stack.records.size(), 3u);
    EXPECT_EQ(stack.position, 3u);
    EXPECT_FALSE(stack.can_redo());
    stack.redo(doc);
    EXPECT_EQ(log, (std::vector<std::string>{"u4", "u3"}));
}

// Nor do they count as a change.
TEST_F(StackTest, UndoAtTheStartAndRedoAtTheEndDoNothing) {
    stack.undo(doc);
    stack.redo(doc);
    EXPECT_EQ(stack.changes, 0u);
    push(1);
    stack.redo(doc);
    stack.undo(doc);
    stack.undo(doc);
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
    stack.undo(doc);
    stack.undo(doc);
    EXPECT_TRUE(stack.is_modified());
    stack.redo(doc);
    stack.redo(doc);
    EXPECT_FALSE(stack.is_modified()) << "back at the saved point";

    // Saved at 5, back to 3, a new change: the saved state is gone for good.
    stack.undo(doc);
    stack.undo(doc);
    push(6);
    EXPECT_TRUE(stack.is_modified());
    stack.undo(doc);
    EXPECT_EQ(stack.position, 3u);
    EXPECT_TRUE(stack.is_modified());
    for (int i = 0; i < 3; ++i) stack.undo(doc);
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
    stack.undo(doc);
    stack.redo(doc);
    EXPECT_EQ(log, (std::vector<std::string>{"u4", "u3", "u2", "r2", "r3", "r4"}));
}

TEST_F(StackTest, AGroupBegunOverARedoTailStartsAtItsFirstRecord) {
    for (int i = 1; i <= 3; ++i) push(i);
    stack.undo(doc);
    stack.undo(doc);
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
    stack.undo(doc);
    const UndoStack::Mark mark = stack.mark();
    const std::uint64_t changes = stack.changes;
    push(4);
    push(5);
    log.clear();
    stack.roll_back(doc, mark);
    EXPECT_EQ(log, (std::vector<std::string>{"u5", "u4"}));
    EXPECT_EQ(stack.records.size(), 3u);
    EXPECT_EQ(stack.position, 2u);
    EXPECT_EQ(stack.saved_position, 3u);
    EXPECT_EQ(stack.changes, changes) << "a change rolled back counts as none";
}

// What a change means for a fit: told to the document before the change,
// counted by the stack as it is pushed, and strongest in a group.
TEST_F(StackTest, FitEffectsAreToldFirstAndCounted) {
    std::vector<FitEffect> told;
    doc.before_change = [&](FitEffect e) { told.push_back(e); };
    const FitEffect effects[] = {FitEffect::none, FitEffect::values, FitEffect::basis};
    for (const FitEffect e : effects) {
        const std::uint64_t fit = stack.fit_changes, basis = stack.basis_changes;
        stack.push(std::make_shared<NoteRecord>(doc, log, e));
        EXPECT_EQ(stack.fit_changes - fit, e == FitEffect::none ? 0u : 1u);
        EXPECT_EQ(stack.basis_changes - basis, e == FitEffect::basis ? 1u : 0u);
    }
    EXPECT_EQ(told, (std::vector<FitEffect>(std::begin(effects), std::end(effects))));

    // Undo, redo and clear move both counts, whatever the record.
    stack.push(std::make_shared<NoteRecord>(log, 1, FitEffect::none));
    for (const auto step : {0, 1, 2}) {
        const std::uint64_t fit = stack.fit_changes, basis = stack.basis_changes;
        if (step == 0) stack.undo(doc);
        if (step == 1) stack.redo(doc);
        if (step == 2) stack.clear();
        EXPECT_EQ(stack.fit_changes, fit + 1) << step;
        EXPECT_EQ(stack.basis_changes, basis + 1) << step;
    }

    {
        UndoStack::GroupGuard group(stack);
        push(2);
        stack.push(std::make_shared<NoteRecord>(log, 3, FitEffect::none));
    }
    ASSERT_EQ(stack.records.size(), 1u);
    EXPECT_EQ(stack.records[0]->fit_effect(), FitEffect::basis);

    // A roll-back puts the counts back with the stack.
    const UndoStack::Mark mark = stack.mark();
    const std::uint64_t fit = stack.fit_changes, basis = stack.basis_changes;
    push(4);
    stack.roll_back(doc, mark);
    EXPECT_EQ(stack.fit_changes, fit);
    EXPECT_EQ(stack.basis_changes, basis);
}

}  // namespace
}  // namespace ost
