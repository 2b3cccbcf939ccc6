// Linked values through the window: after every edit, Undo, Redo and
// isotope choice each linked value is what its link gives under the isotope
// chosen, the model file that Save writes reads back as the same numbers,
// and saving the model it opens gives the same bytes.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/dist_view.h"
#include "app/ui/model_grid.h"
#include "core/spectrum/isotope.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost::linked_values_tests {
namespace {

namespace fs = std::filesystem;
using test::kDA;
using test::kDB;
using test::kL1;
using test::kL2;

class LinkedValues : public testing::Test {
public:
    void SetUp() override { test::load_isotopes(); }
    void TearDown() override {
        if (frame) frame->StopFit();
        frame.reset();
    }
    // The example with a free variable; Γ of the first line follows the
    // isotope's Γτ through an expression (the second line's Γ follows the
    // first's), and the second distribution follows the first times 2.
    void Open() {
        if (frame) frame->StopFit();
        frame = test::example_window(1000, 700);
        frame->OnCommand(273, 0);
        ModelState& d = doc();
        d.add_expression(d.model.expressions.size(), u"w", u"Γτ*2");
        d.set_link(
            {std::size_t{d.model.expressions.size() - 1}, LinkKind::expression, kL1, 2, 1.0});
        d.link_distribution(kDA, kDB, 2.0);
        d.model_undo.clear();
        frame->RefreshViews(refresh::reset | refresh::structure);
    }
    ModelState& doc() { return frame->document(); }
    void Select(std::size_t row, int column = -1) {
        frame->initial_grid()->SetCurrentCell(static_cast<int>(row), column);
    }

    // Each linked value is what its link gives now; the model file of the
    // document reads back as the numbers shown, and saved again as the
    // same bytes.
    void ExpectLinksHold(const char* step) {
        SCOPED_TRACE(step);
        ModelState& d = doc();
        const Isotope* isotope = frame->CurrentIsotope();
        ASSERT_EQ(d.model.isotope, isotope);
        std::vector<double> followed = d.values;
        d.model.update_dependents(followed);
        EXPECT_EQ(test::bits(followed), test::bits(d.values));

        const std::string saved = d.model_file_text().bytes;
        const fs::path path = test::temp_file("linked.mdl");
        std::ofstream(path, std::ios::binary) << saved;
        ModelState reopened;
        reopened.select_isotope(isotope);
        reopened.open_model(isotope, path);
        fs::remove(path);
        ASSERT_EQ(reopened.values.size(), d.values.size());
        for (std::size_t i = 0; i < d.values.size(); ++i)
            EXPECT_NEAR(reopened.values[i], d.values[i],
                        1e-12 * std::max(1.0, std::fabs(d.values[i])))
                << i;
        EXPECT_EQ(reopened.model_file_text().bytes, saved);
    }

    test::KeptDialogs kept;
    std::unique_ptr<CMainFrame> frame;
    ScriptedFiles files;
    ScriptedBoxes boxes;
};

// The model's entries edited in Model › Properties by `edit`.
void edit_model_entries(CMainFrame& f, std::function<void(KWList&)> edit) {
    command_dialogs().properties = [edit](QWidget*, const std::u16string&, KWList& list, bool,
                                          const SettingRuleOf&) {
        edit(list);
        return true;
    };
    f.OnCommand(256, 0);
}

// [1:I], the source of the expression the second line's I follows, typed
// over in its component entry.
void type_a_source(CMainFrame& f) {
    edit_model_entries(f, [](KWList& list) {
        for (KWEntry& e : list) {
            if (!e.first.starts_with(u"Component = 02-")) continue;
            const std::size_t at = e.second.value.find(u"I=");
            e.second.value.replace(at, e.second.value.find(u' ', at) - at, u"I=6.64");
        }
    });
}

// Each edit, then Undo, Redo, another isotope, Undo and Redo under it and
// the first isotope again: the linked values hold after each.
TEST_F(LinkedValues, FollowEveryEditUndoRedoAndIsotopeChoice) {
    ASSERT_GT(isotope_table().size(), 1u);
    ASSERT_NE(isotope_table()[1].natural_width, isotope_table()[0].natural_width);
    const struct {
        const char* what;
        std::function<void(LinkedValues&)> edit;
    } cases[] = {
        {"Model › Properties: a source typed over",
         [](LinkedValues& t) { type_a_source(*t.frame); }},
        {"the expression a value follows deleted after a source typed over",
         [](LinkedValues& t) {
             type_a_source(*t.frame);
             t.Select(t.doc().model.subspecs.size());
             t.frame->OnCommand(255, 0);
         }},
        {"Delete all expressions", [](LinkedValues& t) { t.frame->OnCommand(272, 0); }},
        {"Delete all subspectra", [](LinkedValues& t) { t.frame->OnCommand(260, 0); }},
        {"Unlink of a value that follows the isotope",
         [](LinkedValues& t) {
             t.Select(kL1, 3 + 2);
             t.frame->OnCommand(259, 0);
         }},
        {"Unlink of a value that follows another",
         [](LinkedValues& t) {
             t.Select(kL2, 3 + 2);
             t.frame->OnCommand(259, 0);
         }},
        {"Clear… of points a second distribution follows",
         [](LinkedValues& t) {
             test::ScriptedPopup popup;
             popup.choose = 269;
             test::ScriptedDialogs person([](QDialog& d) {
                 auto& w = dynamic_cast<CDistWeightDlg&>(d);
                 w.range_edit()->setText(QStringLiteral("2-4"));
                 w.value_edit()->setText(QStringLiteral("5"));
                 return test::press_ok(w);
             });
             const DistViewNotify r{QPoint(5, 5), 3, 0.5, 0};
             t.frame->OnDistViewMenu(dist_code::context, r, QPoint(40, 40));
             const SubModel& b = *t.doc().model.subspecs[kDB];
             EXPECT_EQ(t.doc().values[b.first_param + b.shape_param_count + 3], 10);
         }},
        {"a free variable's Properties",
         [](LinkedValues& t) {
             t.Select(t.doc().model.subspecs.size() - 1);
             command_dialogs().properties = [](QWidget*, const std::u16string&, KWList& list, bool,
                                               const SettingRuleOf&) {
                 kw_set_string(list, u"Step", u"0.25");
                 return true;
             };
             t.frame->OnCommand(265, 0);
         }},
        {"Model › Properties: a free variable typed in",
         [](LinkedValues& t) {
             edit_model_entries(*t.frame, [](KWList& list) {
                 list.emplace_back(u"Component = 09-FreeVar", KWData{u"x=1", 0});
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        const std::size_t records = doc().model_undo.records.size();
        c.edit(*this);
        ASSERT_GT(doc().model_undo.records.size(), records);
        ExpectLinksHold("edited");
        frame->OnCommand(257, 0);
        ExpectLinksHold("undone");
        frame->OnCommand(258, 0);
        ExpectLinksHold("redone");
        frame->OnCommand(20002, 0);
        ExpectLinksHold("another isotope");
        frame->OnCommand(257, 0);
        ExpectLinksHold("undone under another isotope");
        frame->OnCommand(258, 0);
        ExpectLinksHold("redone under another isotope");
        frame->OnCommand(20001, 0);
        ExpectLinksHold("the first isotope again");
    }
}

}  // namespace
}  // namespace ost::linked_values_tests
