// The main window offscreen: start-up and exit codes, panes and tabs, the
// close questions, the language list and a fit through the commands.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/document/change_records.h"
#include "app/platform/message_box.h"
#include "app/platform/settings.h"
#include "app/platform/splitter.h"
#include "app/platform/tab_container.h"
#include "app/platform/ui_helpers.h"
#include "app/shell/main_frame.h"
#include "app/shell/program.h"
#include "app/shell/startup.h"
#include "app/ui/corr_grid.h"
#include "app/ui/model_grid.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/fit/fit_model.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/fit_thread/fit_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost {
namespace {

void build(ModelState& doc) { test::build_fit_document(doc); }

class Frame : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();
        frame->resize(900, 700);
        frame->show();
    }
    void TearDown() override {
        frame->StopFit();
        frame.reset();
    }
    std::unique_ptr<CMainFrame> frame;
};

TEST(LanguageList, ParsesIdsAndNames) {
    ui_languages().clear();
    load_language_menu_list(
        u"0x409,English;0x419,Русский;1033,Decimal;no comma;0xZZ,None;"
        u"70000,Big;0X1f,Upper");
    const auto& l = ui_languages();
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[0].id, 0x409);
    EXPECT_EQ(l[0].name, u"English");
    EXPECT_EQ(l[1].id, 0x419);
    EXPECT_EQ(l[1].name, u"Русский");
    EXPECT_EQ(l[2].id, 1033);
    EXPECT_EQ(l[3].id, 0);  // a prefix without hexadecimal digits
    EXPECT_EQ(l[4].id, 0);  // above 65535
    EXPECT_EQ(l[5].id, 0x1f);
    ui_languages().clear();
    load_language_menu_list(u"");
    EXPECT_TRUE(ui_languages().empty());
}

TEST(Program, MissingIsotopeTableExitsOneWithItsMessage) {
    ScriptedBoxes boxes;
    char name[] = "ostrafel";
    char* argv[] = {name, nullptr};
    ProgramOptions options;
    options.isotope_file = std::filesystem::temp_directory_path() / "ost_no_such_isotope.txt";
    bool shown = false;
    options.on_shown = [&](CMainFrame&) { shown = true; };
    EXPECT_EQ(program_main(1, argv, options), 1);
    EXPECT_FALSE(shown);
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::u16string start = message(50042).substr(0, message(50042).find(u'%'));
    EXPECT_EQ(boxes.texts[0].substr(0, start.size()), start);
    EXPECT_GT(boxes.texts[0].size(), start.size());  // the reason follows
}

TEST(Program, ShowsTheWindowAndAClosedWindowExitsOne) {
    ScriptedBoxes boxes;
    boxes.answers = {MessageAnswer::ok};  // "Do you want to close the application?"
    char name[] = "ostrafel";
    char* argv[] = {name, nullptr};
    ProgramOptions options;
    options.isotope_file = std::filesystem::path(OST_RESOURCES_DIR) / "isotope.txt";
    bool checked = false;
    options.on_shown = [&](CMainFrame& f) {
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.tab_container()->PageCount(), 4);
        const QTabBar* bar = f.tab_container()->tab_bar();
        EXPECT_EQ(bar->tabText(0).toStdU16String(), message(50033));
        EXPECT_EQ(bar->tabText(3).toStdU16String(), message(50036));
        EXPECT_EQ(f.tab_container()->VisiblePage(), static_cast<QWidget*>(f.initial_grid()));
        EXPECT_TRUE(f.tool_bar()->isVisible());
        EXPECT_TRUE(f.statusBar()->isVisible());
        EXPECT_GT(f.isotope_combo()->count(), 0);
        EXPECT_NE(f.CurrentIsotope(), nullptr);
        // The tabs are two logical inches high; the extra pane is hidden.
        EXPECT_EQ(f.outer_splitter()->GetSplitterPos(), 192);
        EXPECT_EQ(f.inner_splitter()->GetSinglePaneMode(), 0);
        checked = true;
        f.close();
    };
    EXPECT_EQ(program_main(1, argv, options), 1);
    EXPECT_TRUE(checked);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], message(50014));
}

// Qt's standard buttons follow the Language setting: Russian with Russian
// chosen, English again with English chosen. The program's own dialogs,
// whose labels are English, keep English buttons in either language.
TEST(Program, StandardButtonsFollowTheLanguage) {
    const QString file =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm");
    if (!QFileInfo::exists(file))
        GTEST_SKIP() << file.toStdString()
                     << " is missing: scripts/install-deps.sh installs qt6-translations-l10n";
    char name[] = "ostrafel";
    char* argv[] = {name, nullptr};
    ProgramOptions options;
    options.isotope_file = std::filesystem::path(OST_RESOURCES_DIR) / "isotope.txt";
    const std::pair<std::uint32_t, QString> cases[] = {{0x419, QStringLiteral("&Да")},
                                                       {0x409, QStringLiteral("&Yes")}};
    for (const auto& [setting, yes] : cases) {
        settings_write_dword(u"Language", setting);
        ScriptedBoxes boxes;
        boxes.answers = {MessageAnswer::ok, MessageAnswer::ok};
        QString shown;
        std::vector<std::string> dialog_buttons;
        options.on_shown = [&](CMainFrame& f) {
            QMessageBox box;
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            shown = box.button(QMessageBox::Yes)->text();
            auto texts = [](const QDialog& d) {
                QStringList t;
                for (const QPushButton* b : d.findChildren<QPushButton*>()) t.push_back(b->text());
                t.sort();
                return t.join(QStringLiteral(" | ")).toStdString();
            };
            KWList list;
            dialog_buttons = {texts(CFilterDlg(50072, 0)), texts(CFitSettingsDlg(FitSettings{})),
                              texts(CDeconvolutionDlg(0.1, 0.5, 0.7)), texts(CAboutDlg()),
                              texts(CPropPageDlg(list, false, u"Properties"))};
            f.close();
        };
        EXPECT_EQ(program_main(1, argv, options), 1);
        EXPECT_EQ(shown.toStdString(), yes.toStdString()) << std::hex << setting;
        EXPECT_EQ(dialog_buttons, (std::vector<std::string>{"Cancel | OK", "Cancel | Defaults | OK",
                                                            "Cancel | OK", "OK", "Cancel | OK"}))
            << std::hex << setting;
    }
    settings_remove(u"Language");
    set_ui_language(0x409);
}

// A second start in the same process loads the script models afresh
// instead of refusing their names as taken by the first.
TEST(Program, StartsAgainAfterItsShutDown) {
    char name[] = "ostrafel";
    char* argv[] = {name, nullptr};
    ProgramOptions options;
    options.isotope_file = std::filesystem::path(OST_RESOURCES_DIR) / "isotope.txt";
    options.on_shown = [](CMainFrame& f) { f.close(); };
    for (int run = 0; run < 2; ++run) {
        ScriptedBoxes boxes;
        // A spare answer, so that an unexpected box cannot keep the window open.
        boxes.answers = {MessageAnswer::ok, MessageAnswer::ok};
        EXPECT_EQ(program_main(1, argv, options), 1);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50014)}) << "run " << run;
    }
}

TEST_F(Frame, CloseQuestions) {
    ScriptedBoxes boxes;
    ScriptedFiles files;  // the save dialog is cancelled
    // Unchanged: only "close the application?"; Cancel keeps the window.
    boxes.answers = {MessageAnswer::cancel};
    EXPECT_FALSE(frame->QueryClose(true));
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{message(50014)}));

    build(frame->document());
    test::push_value_step(frame->document());
    boxes.texts.clear();
    // Unsaved: only the save question; No closes without a second one.
    boxes.answers = {MessageAnswer::no};
    EXPECT_TRUE(frame->QueryClose(true));
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{message(50012)}));
    boxes.answers = {MessageAnswer::cancel};
    EXPECT_FALSE(frame->QueryClose(true));
    // Yes whose save does not succeed keeps the window and the document.
    boxes.answers = {MessageAnswer::yes};
    EXPECT_FALSE(frame->QueryClose(true));
    EXPECT_TRUE(frame->document().model_undo.is_modified());
}

// Unsaved spectrum changes (a calibration here) are asked about after the
// model, with the same answers; the session's end asks both with Yes/No.
TEST_F(Frame, CloseAsksAboutSpectrumChangesAfterTheModel) {
    ModelState& doc = frame->document();
    build(doc);
    using A = MessageAnswer;
    const std::u16string model_q = message(50012), spectrum_q = message(50013);
    const struct {
        const char* name;
        bool model_changed;
        bool closing;
        std::deque<A> answers;
        bool goes_on;
        std::vector<std::u16string> asked;
    } cases[] = {
        {"spectrum only, No", false, true, {A::no}, true, {spectrum_q}},
        {"spectrum only, Cancel", false, true, {A::cancel}, false, {spectrum_q}},
        {"both, No then No", true, true, {A::no, A::no}, true, {model_q, spectrum_q}},
        {"both, No then Cancel", true, true, {A::no, A::cancel}, false, {model_q, spectrum_q}},
        {"both, Cancel", true, true, {A::cancel}, false, {model_q}},
        // Yes whose save dialog is cancelled keeps the window.
        {"both, No then Yes", true, true, {A::no, A::yes}, false, {model_q, spectrum_q}},
        {"session end", true, false, {A::no, A::no}, true, {model_q, spectrum_q}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBoxes boxes;
        ScriptedFiles files;
        doc.model_undo.mark_saved();
        if (c.model_changed) test::push_value_step(doc);
        doc.spectrum_undo.mark_saved();
        // Another calibration each time: one the spectrum has is no change.
        doc.apply_calibration(frame->CurrentIsotope(), 3 + static_cast<double>(&c - cases), 0.11);
        ASSERT_TRUE(doc.spectrum_undo.is_modified());
        boxes.answers = c.answers;
        EXPECT_EQ(frame->QueryClose(c.closing), c.goes_on);
        EXPECT_EQ(boxes.texts, c.asked);
        for (MessageButtons b : boxes.buttons)
            EXPECT_EQ(b, c.closing ? MessageButtons::yes_no_cancel : MessageButtons::yes_no);
        EXPECT_TRUE(doc.spectrum_undo.is_modified());
    }
}

TEST_F(Frame, RunToCompletionThenAcceptResults) {
    build(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    ModelState& doc = frame->document();
    const std::vector<double> start = doc.values;

    frame->OnCommand(351, 0);
    EXPECT_EQ(frame->tab_container()->VisiblePage(), static_cast<QWidget*>(frame->results_grid()));
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_TRUE(frame->results_valid());
    EXPECT_EQ(doc.values, start);  // not accepted yet
    EXPECT_NE(doc.shown_values, start);

    // The engine's χ² for the same fit.
    const auto [out, chi2] = engine_fit(doc, start, frame->fit_settings());
    EXPECT_EQ(frame->fit_chi2(), chi2);
    EXPECT_EQ(doc.shown_values, out);
    const std::u16string status = frame->status_text();
    EXPECT_EQ(status.substr(0, 5), u"χ² = ") << to_utf8(status);
    EXPECT_NE(status.find(from_utf8(fmt::format("{:.2f}", chi2))), std::u16string::npos);
    EXPECT_EQ(doc.covariance.rows, doc.values.size());

    frame->OnCommand(355, 0);
    EXPECT_EQ(doc.values, out);
    EXPECT_EQ(doc.model_undo.records().size(), 1u);
    EXPECT_EQ(frame->tab_container()->VisiblePage(), static_cast<QWidget*>(frame->initial_grid()));
    frame->OnCommand(257, 0);  // undo brings the start values back
    EXPECT_EQ(doc.values, start);
}

TEST_F(Frame, StepWaitsAndAnEditStopsTheFitWithoutResults) {
    build(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    ModelState& doc = frame->document();
    test::push_value_step(doc);
    const std::vector<double> committed = doc.values;

    frame->OnCommand(352, 0);
    ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
    EXPECT_TRUE(frame->FitRunning());
    const std::u16string waiting = message(50004).substr(0, message(50004).find(u'%'));
    EXPECT_EQ(frame->status_text().substr(0, waiting.size()), waiting);
    EXPECT_NE(doc.shown_values, committed);
    // A pause while waiting changes nothing.
    frame->OnCommand(363, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->FitRunning());

    // Undo is an edit: the fit stops first and shows no results.
    frame->OnCommand(257, 0);
    EXPECT_FALSE(frame->FitRunning());
    EXPECT_FALSE(frame->results_valid());
    EXPECT_EQ(doc.shown_values, doc.values);
    EXPECT_FALSE(doc.model_undo.can_undo());
}

TEST_F(Frame, StopWhileWaitingShowsTheStoppedResults) {
    build(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    frame->OnCommand(352, 0);
    ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
    frame->OnCommand(353, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_TRUE(frame->results_valid());
    EXPECT_NE(frame->fit_status_text().find(message(50024)), std::u16string::npos);
}

// After a fit of distributions, run to its end or stopped after a step,
// the plot's caption states the χ² the status bar gives: the fit's, its
// smoothing rows included, which the data points' χ² of those values
// alone falls short of. On "Initial parameters" the caption states the
// data points' χ² of the committed values.
TEST_F(Frame, ThePlotCaptionStatesTheFitsChi2) {
    ModelState& doc = frame->document();
    const auto head = [](const std::u16string& text, char16_t end) {
        return text.substr(0, text.find(end));
    };
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped after a step" : "run to its end");
        test::build_example(doc);
        frame->RefreshViews(refresh::reset | refresh::structure);
        if (stop) {
            frame->OnCommand(352, 0);
            ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
            frame->OnCommand(353, 0);
        } else {
            test::run_three_steps(*frame);
        }
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        ASSERT_TRUE(frame->results_valid());
        frame->tab_container()->ShowPageOf(frame->results_grid());
        frame->UpdateUIState();
        const std::u16string status = frame->status_text();
        frame->main_plot()->PrepareGeometry();
        const std::u16string caption = frame->main_plot()->FitCaption();
        EXPECT_EQ(head(caption, u'\r'), head(status, u',')) << to_utf8(status);
        PlotData data;
        data.build(frame->main_plot()->sources());
        EXPECT_LT(data.chi2, frame->fit_chi2());

        frame->tab_container()->ShowPageOf(frame->initial_grid());
        frame->main_plot()->PrepareGeometry();
        PlotData committed;
        committed.build(frame->main_plot()->sources());
        EXPECT_EQ(head(frame->main_plot()->FitCaption(), u'\r'),
                  from_utf8(fmt::format("χ² = {:.2f} ({:.3f}±{:.3f})", committed.chi2,
                                        committed.chi2_reduced, committed.chi2_sigma)));
    }
}

TEST_F(Frame, NoFreeParameterShowsTheReasonOnly) {
    ModelState& doc = frame->document();
    build(doc);
    doc.set_lock_flags(0, doc.flags.size(), 1, 0);
    frame->RefreshViews(refresh::reset | refresh::structure);
    for (std::size_t i = 0; i < doc.flags.size(); ++i) ASSERT_FALSE(doc.is_param_fitted(i));
    frame->OnCommand(351, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_FALSE(frame->results_valid());
    EXPECT_EQ(frame->corr_grid()->GetItemCount(), 0);
    EXPECT_FALSE(frame->action(355)->isEnabled());
}

// A fit that cannot start resets the views and shows why in the status
// bar, until the next refresh.
TEST_F(Frame, AFitThatCannotStartShowsItsReason) {
    ScriptedBoxes boxes;
    ModelState& doc = frame->document();
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::uint32_t reason;
        // A box names the point whose deviation cannot weigh it.
        const char16_t* box;
    } cases[] = {
        {"more variables than points",
         [&] {
             for (auto* v : {&doc.spectrum.x_values, &doc.spectrum.counts, &doc.spectrum.stddevs})
                 v->resize(3);
             doc.model.xranges.clear();
         },
         50026, nullptr},
        {"no variables", [&] { doc.set_lock_flags(0, doc.flags.size(), 1, 0); }, 50028, nullptr},
        {"a zero deviation", [&] { doc.spectrum.stddevs[5] = 0; }, 50029,
         u": the standard deviation of the point at x = -5.80e+00 (count 999731) is 0"},
        {"a negative deviation", [&] { doc.spectrum.stddevs[5] = -100; }, 50194,
         u": the standard deviation of the point at x = -5.80e+00 (count 999731) is -100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(doc);
        c.spoil();
        frame->RefreshViews(refresh::reset | refresh::structure);
        boxes.texts.clear();
        frame->OnCommand(351, 0);
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        frame->UpdateUIState();
        EXPECT_FALSE(frame->results_valid());
        EXPECT_EQ(frame->status_text(), message(c.reason));
        if (c.box) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], message(c.reason) + c.box);
        } else {
            EXPECT_EQ(boxes.texts.size(), 0u);
        }
        frame->RefreshViews(refresh::reset);
        frame->UpdateUIState();
        EXPECT_EQ(frame->status_text(), u"");
    }
}

// An error that ends the fit thread is shown in an error box; the window
// is idle again and shows no results.
TEST_F(Frame, AFitThatFailsShowsTheError) {
    ScriptedBoxes boxes;
    ModelState& doc = frame->document();
    build(doc);
    doc.spectrum.counts[7] = std::numeric_limits<double>::quiet_NaN();
    frame->RefreshViews(refresh::reset | refresh::structure);
    frame->OnCommand(351, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(u"The fit cannot start"), std::u16string::npos)
        << to_utf8(boxes.texts[0]);
    EXPECT_EQ(boxes.captions[0], u"Error");
    EXPECT_FALSE(frame->results_valid());
    EXPECT_TRUE(frame->action(351)->isEnabled());
}

}  // namespace
}  // namespace ost

namespace ost {
namespace {

TEST_F(Frame, SmallCommands) {
    ScriptedBoxes boxes;
    // Isotope from the combo box: the menu item is checked and the model
    // takes it.
    ASSERT_GT(frame->isotope_combo()->count(), 1);
    frame->isotope_combo()->setCurrentIndex(1);
    frame->OnCommand(control_id::isotope_combo, 1);
    EXPECT_EQ(frame->CurrentIsotope(), &isotope_table()[1]);
    EXPECT_EQ(frame->document().model.isotope, &isotope_table()[1]);
    EXPECT_TRUE(frame->action(20002)->isChecked());
    // And from the menu back: the combo follows.
    frame->OnCommand(20001, 0);
    EXPECT_EQ(frame->isotope_combo()->currentIndex(), 0);
    EXPECT_EQ(frame->CurrentIsotope(), &isotope_table()[0]);

    // A language is written to the settings and takes effect at the next
    // start; an id beyond the list does nothing.
    ui_languages() = {{0x409, u"English"}, {0x419, u"Русский"}};
    frame->OnCommand(703, 0);
    EXPECT_EQ(settings_read_dword(u"Language"), 0x419u);
    EXPECT_EQ(boxes.texts.back(), message(50067));
    frame->OnCommand(720, 0);
    EXPECT_EQ(boxes.texts.size(), 1u);
    frame->OnCommand(701, 0);
    EXPECT_EQ(settings_read_dword(u"Language"), 0u);

    // Ctrl+Tab from the last page shows the first.
    frame->tab_container()->ShowPageOf(reinterpret_cast<QWidget*>(frame->nullspace_grid()));
    frame->OnCommand(CTabContainer::next_page_command, 1);
    EXPECT_EQ(frame->tab_container()->VisiblePage(), static_cast<QWidget*>(frame->initial_grid()));

    // Mouse modes.
    frame->OnCommand(401, 0);
    EXPECT_EQ(frame->mouse_mode(), 0);
    EXPECT_TRUE(frame->action(401)->isChecked());
    frame->OnCommand(403, 0);
    EXPECT_EQ(frame->mouse_mode(), 2);

    // Commands without a handler stay disabled.
    frame->UpdateUIState();
    for (std::uint32_t id : {208u, 212u, 357u, 360u})
        EXPECT_FALSE(frame->action(id)->isEnabled()) << id;
}

TEST_F(Frame, AnIsotopeChoiceGivesLinkedValuesItsConstants) {
    ModelState& doc = frame->document();
    build(doc);
    doc.add_expression(0, u"w", u"Γτ*2");
    const std::size_t width = doc.model.subspecs[1]->first_param + 2;
    doc.set_link(LinkDesc{std::size_t{0}, LinkKind::expression, 1, 2, 1.0});
    frame->RefreshViews(refresh::reset | refresh::structure);
    ASSERT_EQ(doc.values[width], isotope_table()[0].natural_width * 2);
    ASSERT_GT(isotope_table().size(), 1u);
    ASSERT_NE(isotope_table()[1].natural_width, isotope_table()[0].natural_width);
    frame->OnCommand(20002, 0);
    EXPECT_EQ(doc.values[width], isotope_table()[1].natural_width * 2);
    // As the model file reads it again with that isotope.
    SpectrumModel reread;
    reread.isotope = &isotope_table()[1];
    std::vector<double> values, lower, upper;
    std::vector<std::uint8_t> flags;
    const std::filesystem::path path = test::temp_file("isotope_links.mdl");
    doc.model.save(path, doc.values, doc.flags, doc.lower_bounds, doc.upper_bounds);
    reread.load(path, values, flags, lower, upper);
    std::filesystem::remove(path);
    EXPECT_EQ(values[width], doc.values[width]);
}

TEST_F(Frame, LinkTargetsOfferSameQuantityWithoutCycles) {
    ModelState& doc = frame->document();
    build(doc);
    doc.add_expression(0, u"e", u"[1:δ]*2");
    frame->RefreshViews(refresh::reset | refresh::structure);
    // δ of the second singlet: δ of the first is offered, its own and the
    // other quantities are not; the expression follows.
    const std::vector<DepNode> t = frame->GetLinkTargets(2, 1);
    auto offered = [&](const DepNode& n) { return std::find(t.begin(), t.end(), n) != t.end(); };
    EXPECT_TRUE(offered(ParamRef{1, 1}));
    EXPECT_FALSE(offered(ParamRef{2, 1}));
    EXPECT_FALSE(offered(ParamRef{1, 2}));
    EXPECT_TRUE(offered(DepNode{std::size_t{0}}));
    // The expression depends on δ of the first singlet, so it is not offered
    // as its source.
    const std::vector<DepNode> t1 = frame->GetLinkTargets(1, 1);
    EXPECT_EQ(std::find(t1.begin(), t1.end(), DepNode{std::size_t{0}}), t1.end());
    EXPECT_NE(std::find(t1.begin(), t1.end(), DepNode{ParamRef{2, 1}}), t1.end());
}

}  // namespace
}  // namespace ost

namespace ost {
namespace {

TEST(FrameStart, LanguageMenuChecksTheSettingAndToolTipsComeFromTheMessages) {
    test::load_isotopes();
    ui_languages() = {{0x409, u"English"}, {0x419, u"Русский"}};
    settings_write_dword(u"Language", 0x419);
    {
        CMainFrame frame;
        frame.OnCreate();
        EXPECT_TRUE(frame.action(703)->isChecked());
        EXPECT_FALSE(frame.action(702)->isChecked());
        EXPECT_FALSE(frame.action(701)->isChecked());
        EXPECT_EQ(frame.action(351)->toolTip().toStdU16String(), message(351));
        EXPECT_EQ(frame.action(403)->toolTip().toStdU16String(), message(403));
    }
    // An id not in the list checks nothing.
    settings_write_dword(u"Language", 0x407);
    CMainFrame frame;
    frame.OnCreate();
    for (std::uint32_t id : {701u, 702u, 703u}) EXPECT_FALSE(frame.action(id)->isChecked()) << id;
    settings_remove(u"Language");
}

// A language chosen from the menu applies at the next start: the checks
// keep showing the language in use, whichever item is clicked.
TEST(FrameStart, LanguageChecksShowTheLanguageInUse) {
    test::load_isotopes();
    ui_languages() = {{0x409, u"English"}, {0x419, u"Русский"}};
    settings_write_dword(u"Language", 0x409);
    CMainFrame frame;
    frame.OnCreate();
    ScriptedBoxes boxes;
    const std::pair<std::uint32_t, std::uint32_t> clicks[] = {{703, 0x419}, {701, 0}, {702, 0x409}};
    for (const auto& [id, setting] : clicks) {
        frame.action(id)->trigger();
        EXPECT_EQ(settings_read_dword(u"Language"), setting) << id;
        EXPECT_TRUE(frame.action(702)->isChecked()) << id;
        EXPECT_FALSE(frame.action(701)->isChecked()) << id;
        EXPECT_FALSE(frame.action(703)->isChecked()) << id;
    }
    EXPECT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(frame.action(701)->text(), QStringLiteral("System language"));
    settings_remove(u"Language");
}

// How strongly a picture stands out from the background it lies on: the
// luminance contrast (0 to 1) that its most contrasting 2 % of pixels reach.
double ink(const QImage& picture, const QColor& background) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    auto luminance = [](const QColor& c) {
        return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
    };
    const double back = luminance(background);
    std::vector<double> contrast;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const double a = c.alphaF();
            contrast.push_back(std::fabs(a * luminance(c) + (1 - a) * back - back));
        }
    if (contrast.empty()) return 0;
    const auto at = contrast.begin() + static_cast<std::ptrdiff_t>(contrast.size() * 98 / 100);
    std::nth_element(contrast.begin(), at, contrast.end());
    return *at;
}

// Toolbar buttons: tooltips without mnemonic marks, and icons whose
// disabled form is clearly paler than the enabled one.
TEST(FrameStart, ToolbarTooltipsAndIcons) {
    test::load_isotopes();
    CMainFrame frame;
    frame.OnCreate();
    const std::pair<std::uint32_t, const char16_t*> tips[] = {
        {352, u"Do one iteration"}, {308, u"Zoom to 100%"}, {351, u"Run fit"}};
    for (const auto& [id, tip] : tips)
        EXPECT_EQ(frame.action(id)->toolTip().toStdU16String(), tip) << id;
    const QColor back = frame.tool_bar()->palette().color(QPalette::Window);
    for (QAction* a : frame.tool_bar()->actions()) {
        if (a->isSeparator() || command_id(a) == 0) continue;
        EXPECT_FALSE(a->icon().isNull()) << command_id(a);
        EXPECT_FALSE(a->toolTip().contains(QLatin1Char('&'))) << command_id(a);
        const double on = ink(a->icon().pixmap(24, QIcon::Normal).toImage(), back);
        const double off = ink(a->icon().pixmap(24, QIcon::Disabled).toImage(), back);
        EXPECT_GE(on, 0.6) << command_id(a);
        EXPECT_LE(off, 0.5 * on) << command_id(a);
    }
}

// The buttons as drawn: with a model and a spectrum, "Run fit" (enabled)
// stands out from "Pause" (disabled). OST_TOOLBAR_PNG keeps a picture of
// the toolbar.
TEST_F(Frame, EnabledToolbarButtonsStandOutFromDisabledOnes) {
    build(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    frame->OnIdle();
    QToolBar* bar = frame->tool_bar();
    ASSERT_TRUE(frame->action(351)->isEnabled());
    ASSERT_TRUE(frame->action(352)->isEnabled());
    ASSERT_FALSE(frame->action(363)->isEnabled());
    ASSERT_FALSE(frame->action(353)->isEnabled());
    const QColor back = bar->palette().color(QPalette::Window);
    auto button_ink = [&](std::uint32_t id) {
        QWidget* button = bar->widgetForAction(frame->action(id));
        return button ? ink(button->grab().toImage(), back) : 0.0;
    };
    for (const std::uint32_t enabled : {351u, 352u})
        for (const std::uint32_t disabled : {363u, 353u}) {
            EXPECT_GE(button_ink(enabled), 0.6) << enabled;
            EXPECT_GE(button_ink(enabled), 2 * button_ink(disabled)) << enabled << " " << disabled;
        }
    if (const char* path = std::getenv("OST_TOOLBAR_PNG")) bar->grab().save(path);
}

}  // namespace
}  // namespace ost
