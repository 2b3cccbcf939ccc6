// What a model file holds through the window. Besides values and structure
// (its entries, the colours, settings and information ranges of its
// sub-spectra): an edit of it is a change since the file, undone by Undo; a
// dialog answered OK without a change changes nothing, a fit's results
// included; a colour leaves a fit running and its results standing; the
// direction a spectrum turns the model to is part of the open's step. Its
// linked values follow their links after every edit, Undo, Redo and
// isotope choice, and save, open and save give the same bytes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/d2d_window.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/dist_view.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/prop_page_dlg.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/saved_files.h"
#include "tests/app/shell/shown_errors.h"

namespace ost::model_changes_tests {
namespace {

namespace fs = std::filesystem;
using test::kDA;
using test::kDB;
using test::kL1;
using test::kL2;

fs::path temp_folder() {
    static const fs::path p = test::temp_folder("ost_model_changes");
    return p;
}

using test::row_of;

// The property dialog answered by `edit`, which may change the list.
void properties_edit(std::function<void(KWList&)> edit) {
    command_dialogs().properties = [edit](QWidget*, const std::u16string&, KWList& list, bool,
                                          const SettingRuleOf&) {
        edit(list);
        return true;
    };
}

class ModelChanges : public testing::Test {
public:
    void SetUp() override { test::load_isotopes(); }
    void TearDown() override {
        if (frame) frame->StopFit();
        frame.reset();
    }
    // The example with a free variable (a sub-spectrum with settings).
    void Open() {
        if (frame) frame->StopFit();
        frame = test::example_window(1000, 700);
        frame->OnCommand(273, 0);
    }
    void Save(std::uint32_t id, const fs::path& path) {
        files.answers = {path.u16string()};
        frame->OnCommand(id, 0);
    }
    void Select(int row) { frame->initial_grid()->SetCurrentCell(row, -1); }
    // The free variable's Properties, its step changed.
    void EditFreeVariable() {
        Select(row_of(doc(), u"FreeVar"));
        properties_edit([](KWList& l) { kw_set_string(l, u"Step", u"0.25"); });
        frame->OnCommand(265, 0);
    }
    std::u16string Title() {
        frame->UpdateUIState();
        return frame->windowTitle().toStdU16String();
    }
    ModelState& doc() { return frame->document(); }

    test::KeptDialogs kept;
    std::unique_ptr<CMainFrame> frame;
    ScriptedFiles files;
    ScriptedBoxes boxes;
};

// After the model is saved as own.mdl, each edit of what the file holds
// besides values and structure makes the model one the file does not
// hold: the title loses the file, closing and Open model ask to save, the
// report and the results table name no model file. Undo gives back the
// model the file holds, the plot's background with it.
TEST_F(ModelChanges, AnEditTheModelFileHoldsIsAChangeSinceTheFile) {
    const struct {
        const char* what;
        std::function<void(ModelChanges&)> edit;
    } cases[] = {
        {"Model › Properties: a comment",
         [](ModelChanges& t) {
             properties_edit([](KWList& l) { kw_set_string(l, u"Comment", u"a note"); });
             t.frame->OnCommand(256, 0);
             std::u16string comment;
             EXPECT_TRUE(kw_get_string(t.doc().model.kept_entries, u"Comment", &comment));
             EXPECT_EQ(comment, u"a note");
         }},
        {"Model › Properties: the background colour",
         [](ModelChanges& t) {
             properties_edit([](KWList& l) { kw_set_string(l, u"BackgroundColor", u"255"); });
             t.frame->OnCommand(256, 0);
             EXPECT_EQ(plot_background_color(), 255u);
         }},
        {"Model › Properties: an exclusion range typed in",
         [](ModelChanges& t) {
             properties_edit([](KWList& l) { kw_set_string(l, u"XRange = 09", u"1 2"); });
             const std::size_t ranges = t.doc().model.xranges.size();
             t.frame->OnCommand(256, 0);
             EXPECT_EQ(t.doc().model.xranges.size(), ranges + 1);
         }},
        {"Background color",
         [](ModelChanges& t) {
             t.files.color = 0x00FF00;
             t.frame->OnCommand(340, 0);
             EXPECT_EQ(plot_background_color(), 0x00FF00u);
         }},
        {"a sub-spectrum's Color",
         [](ModelChanges& t) {
             t.Select(kL1);
             t.files.color = 0x123456;
             t.frame->OnCommand(278, 0);
             EXPECT_EQ(t.doc().model.subspecs[kL1]->color, 0x123456u);
         }},
        {"a sub-spectrum's Properties", [](ModelChanges& t) { t.EditFreeVariable(); }},
        {"a distribution's Properties: its line's settings, the dialog cancelled",
         [](ModelChanges& t) {
             t.Select(row_of(t.doc(), u"[D] Many-state"));
             int runs = 0;
             test::ScriptedDialogs person(test::line_settings_person(runs));
             t.frame->OnCommand(265, 0);
             EXPECT_EQ(runs, 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        test::add_line_with_settings(*frame);
        if (HasFatalFailure()) return;
        // A background colour the file holds, which an Undo gives back.
        files.color = 0x400000;
        frame->OnCommand(340, 0);
        files.color.reset();
        const fs::path folder = temp_folder() / std::to_string(&c - cases);
        fs::create_directories(folder);
        const fs::path own = folder / "own.mdl";
        Save(253, own);
        ASSERT_EQ(frame->model_path, own.u16string());
        ASSERT_NE(Title().find(u"own.mdl"), std::u16string::npos);
        const std::uint32_t background = plot_background_color();
        Save(356, folder / "report.html");
        Save(361, folder / "table.txt");
        test::expect_model_file_named(test::read_bytes(folder / "report.html"),
                                      test::read_bytes(folder / "table.txt"), '\t', own, false);

        c.edit(*this);
        EXPECT_TRUE(doc().model_undo.is_modified());
        EXPECT_EQ(Title().find(u"own.mdl"), std::u16string::npos);
        EXPECT_NE(doc().model_file_text().bytes, test::read_bytes(own));
        boxes.texts.clear();
        boxes.answers = {MessageAnswer::cancel};
        EXPECT_FALSE(frame->QueryClose(true));
        boxes.answers = {MessageAnswer::cancel};
        frame->OnCommand(251, 0);
        EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{message(50012), message(50012)}));
        Save(356, folder / "report.html");
        Save(361, folder / "table.txt");
        test::expect_model_file_named(test::read_bytes(folder / "report.html"),
                                      test::read_bytes(folder / "table.txt"), '\t', fs::path(),
                                      false);

        frame->OnCommand(257, 0);
        EXPECT_FALSE(doc().model_undo.is_modified());
        EXPECT_EQ(doc().model_file_text().bytes, test::read_bytes(own));
        EXPECT_EQ(plot_background_color(), background);
    }
}

// What the window shows of a fit and its results' commands.
struct FitShown {
    bool results = false;
    std::u16string status;
    std::vector<std::uint64_t> shown;
    test::ShownErrors errors;
    std::vector<bool> commands;
};

void expect_same(const FitShown& a, const FitShown& b) {
    EXPECT_EQ(a.results, b.results);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.shown, b.shown);
    EXPECT_EQ(a.errors, b.errors);
    EXPECT_EQ(a.commands, b.commands);
}

FitShown fit_shown(CMainFrame& f) {
    f.UpdateUIState();
    FitShown s{f.results_valid(),
               f.fit_status_text(),
               test::bits(f.document().shown_values),
               test::shown_errors(f, temp_folder() / "errors.txt"),
               {}};
    for (std::uint32_t id : {355u, 356u, 361u, 362u, 360u})
        s.commands.push_back(f.action(id)->isEnabled());
    return s;
}

// The two histories, as far as a change shows in them.
struct Histories {
    std::size_t spectrum_records, model_records;
    std::uint64_t changes;
    bool spectrum_modified, model_modified;
    friend bool operator==(const Histories&, const Histories&) = default;
};

Histories histories(const ModelState& d) {
    return {d.spectrum_undo.records().size(), d.model_undo.records().size(), d.change_count(),
            d.spectrum_undo.is_modified(), d.model_undo.is_modified()};
}

// What the window shows of a model history and its file.
struct ModelShown {
    Histories history;
    std::u16string title;
    std::string file;
    friend bool operator==(const ModelShown&, const ModelShown&) = default;
};

// After a fit on a model opened from its file, every dialog answered OK
// as it opens records nothing, whichever command ran it: the histories,
// the title with the model file, what the file would hold and the fit's
// values, errors, status line and result commands stay.
TEST_F(ModelChanges, ADialogAnsweredOkWithoutAChangeChangesNothing) {
    // The dialogs themselves, OK pressed.
    test::ScriptedDialogs ok{test::press_ok};
    test::ScriptedPopup popup;
    // The context menu of the first distribution's plot, an item chosen.
    const auto dist_menu = [&popup](ModelChanges& t, std::uint32_t item) {
        popup.choose = item;
        test::dist_notify(*t.frame, dist_code::context, {QPoint(5, 5), 3, 0.5, 0});
    };
    const auto activate = [](ModelChanges& t, std::size_t row, int param) {
        test::notify(*t.frame, control_id::initial_grid, grid_code::activated,
                     static_cast<int>(row), nullptr, param);
    };
    const struct {
        const char* what;
        std::function<void(ModelChanges&)> run;
    } cases[] = {
        {"Spectrum › Properties", [](ModelChanges& t) { t.frame->OnCommand(206, 0); }},
        {"Model › Properties", [](ModelChanges& t) { t.frame->OnCommand(256, 0); }},
        {"a sub-spectrum's Properties",
         [](ModelChanges& t) {
             t.Select(row_of(t.doc(), u"FreeVar"));
             t.frame->OnCommand(265, 0);
         }},
        {"a sub-spectrum's Color, the same",
         [](ModelChanges& t) {
             t.Select(kL1);
             t.files.color = t.doc().model.subspecs[kL1]->color;
             t.frame->OnCommand(278, 0);
         }},
        {"Bounds…",
         [](ModelChanges& t) {
             t.frame->initial_grid()->SetCurrentCell(kL1, 4);
             t.frame->OnCommand(264, 0);
         }},
        {"an expression double-clicked",
         [&](ModelChanges& t) { activate(t, t.doc().model.subspecs.size(), 1); }},
        {"a linked cell double-clicked", [&](ModelChanges& t) { activate(t, kL2, 0); }},
        {"a data point clicked",
         [](ModelChanges& t) {
             test::notify(*t.frame, control_id::main_plot, plot_code::point_click, 5);
         }},
        {"a distribution's Weight…", [&](ModelChanges& t) { dist_menu(t, 268); }},
        {"a distribution's Unlock…", [&](ModelChanges& t) { dist_menu(t, 267); }},
        {"a distribution point clicked",
         [](ModelChanges& t) {
             test::dist_notify(*t.frame, dist_code::click, {QPoint(3, 0), 0, 3, 0});
         }},
        {"View › Background color…, the colour offered",
         [](ModelChanges& t) {
             ASSERT_FALSE(kw_has(t.doc().model.kept_entries, u"BackgroundColor"));
             t.files.color = plot_background_color();
             t.frame->OnCommand(340, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        const fs::path own = temp_folder() / "as_opened.mdl";
        Save(253, own);
        files.answers = {own.u16string()};
        frame->OnCommand(251, 0);
        ASSERT_EQ(frame->model_path, own.u16string());
        test::run_three_steps(*frame);
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        ASSERT_TRUE(frame->results_valid());
        // The clicks on points are taken on the page of the initial values.
        frame->tab_container()->ShowPageOf(frame->initial_grid());
        const FitShown before = fit_shown(*frame);
        ASSERT_GT(before.errors.cells, 0);
        const ModelShown model{histories(doc()), Title(), doc().model_file_text().bytes};
        ASSERT_NE(model.title.find(u"as_opened.mdl"), std::u16string::npos);

        c.run(*this);
        EXPECT_TRUE((ModelShown{histories(doc()), Title(), doc().model_file_text().bytes}) ==
                    model);
        expect_same(fit_shown(*frame), before);
    }
}

// Each linked value is what its link gives now; the model file of the
// document reads back as the numbers shown, and saved again as the same
// bytes.
void expect_links_hold(CMainFrame& frame, const char* step) {
    SCOPED_TRACE(step);
    ModelState& d = frame.document();
    const Isotope* isotope = frame.CurrentIsotope();
    ASSERT_EQ(d.model.isotope, isotope);
    std::vector<double> followed = d.values;
    d.model.update_dependents(followed);
    EXPECT_EQ(test::bits(followed), test::bits(d.values));

    const std::string saved = d.model_file_text().bytes;
    const fs::path path = temp_folder() / "linked.mdl";
    std::ofstream(path, std::ios::binary) << saved;
    ModelState reopened;
    reopened.select_isotope(isotope);
    reopened.open_model(isotope, path);
    ASSERT_EQ(reopened.values.size(), d.values.size());
    for (std::size_t i = 0; i < d.values.size(); ++i)
        EXPECT_NEAR(reopened.values[i], d.values[i], 1e-12 * std::max(1.0, std::fabs(d.values[i])))
            << i;
    EXPECT_EQ(reopened.model_file_text().bytes, saved);
}

// [1:I], the source of the expression the second line's I follows, typed
// over in its component entry in Model › Properties.
void type_a_source(CMainFrame& f) {
    properties_edit([](KWList& list) {
        for (KWEntry& e : list) {
            if (!e.first.starts_with(u"Component = 02-")) continue;
            const std::size_t at = e.second.value.find(u"I=");
            e.second.value.replace(at, e.second.value.find(u' ', at) - at, u"I=6.64");
        }
    });
    f.OnCommand(256, 0);
}

// On the example with a free variable, where Γ of the first line follows
// the isotope's Γτ through an expression (the second line's Γ follows the
// first's) and the second distribution follows the first times 2: each
// edit, then Undo, Redo, another isotope, Undo and Redo under it and the
// first isotope again; the linked values hold after each.
TEST_F(ModelChanges, LinkedValuesFollowEveryEditUndoRedoAndIsotopeChoice) {
    ASSERT_GT(isotope_table().size(), 1u);
    ASSERT_NE(isotope_table()[1].natural_width, isotope_table()[0].natural_width);
    const struct {
        const char* what;
        std::function<void(ModelChanges&)> edit;
    } cases[] = {
        {"Model › Properties: a source typed over",
         [](ModelChanges& t) { type_a_source(*t.frame); }},
        {"the expression a value follows deleted after a source typed over",
         [](ModelChanges& t) {
             type_a_source(*t.frame);
             t.Select(static_cast<int>(t.doc().model.subspecs.size()));
             t.frame->OnCommand(255, 0);
         }},
        {"Delete all expressions", [](ModelChanges& t) { t.frame->OnCommand(272, 0); }},
        {"Delete all subspectra", [](ModelChanges& t) { t.frame->OnCommand(260, 0); }},
        {"Unlink of a value that follows the isotope",
         [](ModelChanges& t) {
             t.frame->initial_grid()->SetCurrentCell(kL1, 3 + 2);
             t.frame->OnCommand(259, 0);
         }},
        {"Unlink of a value that follows another",
         [](ModelChanges& t) {
             t.frame->initial_grid()->SetCurrentCell(kL2, 3 + 2);
             t.frame->OnCommand(259, 0);
         }},
        {"Clear… of points a second distribution follows",
         [](ModelChanges& t) {
             test::ScriptedPopup popup;
             popup.choose = 269;
             test::ScriptedDialogs person([](QDialog& d) {
                 auto& w = dynamic_cast<CDistWeightDlg&>(d);
                 w.range_edit()->setText(QStringLiteral("2-4"));
                 w.value_edit()->setText(QStringLiteral("5"));
                 return test::press_ok(w);
             });
             test::dist_notify(*t.frame, dist_code::context, {QPoint(5, 5), 3, 0.5, 0});
             const SubModel& b = *t.doc().model.subspecs[kDB];
             EXPECT_EQ(t.doc().values[b.first_param + b.shape_param_count + 3], 10);
         }},
        {"a free variable's Properties", [](ModelChanges& t) { t.EditFreeVariable(); }},
        {"Model › Properties: a free variable typed in",
         [](ModelChanges& t) {
             properties_edit([](KWList& l) {
                 l.emplace_back(u"Component = 09-FreeVar", KWData{u"x=1", 0});
             });
             t.frame->OnCommand(256, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        ModelState& d = doc();
        d.add_expression(d.model.expressions.size(), u"w", u"Γτ*2");
        d.set_link(
            {std::size_t{d.model.expressions.size() - 1}, LinkKind::expression, kL1, 2, 1.0});
        d.link_distribution(kDA, kDB, 2.0);
        d.model_undo.clear();
        frame->RefreshViews(refresh::reset | refresh::structure);
        const std::size_t records = d.model_undo.records().size();

        c.edit(*this);
        ASSERT_GT(d.model_undo.records().size(), records);
        expect_links_hold(*frame, "edited");
        frame->OnCommand(257, 0);
        expect_links_hold(*frame, "undone");
        frame->OnCommand(258, 0);
        expect_links_hold(*frame, "redone");
        frame->OnCommand(20002, 0);
        expect_links_hold(*frame, "another isotope");
        frame->OnCommand(257, 0);
        expect_links_hold(*frame, "undone under another isotope");
        frame->OnCommand(258, 0);
        expect_links_hold(*frame, "redone under another isotope");
        frame->OnCommand(20001, 0);
        expect_links_hold(*frame, "the first isotope again");
    }
}

// What the window holds of a model: the values it shows, to the bit, and
// the bytes of its model file.
struct HeldModel {
    std::vector<std::uint64_t> shown;
    std::string file;
};

HeldModel held_model(CMainFrame& f) {
    f.UpdateUIState();
    return {test::bits(f.document().displayed_values()), f.document().model_file_text().bytes};
}

void expect_held(CMainFrame& f, const HeldModel& was, const char* step) {
    SCOPED_TRACE(step);
    const HeldModel now = held_model(f);
    EXPECT_EQ(now.shown, was.shown);
    EXPECT_EQ(now.file, was.file);
}

// On the example with a free variable, where Γ of the first line follows
// `gam` (Γτ*2, the isotope's constant), the second line's Γ follows the
// first's, its δ follows `edge` (Γτ times the first distribution's last
// point), the second distribution follows the first times 2 and a point of
// the first follows `gam`: each edit frees a value that followed the
// isotope. Another isotope leaves it as it is; Undo then Redo give back
// what the window held before the Undo, whatever isotope is chosen between
// them, and Undo under the first isotope what it held before the edit.
TEST_F(ModelChanges, UndoThenRedoGiveBackWhatAnIsotopeChoiceLeftOfAFreedValue) {
    ASSERT_GE(isotope_table().size(), 3u);
    const auto dist_menu = [](ModelChanges& t, std::uint32_t item, std::uint64_t dist) {
        test::ScriptedPopup popup;
        popup.choose = item;
        test::dist_notify(*t.frame, dist_code::context, {QPoint(5, 5), 0, 0, dist});
    };
    const struct {
        const char* what;
        std::function<void(ModelChanges&)> edit;
    } cases[] = {
        {"Delete all expressions", [](ModelChanges& t) { t.frame->OnCommand(272, 0); }},
        {"Unlink of Γ that follows gam",
         [](ModelChanges& t) {
             t.frame->initial_grid()->SetCurrentCell(kL1, 3 + 2);
             t.frame->OnCommand(259, 0);
         }},
        {"Delete of the expression gam",
         [](ModelChanges& t) {
             const ModelState& d = t.doc();
             t.Select(static_cast<int>(d.model.subspecs.size() + d.model.expressions.size() - 2));
             ASSERT_EQ(d.model.expressions[d.model.expressions.size() - 2].name, u"gam");
             t.frame->OnCommand(255, 0);
         }},
        {"Delete of the line whose Γ the second follows",
         [](ModelChanges& t) {
             t.Select(kL1);
             t.frame->OnCommand(255, 0);
         }},
        {"Unlink of the second distribution", [&](ModelChanges& t) { dist_menu(t, 275, 1); }},
        {"the first distribution's point count, its last point gone",
         [](ModelChanges& t) {
             command_dialogs().distribution_setup = [](QWidget*, ModelState&, const SubSpecPtr&,
                                                       std::size_t& n, std::vector<std::int64_t>&) {
                 n /= 2;
                 return true;
             };
             t.Select(kDA);
             t.frame->OnCommand(265, 0);
         }},
        {"Model › Properties: the first line's Γ typed without its link",
         [](ModelChanges& t) {
             properties_edit([](KWList& list) {
                 for (KWEntry& e : list) {
                     if (!e.first.starts_with(u"Component = 02-")) continue;
                     std::u16string& text = e.second.value;
                     const std::size_t at = text.find(u"Γ=");
                     const std::size_t link = text.find(u'L', at);
                     text.erase(link, text.find(u' ', at) - link);
                 }
             });
             t.frame->OnCommand(256, 0);
             EXPECT_TRUE(t.doc().model.subspecs[kL1]->links[2].is_free());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        ModelState& d = doc();
        const SubModel& first = *d.model.subspecs[kDA];
        const std::size_t last = first.param_count - 1;
        d.add_expression(d.model.expressions.size(), u"gam", u"Γτ*2");
        d.add_expression(d.model.expressions.size(), u"edge",
                         d.model.node_text(ParamRef{kDA, last}) + u"*Γτ");
        const std::size_t gam = d.model.expressions.size() - 2, edge = gam + 1;
        d.set_link({gam, LinkKind::expression, kL1, 2, 1.0});
        d.set_link({edge, LinkKind::expression, kL2, 1, 1.0});
        d.set_link({gam, LinkKind::expression, kDA, first.shape_param_count + 3, 1.0});
        d.link_distribution(kDA, kDB, 2.0);
        d.model_undo.clear();
        frame->RefreshViews(refresh::reset | refresh::structure);
        const HeldModel edited_from = held_model(*frame);

        c.edit(*this);
        ASSERT_EQ(d.model_undo.records().size(), 1u);
        frame->OnCommand(20002, 0);
        const HeldModel before_undo = held_model(*frame);
        frame->OnCommand(257, 0);
        frame->OnCommand(258, 0);
        expect_held(*frame, before_undo, "Undo, Redo");
        expect_links_hold(*frame, "Undo, Redo");

        frame->OnCommand(257, 0);
        frame->OnCommand(20003, 0);
        frame->OnCommand(258, 0);
        frame->OnCommand(20002, 0);
        expect_held(*frame, before_undo, "Undo, another isotope, Redo");
        expect_links_hold(*frame, "Undo, another isotope, Redo");

        frame->OnCommand(257, 0);
        frame->OnCommand(20001, 0);
        expect_held(*frame, edited_from, "Undo, the first isotope");
    }
}

// 128 channels of peaks over a low level: an emission spectrum.
std::u16string emission_spectrum() {
    std::u16string counts;
    for (int i = 0; i < 128; ++i) {
        const double v = (i - 64) * 0.1;
        counts += fmt::format(u"{} ", std::round(1000 + 4000 / (1 + 40 * (v - 1) * (v - 1))));
    }
    return u"ChannelPrice(mm/s): 0.1\nZeroChannel: 64\nFirstChannel: 1\nSpectrum: " + counts +
           u"\n";
}

// A spectrum of the other direction turns the model in the step its open
// records: one Undo gives back the model its file holds, the direction
// included, and closing asks nothing about the model; Redo turns it again.
TEST_F(ModelChanges, TheDirectionASpectrumTurnsTheModelToIsPartOfTheOpen) {
    Open();
    const fs::path folder = temp_folder() / "direction";
    fs::create_directories(folder);
    const fs::path own = folder / "own.mdl";
    Save(253, own);
    const std::string file = test::read_bytes(own);
    ASSERT_NE(file.find("Direction:-1"), std::string::npos);

    files.answers = {test::text_file(folder, "emission.spc", emission_spectrum())};
    frame->OnCommand(201, 0);
    ASSERT_TRUE(doc().spectrum.absorption_estimate.emission);
    EXPECT_GT(doc().model.scale, 0);
    EXPECT_TRUE(doc().model_undo.is_modified());
    EXPECT_EQ(Title().find(u"own.mdl"), std::u16string::npos);

    frame->OnCommand(257, 0);
    EXPECT_LT(doc().model.scale, 0);
    EXPECT_FALSE(doc().model_undo.is_modified());
    EXPECT_EQ(doc().model_file_text().bytes, file);
    boxes.texts.clear();
    boxes.answers = {MessageAnswer::cancel};
    EXPECT_FALSE(frame->QueryClose(true));
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50014)});

    frame->OnCommand(258, 0);
    EXPECT_GT(doc().model.scale, 0);
    EXPECT_NE(doc().model_file_text().bytes.find("Direction:1"), std::string::npos);
}

// A colour is no parameter: chosen while a fit runs, it leaves the fit
// running to its own end; chosen after it, it leaves the results as they
// are. It is a step of the history all the same, and its Undo ends the
// results as any Undo of a model edit does.
TEST_F(ModelChanges, AColourLeavesAFitAndItsResults) {
    Open();
    FitSettings settings = frame->fit_settings();
    settings.max_iterations = 3;
    frame->set_fit_settings(settings);
    frame->OnCommand(352, 0);
    ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
    const std::size_t records = doc().model_undo.records().size();
    Select(kL1);
    files.color = 0x123456;
    frame->OnCommand(278, 0);
    EXPECT_TRUE(frame->FitRunning());
    EXPECT_EQ(doc().model.subspecs[kL1]->color, 0x123456u);
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    frame->OnCommand(351, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_TRUE(frame->results_valid());
    EXPECT_EQ(frame->fit_status_text().find(message(50024)), std::u16string::npos);

    const FitShown fitted = fit_shown(*frame);
    ASSERT_GT(fitted.errors.cells, 0);
    files.color = 0x654321;
    frame->OnCommand(278, 0);
    EXPECT_EQ(doc().model.subspecs[kL1]->color, 0x654321u);
    expect_same(fit_shown(*frame), fitted);

    frame->OnCommand(257, 0);
    EXPECT_EQ(doc().model.subspecs[kL1]->color, 0x123456u);
    EXPECT_FALSE(frame->results_valid());
}

// The model's scale is the spectrum's estimate for the model's direction,
// whatever puts a whole model in place: a file opened after the direction
// was turned, a typed entry undone and redone after the spectrum changed.
// The curve is then the one the model gives over that spectrum.
TEST_F(ModelChanges, AWholeModelPutInPlaceTakesTheSpectrumsEstimate) {
    Open();
    const fs::path own = temp_folder() / "estimate.mdl";
    Save(253, own);
    command_dialogs().data_point = [](QWidget*, double& v) {
        v = 0.5 * v;
        return true;
    };
    const auto estimate_holds = [&](const char* after) {
        SCOPED_TRACE(after);
        const ModelState& d = doc();
        const double area = d.spectrum.estimate(!(d.model.scale < 0))->area;
        EXPECT_EQ(std::fabs(d.model.scale), area);
    };
    frame->OnCommand(263, 0);
    estimate_holds("the direction turned");
    files.answers = {own.u16string()};
    boxes.answers = {MessageAnswer::no};
    frame->OnCommand(251, 0);
    ASSERT_EQ(frame->model_path, own.u16string());
    estimate_holds("the file opened");
    type_a_source(*frame);
    estimate_holds("an entry typed");
    test::notify(*frame, control_id::main_plot, plot_code::point_click, 5);
    estimate_holds("a point typed");
    for (const std::uint32_t id : {257u, 257u, 258u, 258u}) {
        frame->OnCommand(id, 0);
        estimate_holds(id == 257 ? "Undo" : "Redo");
    }
}

// The model file names the spectrum the model was saved with. An edit of
// the model's entries saved with the spectrum's name, then undone and
// redone, gives back the model as saved: the file's bytes, and no change
// since it. So does one made while the model named a file the spectrum
// was saved under before, and one undone, then redone after the spectrum
// and the model were saved.
TEST_F(ModelChanges, AnEntriesEditUndoneAndRedoneKeepsTheSavedSpectrumEntry) {
    const struct {
        const char* what;
        std::function<void(ModelChanges&)> edit;
    } cases[] = {
        {"Background color",
         [](ModelChanges& t) {
             t.files.color = 0x00FF00;
             t.frame->OnCommand(340, 0);
         }},
        {"Model › Properties: a source typed over",
         [](ModelChanges& t) { type_a_source(*t.frame); }},
        {"Add model...",
         [](ModelChanges& t) {
             const fs::path added = temp_folder() / "added.mdl";
             t.doc().save_model(added);
             t.files.answers = {added.u16string()};
             t.frame->OnCommand(279, 0);
         }},
    };
    for (const auto& c : cases) {
        for (const bool named_before : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", c.what, named_before ? ", named before" : ""));
            Open();
            const fs::path folder = temp_folder() / "named";
            fs::create_directories(folder);
            Save(203, folder / "measured.spc");
            ASSERT_EQ(frame->spectrum_name, (folder / "measured.spc").u16string());
            if (named_before) Save(253, folder / "before.mdl");
            c.edit(*this);
            if (named_before) Save(203, folder / "again.spc");
            const fs::path own = folder / "own.mdl";
            Save(253, own);
            const std::string file = test::read_bytes(own);
            ASSERT_NE(file.find(named_before ? "again.spc" : "measured.spc"), std::string::npos);
            for (const std::uint32_t id : {257u, 258u, 257u, 258u}) frame->OnCommand(id, 0);
            EXPECT_FALSE(doc().model_undo.is_modified());
            EXPECT_EQ(doc().model_file_text().bytes, file);
            // Undone, the spectrum and the model saved, then redone: the
            // model names the spectrum it was saved with.
            frame->OnCommand(257, 0);
            Save(203, folder / "between.spc");
            Save(253, folder / "between.mdl");
            frame->OnCommand(258, 0);
            const std::string between = doc().model_file_text().bytes;
            EXPECT_NE(between.find("Spectrum:" + (folder / "between.spc").string() + "\r\n"),
                      std::string::npos)
                << between.substr(0, 400);
        }
    }
}

// A baseline in the place of one the same in every respect (the type added
// again, a copy of its row dropped) leaves the model as its file holds it:
// no step, and the title keeps the file. One with a level of its own is a
// step, whose Undo gives the level back.
TEST_F(ModelChanges, ABaselineInThePlaceOfTheSameIsNoStep) {
    const std::uint32_t add_baseline =
        21001 + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(u"Baseline"));
    const struct {
        const char* what;
        std::function<void(ModelChanges&)> run;
    } cases[] = {
        {"Add subspectrum › Baseline",
         [&](ModelChanges& t) { t.frame->OnCommand(add_baseline, 0); }},
        {"the baseline's row dropped as a copy",
         [](ModelChanges& t) {
             t.frame->initial_grid()->DropText(kL2, false, t.doc().subspec_text(0, true), -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        const fs::path own = temp_folder() / "baseline.mdl";
        Save(253, own);
        const std::size_t records = doc().model_undo.records().size();
        c.run(*this);
        EXPECT_EQ(doc().model_undo.records().size(), records);
        EXPECT_FALSE(doc().model_undo.is_modified());
        EXPECT_EQ(doc().model_file_text().bytes, test::read_bytes(own));
        EXPECT_NE(Title().find(u"baseline.mdl"), std::u16string::npos);
    }
    Open();
    const std::size_t level = doc().model.subspecs[0]->first_param;
    const double typed = doc().values[level] + 5;
    doc().set_param(level, typed);
    const std::size_t records = doc().model_undo.records().size();
    frame->OnCommand(add_baseline, 0);
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    EXPECT_NE(doc().values[level], typed);
    frame->OnCommand(257, 0);
    EXPECT_EQ(doc().values[level], typed);
}

// An edit of links or expressions that fails is refused with its box: one
// that would close a cycle with the box that names the cycle, any other
// failure with an error box titled "Error". A script model that runs into
// its limits is no refusal of the edit: it goes on to the command's guard,
// which ends the command with its box as it does for every command.
TEST_F(ModelChanges, ALinkEditRefusedShowsItsBoxAndPassesALimitOn) {
    Open();
    const struct {
        const char* what;
        std::function<void()> edit;
        std::u16string text;
    } cases[] = {
        {"a cycle", [] { throw CycleError(u"a, b, a"); }, *format_message(50102, u"a, b, a")},
        {"another failure", [] { throw std::runtime_error("Invalid variable index"); },
         u"Invalid variable index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.texts.clear();
        boxes.captions.clear();
        EXPECT_FALSE(frame->RunLinkEdit(c.edit));
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{c.text});
        EXPECT_EQ(boxes.captions, std::vector<std::u16string>{message(50103)});
    }
    boxes.texts.clear();
    EXPECT_THROW(frame->RunLinkEdit([] { throw EvaluationLimitError("the time limit"); }),
                 EvaluationLimitError);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(frame->RunLinkEdit([] {}));
    EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
}  // namespace ost::model_changes_tests
