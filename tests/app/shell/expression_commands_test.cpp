// Expressions edited in the window (the editor a double click opens, Add
// expression): an edit the document can take is one step that Undo and
// Redo give back to the byte, whether its text compiles or not; one that
// would close a cycle of links and expressions is refused with the box
// that names the cycle, and the editor stays open with what was typed; a
// typed text that does not compile is refused in the editor. Nothing
// confirmed goes without a step or a box. Rows deleted, cut, dragged or
// added so that a name or a reference reads another expression and closes
// a cycle are refused with the same box.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/clipboard.h"
#include "app/platform/qt_text.h"
#include "app/ui/expression_editor.h"
#include "app/ui/model_grid.h"
#include "app/ui/small_dialogs.h"
#include "core/model/sub_spec_factory.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost::expression_commands_tests {
namespace {

using test::kDA;
using test::kL1;
using test::kL2;

class ExpressionCommands : public testing::Test {
public:
    void SetUp() override { test::load_isotopes(); }
    void Open() { frame = test::example_window(1000, 700); }
    ModelState& doc() { return frame->document(); }
    std::string Bytes() { return doc().model_file_text().bytes; }
    int ExpressionRow(std::size_t k) { return static_cast<int>(doc().model.subspecs.size() + k); }

    std::unique_ptr<CMainFrame> frame;
    ScriptedBoxes boxes;
};

// The document as the user meets it: its model file and its values.
struct Held {
    std::string bytes;
    std::vector<std::uint64_t> values;
    friend bool operator==(const Held&, const Held&) = default;
};

TEST_F(ExpressionCommands, AnEditIsOneStepOrRefusedWithABoxThatSaysWhy) {
    const struct Case {
        const char* what;
        // Made before the edit, through the document.
        std::function<void(ExpressionCommands&)> setup;
        // The expression double-clicked; none: Add expression after the last.
        std::optional<std::size_t> edited;
        const char16_t* name;
        // Typed over the shown text; none: the text left as it is.
        const char16_t* text;
        // Refused with the box that names this cycle.
        const char16_t* cycle;
        // Refused in the editor, the text not compiling.
        bool syntax_error;
        // Refused with the box that says a model file could not hold it.
        bool unwritable = false;
    } cases[] = {
        {"renamed, its line there", {}, 0, u"Twice", nullptr, nullptr, false},
        {"rewritten", {}, 0, u"twice", u"[1:I]*3", nullptr, false},
        {"renamed, its line gone", [](ExpressionCommands& t) { t.frame->OnCommand(260, 0); }, 0,
         u"Twice", nullptr, nullptr, false},
        {"renamed, its text reading an expression renamed before",
         [](ExpressionCommands& t) {
             t.doc().add_expression(2, u"e2", u"<split>*2");
             t.doc().edit_expression(1, u"Split", u"[2:δ]-[1:δ]");
         },
         2, u"E2", nullptr, nullptr, false},
        {"a typed text that does not compile", {}, 0, u"twice", u"[1:I]*", nullptr, true},
        {"renamed to a name a model file cannot hold",
         {},
         0,
         u"tw=ice",
         nullptr,
         nullptr,
         false,
         true},
        {"rewritten to read the line that follows it",
         {},
         0,
         u"twice",
         u"[2:I]+1",
         u"twice, [2:I], twice",
         false},
        {"renamed, its text reading the first line's Γ that follows it",
         [](ExpressionCommands& t) {
             t.doc().set_link({std::size_t{0}, LinkKind::expression, kL1, 2, 1.0});
         },
         0, u"Twice", u"[1:Γ]+1", u"Twice, [1:Γ], Twice", false},
        {"renamed to the name that a text it reads reads",
         [](ExpressionCommands& t) {
             t.doc().add_expression(2, u"a", u"<b>+1");
             t.doc().add_expression(3, u"c", u"<a>*2");
         },
         3, u"b", nullptr, u"b, a, b", false},
        {"added under the name a text that a line follows reads, reading that line",
         [](ExpressionCommands& t) {
             t.doc().add_expression(2, u"h", u"1");
             t.doc().add_expression(3, u"g", u"<h>*2");
             t.doc().set_link({std::size_t{3}, LinkKind::expression, kL1, 2, 1.0});
         },
         std::nullopt, u"h", u"[1:Γ]", u"h, [1:Γ], g, h", false},
        {"added", {}, std::nullopt, u"h", u"[1:Γ]", nullptr, false},
        {"rewritten to read the area of a distribution",
         {},
         0,
         u"twice",
         u"[3:I]*0.1",
         nullptr,
         false},
        {"rewritten to read the area of the distribution a point of which follows it",
         [](ExpressionCommands& t) {
             const std::size_t i3 = t.doc().model.subspecs[kDA]->shape_param_count + 3;
             t.doc().set_link({std::size_t{0}, LinkKind::expression, kDA, i3, 1.0});
         },
         0, u"twice", u"[3:I]*0.1", u"twice, [3:I3], twice", false},
        {"rewritten to read the mean of the distribution whose range follows it",
         [](ExpressionCommands& t) {
             t.doc().set_link({std::size_t{0}, LinkKind::expression, kDA, 0, 1.0});
         },
         0, u"twice", u"[3:Xδ]", u"twice, [3:δL], twice", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        if (c.setup) c.setup(*this);
        frame->RefreshViews(refresh::reset | refresh::structure);
        int editors = 0, syntax_errors = 0;
        // OK refused: the editor still open with what was typed, then
        // Cancel.
        bool kept_open = false;
        test::ScriptedDialogs person([&](QDialog& d) {
            if (dynamic_cast<CExpressionSyntaxErrorDlg*>(&d)) {
                ++syntax_errors;
                return static_cast<int>(QDialog::Accepted);
            }
            auto* e = dynamic_cast<CExpressionEditorDlg*>(&d);
            if (!e) return static_cast<int>(QDialog::Rejected);
            ++editors;
            e->name_edit()->setText(to_qstring(c.name));
            if (c.text) e->expression_edit()->setText(to_qstring(c.text));
            const QString name = e->name_edit()->text(), text = e->expression_edit()->text();
            if (test::pressed_ok(d)) return static_cast<int>(QDialog::Accepted);
            kept_open = e->name_edit()->text() == name && e->expression_edit()->text() == text;
            return static_cast<int>(QDialog::Rejected);
        });
        const std::size_t records = doc().model_undo.records().size();
        const std::size_t count = doc().model.expressions.size();
        const std::size_t index = c.edited.value_or(count);
        const std::u16string text = c.text          ? c.text
                                    : index < count ? doc().model.expressions[index].text
                                                    : u"";
        const Held before{Bytes(), test::bits(doc().values)};
        boxes.texts.clear();
        boxes.captions.clear();

        if (c.edited) {
            frame->OnNotify(
                Notify{control_id::initial_grid, grid_code::activated, ExpressionRow(index), -2});
        } else {
            frame->initial_grid()->SetCurrentCell(ExpressionRow(count - 1), 1);
            frame->OnCommand(262, 0);
        }
        EXPECT_EQ(editors, 1);
        EXPECT_EQ(syntax_errors, c.syntax_error ? 1 : 0);
        const bool refused = c.cycle || c.syntax_error || c.unwritable;
        if (c.cycle || c.unwritable) {
            const std::u16string box = c.cycle
                                           ? format_message(50102, std::u16string(c.cycle)).value()
                                           : format_message(50199, std::u16string(c.name)).value();
            EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{box}));
            EXPECT_EQ(boxes.captions, (std::vector<std::u16string>{message(50103)}));
        } else {
            EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        }
        if (refused) {
            EXPECT_TRUE(kept_open) << "the editor closed, or lost what was typed";
            EXPECT_EQ(doc().model_undo.records().size(), records);
            EXPECT_TRUE((Held{Bytes(), test::bits(doc().values)}) == before);
            continue;
        }
        EXPECT_EQ(doc().model_undo.records().size(), records + 1);
        if (doc().model.expressions.size() != (c.edited ? count : count + 1)) {
            ADD_FAILURE() << "expressions: " << doc().model.expressions.size();
            continue;
        }
        EXPECT_EQ(doc().model.expressions[index].name, c.name);
        EXPECT_EQ(doc().model.expressions[index].text, text);
        const Held after{Bytes(), test::bits(doc().values)};
        EXPECT_NE(after.bytes, before.bytes);
        // The file holds what the user confirmed.
        const std::string entry = to_utf8(std::u16string(c.name) + u"=" + text + u"\r\n");
        EXPECT_NE(after.bytes.find(entry), std::string::npos) << entry;
        frame->OnCommand(257, 0);
        EXPECT_TRUE((Held{Bytes(), test::bits(doc().values)}) == before);
        frame->OnCommand(258, 0);
        EXPECT_TRUE((Held{Bytes(), test::bits(doc().values)}) == after);
    }
}

// Two expressions "x", the first reading "y", which reads the last "x":
// without the last, or below the first, "x" reads the first.
void shared_name(ModelState& d) {
    d.add_expression(2, u"x", u"<y>*2");
    d.add_expression(3, u"x", u"3");
    d.add_expression(4, u"y", u"<x>+1");
}

// An expression whose name a reference of its own text takes once the
// sub-spectra are renumbered.
auto named_like(std::u16string name, std::u16string text) {
    return [name, text](ModelState& d) { d.add_expression(2, name, text); };
}

void click_row(CMainFrame& f, int row) {
    CGrid* grid = f.initial_grid();
    const QRect r = grid->visualRect(grid->model()->index(row, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

std::uint32_t add_command(std::u16string_view type) {
    return 21001 + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(type));
}

// A delete, cut, drag or addition of rows that would leave a name or a
// reference "[n:…]" reading another expression and close a cycle is
// refused with the box that names the cycle: nothing changes, nothing is
// recorded, the clipboard keeps what it held, and a fit running beside a
// command that does not stop it first runs on.
TEST_F(ExpressionCommands, ARowEditThatClosesACycleIsRefusedWithTheBox) {
    const struct Case {
        const char* what;
        std::function<void(ModelState&)> setup;
        std::function<void(ExpressionCommands&)> edit;
        const char16_t* cycle;
        // The command stops no fit first: one running beside it runs on.
        bool fit_runs_on = false;
        // Put on the clipboard before the edit (format, text).
        std::u16string_view format = expression_clipboard_format;
        const char16_t* clipboard = u"kept=1";
    } cases[] = {
        {"Delete of an expression row", shared_name,
         [](ExpressionCommands& t) {
             t.frame->initial_grid()->SetCurrentCell(t.ExpressionRow(3), 1);
             t.frame->OnCommand(255, 0);
         },
         u"x, y, x"},
        {"the Delete key on an expression row", shared_name,
         [](ExpressionCommands& t) {
             t.frame->initial_grid()->SetCurrentCell(t.ExpressionRow(3), 1);
             QTest::keyClick(t.frame->initial_grid(), Qt::Key_Delete);
             QCoreApplication::processEvents();  // the posted command
         },
         u"x, y, x"},
        {"Edit > Cut of an expression row", shared_name,
         [](ExpressionCommands& t) {
             click_row(*t.frame, t.ExpressionRow(3));
             t.frame->OnCommand(993, 0);
         },
         u"x, y, x", true},
        {"an expression row dragged above another of its name", shared_name,
         [](ExpressionCommands& t) {
             t.frame->initial_grid()->DropText(t.ExpressionRow(2), true,
                                               t.doc().model.expression_text(3), 3);
         },
         u"x, y, x", true},
        {"Delete of a sub-spectrum row", named_like(u"[1:δ]", u"[2:δ]+1"),
         [](ExpressionCommands& t) {
             t.frame->initial_grid()->SetCurrentCell(kL1, 1);
             t.frame->OnCommand(255, 0);
         },
         u"[1:δ], [1:δ]"},
        {"Edit > Cut of a sub-spectrum row", named_like(u"[1:δ]", u"[2:δ]+1"),
         [](ExpressionCommands& t) {
             click_row(*t.frame, kL1);
             t.frame->OnCommand(993, 0);
         },
         u"[1:δ], [1:δ]", true},
        {"a sub-spectrum row dragged below the next", named_like(u"[2:I]", u"[1:I]+1"),
         [](ExpressionCommands& t) {
             t.frame->initial_grid()->DropText(kL2, false, t.doc().subspec_text(kL1, true), kL1);
         },
         u"[2:I], [2:I]", true},
        {"Delete all subspectra", named_like(u"[?:δ]", u"[1:δ]+1"),
         [](ExpressionCommands& t) { t.frame->OnCommand(260, 0); }, u"[?:δ], [?:δ]"},
        {"a sub-spectrum added after the baseline", named_like(u"[2:δ]", u"[1:δ]*2"),
         [](ExpressionCommands& t) {
             t.frame->initial_grid()->SetCurrentCell(0, 1);
             t.frame->OnCommand(add_command(u"Lorentz singlet"), 0);
         },
         u"[2:δ], [2:δ]"},
        {"a sub-spectrum pasted after the baseline", named_like(u"[2:δ]", u"[1:δ]*2"),
         [](ExpressionCommands& t) {
             click_row(*t.frame, 0);
             t.frame->OnCommand(992, 0);
         },
         u"[2:δ], [2:δ]", true, subspec_clipboard_format, u"Lorentz singlet: I=1 δ=0 Γ=0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        frame->activateWindow();
        c.setup(doc());
        frame->RefreshViews(refresh::reset | refresh::structure);
        if (c.fit_runs_on) {
            frame->OnCommand(352, 0);
            ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
            frame->tab_container()->ShowPageOf(frame->initial_grid());
        }
        clipboard_put_text(c.format, c.clipboard);
        const std::uint64_t changes = doc().change_count();
        const std::size_t records = doc().model_undo.records().size();
        const Held before{Bytes(), test::bits(doc().values)};
        boxes.texts.clear();
        boxes.captions.clear();

        c.edit(*this);
        EXPECT_EQ(
            boxes.texts,
            (std::vector<std::u16string>{format_message(50102, std::u16string(c.cycle)).value()}));
        EXPECT_EQ(boxes.captions, (std::vector<std::u16string>{message(50103)}));
        EXPECT_EQ(doc().change_count(), changes);
        EXPECT_EQ(doc().model_undo.records().size(), records);
        EXPECT_TRUE((Held{Bytes(), test::bits(doc().values)}) == before);
        EXPECT_EQ(clipboard_get_text(c.format), std::u16string(c.clipboard));
        if (c.fit_runs_on) {
            EXPECT_TRUE(frame->FitWaiting()) << "the fit was stopped";
        }
        frame->StopFit();
    }
}

}  // namespace
}  // namespace ost::expression_commands_tests
