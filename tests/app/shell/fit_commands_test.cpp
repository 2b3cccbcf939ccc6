// Commands during a fit: every change of the model or the spectrum stops
// the running fit, the commands that stop it first before the document
// changes, every other edit once its change is made, and only then; its
// results are not shown for the changed document. Stop, Pause and the
// saves of results are answered at once, also while the fit is inside a
// step it cannot leave at once.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/document/change_records.h"
#include "app/figures/plot_data.h"
#include "app/platform/clipboard.h"
#include "app/platform/command_action.h"
#include "app/platform/popup_menu.h"
#include "app/platform/tab_container.h"
#include "app/report/html_report.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/dist_view.h"
#include "app/ui/expression_editor.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/prop_page_dlg.h"
#include "core/base/evaluation_limits.h"
#include "core/base/process_log.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "core/subspec/sub_spec.h"
#include "core/text/data_files.h"
#include "core/text/shortest.h"
#include "models/distribution/distribution.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/saved_files.h"
#include "tests/app/shell/shown_errors.h"

namespace ost::fit_commands_tests {
namespace {

namespace fs = std::filesystem;
using test::dist_notify;
using test::kBase;
using test::kDA;
using test::kDB;
using test::kL1;
using test::kL2;
using test::notify;

// The person at the window: every dialog gets an answer that changes
// something and is accepted.
int answer(QDialog& d) {
    if (auto* e = dynamic_cast<CExpressionEditorDlg*>(&d)) {
        e->name_edit()->setText(QStringLiteral("z"));
        e->expression_edit()->setText(QStringLiteral("1"));
    } else if (auto* p = dynamic_cast<CDistPointsDlg*>(&d)) {
        p->range_edit()->setText(QStringLiteral("4-9"));
    } else if (auto* w = dynamic_cast<CDistWeightDlg*>(&d)) {
        w->range_edit()->setText(QStringLiteral("2-4"));
        w->value_edit()->setText(QStringLiteral("5"));
    }
    // The link factor and the bounds.
    for (const auto& [name, text] : {std::pair{"10302", "2"}, {"10001", "-1"}, {"10002", "7"}})
        if (auto* field = d.findChild<QLineEdit*>(QString::fromLatin1(name)))
            field->setText(QString::fromLatin1(text));
    return test::press_ok(d);
}

// The context menus choose the item `choose`.
class ChoosingPopup : public PopupMenuService {
public:
    ChoosingPopup() { previous_ = replace_popup_menu_service(this); }
    ~ChoosingPopup() override { replace_popup_menu_service(previous_); }
    QAction* show_menu(QMenu& menu, QPoint) override { return find(menu); }
    std::uint32_t choose = 0;

private:
    QAction* find(QMenu& menu) {
        for (QAction* a : menu.actions()) {
            if (QMenu* sub = a->menu()) {
                if (QAction* found = find(*sub)) return found;
            } else if (command_id(a) == choose && a->isEnabled()) {
                return a;
            }
        }
        return nullptr;
    }
    PopupMenuService* previous_;
};

// A colour dialog that picks a colour.
class PickingColours : public ScriptedFiles {
public:
    std::optional<std::uint32_t> ask_color(QWidget*, std::uint32_t, CustomColors&) override {
        return 0x3366CC;
    }
};

// What the tests compare of the document: its files, vectors and isotope.
struct DocState {
    test::Snapshot snapshot;
    const Isotope* isotope = nullptr;
};
DocState state_of(const ModelState& doc) { return {test::snapshot(doc), doc.model.isotope}; }
bool same_document(const DocState& a, const DocState& b) {
    return test::same(a.snapshot, b.snapshot, false) && a.isotope == b.isotope;
}

std::uint32_t type_command(std::uint32_t first, std::u16string_view name) {
    return first + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(name));
}

void click_row(CGrid* grid, int row) {
    const QRect r = grid->visualRect(grid->model()->index(row, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

fs::path temp_folder() {
    static const fs::path p = test::temp_folder("ost_fit_commands_test");
    return p;
}

std::u16string spectrum_file(const char* name, const std::u16string& text) {
    return test::text_file(temp_folder(), name, text);
}

class FitCommands : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        load_expression_presets();
        command_dialogs().filter = [](QWidget*, double& w) {
            w = 0.5;
            return true;
        };
        command_dialogs().modeling = [](QWidget*, double&, double&, int& count, bool&) {
            count = 300;
            return true;
        };
        command_dialogs().data_point = [](QWidget*, double& v) {
            v = 0.5 * v + 1;
            return true;
        };
        command_dialogs().distribution_setup = [](QWidget*, ModelState&, const SubSpecPtr&,
                                                  std::size_t& n, std::vector<std::int64_t>& vars) {
            n = n == 10 ? 12 : 10;
            vars = {1};
            return true;
        };
        command_dialogs().calibrate = [](QWidget*, const Isotope*, const SpectrumModel&,
                                         const SpectrumData&, const std::u16string&) {
            return CalibrationChoice{CalibrationValues{60, 0.05}};
        };
        // A transform's factor.
        command_dialogs().transform_values = [](QWidget*, const std::u16string&, KWList& list) {
            if (kw_has(list, u"k")) kw_set_string(list, u"k", u"2");
            return true;
        };
        // A model's first expression, else the spectrum's comment.
        command_dialogs().properties = [](QWidget*, const std::u16string&, KWList& list, bool,
                                          const SettingRuleOf&) {
            for (KWEntry& e : list) {
                if (e.first.starts_with(u"Expression = ")) {
                    e.second.value += u"+1";
                    return true;
                }
            }
            kw_set_string(list, u"Comment", u"edited during a fit");
            return true;
        };
    }
    void TearDown() override {
        if (frame) frame->StopFit();
        frame.reset();
    }
    // A new window with the document (the example's by default), a fit
    // that has done one step and waits, and the "Initial parameters" page
    // shown again.
    void start(const std::function<void(CMainFrame&)>& setup,
               void (*build)(ModelState&) = test::build_example) {
        if (frame) frame->StopFit();
        frame.reset();
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();
        frame->resize(1000, 700);
        frame->show();
        frame->activateWindow();
        build(frame->document());
        frame->RefreshViews(refresh::reset | refresh::structure);
        if (setup) setup(*frame);
        frame->OnCommand(352, 0);
        ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
        frame->tab_container()->ShowPageOf(frame->initial_grid());
        ASSERT_TRUE(frame->FitRunning());
    }

    // A command whose file dialog is answered with the file: "Add
    // spectrum..." with a spectrum of the example's 128 channels, "Load
    // calibration data..." with a calibrated one.
    std::function<void(CMainFrame&)> run_with_file(std::uint32_t id, const std::u16string& file) {
        return [this, id, file](CMainFrame& f) {
            files.answers = {file};
            f.OnCommand(id, 0);
        };
    }
    std::function<void(CMainFrame&)> add_spectrum() {
        return run_with_file(212, spectrum_file("same_channels.spc", test::spectrum_text(128)));
    }
    std::function<void(CMainFrame&)> load_calibration() {
        std::u16string text = u"ChannelPrice(mm/s): 0.05\nZeroChannel: 60\nSpectrum: ";
        for (int i = 0; i < 128; ++i) text += u"1000 ";
        return run_with_file(208, spectrum_file("calibration.spc", text + u"\n"));
    }
    // A command of the second distribution's context menu.
    std::function<void(CMainFrame&)> dist_menu(std::uint32_t id) {
        return [this, id](CMainFrame& f) {
            popup.choose = id;
            dist_notify(f, dist_code::context, {QPoint(5, 5), 3, 0.5, 1});
        };
    }

    void finish_with_errors_shown();
    test::ShownErrors errors() { return test::shown_errors(*frame, temp_folder() / "results.txt"); }

    test::KeptDialogs saved;
    std::unique_ptr<CMainFrame> frame;
    ScriptedBoxes boxes;
    PickingColours files;
    ChoosingPopup popup;
    test::ScriptedDialogs dialogs{answer};
};

// The distribution dialog of the last sub-spectrum, with its line's level
// count changed through "Properties..." and then cancelled.
void edit_line_settings(CMainFrame& f, const CommandDialogs& program) {
    command_dialogs().distribution_setup = program.distribution_setup;
    command_dialogs().properties = program.properties;
    int runs = 0;
    test::ScriptedDialogs person(test::line_settings_person(runs));
    f.initial_grid()->SetCurrentCell(static_cast<int>(f.document().model.subspecs.size() - 1), -1);
    f.OnCommand(265, 0);
}

// When a command stops a running fit: as its first step, before its
// dialog and whether or not it then changes anything; or once its change
// is made.
enum class Stops { first, once_made };

struct Case {
    const char* what;
    std::function<void(CMainFrame&)> setup;  // before the fit starts
    std::function<void(CMainFrame&)> command;
    Stops stops = Stops::first;
};

void command(CMainFrame& f, std::uint32_t id) { f.OnCommand(id, 0); }
auto run(std::uint32_t id) {
    return [id](CMainFrame& f) { command(f, id); };
}
// A value change of the first line on the model history.
void push_value_change(ModelState& d) {
    std::vector<double> v = d.values;
    v[test::first_param(d, kL1) + 1] += 0.25;
    d.model_undo.push(std::make_shared<ModelState::ChangeRecordA0>(d, v));
}
auto then_run(int row, int column, std::uint32_t id) {
    return [row, column, id](CMainFrame& f) {
        f.initial_grid()->SetCurrentCell(row, column);
        command(f, id);
    };
}
// Γ of the second line is linked to the first's: column 3 + 2.
constexpr int linked_column = 5;

// The commands that stop the fit first: the window sees the fit end while
// the document is as it was. Every other edit: it sees the fit end once the
// change is made, as the command leaves it. Nothing the stopped fit says at
// its end reaches the document or the views.
TEST_F(FitCommands, EveryChangeStopsTheFit) {
    ASSERT_GE(isotope_table().size(), 2u);

    const Case cases[] = {
        // Edit.
        {"model undo", [](CMainFrame& f) { push_value_change(f.document()); }, run(257)},
        {"model redo",
         [](CMainFrame& f) {
             push_value_change(f.document());
             f.document().model_undo.undo();
         },
         run(258)},
        {"cut from the Edit menu", nullptr,
         [](CMainFrame& f) {
             click_row(f.initial_grid(), kL1);
             command(f, 993);
         },
         Stops::once_made},
        {"paste from the Edit menu",
         [](CMainFrame& f) { f.document().copy_subspec(clipboard_put_text, kL1, true); },
         [](CMainFrame& f) {
             click_row(f.initial_grid(), kL1);
             command(f, 992);
         },
         Stops::once_made},
        {"Ctrl+V in the grid",
         [](CMainFrame& f) { f.document().copy_subspec(clipboard_put_text, kL1, true); },
         [](CMainFrame& f) {
             f.initial_grid()->SetCurrentCell(kL2, -1);
             QTest::keyClick(f.initial_grid(), Qt::Key_V, Qt::ControlModifier);
         },
         Stops::once_made},
        {"Ctrl+X in the grid", nullptr,
         [](CMainFrame& f) {
             f.initial_grid()->SetCurrentCell(kL2, -1);
             QTest::keyClick(f.initial_grid(), Qt::Key_X, Qt::ControlModifier);
         },
         Stops::once_made},
        {"Delete key in the grid", nullptr,
         [](CMainFrame& f) {
             f.initial_grid()->SetCurrentCell(kL2, -1);
             QTest::keyClick(f.initial_grid(), Qt::Key_Delete);
             QCoreApplication::processEvents();  // the posted command
         }},
        // Spectrum.
        {"spectrum undo", [](CMainFrame& f) { f.document().invert_spectrum(); }, run(209)},
        {"spectrum redo",
         [](CMainFrame& f) {
             f.document().invert_spectrum();
             f.document().spectrum_undo.undo();
         },
         run(210)},
        {"generate from the model", nullptr, run(204)},
        {"use the difference as data", nullptr, run(205)},
        {"decimate", nullptr, run(207)},
        {"invert", nullptr, run(217)},
        {"filter", nullptr, run(211)},
        {"transform", nullptr, run(1001)},
        {"add spectrum", nullptr, add_spectrum()},
        {"load calibration data", nullptr, load_calibration(), Stops::once_made},
        {"clear spectrum", nullptr, run(213)},
        {"delete points in ignored ranges", nullptr, run(216)},
        {"calibrate", nullptr, run(231)},
        {"spectrum properties", nullptr, run(206)},
        {"data point typed on the plot", nullptr,
         [](CMainFrame& f) {
             notify(f, control_id::main_plot, plot_code::point_click, 5, nullptr);
         }},
        {"open a demo spectrum", nullptr, run(23101)},
        // Model.
        {"isotope from the menu", nullptr, run(20002), Stops::once_made},
        {"isotope from the toolbar", nullptr,
         [](CMainFrame& f) {
             f.isotope_combo()->setCurrentIndex(1);
             f.OnCommand(control_id::isotope_combo, 1);
         },
         Stops::once_made},
        {"emission spectrum", nullptr, run(263)},
        {"add subspectrum", nullptr,
         [](CMainFrame& f) { command(f, type_command(21001, u"Lorentz singlet")); }},
        {"add distribution", nullptr,
         [](CMainFrame& f) { command(f, type_command(22001, u"Lorentz singlet")); }},
        {"add expression", nullptr, run(262)},
        {"add variable", nullptr, run(273)},
        {"delete a sub-spectrum", nullptr, then_run(kL1, -1, 255)},
        {"delete an expression", nullptr, then_run(6, -1, 255)},
        {"delete all subspectra", nullptr, run(260)},
        {"delete all expressions", nullptr, run(272)},
        {"link to", nullptr, then_run(kL1, 4, 5001)},
        {"unlink", nullptr, then_run(kL2, linked_column, 259)},
        {"bounds", nullptr, then_run(kL1, 4, 264)},
        {"fit area", nullptr, run(359)},
        {"model properties", nullptr, run(256)},
        {"distribution's point count", nullptr, then_run(kDA, -1, 265), Stops::once_made},
        {"a distribution line's settings", test::add_line_with_settings,
         [this](CMainFrame& f) { edit_line_settings(f, saved.saved()); }, Stops::once_made},
        {"expression preset",
         [](CMainFrame& f) {
             f.initial_grid()->SetCurrentCell(kL2, -1);
             command(f, type_command(21001, u"PseudoVoigt doublet"));
         },
         then_run(kL2 + 1, -1, 801)},
        {"open a demo model", nullptr, run(23201)},
        // The grid, the plot and the distribution plots.
        {"value typed into a cell", nullptr,
         [](CMainFrame& f) {
             CModelGrid* g = f.initial_grid();
             g->BeginEdit(kL1, 4, u"0.5");
             g->editor()->setText(QStringLiteral("0.75"));
             g->CommitEdit();
         },
         Stops::once_made},
        {"value rolled with the wheel", nullptr,
         [](CMainFrame& f) {
             std::u16string text = u"0.5";
             f.initial_grid()->OnEditWheel(kL1, 4, text, 120);
         },
         Stops::once_made},
        {"lock clicked", nullptr, [](CMainFrame& f) { f.initial_grid()->OnCellClick(kL1, 1); },
         Stops::once_made},
        {"row dragged to another place", nullptr,
         [](CMainFrame& f) {
             const ModelState& d = f.document();
             f.initial_grid()->DropText(kL2, false, d.subspec_text(kL1, true), kL1);
         },
         Stops::once_made},
        {"row text dropped", nullptr,
         [](CMainFrame& f) {
             const ModelState& d = f.document();
             f.initial_grid()->DropText(kL2, false, d.subspec_text(kL1, true), -1);
         },
         Stops::once_made},
        {"double click on a linked cell", nullptr,
         [](CMainFrame& f) {
             f.OnNotify(
                 Notify{control_id::initial_grid, grid_code::activated, kL2, linked_column - 3});
         },
         Stops::once_made},
        {"double click on an expression", nullptr,
         [](CMainFrame& f) {
             Notify n{control_id::initial_grid, grid_code::activated, 5, -2};
             f.OnNotify(n);
         },
         Stops::once_made},
        {"exclusion range drawn on the plot", nullptr,
         [](CMainFrame& f) {
             command(f, 401);
             const PlotNotify r{QPoint(), -1.0, 1.0};
             notify(f, control_id::main_plot, plot_code::selection, 0, &r);
         },
         Stops::once_made},
        {"exclusion ranges removed on the plot", nullptr,
         [](CMainFrame& f) {
             command(f, 402);
             const PlotNotify r{QPoint(), -7.0, 7.0};
             notify(f, control_id::main_plot, plot_code::selection, 0, &r);
         },
         Stops::once_made},
        {"distribution points locked", nullptr, dist_menu(266)},
        {"distribution shape locked", nullptr, dist_menu(277)},
        {"distribution shape unlocked",
         [](CMainFrame& f) {
             ModelState& d = f.document();
             d.model_undo.push(
                 std::make_shared<ModelState::ChangeRecordAddLinkDist>(d, kDB, kDB, 0.0));
         },
         dist_menu(267), Stops::once_made},
        {"distribution weights", nullptr, dist_menu(268)},
        {"distribution cleared", nullptr, dist_menu(269)},
        {"distribution linked", nullptr, dist_menu(static_cast<std::uint32_t>(23001 + kDA)),
         Stops::once_made},
        {"distribution unlinked",
         [](CMainFrame& f) { f.document().link_distribution(kDA, kDB, 2.0); }, dist_menu(275),
         Stops::once_made},
        {"distribution painted", nullptr,
         [](CMainFrame& f) {
             dist_notify(f, dist_code::paint, {QPoint(), 2.7, 0.4, 1});
         }},
        {"distribution point typed", nullptr,
         [](CMainFrame& f) {
             dist_notify(f, dist_code::click, {QPoint(6, 0), 0, 2.0, 1});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.setup);
        if (HasFatalFailure()) return;
        ModelState& doc = frame->document();
        const DocState before = state_of(doc);
        // The window sees the fit end when Stop is disabled.
        std::optional<DocState> at_end;
        QObject::connect(frame->action(353), &QAction::changed, frame.get(), [&] {
            if (!at_end && !frame->action(353)->isEnabled()) at_end = state_of(doc);
        });
        c.command(*frame);
        const DocState after = state_of(doc);

        EXPECT_FALSE(frame->FitRunning());
        ASSERT_TRUE(at_end.has_value()) << "the fit did not end";
        if (c.stops == Stops::first)
            EXPECT_TRUE(same_document(*at_end, before)) << "the document had changed";
        else
            EXPECT_TRUE(same_document(*at_end, after)) << "the change was not made yet";
        EXPECT_FALSE(same_document(after, before)) << "the command changed nothing";
        // No results are shown for the changed document: "Fit results"
        // shows the values the edit left, not the step's, also once the
        // stopped fit's thread has ended.
        for (const bool ended : {false, true}) {
            SCOPED_TRACE(ended ? "the stopped fit ended" : "right after the command");
            if (ended) {
                ASSERT_TRUE(wait_until([&] { return !frame->FitEnding(); }));
                QCoreApplication::processEvents();
                EXPECT_TRUE(same_document(state_of(doc), after));
            }
            EXPECT_FALSE(frame->results_valid());
            test::expect_page_shows_the_model(*frame);
        }
        EXPECT_TRUE(test::layout_holds(doc));
    }
}

// A selection on the plot in mouse mode `mode` (401 exclude, 402 remove
// exclusions) from x `from` to `to`.
auto select_on_plot(std::uint32_t mode, double from, double to) {
    return [mode, from, to](CMainFrame& f) {
        command(f, mode);
        const PlotNotify r{QPoint(), from, to};
        notify(f, control_id::main_plot, plot_code::selection, 0, &r);
    };
}
// `edit` with every dialog answered OK as it opened.
auto answered_as_it_was(std::function<void(CMainFrame&)> edit) {
    return [edit](CMainFrame& f) {
        const test::ScriptedDialogs as_it_was(test::press_ok);
        edit(f);
    };
}
auto double_click(int row, int param) {
    return [row, param](CMainFrame& f) {
        f.OnNotify(Notify{control_id::initial_grid, grid_code::activated, row, param});
    };
}
// δ of the first line typed into its cell: `shift` added to its value.
auto type_delta(double shift) {
    return [shift](CMainFrame& f) {
        CModelGrid* g = f.initial_grid();
        const double value = f.document().values[test::first_param(f.document(), kL1) + 1];
        g->BeginEdit(kL1, 4, u"");
        g->editor()->setText(QString::fromStdString(format_shortest(value + shift)));
        g->CommitEdit();
    };
}
// An expression's text pasted into the grid with Ctrl+V.
auto paste_expression(std::u16string text) {
    return [text](CMainFrame& f) {
        clipboard_put_text(expression_clipboard_format, text);
        f.initial_grid()->SetCurrentCell(kL2, -1);
        QTest::keyClick(f.initial_grid(), Qt::Key_V, Qt::ControlModifier);
    };
}
// The isotope chosen from the menu: the one the model has, or another.
auto choose_isotope(bool another) {
    return [another](CMainFrame& f) {
        const auto& table = isotope_table();
        std::uint32_t index = 0;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (&table[i] == f.document().model.isotope) index = static_cast<std::uint32_t>(i);
        command(f, 20001 + (another ? 1 - index % 2 : index));
    };
}

// Outside the commands that stop a fit first, only a change that is made
// stops it: an edit that leaves the document as it was lets the fit run
// on, its step still shown on "Fit results". The same edit with a change
// stops it.
TEST_F(FitCommands, OnlyAChangeMadeStopsTheFit) {
    ASSERT_GE(isotope_table().size(), 2u);
    const struct {
        const char* what;
        std::function<void(CMainFrame&)> setup;  // before the fit starts
        std::function<void(CMainFrame&)> edit;
        bool changes;
    } cases[] = {
        // The example excludes -6 to -5.5 and 5 to 5.5.
        {"exclusions removed where there are none", nullptr, select_on_plot(402, -1, 1), false},
        {"exclusions removed over a range", nullptr, select_on_plot(402, -7, 7), true},
        {"a range excluded inside an excluded one", nullptr, select_on_plot(401, 5.1, 5.4), false},
        {"a range excluded", nullptr, select_on_plot(401, -0.5, 0.5), true},
        {"an expression answered OK as it was", nullptr, answered_as_it_was(double_click(5, -2)),
         false},
        {"an expression edited", nullptr, double_click(5, -2), true},
        {"a link factor answered OK as it was", nullptr,
         answered_as_it_was(double_click(kL2, linked_column - 3)), false},
        {"a link factor changed", nullptr, double_click(kL2, linked_column - 3), true},
        {"a value typed as it was", nullptr, type_delta(0), false},
        {"a value typed", nullptr, type_delta(0.25), true},
        {"a paste refused as it would close a cycle", nullptr, paste_expression(u"me=<me>+1"),
         false},
        {"a paste", nullptr, paste_expression(u"me=1+1"), true},
        {"a distribution linked, refused as it would close a cycle",
         [](CMainFrame& f) {
             ModelState& d = f.document();
             const std::size_t a = d.model.subspecs[kDA]->shape_param_count;
             const std::size_t b = d.model.subspecs[kDB]->shape_param_count;
             d.set_link({ParamRef{kDB, b + 3}, LinkKind::param, kDA, a + 3, 1.0});
         },
         dist_menu(static_cast<std::uint32_t>(23001 + kDA)), false},
        {"a distribution linked", nullptr, dist_menu(static_cast<std::uint32_t>(23001 + kDA)),
         true},
        {"the isotope chosen again", nullptr, choose_isotope(false), false},
        {"another isotope", nullptr, choose_isotope(true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.setup);
        if (HasFatalFailure()) return;
        const ModelState& doc = frame->document();
        const std::vector<double> step = doc.shown_values;
        const std::string step_cells = test::value_cells(*frame->results_grid(), doc.model);
        ASSERT_NE(step, doc.values);
        const std::uint64_t changes = doc.change_count();
        const Isotope* isotope = doc.model.isotope;

        c.edit(*frame);
        EXPECT_EQ(doc.change_count() != changes || doc.model.isotope != isotope, c.changes)
            << "the edit did not do what the case says";
        EXPECT_EQ(frame->FitRunning(), !c.changes);
        if (c.changes) {
            test::expect_page_shows_the_model(*frame);
            continue;
        }
        EXPECT_TRUE(frame->FitWaiting());
        EXPECT_EQ(doc.shown_values, step);
        EXPECT_EQ(test::value_cells(*frame->results_grid(), doc.model), step_cells);
        // It runs on: one more step, shown (or its results, had it ended).
        command(*frame, 352);
        ASSERT_TRUE(wait_until([&] {
            return !frame->FitRunning() || (frame->FitWaiting() && doc.shown_values != step);
        }));
        EXPECT_TRUE(frame->FitRunning() || frame->results_valid());
    }
}

// The commands that stop a fit as their first step do so also when they
// then change nothing: the fit's step is no longer shown.
TEST_F(FitCommands, TheCommandsThatStopTheFitFirstDoSoWithoutAChange) {
    const auto lock_all_points = [](CMainFrame& f) {
        const SubModel& d = *f.document().model.subspecs[kDB];
        f.document().set_distribution_points_fixed(1, 0, d.point_count() - 1, true);
    };
    const Case cases[] = {
        {"bounds answered OK as they were", nullptr, answered_as_it_was(then_run(kL1, 4, 264))},
        {"unlink of a parameter that is not linked", nullptr, then_run(kL1, 4, 259)},
        {"model properties answered OK as they were", nullptr,
         [](CMainFrame& f) {
             command_dialogs().properties = [](QWidget*, const std::u16string&, KWList&, bool,
                                               const SettingRuleOf&) { return true; };
             command(f, 256);
         }},
        {"distribution points locked again", lock_all_points, answered_as_it_was(dist_menu(266))},
        {"distribution weights answered OK as they were", nullptr,
         answered_as_it_was(dist_menu(268))},
        {"fit settings answered OK as they were", nullptr, answered_as_it_was(run(358))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.setup);
        if (HasFatalFailure()) return;
        const ModelState& doc = frame->document();
        const std::uint64_t changes = doc.change_count();
        c.command(*frame);
        EXPECT_EQ(doc.change_count(), changes) << "the command changed something";
        EXPECT_FALSE(frame->FitRunning());
        EXPECT_FALSE(frame->results_valid());
        test::expect_page_shows_the_model(*frame);
    }
}

// The distribution plots' commands that stop a fit once their dialog is
// answered OK leave it running, its step shown, when the dialog is
// cancelled.
TEST_F(FitCommands, DistributionCommandsStopTheFitOnlyOnceTheirDialogIsAnsweredOK) {
    for (const std::uint32_t id : {266u, 267u, 268u, 269u, 274u}) {
        SCOPED_TRACE(id);
        start(nullptr);
        if (HasFatalFailure()) return;
        const ModelState& doc = frame->document();
        const std::uint64_t changes = doc.change_count();
        {
            const test::ScriptedDialogs cancel([](QDialog&) { return int{QDialog::Rejected}; });
            dist_menu(id)(*frame);
        }
        EXPECT_EQ(doc.change_count(), changes);
        EXPECT_TRUE(frame->FitRunning());
        EXPECT_TRUE(frame->FitWaiting());
        EXPECT_TRUE(doc.shown_values_are_fit);
    }
}

// The saves that state no figure of the fit leave it running: the graph
// table of the curves shown and the model.
TEST_F(FitCommands, SavesThatStateNoFitFigureLeaveTheFitRunning) {
    for (const auto& [id, name] : {std::pair{357u, "graph.csv"}, {253u, "model.mdl"}}) {
        SCOPED_TRACE(name);
        start(nullptr);
        if (HasFatalFailure()) return;
        const fs::path path = temp_folder() / name;
        fs::remove(path);
        files.answers = {path.u16string()};
        command(*frame, id);
        EXPECT_TRUE(frame->FitRunning());
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    }
}

// The cells of a grid that show an error.
std::vector<std::u16string> cells_with_errors(CModelGrid& g) {
    std::vector<std::u16string> out;
    for (int r = 0; r < g.GetItemCount(); ++r)
        for (int c = 0; c < g.GetColumnCount(); ++c)
            if (const auto t = g.GetCellText(r, c); t && t->find(u'±') != std::u16string::npos)
                out.push_back(*t);
    return out;
}

// The example's spectrum with an automatic baseline, whose level "Fit
// results" shows with its error, two lines on the dips and a distribution
// of lines.
void build_with_auto_baseline(ModelState& doc) {
    const SpectrumEstimate& e = test::load_example_spectrum(doc);
    doc.add_new_subspec(kBase, e, test::make(u"Baseline [auto,scaled]"), false);
    doc.add_new_subspec(kL1, e, test::make(u"Lorentz singlet"), true);
    doc.add_new_subspec(kL2, e, test::make(u"Lorentz singlet"), true);
    doc.add_new_subspec(kDA, e, test::distribution(u"Lorentz singlet", 20, {1}), true);
    doc.values[test::first_param(doc, kL1) + 1] = -1.5;
    doc.values[test::first_param(doc, kL2) + 1] = 2.0;
    doc.shown_values = doc.values;
    doc.model_undo.clear();
    doc.spectrum_undo.clear();
}

// After a fit, a change of the data (another spectrum, a transform, a
// calibration, an undo) leaves the fit's errors behind: no value of "Fit
// results", the baseline's level and the areas included, shows a "±",
// and the report takes no covariance.
// The status line while "Fit results" is shown; the page shown stays.
std::u16string status_on_results_page(CMainFrame& f) {
    QWidget* const page = f.tab_container()->VisiblePage();
    f.tab_container()->ShowPageOf(f.results_grid());
    f.UpdateUIState();
    const std::u16string status = f.status_text();
    f.tab_container()->ShowPageOf(page);
    f.UpdateUIState();
    return status;
}

TEST_F(FitCommands, AChangeOfTheDataAfterAFitShowsNoErrorOfIt) {
    const std::u16string other = spectrum_file("other.spc", test::spectrum_text(96));
    const auto invert = [](CMainFrame& f) { f.document().invert_spectrum(); };
    const Case cases[] = {
        {"open a spectrum", nullptr, run_with_file(201, other)},
        {"add spectrum", nullptr, add_spectrum()},
        {"invert", nullptr, run(217)},
        {"transform", nullptr, run(1001)},
        {"deconvolution", nullptr, run(214)},
        {"data point typed on the plot", nullptr,
         [](CMainFrame& f) {
             notify(f, control_id::main_plot, plot_code::point_click, 5, nullptr);
         }},
        {"calibrate", nullptr, run(231)},
        {"load calibration data", nullptr, load_calibration()},
        {"spectrum undo", invert, run(209)},
        {"spectrum redo",
         [&](CMainFrame& f) {
             invert(f);
             f.document().spectrum_undo.undo();
         },
         run(210)},
        {"model undo", [](CMainFrame& f) { push_value_change(f.document()); }, run(257)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int deconvolutions = 0;
        command_dialogs().deconvolution = [&](QWidget*, double&, double&, double& gamma_s) {
            gamma_s = 0.01;
            return deconvolutions++ == 0;
        };
        start(c.setup, build_with_auto_baseline);
        if (HasFatalFailure()) return;
        // The fit run on to its end, three steps: its results, with their
        // errors.
        test::run_three_steps(*frame);
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        ASSERT_TRUE(frame->results_valid());
        CModelGrid& results = *frame->results_grid();
        ASSERT_NE(results.GetCellText(kBase, 2).value_or(u"").find(u'±'), std::u16string::npos)
            << to_utf8(results.GetCellText(kBase, 2).value_or(u""));
        ASSERT_NE(status_on_results_page(*frame), u"");
        const ModelState& doc = frame->document();
        const test::Snapshot before = test::snapshot(doc);
        boxes.texts.clear();
        c.command(*frame);

        EXPECT_NE(test::snapshot(doc), before) << "the command changed nothing";
        EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        EXPECT_FALSE(frame->results_valid());
        EXPECT_EQ(cells_with_errors(results), std::vector<std::u16string>{});
        EXPECT_TRUE(frame->ReportOfDocument().covariance.empty());
        EXPECT_EQ(status_on_results_page(*frame), u"") << "the old fit's χ² is shown";
    }
}

// The plot's caption states the χ² of the curve it draws.
void expect_caption_states_the_curve(CMainFrame& f) {
    CModelDataView2& plot = *f.main_plot();
    plot.PrepareGeometry();
    ASSERT_NE(plot.sources().values, nullptr);
    PlotData drawn;
    drawn.build(plot.sources());
    const std::u16string caption = plot.FitCaption();
    EXPECT_EQ(
        caption.substr(0, caption.find(u'\r')),
        from_utf8(fmt::format("χ² = {:.2f} ({:.3f}±{:.3f})", shown(drawn.chi2, chi2_place),
                              shown(drawn.chi2_reduced, chi2_place), shown(drawn.chi2_sigma))));
}

// After a fit, stopped or run to its end, another spectrum: "Fit results"
// and the plot show the model's own values, and the caption states their
// χ² against the new data, not the fit's values against it.
TEST_F(FitCommands, AnotherSpectrumAfterAFitShowsTheModelAgainstIt) {
    const std::u16string other = spectrum_file("other_counts.spc", test::spectrum_text(96));
    const std::pair<const char*, std::function<void(CMainFrame&)>> ends[] = {
        {"stopped", run(353)},
        {"run to its end", [](CMainFrame& f) { test::run_three_steps(f); }},
    };
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        start(nullptr);
        if (HasFatalFailure()) return;
        frame->tab_container()->ShowPageOf(frame->results_grid());
        end(*frame);
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        ASSERT_TRUE(frame->results_valid());
        const ModelState& doc = frame->document();
        const SpectrumModel& m = doc.model;
        ASSERT_NE(test::value_cells(*frame->results_grid(), m),
                  test::value_cells(*frame->initial_grid(), m));

        run_with_file(201, other)(*frame);
        ASSERT_EQ(doc.spectrum.counts.size(), 96u);
        EXPECT_FALSE(frame->results_valid());
        EXPECT_EQ(frame->tab_container()->VisiblePage(),
                  static_cast<QWidget*>(frame->results_grid()));
        test::expect_page_shows_the_model(*frame);
        CModelDataView2& plot = *frame->main_plot();
        plot.PrepareGeometry();
        ASSERT_NE(plot.sources().values, nullptr);
        EXPECT_EQ(*plot.sources().values, doc.values);
        expect_caption_states_the_curve(*frame);
    }
}

// The example's fit, run on to its end after its first step, with "Fit results"
// shown: every view and file shows its errors.
void FitCommands::finish_with_errors_shown() {
    test::run_three_steps(*frame);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    ASSERT_TRUE(frame->results_valid());
    frame->tab_container()->ShowPageOf(frame->results_grid());
    const test::ShownErrors e = errors();
    ASSERT_GT(e.cells, 0);
    ASSERT_GT(e.correlation_rows, 0);
    ASSERT_GT(e.singular_rows, 0);
    ASSERT_GT(e.plots_with_bars, 0);
    ASSERT_GT(e.in_report, 0u);
    ASSERT_GT(e.in_table, 0);
}

// After a fit, an edit of what its errors depend on (a link, its factor,
// a lock, the expression a link follows) keeps the fit's values and Accept,
// but no view or file shows an error: the covariance is that of another
// model. A parameter unlocked after a fit that kept it fixed is not marked
// undetermined. Each edit is undone before the next; taken back by the
// opposite edit at the window, the errors show again.
TEST_F(FitCommands, AnEditOfLinksOrLocksAfterAFitShowsNoErrorOfIt) {
    const auto click = [](int row, int column) {
        return [row, column](CMainFrame& f) { f.initial_grid()->OnCellClick(row, column); };
    };
    const auto activate = [](int row, int param) {
        return [row, param](CMainFrame& f) {
            f.OnNotify(Notify{control_id::initial_grid, grid_code::activated, row, param});
        };
    };
    const std::pair<const char*, std::function<void(CMainFrame&)>> edits[] = {
        {"link to", then_run(kL1, 4, 5001)},
        {"unlink", then_run(kL2, linked_column, 259)},
        {"link factor", activate(kL2, linked_column - 3)},
        {"expression a link follows", activate(5, -2)},
        {"distribution linked", dist_menu(static_cast<std::uint32_t>(23001 + kDA))},
        {"distribution points locked", dist_menu(266)},
        {"parameter locked", click(kL1, 5)},
        {"sub-spectrum locked", click(kL1, 1)},
        {"parameter unlocked", click(kL1, 4)},
    };
    // δ of the first line stays fixed in the fit.
    start([](CMainFrame& f) {
        ModelState& d = f.document();
        const std::size_t delta = test::first_param(d, kL1) + 1;
        d.set_lock_flags(delta, delta + 1, 0, 1);
    });
    finish_with_errors_shown();
    if (HasFatalFailure()) return;
    ModelState& doc = frame->document();
    const test::ShownErrors shown = errors();
    const std::vector<double> values = doc.shown_values;
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        const std::size_t position = doc.model_undo.position();
        edit(*frame);

        ASSERT_EQ(doc.model_undo.position(), position + 1) << "the edit made no record";
        EXPECT_TRUE(frame->results_valid());
        EXPECT_TRUE(frame->action(355)->isEnabled());
        EXPECT_EQ(doc.shown_values, values);
        EXPECT_EQ(errors(), test::ShownErrors{});
        doc.model_undo.undo();
        frame->RefreshViews(refresh::results_valid);
        ASSERT_EQ(errors(), shown);
    }
    const std::pair<const char*, std::function<void(CMainFrame&)>> there_and_back[] = {
        {"locked", click(kL1, 5)},
        {"unlocked again", click(kL1, 5)},
        {"linked", then_run(kL1, 4, 5001)},
        {"unlinked again", then_run(kL1, 4, 259)},
    };
    for (std::size_t k = 0; k < std::size(there_and_back); ++k) {
        SCOPED_TRACE(there_and_back[k].first);
        there_and_back[k].second(*frame);
        EXPECT_EQ(errors(), k % 2 == 0 ? test::ShownErrors{} : shown);
    }
}

// δ of the first line rolled one notch with the wheel in its cell, the
// edit then ended with `key` (Return or Escape).
auto roll_delta(Qt::Key key) {
    return [key](CMainFrame& f) {
        CModelGrid* g = f.initial_grid();
        g->setFocus();
        g->SetCurrentCell(kL1, 4);
        g->BeginEdit(kL1, 4, g->GetEditInfo(kL1, 4).text);
        QWheelEvent e(QPointF(2, 2), g->editor()->mapToGlobal(QPointF(2, 2)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(g->editor(), &e);
        QTest::keyClick(g->editor(), key);
    };
}

// Model > Properties with one line typed: the entry of `key` set to `value`.
auto type_model_line(std::u16string key, std::u16string value) {
    return [key, value](CMainFrame& f) {
        command_dialogs().properties = [key, value](QWidget*, const std::u16string&, KWList& list,
                                                    bool, const SettingRuleOf&) {
            kw_set_string(list, key, value);
            return true;
        };
        command(f, 256);
    };
}

// After a fit (stopped after its first step: its results as far as it
// got), a change of what its χ² counts (the model's structure, the
// settings and weights of its sub-spectra, its direction, the isotope, the
// exclusion ranges) ends its results: no view states the fit's χ² or
// values for the changed model, and Accept is greyed; so do an Undo and a
// Redo, a line of Model > Properties that the model reads (not its
// comment), "Delete all expressions" and the distribution plots' edits of
// point values. Values
// (typed, or rolled with the wheel and then entered or taken back), links,
// locks and colours keep them: the fit's own values are shown with its χ²
// and its status.
TEST_F(FitCommands, AFitsResultsHoldOnlyForWhatItCounted) {
    const auto on_initial_page = [](std::function<void(CMainFrame&)> edit) {
        return [edit](CMainFrame& f) {
            f.tab_container()->ShowPageOf(f.initial_grid());
            edit(f);
        };
    };
    const struct {
        const char* what;
        std::function<void(CMainFrame&)> setup;  // before the fit
        std::function<void(CMainFrame&)> edit;
        bool results_hold;
    } cases[] = {
        {"cut of a row", nullptr, on_initial_page([](CMainFrame& f) {
             click_row(f.initial_grid(), kL1);
             command(f, 993);
         }),
         false},
        {"copy and paste of a row", nullptr, on_initial_page([](CMainFrame& f) {
             click_row(f.initial_grid(), kL1);
             command(f, 991);
             command(f, 992);
         }),
         false},
        {"a row dropped on the grid", nullptr, on_initial_page([](CMainFrame& f) {
             const ModelState& d = f.document();
             f.initial_grid()->DropText(kL2, false, d.subspec_text(kL1, true), -1);
         }),
         false},
        {"delete of a row", nullptr, on_initial_page(then_run(kL1, -1, 255)), false},
        {"a distribution's weights", nullptr, dist_menu(268), false},
        {"an exclusion range drawn on the plot", nullptr,
         [](CMainFrame& f) {
             command(f, 401);
             const PlotNotify r{QPoint(), -1.0, 1.0};
             notify(f, control_id::main_plot, plot_code::selection, 0, &r);
         },
         false},
        {"emission spectrum", nullptr, run(263), false},
        {"another isotope", nullptr,
         [](CMainFrame& f) {
             const Isotope* now = f.document().model.isotope;
             command(f, now == &isotope_table()[0] ? 20002 : 20001);
         },
         false},
        {"a sub-spectrum's settings", [](CMainFrame& f) { command(f, 273); },
         on_initial_page([](CMainFrame& f) {
             command_dialogs().properties = [](QWidget*, const std::u16string&, KWList& list, bool,
                                               const SettingRuleOf&) {
                 kw_set_string(list, u"Step", u"0.25");
                 return true;
             };
             then_run(test::row_of(f.document(), u"FreeVar"), -1, 265)(f);
         }),
         false},
        {"a value typed into a cell", nullptr, on_initial_page([](CMainFrame& f) {
             CModelGrid* g = f.initial_grid();
             g->BeginEdit(kL1, 4, u"0.5");
             g->editor()->setText(QStringLiteral("0.75"));
             g->CommitEdit();
         }),
         true},
        {"a value rolled with the wheel, then Enter", nullptr,
         on_initial_page(roll_delta(Qt::Key_Return)), true},
        {"a value rolled with the wheel, then Escape", nullptr,
         on_initial_page(roll_delta(Qt::Key_Escape)), true},
        {"an expression deleted", nullptr, on_initial_page(then_run(5, -1, 255)), true},
        {"all expressions deleted", nullptr, run(272), false},
        {"the areas fitted", nullptr, run(359), false},
        {"a distribution's points cleared", nullptr, dist_menu(269), false},
        {"a distribution point's share typed", nullptr, on_initial_page([](CMainFrame& f) {
             dist_notify(f, dist_code::click, {QPoint(6, 0), 0, 2.0, 1});
         }),
         false},
        {"a distribution point painted", nullptr, on_initial_page([](CMainFrame& f) {
             dist_notify(f, dist_code::paint, {QPoint(), 2.7, 0.4, 1});
         }),
         false},
        {"an undo", [](CMainFrame& f) { push_value_change(f.document()); }, run(257), false},
        {"a redo",
         [](CMainFrame& f) {
             push_value_change(f.document());
             f.document().model_undo.undo();
         },
         run(258), false},
        {"a redo of the spectrum",
         [](CMainFrame& f) {
             f.document().invert_spectrum();
             f.document().spectrum_undo.undo();
         },
         run(210), false},
        {"an expression's line typed in Model > Properties", nullptr,
         type_model_line(u"Expression = 01", u"twice=[1:I]*3"), false},
        {"a sub-spectrum's colour line typed in Model > Properties", nullptr,
         type_model_line(u"Color = 02", u"ff0000"), false},
        {"the comment typed in Model > Properties", nullptr,
         type_model_line(u"Comment", u"typed after the fit"), true},
        {"a link", nullptr, on_initial_page(then_run(kL1, 4, 5001)), true},
        {"a lock", nullptr, [](CMainFrame& f) { f.initial_grid()->OnCellClick(kL1, 5); }, true},
        {"a sub-spectrum's colour", nullptr, on_initial_page(then_run(kL1, -1, 278)), true},
        {"the background colour", nullptr, run(340), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fit's results as far as it got: its first step, stopped.
        start(c.setup);
        if (HasFatalFailure()) return;
        command(*frame, 353);
        ASSERT_TRUE(frame->results_valid());
        const std::u16string status = status_on_results_page(*frame);
        ASSERT_NE(status, u"");
        const double chi2 = frame->fit_chi2();
        const std::vector<double> values = frame->document().shown_values;
        const std::uint64_t changes = frame->document().change_count();

        const Isotope* isotope = frame->document().model.isotope;
        c.edit(*frame);
        ASSERT_TRUE(frame->document().change_count() > changes ||
                    frame->document().model.isotope != isotope)
            << "the edit changed nothing";
        frame->tab_container()->ShowPageOf(frame->results_grid());
        frame->UpdateUIState();

        EXPECT_EQ(frame->results_valid(), c.results_hold);
        EXPECT_EQ(frame->action(355)->isEnabled(), c.results_hold);
        if (c.results_hold) {
            EXPECT_EQ(status_on_results_page(*frame), status);
            EXPECT_EQ(frame->document().shown_values, values);
            ASSERT_TRUE(frame->main_plot()->stated_fit.has_value());
            EXPECT_EQ(frame->main_plot()->stated_fit->chi2, chi2);
        } else {
            EXPECT_EQ(status_on_results_page(*frame), u"") << "the old fit's χ² is shown";
            test::expect_page_shows_the_model(*frame);
            expect_caption_states_the_curve(*frame);
        }
    }
}

// A sub-spectrum's colour and the plot's background change only how the
// model is drawn: the fit goes on, "Fit results" still shows its step, and
// then its results.
TEST_F(FitCommands, ColoursLeaveTheFitRunning) {
    start([](CMainFrame& f) { f.initial_grid()->SetCurrentCell(kL1, -1); });
    const SpectrumModel& m = frame->document().model;
    const std::string step = test::value_cells(*frame->results_grid(), m);
    ASSERT_NE(step, test::value_cells(*frame->initial_grid(), m));
    command(*frame, 278);
    EXPECT_EQ(frame->document().model.subspecs[kL1]->color, 0x3366CCu);
    command(*frame, 340);
    EXPECT_TRUE(frame->FitRunning());
    EXPECT_EQ(test::value_cells(*frame->results_grid(), m), step);
    command(*frame, 351);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_TRUE(frame->results_valid());
}

// ---- Stop, Pause and the saves of results answered at once

// While closed, the gate holds every call of the fit's evaluations that
// reaches it, whatever stop is asked meanwhile, as a long decomposition of
// a step's matrix holds the fit; the window's own evaluations pass. A
// minute ends a runaway.
class Gate {
public:
    void close() {
        const std::lock_guard lock(mutex_);
        open_ = false;
        arrived_ = 0;
    }
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass() {
        const EvaluationLimits* limits = evaluation_limits();
        if (!limits || !limits->background) return;
        std::unique_lock lock(mutex_);
        if (open_) return;
        ++arrived_;
        opened_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
    }
    // Calls held since the gate closed.
    int arrived() {
        const std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
    int arrived_ = 0;
};

Gate& gate() {
    static Gate g;
    return g;
}

// A Lorentz line whose partial derivatives pass the gate first.
class GatedLine final : public ISubSpec {
public:
    explicit GatedLine(SubSpecPtr line) : line_(std::move(line)) {}
    size_t paramCount() const override { return line_->paramCount(); }
    size_t shapeParamCount() const override { return line_->shapeParamCount(); }
    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        line_->calc(x, p, out);
    }
    void calcDerivs(std::span<const double> x, std::span<const double> p,
                    std::span<double> out) const override {
        gate().pass();
        line_->calcDerivs(x, p, out);
    }
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const override {
        line_->initialGuess(e, p);
    }
    const ParamDesc& paramDesc(size_t index) const override { return line_->paramDesc(index); }
    std::u16string name() const override { return u"Gated line"; }
    std::vector<int64_t> paramGroups() const override { return line_->paramGroups(); }
    SubSpecPtr clone() const override { return SubSpecPtr(new GatedLine(line_->clone())); }

private:
    SubSpecPtr line_;
};

// The example document with a gated line after its sub-spectra.
void build_with_gated_line(ModelState& doc) {
    test::build_example(doc);
    const std::size_t at = doc.model.subspecs.size();
    doc.add_new_subspec(at, *doc.spectrum.estimate(doc.model.scale >= 0),
                        SubSpecPtr(new GatedLine(test::make(u"Lorentz singlet"))), true);
    doc.shown_values = doc.values;
    doc.model_undo.clear();
}

// The text up to the first `end`.
std::u16string head(const std::u16string& text, char16_t end) {
    return text.substr(0, text.find(end));
}

// A message whose one insert comes last, without it.
std::u16string message_head(std::uint32_t id) {
    return format_message(id, std::u16string()).value_or(u"?");
}

class FitInAStep : public FitCommands {
protected:
    void TearDown() override {
        gate().open();
        FitCommands::TearDown();
    }
    // The fit of the example with a gated line has made its first step and
    // shows it on "Fit results"; run on, it waits at the gate inside its
    // next step, which it has not yet reported.
    void RunIntoTheGate() {
        start(nullptr, build_with_gated_line);
        if (HasFatalFailure()) return;
        frame->tab_container()->ShowPageOf(frame->results_grid());
        step = frame->document().shown_values;
        step_chi2 = frame->fit_chi2();
        ASSERT_NE(step, frame->document().values);
        gate().close();
        command(*frame, 351);
        ASSERT_TRUE(wait_until([] { return gate().arrived() > 0; }));
        ASSERT_TRUE(frame->FitRunning());
        ASSERT_FALSE(frame->FitWaiting());
    }
    // The thread of the stopped fit, let through the gate, has ended.
    void LetTheFitEnd() {
        gate().open();
        ASSERT_TRUE(wait_until([&] { return !frame->FitEnding(); }));
        QCoreApplication::processEvents();
    }
    // The window shows the stopped fit: its first step's values and χ²
    // (status bar and caption alike), "stopped by caller", no error, and
    // Accept enabled.
    void ExpectTheStoppedStep() {
        const ModelState& doc = frame->document();
        EXPECT_FALSE(frame->FitRunning());
        EXPECT_TRUE(frame->results_valid());
        EXPECT_EQ(doc.shown_values, step);
        EXPECT_EQ(frame->fit_chi2(), step_chi2);
        frame->UpdateUIState();
        const std::u16string status = frame->status_text();
        EXPECT_EQ(head(status, u'('),
                  from_utf8(fmt::format("χ² = {:.2f} ", shown(step_chi2, chi2_place))));
        EXPECT_NE(status.find(u": 1, " + message(50024) + u" ("), std::u16string::npos)
            << to_utf8(status);
        frame->main_plot()->PrepareGeometry();
        EXPECT_EQ(head(frame->main_plot()->FitCaption(), u'\r'), head(status, u','));
        EXPECT_EQ(errors(), test::ShownErrors{});
        EXPECT_TRUE(frame->action(355)->isEnabled());
    }

    std::vector<double> step;
    double step_chi2 = 0;
};

// While the fit runs, the caption states the χ² of the step the plot
// shows as the status bar does: the fit's, with the smoothing rows of the
// distributions, above the data points' alone. Stop while the fit cannot
// leave its step: the window shows the stopped fit at once, while the
// fit's thread still runs; what the thread says at its end changes
// nothing, and the results are accepted.
TEST_F(FitInAStep, StopIsShownAtOnce) {
    RunIntoTheGate();
    if (HasFatalFailure()) return;
    CModelDataView2& plot = *frame->main_plot();
    plot.PrepareGeometry();
    EXPECT_EQ(head(plot.FitCaption(), u'('),
              from_utf8(fmt::format("χ² = {:.2f} ", shown(step_chi2, chi2_place))));
    const std::u16string running = frame->status_text();
    EXPECT_NE(running.find(from_utf8(fmt::format("χ²={:.3f} ", shown(step_chi2, chi2_place)))),
              std::u16string::npos)
        << to_utf8(running);
    PlotData data;
    data.build(plot.sources());
    EXPECT_LT(data.chi2, step_chi2);
    command(*frame, 353);
    EXPECT_TRUE(frame->FitEnding());
    ExpectTheStoppedStep();
    LetTheFitEnd();
    if (HasFatalFailure()) return;
    ExpectTheStoppedStep();
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    command(*frame, 355);
    EXPECT_EQ(frame->document().values, step);
}

// Pause while the fit cannot leave its step: the status bar says at once
// that it is pausing, Pause is disabled, and once the step has ended the
// fit waits; run on, it fits again.
TEST_F(FitInAStep, PauseSaysAtOnceThatItIsPausing) {
    RunIntoTheGate();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(frame->action(363)->isEnabled());
    command(*frame, 363);
    EXPECT_EQ(head(frame->status_text(), u':'), message_head(50196));
    EXPECT_FALSE(frame->action(363)->isEnabled());
    EXPECT_TRUE(frame->action(353)->isEnabled());
    gate().open();
    ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
    EXPECT_EQ(head(frame->status_text(), u':'), message_head(50004));
    EXPECT_NE(frame->document().shown_values, step) << "the step it ended is shown";
    command(*frame, 351);
    EXPECT_EQ(head(frame->status_text(), u':'), message_head(50003));
}

// Each save of the results asked while the fit cannot leave its step
// stops it as Stop does and writes at once what the window then shows:
// the stopped fit, its χ² and no error. An edit right after, before the
// fit's thread has ended, changes nothing that was written.
TEST_F(FitInAStep, ASaveOfResultsWritesTheStoppedFitAtOnce) {
    test::RecordingLauncher launcher;
    const fs::path folder = temp_folder() / "saves_in_a_step";
    fs::create_directories(folder);
    const auto save = [&](std::uint32_t id, const char* name) {
        return [&, id, name] {
            files.answers = {(folder / name).u16string()};
            command(*frame, id);
            return std::vector<fs::path>{folder / name};
        };
    };
    const struct {
        const char* what;
        std::function<std::vector<fs::path>()> ask;  // the files it writes
    } cases[] = {
        {"save results", save(356, "report.html")},
        {"save results table", save(361, "table.txt")},
        {"save all",
         [&] {
             save(360, "all.mdl")();
             return std::vector<fs::path>{folder / "all.html", folder / "all.csv"};
         }},
        {"view results",
         [&] {
             command(*frame, 362);
             if (launcher.opened.empty()) return std::vector<fs::path>{};
             return std::vector<fs::path>{launcher.opened.back()};
         }},
        {"a distribution's Save As",
         [&] {
             files.answers = {(folder / "points.spc").u16string()};
             popup.choose = 276;
             dist_notify(*frame, dist_code::context, {QPoint(5, 5), 3, 0.5, 1});
             return std::vector<fs::path>{folder / "points.spc"};
         }},
    };
    const test::FitHolds holds{true, false, false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : fs::directory_iterator(folder)) fs::remove(f.path());
        launcher.opened.clear();
        RunIntoTheGate();
        if (HasFatalFailure()) return;
        boxes.texts.clear();
        const std::vector<fs::path> written = c.ask();
        ASSERT_FALSE(written.empty());
        ExpectTheStoppedStep();
        std::map<fs::path, std::string> bytes;
        for (const fs::path& p : written) {
            SCOPED_TRACE(p.string());
            ASSERT_TRUE(fs::exists(p));
            bytes[p] = test::read_bytes(p);
            if (p.extension() == ".html") test::expect_report(bytes[p], *frame, holds);
            if (p.extension() == ".txt") test::expect_results_table(bytes[p], '\t', *frame, holds);
            if (p.extension() == ".csv") test::expect_results_table(bytes[p], ';', *frame, holds);
            if (p.extension() == ".spc") test::expect_distribution_file(p, holds);
        }
        command(*frame, 217);  // invert
        LetTheFitEnd();
        if (HasFatalFailure()) return;
        for (const auto& [p, was] : bytes) EXPECT_EQ(test::read_bytes(p), was) << p;
        // Only that the spectrum of Save all has no file.
        for (const std::u16string& text : boxes.texts) EXPECT_EQ(text, message(50190));
    }
}

// Stop when the fit's results are already in the window's inbox: the
// window takes them, with their errors, not the last step as stopped.
TEST_F(FitCommands, StopWithTheResultsArrivedShowsThem) {
    frame = test::example_window(1000, 700);
    frame->tab_container()->ShowPageOf(frame->results_grid());
    // The window is told of no word of the fit until its results have
    // come: the fit wakes it for its start, for each step (each logged)
    // and for its results, which follow the log of its end.
    struct HeldWakes : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() < QEvent::User) return false;
            ++count;
            return true;
        }
    } held;
    frame->installEventFilter(&held);
    const std::string mark = "-- a fit whose results arrive --";
    log_append(mark);
    test::run_three_steps(*frame);
    const std::u16string none;
    const std::string end = to_utf8(head(format_message(50031, none, none).value_or(u"?"), u':'));
    ASSERT_FALSE(end.empty());
    ASSERT_TRUE(wait_until([&] {
        const std::string log = log_text();
        const std::string since = log.substr(std::min(log.rfind(mark), log.size()));
        int steps = 0;
        for (std::size_t at = since.find(". χ²="); at != std::string::npos;
             at = since.find(". χ²=", at + 1))
            ++steps;
        return since.find(end) != std::string::npos && held.count >= steps + 2;
    }));
    frame->removeEventFilter(&held);
    command(*frame, 353);
    EXPECT_FALSE(frame->FitRunning());
    EXPECT_TRUE(frame->results_valid());
    EXPECT_EQ(frame->fit_status_text().find(message(50024)), std::u16string::npos)
        << to_utf8(frame->fit_status_text());
    const test::ShownErrors e = errors();
    EXPECT_GT(e.cells, 0);
    EXPECT_GT(e.correlation_rows, 0);
    EXPECT_GT(e.in_report, 0u);
    ASSERT_TRUE(wait_until([&] { return !frame->FitEnding(); }));
    EXPECT_TRUE(frame->results_valid());
    EXPECT_EQ(errors(), e);
}

}  // namespace
}  // namespace ost::fit_commands_tests
