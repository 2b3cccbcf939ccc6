#include "app/document/undo_stack.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/document/model_state.h"

namespace ost {
namespace {

// Notes "u<id>" and "r<id>" in a shared log. A record that changed nothing
// notes nothing, and one that fails throws before it notes.
class NoteRecord : public ChangeRecordBase {
public:
    NoteRecord(std::vector<std::string>& log, int id, FitEffect effect = FitEffect::ends_results,
               bool changes = true, bool fails = false)
        : ChangeRecordBase(effect), log_(log), id_(id), changes_(changes), fails_(fails) {}
    bool changes_document() const override { return changes_; }
    void set_fails(bool fails) { fails_ = fails; }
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

// The document's listener, handing each change on.
class Listener final : public ChangeListener {
public:
    std::function<void()> hear;
    void change_made() override {
        if (hear) hear();
    }
};

struct StackTest : ::testing::Test {
    Listener listener;
    ModelState doc{&listener};
    UndoStack& stack = doc.model_undo;
    std::vector<std::string> log;

    void push(int id, bool changes = true, bool fails = false) {
        stack.push(std::make_shared<NoteRecord>(log, id, FitEffect::ends_results, changes, fails));
    }
    void push(FitEffect effect) { stack.push(std::make_shared<NoteRecord>(log, 0, effect)); }
};

TEST_F(StackTest, PushAfterUndoErasesTheRedoTail) {
    for (int i = 1; i <= 4; ++i) push(i);
    stack.undo();
    stack.undo();
    push(5);
    EXPECT_EQ(stack.records().size(), 3u);
    EXPECT_EQ(stack.position(), 3u);
    EXPECT_FALSE(stack.can_redo());
    stack.redo();
    EXPECT_EQ(log, (std::vector<std::string>{"u4", "u3"}));
}

// Nor do they count as a change.
TEST_F(StackTest, UndoAtTheStartAndRedoAtTheEndDoNothing) {
    stack.undo();
    stack.redo();
    EXPECT_EQ(stack.changes(), 0u);
    push(1);
    stack.redo();
    stack.undo();
    stack.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"u1"}));
    EXPECT_EQ(stack.position(), 0u);
    EXPECT_EQ(stack.changes(), 2u);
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
    EXPECT_EQ(stack.position(), 3u);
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
    EXPECT_TRUE(stack.records().empty());
    EXPECT_EQ(stack.position() + stack.saved_position(), 0u);
}

TEST_F(StackTest, AGroupOfOneStaysARecordOfItsOwn) {
    push(1);
    {
        UndoStack::GroupGuard g(stack);
        push(2);
    }
    ASSERT_EQ(stack.records().size(), 2u);
    EXPECT_EQ(dynamic_cast<ChangeRecordList*>(stack.records()[1].get()), nullptr);
}

TEST_F(StackTest, AGroupOfThreeIsOneStep) {
    push(1);
    {
        UndoStack::GroupGuard g(stack);
        push(2);
        push(3);
        push(4);
    }
    ASSERT_EQ(stack.records().size(), 2u);
    EXPECT_EQ(stack.position(), 2u);
    EXPECT_NE(dynamic_cast<ChangeRecordList*>(stack.records()[1].get()), nullptr);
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
    ASSERT_EQ(stack.records().size(), 2u);
    EXPECT_EQ(stack.position(), 2u);
}

TEST_F(StackTest, AnExceptionAfterTwoRecordsLeavesOneList) {
    try {
        UndoStack::GroupGuard g(stack);
        push(1);
        push(2);
        throw std::runtime_error("edit failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(stack.records().size(), 1u);
    EXPECT_NE(dynamic_cast<ChangeRecordList*>(stack.records()[0].get()), nullptr);
}

TEST_F(StackTest, RollBackUndoesTheNewRecordsAndBringsBackTheTail) {
    for (int i = 1; i <= 3; ++i) push(i);
    stack.mark_saved();
    stack.undo();
    const UndoStack::Mark mark = stack.mark();
    const std::uint64_t changes = stack.changes();
    push(4);
    push(5);
    log.clear();
    stack.roll_back(mark);
    EXPECT_EQ(log, (std::vector<std::string>{"u5", "u4"}));
    EXPECT_EQ(stack.records().size(), 3u);
    EXPECT_EQ(stack.position(), 2u);
    EXPECT_EQ(stack.saved_position(), 3u);
    EXPECT_EQ(stack.changes(), changes) << "a change rolled back counts as none";
}

// A record whose change left the document as it was is no step: the redo
// tail, the saved position and the count of changes stay, alone and in a
// group; a group with one change among them is that change alone.
TEST_F(StackTest, ARecordThatChangedNothingIsNoStep) {
    for (int i = 1; i <= 3; ++i) push(i);
    stack.mark_saved();
    stack.undo();
    const std::uint64_t changes = stack.changes();
    push(4, false);
    {
        UndoStack::GroupGuard g(stack);
        push(5, false);
        push(6, false);
    }
    EXPECT_EQ(stack.records().size(), 3u);
    EXPECT_EQ(stack.position(), 2u);
    EXPECT_EQ(stack.changes(), changes);
    stack.redo();
    EXPECT_FALSE(stack.is_modified());
    {
        UndoStack::GroupGuard g(stack);
        push(7, false);
        push(8);
        push(9, false);
    }
    ASSERT_EQ(stack.records().size(), 4u);
    EXPECT_EQ(dynamic_cast<ChangeRecordList*>(stack.records()[3].get()), nullptr);
    EXPECT_TRUE(stack.records()[3]->changes_document());
}

// An undo or redo whose record refuses leaves the position where it was.
TEST_F(StackTest, ARecordThatRefusesLeavesThePosition) {
    push(1);
    const auto second = std::make_shared<NoteRecord>(log, 2);
    stack.push(second);
    second->set_fails(true);
    const std::uint64_t changes = stack.changes();
    EXPECT_THROW(stack.undo(), std::runtime_error);
    EXPECT_EQ(stack.position(), 2u);
    EXPECT_EQ(stack.changes(), changes);
    second->set_fails(false);
    stack.undo();
    second->set_fails(true);
    const std::uint64_t undone = stack.changes();
    EXPECT_THROW(stack.redo(), std::runtime_error);
    EXPECT_EQ(stack.position(), 1u);
    EXPECT_EQ(stack.changes(), undone);
}

// What a change means for a fit: counted by the stack, and a change that
// means something is told to the document's listener once it is made (the
// position already moved, the record applied); a change of no meaning to a
// fit, one that changed nothing and one rolled back are not told. An undo,
// a redo and a clear end a fit's results whatever the record; a withdrawn
// record means what it meant when it was pushed; a group means the most of
// its records.
TEST_F(StackTest, FitEffectsAreCountedAndToldOnceMade) {
    struct Heard {
        std::size_t position;
        std::size_t noted;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> heard;
    listener.hear = [&] { heard.push_back({stack.position(), log.size()}); };
    const struct {
        const char* what;
        std::function<void()> run;
        bool told;
        std::uint64_t stops_fit, ends_results;  // what the counts move by
    } steps[] = {
        {"a colour", [&] { push(FitEffect::none); }, false, 0, 0},
        {"a value", [&] { push(FitEffect::stops_fit); }, true, 1, 0},
        {"a sub-spectrum", [&] { push(FitEffect::ends_results); }, true, 1, 1},
        {"an edit that changed nothing", [&] { push(1, false); }, false, 0, 0},
        {"undo of a value", [&] { stack.undo(); }, true, 1, 1},
        {"redo", [&] { stack.redo(); }, true, 1, 1},
        {"a value to withdraw", [&] { push(FitEffect::stops_fit); }, true, 1, 0},
        {"withdrawn", [&] { stack.withdraw(); }, true, 1, 0},
        {"a colour to withdraw", [&] { push(FitEffect::none); }, false, 0, 0},
        {"withdrawn", [&] { stack.withdraw(); }, false, 0, 0},
        {"clear", [&] { stack.clear(); }, true, 1, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        heard.clear();
        const std::uint64_t stops = stack.count_of(FitEffect::stops_fit),
                            ends = stack.count_of(FitEffect::ends_results);
        step.run();
        EXPECT_EQ(stack.count_of(FitEffect::stops_fit) - stops, step.stops_fit);
        EXPECT_EQ(stack.count_of(FitEffect::ends_results) - ends, step.ends_results);
        std::vector<Heard> expected;
        if (step.told) expected.push_back({stack.position(), log.size()});
        EXPECT_EQ(heard, expected);
    }
    ASSERT_EQ(stack.records().size(), 0u);

    {
        UndoStack::GroupGuard group(stack);
        push(2);
        push(FitEffect::none);
    }
    ASSERT_EQ(stack.records().size(), 1u);
    EXPECT_EQ(stack.records()[0]->fit_effect(), FitEffect::ends_results);

    // A roll-back puts the counts back with the stack, untold.
    const UndoStack::Mark mark = stack.mark();
    const std::uint64_t stops = stack.count_of(FitEffect::stops_fit),
                        ends = stack.count_of(FitEffect::ends_results);
    push(4);
    heard.clear();
    stack.roll_back(mark);
    EXPECT_EQ(stack.count_of(FitEffect::stops_fit), stops);
    EXPECT_EQ(stack.count_of(FitEffect::ends_results), ends);
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace ost
