// The window's commands offscreen: demo collections, command states and
// title, model and spectrum files with their recent lists and failure box,
// spectrum data commands, settings and view options.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "app/document/change_records.h"
#include "app/platform/clipboard.h"
#include "app/platform/command_action.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/launcher.h"
#include "app/platform/qt_text.h"
#include "app/platform/settings.h"
#include "app/platform/tab_container.h"
#include "app/platform/ui_helpers.h"
#include "app/report/report_numbers.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/demo_collections.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/expression_editor.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/open_dialog.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/model/sub_spec_factory.h"
#include "core/subspec/sub_spec.h"
#include "core/text/data_files.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/measured/measured_spectrum.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/support/readme.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

using test::RecordingLauncher;

// A launcher that cannot open anything, with its reason.
class FailingLauncher : public Launcher {
public:
    FailingLauncher() { previous_ = replace_launcher(this); }
    ~FailingLauncher() override { replace_launcher(previous_); }
    bool open(QWidget*, std::u16string_view path) override {
        tried.emplace_back(path);
        return false;
    }
    std::u16string failure_reason() const override { return u"xdg-open is not installed."; }
    std::vector<std::u16string> tried;

private:
    Launcher* previous_;
};

fs::path temp_folder() {
    static const fs::path p = test::temp_folder("ost_commands_test");
    return p;
}

std::u16string temp(const char* name) { return (temp_folder() / name).u16string(); }

class Commands : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        settings_remove(u"Models");
        settings_remove(u"Spectra");
        settings_remove(u"Folder");
        settings_remove(u"Calibrations");
        settings_remove(u"Colors");
        make_frame();
    }
    void TearDown() override {
        frame->StopFit();
        frame.reset();
    }
    void make_frame() {
        if (frame) frame->StopFit();
        frame.reset();
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();
        frame->resize(900, 700);
        frame->show();
    }
    // Runs a command that opens `path` and answers No to the one box it
    // shows, the Yes/No question given.
    void decline(ScriptedBoxes& boxes, ScriptedFiles& files, std::uint32_t id,
                 const std::u16string& path, const std::u16string& question) {
        boxes.texts.clear();
        boxes.captions.clear();
        boxes.buttons.clear();
        files.answers = {path};
        boxes.answers = {MessageAnswer::no};
        frame->OnCommand(id, 0);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
        EXPECT_EQ(boxes.buttons, std::vector<MessageButtons>{MessageButtons::yes_no});
    }
    // What the window shows of the model; a file refused or declined
    // changes none of it, nor the history or the recent list.
    struct ModelShown {
        std::vector<double> values;
        std::size_t subspecs = 0;
        std::u16string path, title;
    };
    ModelShown model_shown() {
        return {doc().values, doc().model.subspecs.size(), frame->model_path, title()};
    }
    void expect_model_as_shown(const ModelShown& was) {
        EXPECT_EQ(doc().values, was.values);
        EXPECT_EQ(doc().model.subspecs.size(), was.subspecs);
        EXPECT_EQ(frame->model_path, was.path);
        EXPECT_EQ(title(), was.title);
        EXPECT_TRUE(doc().model_undo.records().empty());
        EXPECT_TRUE(frame->recent_models().entries().empty());
    }
    // With the third demo model open, Open model and Add model of each
    // file, its question answered No.
    void decline_model_files(
        ScriptedBoxes& boxes, ScriptedFiles& files,
        const std::vector<std::pair<std::u16string, std::u16string>>& questioned) {
        frame->OnCommand(23203, 0);
        const ModelShown was = model_shown();
        for (const std::uint32_t id : {251u, 279u}) {
            SCOPED_TRACE(id);
            for (const auto& [file, question] : questioned)
                decline(boxes, files, id, file, question);
            expect_model_as_shown(was);
        }
    }
    bool enabled(std::uint32_t id) const {
        QAction* a = frame->action(id);
        EXPECT_NE(a, nullptr) << id;
        return a && a->isEnabled();
    }
    std::u16string title() const { return frame->windowTitle().toStdU16String(); }
    ModelState& doc() { return frame->document(); }
    // The list Spectrum > Statistics shows.
    KWList StatisticsShown() {
        KWList shown;
        command_dialogs().properties = [&](QWidget*, const std::u16string&, KWList& list, bool,
                                           const SettingRuleOf&) {
            shown = list;
            return true;
        };
        frame->OnCommand(215, 0);
        return shown;
    }

    std::unique_ptr<CMainFrame> frame;
    // Files are chosen by the scripted file dialogs.
    test::KeptDialogs dialogs;
};

// ---- Demo collections

TEST(DemoCollection, SplitsAtTheSeparator) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n----\nb", {"a", "b"}},
        {"\n----\nb", {"", "b"}},
        {"a\n----\n\n----\nb", {"a", "", "b"}},
        {"a\n----\n", {"a"}},
        {"a\n---\nb", {"a\n---\nb"}},
        {"a\n----", {"a\n----"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_demo_collection(c.text), c.entries) << c.text;
}

TEST(DemoCollection, EntriesByIndexWithTitles) {
    std::u16string text = u"unchanged";
    EXPECT_FALSE(demo_spectrum_text(-1, text));
    EXPECT_FALSE(demo_model_text(-1, text));
    EXPECT_EQ(text, u"unchanged");
    int n = 0;
    while (demo_spectrum_text(n, text)) {
        KWList doc;
        kwfile_load_from_memory(text, doc);
        EXPECT_TRUE(kw_has(doc, u"Title")) << n;
        std::u16string model;
        ASSERT_TRUE(demo_model_text(n, model)) << n;
        ++n;
    }
    EXPECT_GE(n, 4);
    EXPECT_FALSE(demo_model_text(n, text));
}

// A demo saved right after it was opened holds no stray carriage return
// (once "Comment:\r\r\n" in a model), and its comment reads back empty.
TEST_F(Commands, SavedDemosHoldNoDoubledCarriageReturn) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    std::u16string text;
    for (int n = 0; demo_model_text(n, text); ++n) {
        SCOPED_TRACE(n);
        frame->OnCommand(23201 + static_cast<std::uint32_t>(n), 0);
        const std::u16string path = temp(("demo" + std::to_string(n) + ".mdl").c_str());
        files.answers = {path};
        frame->OnCommand(253, 0);
        const std::string bytes = test::read_bytes(fs::path(path));
        EXPECT_EQ(bytes.find("\r\r"), std::string::npos) << bytes.substr(0, 80);
        EXPECT_NE(bytes.find("Comment:\r\n\r\nEndComment:\r\n"), std::string::npos);
    }
    for (int n = 0; demo_spectrum_text(n, text); ++n) {
        SCOPED_TRACE(n);
        boxes.answers = {MessageAnswer::no};
        frame->OnCommand(23101 + static_cast<std::uint32_t>(n), 0);
        const std::u16string path = temp(("demo" + std::to_string(n) + ".spc").c_str());
        files.answers = {path};
        frame->OnCommand(203, 0);
        EXPECT_EQ(test::read_bytes(fs::path(path)).find("\r\r"), std::string::npos);
    }
}

TEST_F(Commands, DemoMenusListTheTitles) {
    QAction* first = frame->action(23101);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text().toStdU16String(), u"α-Fe calibration");
    EXPECT_TRUE(first->isEnabled());
    for (std::uint32_t id : {23102u, 23103u, 23104u, 23201u, 23204u})
        EXPECT_NE(frame->action(id), nullptr) << id;
}

// Each demo spectrum with its model: loads, fits to convergence, reports.
TEST_F(Commands, EachDemoFitsToConvergenceAndReports) {
    ScriptedBoxes boxes;
    RecordingLauncher launcher;
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        frame->OnCommand(23201 + n, 0);
        frame->OnCommand(23101 + n, 0);
        EXPECT_TRUE(boxes.texts.empty());
        std::u16string spectrum_title;
        kw_get_string(doc().spectrum.document, u"Title", &spectrum_title);
        EXPECT_EQ(frame->spectrum_name, spectrum_title);
        // A demo spectrum forgets the model's name; the demo model names it.
        // The spectrum set the model's baseline level: reopening asks first.
        ASSERT_TRUE(doc().model_undo.is_modified());
        boxes.answers = {MessageAnswer::no};
        frame->OnCommand(23201 + n, 0);
        EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{message(50012)}));
        boxes.texts.clear();
        EXPECT_EQ(frame->model_path, spectrum_title);
        EXPECT_EQ(title(), message(50000) + u" - " + spectrum_title + u", " + spectrum_title);
        frame->OnCommand(351, 0);
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        ASSERT_TRUE(frame->results_valid());
        EXPECT_GT(frame->fit_reduced_chi2(), 0.8);
        EXPECT_LT(frame->fit_reduced_chi2(), 1.6);
        const std::u16string status = frame->fit_status_text();
        EXPECT_TRUE(status.find(message(50018)) != std::u16string::npos ||
                    status.find(message(50019)) != std::u16string::npos ||
                    status.find(message(50020)) != std::u16string::npos)
            << to_utf8(status);
        frame->OnCommand(362, 0);
        ASSERT_EQ(launcher.opened.size(), static_cast<std::size_t>(n + 1));
        const fs::path report(launcher.opened.back());
        EXPECT_EQ(report.extension(), ".html");
        ASSERT_TRUE(fs::exists(report));
        EXPECT_GT(fs::file_size(report), 10000u);
    }
    // Every report is a new file.
    EXPECT_NE(launcher.opened[0], launcher.opened[1]);
}

// ---- Command states and title

TEST_F(Commands, StatesOfAnEmptyDocumentAndAfterASpectrum) {
    for (std::uint32_t id :
         {213u, 215u, 218u, 205u, 207u, 217u, 211u, 253u, 351u, 352u, 359u, 203u, 355u,
          356u, 361u, 362u, 363u, 353u, 216u, 209u, 210u, 208u, 212u, 357u, 360u})
        EXPECT_FALSE(enabled(id)) << id;
    for (std::uint32_t id :
         {251u, 279u, 256u, 260u, 262u, 263u, 272u, 273u, 206u, 340u, 341u, 201u, 204u})
        EXPECT_TRUE(enabled(id)) << id;
    EXPECT_EQ(title(), message(50000));

    // One point: the whole-spectrum commands but not those needing two.
    doc().spectrum.load_text(u"ChannelPrice(mm/s): 0.1\nZeroChannel: 0\nSpectrum: 1000\n");
    frame->UpdateUIState();
    for (std::uint32_t id : {213u, 215u, 218u, 203u, 208u, 212u, 357u})
        EXPECT_TRUE(enabled(id)) << id;
    for (std::uint32_t id : {207u, 217u, 211u, 351u}) EXPECT_FALSE(enabled(id)) << id;

    frame->OnCommand(23101, 0);
    for (std::uint32_t id : {213u, 207u, 217u, 211u, 205u, 351u, 352u, 359u, 253u})
        EXPECT_TRUE(enabled(id)) << id;
    EXPECT_FALSE(enabled(355));
    EXPECT_TRUE(frame->action(263)->isCheckable());
    EXPECT_FALSE(frame->action(263)->isChecked());  // absorption
}

TEST_F(Commands, PasteFollowsWhatTheClipboardHolds) {
    const struct {
        std::u16string_view format;
        bool paste;
    } cases[] = {{subspec_clipboard_format, true},
                 {expression_clipboard_format, true},
                 {unicode_text_format, false}};
    for (const auto& c : cases) {
        clipboard_put_text(c.format, u"Lorentz");
        frame->UpdateUIState();
        EXPECT_EQ(enabled(992), c.paste) << to_qstring(c.format).toStdString();
    }
}

TEST_F(Commands, StatesDuringAndAfterAFit) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    frame->OnCommand(352, 0);
    ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
    EXPECT_TRUE(enabled(352));
    EXPECT_TRUE(enabled(353));
    EXPECT_FALSE(enabled(363));
    // After a step the saves of results are offered (they stop the fit);
    // Accept is not.
    for (std::uint32_t id : {356u, 362u, 361u, 360u}) EXPECT_TRUE(enabled(id)) << id;
    EXPECT_FALSE(enabled(355));
    frame->OnCommand(351, 0);
    if (frame->FitRunning() && !frame->FitWaiting()) {
        EXPECT_TRUE(enabled(363));
        EXPECT_TRUE(enabled(353));
        EXPECT_FALSE(enabled(352));
        EXPECT_TRUE(enabled(351));
    }
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    for (std::uint32_t id : {355u, 356u, 362u, 361u}) EXPECT_TRUE(enabled(id)) << id;
    EXPECT_FALSE(enabled(353));
    EXPECT_FALSE(enabled(363));
}

TEST_F(Commands, TitleMarksSpectrumChangesAndForgetsAnEditedModel) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::u16string name = u"Paramagnetic doublet";
    EXPECT_EQ(title(), message(50000) + u" - " + name + u", " + name);
    doc().change_spectrum([&] {
        doc().spectrum.counts[0] += 1;
        return true;
    });
    frame->UpdateUIState();
    EXPECT_EQ(title(), message(50000) + u" - *" + name + u", " + name);
    test::push_value_step(doc());
    frame->UpdateUIState();
    EXPECT_EQ(title(), message(50000) + u" - *" + name);
    EXPECT_TRUE(frame->model_path.empty());
}

TEST_F(Commands, RowRulesOfTheModelMenu) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    frame->initial_grid()->SetCurrentCell(0, -1);  // the baseline
    frame->UpdateUIState();
    for (std::uint32_t id : {255u, 993u}) EXPECT_FALSE(enabled(id)) << id;
    frame->initial_grid()->SetCurrentCell(1, 4);  // a parameter of the doublet
    frame->UpdateUIState();
    EXPECT_TRUE(enabled(255));
    EXPECT_FALSE(enabled(993));
    EXPECT_EQ(frame->action(255)->text().toStdU16String(), message(50060));
}

// ---- Model files, recent lists, failure box

TEST_F(Commands, RecentModelsKeepOrderLimitAndDropAMissingFile) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23202, 0);
    std::vector<std::u16string> paths;
    for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) {
        paths.push_back(temp(name));
        doc().save_model(fs::path(paths.back()));
    }
    settings_write_dword(u"Models/Recent Document List/DocumentCount", 2);
    make_frame();
    EXPECT_EQ(frame->recent_models().GetMaxEntries(), 2);
    for (const auto& p : paths) frame->OpenModelFile(p, 0, false);
    // Most recent first; the oldest dropped at the limit of 2.
    EXPECT_EQ(frame->recent_models().entries(), (std::vector<std::u16string>{paths[1], paths[2]}));
    EXPECT_EQ(frame->model_path, paths[2]);
    EXPECT_EQ(frame->work_folder, temp_folder().u16string());
    // Item 602 is the older one; opening it moves it to the top.
    frame->OnCommand(602, 0);
    EXPECT_EQ(frame->model_path, paths[1]);
    EXPECT_EQ(frame->recent_models().entries(), (std::vector<std::u16string>{paths[2], paths[1]}));
    // A recent file that is gone: "Open failed" and the entry leaves list and settings.
    fs::remove(fs::path(paths[2]));
    frame->OnCommand(602, 0);
    ASSERT_EQ(boxes.captions.size(), 1u);
    EXPECT_EQ(boxes.captions[0], u"Open failed");
    EXPECT_EQ(frame->recent_models().entries(), (std::vector<std::u16string>{paths[1]}));
    // The list, a clamped maximum and the work folder come back after a restart.
    settings_write_dword(u"Models/Recent Document List/DocumentCount", 50);
    make_frame();
    EXPECT_EQ(frame->recent_models().GetMaxEntries(), 20);
    EXPECT_EQ(frame->recent_models().entries(), (std::vector<std::u16string>{paths[1]}));
    EXPECT_EQ(frame->recent_folders().entries().back(), temp_folder().u16string());
}

TEST_F(Commands, SaveFailureBoxChoices) {
    ScriptedBoxes boxes;
    frame->OnCommand(23202, 0);
    test::push_value_step(doc());
    const std::u16string bad = temp("no_such_folder/x.mdl");
    // Mode 2: Cancel stops the caller, Try again writes again, Continue goes on.
    boxes.answers = {MessageAnswer::try_again, MessageAnswer::cancel};
    EXPECT_FALSE(frame->WriteModelFile(2, bad));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.captions[0], message(50015));
    EXPECT_EQ(boxes.buttons[0], MessageButtons::cancel_try_continue);
    EXPECT_EQ(boxes.texts[0].substr(0, 5), u"File:");
    EXPECT_NE(boxes.texts[0].find(bad), std::u16string::npos);
    boxes.answers = {MessageAnswer::continue_on};
    EXPECT_TRUE(frame->WriteModelFile(2, bad));
    // From a menu only OK; the model stays modified and keeps no path.
    boxes.buttons.clear();
    EXPECT_TRUE(frame->WriteModelFile(0, bad));
    EXPECT_EQ(boxes.buttons, (std::vector<MessageButtons>{MessageButtons::ok}));
    EXPECT_TRUE(doc().model_undo.is_modified());
    EXPECT_NE(frame->model_path, bad);
    // A good path: saved, the path kept, the spectrum named in the file.
    frame->OnCommand(23102, 0);
    const std::u16string good = temp("saved.mdl");
    EXPECT_TRUE(frame->WriteModelFile(0, good));
    EXPECT_FALSE(doc().model_undo.is_modified());
    EXPECT_EQ(frame->model_path, good);
    std::u16string spectrum;
    EXPECT_TRUE(kw_get_string(doc().model.kept_entries, u"Spectrum", &spectrum));
}

// Open model with unsaved changes: Yes goes on only after a save that
// succeeded; a cancelled save-as dialog keeps the document.
TEST_F(Commands, OpenModelGoesOnOnlyAfterASuccessfulSave) {
    // The demo model's name is no file: saving it asks for one.
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23202, 0);
    test::push_value_step(doc());
    boxes.answers = {MessageAnswer::yes};
    files.answers = {std::nullopt};  // the save-as dialog is cancelled
    frame->OnCommand(251, 0);
    EXPECT_EQ(files.requests.size(), 1u);  // no open dialog followed
    EXPECT_TRUE(doc().model_undo.is_modified());

    const std::u16string path = temp("yes.mdl");
    boxes.answers = {MessageAnswer::yes};
    files.answers = {path, std::nullopt};
    files.requests.clear();
    frame->OnCommand(251, 0);
    EXPECT_EQ(files.requests.size(), 2u);  // save as, then open
    EXPECT_TRUE(fs::exists(fs::path(path)));
    EXPECT_EQ(files.requests[1].filters[0].name, u"Model files (*.mdl)");
}

// Every command that replaces the model or the spectrum asks about its
// unsaved changes first: Cancel, and Yes whose save is cancelled, keep
// them; No replaces.
TEST_F(Commands, ReplacingCommandsAskToSaveFirst) {
    const std::u16string recent = temp("recent.mdl");
    using A = MessageAnswer;
    const struct {
        const char* name;
        std::uint32_t command;
        bool spectrum;
    } commands[] = {
        {"recent model", 601, false}, {"demo model", 23203, false}, {"demo spectrum", 23103, true}};
    const struct {
        A answer;
        bool replaced;
    } answers[] = {{A::cancel, false}, {A::yes, false}, {A::no, true}};
    for (const auto& c : commands) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(a.answer)));
            make_frame();
            ScriptedBoxes boxes;
            ScriptedFiles files;  // a save dialog is cancelled
            frame->OnCommand(23102, 0);
            frame->OnCommand(23202, 0);
            doc().save_model(fs::path(recent));
            frame->OpenModelFile(recent, 0, false);
            UndoStack& history = c.spectrum ? doc().spectrum_undo : doc().model_undo;
            if (c.spectrum)
                frame->OnCommand(217, 0);  // invert
            else
                test::push_value_step(doc());
            frame->UpdateUIState();  // an edited model loses its file name
            ASSERT_TRUE(history.is_modified());
            const std::size_t records = history.size();
            boxes.answers = {a.answer};
            frame->OnCommand(c.command, 0);
            EXPECT_EQ(boxes.texts,
                      (std::vector<std::u16string>{message(c.spectrum ? 50013 : 50012)}));
            EXPECT_EQ(history.is_modified(), !a.replaced);
            EXPECT_EQ(history.size(), a.replaced ? 0u : records);
        }
    }
}

TEST_F(Commands, AddModelKeepsPathAndNeverAsks) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23202, 0);
    const std::u16string path = temp("add.mdl");
    doc().save_model(fs::path(path));
    frame->model_path = u"kept.mdl";
    test::push_value_step(doc());
    const std::size_t before = doc().model.subspecs.size();
    files.answers = {path};
    frame->OnCommand(279, 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_GT(doc().model.subspecs.size(), before);
}

TEST_F(Commands, OpeningOrAddingAFileWithACycleShowsIt) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    const std::u16string path = temp("ring.mdl");
    {
        ModelState source;
        test::build_example(source);
        test::save_with_ring(source, fs::path(path));
    }
    const std::u16string text = format_message(50102, std::u16string(u"ring1, ring2")).value();
    for (const std::uint32_t id : {251u, 279u}) {
        make_frame();
        boxes.texts.clear();
        boxes.captions.clear();
        files.answers = {path};
        frame->OnCommand(id, 0);
        ASSERT_EQ(boxes.texts.size(), 1u) << id;
        EXPECT_EQ(boxes.texts[0], text) << id;
        EXPECT_EQ(boxes.captions[0], format_message(50103).value()) << id;
        // The model is there, its links outside the cycle working.
        const std::size_t l1 = doc().model.subspecs[test::kL1]->first_param;
        const std::size_t l2 = doc().model.subspecs[test::kL2]->first_param;
        doc().set_param(l1 + 2, 0.7);
        EXPECT_EQ(doc().values[l2 + 2], 0.7) << id;
    }
}

// A file whose link closes a cycle opens with the cycle's text left
// without a value. Unlink of that link computes the text again and the
// values that follow it, so the model saves, opens and saves to the same
// bytes; Undo brings back the cycle with the numbers the file held, Redo
// the unlinked model.
TEST_F(Commands, UnlinkOfTheValueThatClosesAFilesCycleComputesWhatFollowsItAndUndoGivesItBack) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    const std::u16string path = temp("closed.mdl");
    KWList list;
    kwfile_load_from_memory(std::u16string(test::closed_ring_model), list);
    kwfile_save(fs::path(path), list);
    files.answers = {path};
    frame->OnCommand(251, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], format_message(50102, std::u16string(u"ring, [1:Γ]")).value());
    const std::size_t delta = doc().model.subspecs.at(2)->first_param + 1;
    const auto held = [&] {
        return std::pair{doc().model_file_text().bytes, test::bits(doc().values)};
    };
    const auto opened = held();
    EXPECT_EQ(doc().values[delta], 0.471);

    frame->initial_grid()->SetCurrentCell(1, 2 + 3);
    frame->OnCommand(259, 0);
    EXPECT_TRUE(doc().model.subspecs[1]->links[2].is_free());
    EXPECT_EQ(doc().values[delta], 0.75) << "0.5 × (2 × 0.25 + 1)";
    EXPECT_EQ(boxes.texts.size(), 1u);
    const auto unlinked = held();
    const std::u16string saved = temp("unlinked.mdl");
    files.answers = {saved};
    frame->OnCommand(253, 0);
    ModelState reread;
    reread.open_model(doc().model.isotope, fs::path(saved));
    EXPECT_EQ(reread.model_file_text().bytes, test::read_bytes(fs::path(saved)));
    EXPECT_EQ(test::bits(reread.values), test::bits(doc().values));

    frame->OnCommand(257, 0);
    EXPECT_TRUE(held() == opened);
    frame->OnCommand(258, 0);
    EXPECT_TRUE(held() == unlinked);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// A link to an expression on a ring: "Open failed" names the file and the
// expression, and the open document stays.
TEST_F(Commands, AFileLinkedToARingIsRefusedNamingFileAndExpression) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    const std::u16string path = temp("linked_ring.mdl");
    KWList list;
    kwfile_load_from_memory(
        u"Component = 01-Lorentz singlet:I=1 δ=0L1*1 Γ=0.2\n"
        u"Expression = 01:ring1=<ring2>+1\n"
        u"Expression = 02:ring2=<ring1>*2\n",
        list);
    kwfile_save(fs::path(path), list);
    const std::size_t before = doc().model.subspecs.size();
    files.answers = {path};
    frame->OnCommand(251, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.captions[0], u"Open failed");
    EXPECT_EQ(boxes.texts[0], u"Invalid reference to a linked variable in \"" + path +
                                  u"\": a parameter follows the expression \"ring1\", which is "
                                  u"on the cycle ring1, ring2, ring1");
    EXPECT_EQ(doc().model.subspecs.size(), before);
}

// ---- Spectrum files

TEST_F(Commands, SpectrumSaveAsOpenAndTheClearQuestion) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23102, 0);
    frame->OnCommand(207, 0);  // Decimate: the spectrum is modified
    EXPECT_TRUE(doc().spectrum_undo.is_modified());
    const std::size_t points = doc().spectrum.counts.size();
    const std::u16string path = temp("doublet.spc");
    files.answers = {path};
    frame->OnCommand(203, 0);
    EXPECT_FALSE(doc().spectrum_undo.is_modified());
    EXPECT_EQ(frame->spectrum_path, path);
    EXPECT_EQ(files.requests[0].default_extension, u"spc");
    EXPECT_EQ(frame->recent_spectra().entries().back(), path);

    // Clear with unsaved changes: Cancel leaves everything.
    frame->OnCommand(217, 0);
    boxes.answers = {MessageAnswer::cancel};
    frame->OnCommand(213, 0);
    EXPECT_EQ(doc().spectrum.counts.size(), points);
    // Yes saves to the file without a dialog, then clears as one record.
    boxes.answers = {MessageAnswer::yes};
    const std::size_t records = doc().spectrum_undo.records().size();
    frame->OnCommand(213, 0);
    EXPECT_EQ(files.requests.size(), 1u);
    EXPECT_TRUE(doc().spectrum.counts.empty());
    EXPECT_EQ(doc().spectrum_undo.records().size(), records + 1);
    EXPECT_TRUE(frame->spectrum_name.empty());

    // The saved file opens again, from the recent list too (the cleared
    // spectrum is not saved).
    boxes.answers = {MessageAnswer::no};
    frame->OnCommand(621, 0);
    EXPECT_EQ(doc().spectrum.counts.size(), points);
    EXPECT_EQ(frame->spectrum_name, path);
    EXPECT_TRUE(doc().spectrum_undo.records().empty());
    EXPECT_EQ(title(), message(50000) + u" - " + shorten_path(path));
}

// F2 opens the save dialog with the opened spectrum's file preselected in
// its own folder and writes where the user chose, so that a changed
// spectrum can be kept beside the measurement; cancelling writes nothing.
// The save question's Yes, before a replace and on close, writes the open
// file without a dialog. A spectrum without a file always asks for a name.
TEST_F(Commands, SaveSpectrumAsksForANameAndTheSaveQuestionWritesTheOpenFile) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23102, 0);
    const fs::path folder = temp_folder() / "measured";
    fs::create_directories(folder);
    const std::u16string measured = (folder / "doublet.spc").u16string();
    const std::u16string copy = (folder / "doublet-calibrated.spc").u16string();
    fs::remove(fs::path(copy));
    ASSERT_TRUE(frame->WriteSpectrumFile(0, measured));
    frame->OpenSpectrumFile(measured, 0);
    frame->work_folder = temp_folder().u16string();  // not the file's folder
    doc().model_undo.mark_saved();
    const std::string raw = test::read_bytes(fs::path(measured));
    auto counts_in = [](const std::u16string& path) {
        SpectrumData s;
        s.load_file(fs::path(path));
        return s.counts;
    };

    frame->OnCommand(217, 0);  // invert
    frame->OnCommand(203, 0);  // the dialog is cancelled
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].initial_folder, folder.u16string());
    EXPECT_EQ(files.requests[0].initial_name, measured);
    EXPECT_EQ(files.requests[0].default_extension, u"spc");
    EXPECT_EQ(files.requests[0].filters[0].name, u"Spectrum data files (*.spc)");
    EXPECT_EQ(test::read_bytes(fs::path(measured)), raw);
    EXPECT_FALSE(fs::exists(fs::path(copy)));
    EXPECT_TRUE(doc().spectrum_undo.is_modified());

    files.answers = {copy};
    frame->OnCommand(203, 0);
    ASSERT_EQ(files.requests.size(), 2u);
    EXPECT_EQ(files.requests[1].initial_name, measured);
    EXPECT_EQ(test::read_bytes(fs::path(measured)), raw);
    EXPECT_EQ(counts_in(copy), doc().spectrum.counts);
    EXPECT_FALSE(doc().spectrum_undo.is_modified());
    EXPECT_EQ(frame->spectrum_path, copy);
    EXPECT_EQ(frame->recent_spectra().entries().back(), copy);

    // Yes before a replace writes the open file (now the copy).
    frame->OnCommand(207, 0);  // decimate
    const std::vector<double> decimated = doc().spectrum.counts;
    boxes.answers = {MessageAnswer::yes};
    frame->OnCommand(23101, 0);
    EXPECT_EQ(boxes.texts.back(), message(50013));
    EXPECT_EQ(files.requests.size(), 2u);
    EXPECT_EQ(counts_in(copy), decimated);
    EXPECT_EQ(test::read_bytes(fs::path(measured)), raw);
    EXPECT_NE(doc().spectrum.counts, decimated);  // replaced by the demo

    // Yes on close writes it too.
    frame->OpenSpectrumFile(copy, 0);
    doc().model_undo.mark_saved();
    frame->OnCommand(217, 0);
    const std::vector<double> inverted = doc().spectrum.counts;
    boxes.texts.clear();
    boxes.answers = {MessageAnswer::yes};
    EXPECT_TRUE(frame->QueryClose(true));
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50013)});
    EXPECT_EQ(files.requests.size(), 2u);
    EXPECT_EQ(counts_in(copy), inverted);
    EXPECT_FALSE(doc().spectrum_undo.is_modified());

    // A generated spectrum has no file: F2 and the question's Yes both ask
    // for a name, in the work folder, offering none (the measurement's is
    // not the generated counts'), and the files stay as they are.
    command_dialogs().modeling = [](QWidget*, double&, double&, int& count, bool&) {
        count = 200;
        return true;
    };
    frame->OnCommand(204, 0);
    ASSERT_EQ(doc().spectrum.counts.size(), 200u);
    EXPECT_TRUE(frame->spectrum_path.empty());
    frame->OnCommand(203, 0);
    ASSERT_EQ(files.requests.size(), 3u);
    EXPECT_EQ(files.requests[2].initial_folder, frame->work_folder);
    EXPECT_EQ(files.requests[2].initial_name, u"");
    boxes.answers = {MessageAnswer::yes};
    frame->OnCommand(23101, 0);
    EXPECT_EQ(files.requests.size(), 4u);
    EXPECT_EQ(counts_in(copy), inverted);
    EXPECT_EQ(test::read_bytes(fs::path(measured)), raw);
    EXPECT_TRUE(doc().spectrum_undo.is_modified());

    // A cleared spectrum has nothing a file could hold: closing does not
    // offer to save it (only asks whether to quit), and the file keeps its
    // data.
    frame->OpenSpectrumFile(copy, 0);
    doc().model_undo.mark_saved();
    frame->OnCommand(213, 0);
    ASSERT_TRUE(doc().spectrum.counts.empty());
    ASSERT_TRUE(doc().spectrum_undo.is_modified());
    boxes.texts.clear();
    boxes.answers = {MessageAnswer::ok};
    EXPECT_TRUE(frame->QueryClose(true));
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50014)});
    EXPECT_EQ(files.requests.size(), 4u);
    EXPECT_EQ(counts_in(copy), inverted);
}

// ---- Spectrum data commands

TEST_F(Commands, SpectrumCommandsAreOneRecordEach) {
    ScriptedBoxes boxes;
    frame->OnCommand(23102, 0);
    command_dialogs().filter = [](QWidget*, double& w) {
        w = 0.2;
        return true;
    };
    command_dialogs().modeling = [](QWidget*, double& from, double& to, int& count, bool& noise) {
        EXPECT_EQ(count, 1024);
        EXPECT_TRUE(noise);
        count = 300;
        return true;
    };
    for (std::uint32_t id : {207u, 217u, 211u, 204u}) {
        const std::size_t before = doc().spectrum_undo.records().size();
        frame->OnCommand(id, 0);
        EXPECT_EQ(doc().spectrum_undo.records().size(), before + 1) << id;
    }
    EXPECT_EQ(doc().spectrum.counts.size(), 300u);
    std::u16string comment;
    kw_get_string(doc().spectrum.document, u"Comment", &comment);
    EXPECT_NE(comment.find(u"inverse"), std::u16string::npos);
    EXPECT_NE(comment.find(u"Filter (0.20)"), std::u16string::npos);
    // Each undoes in one step.
    const std::size_t n = doc().spectrum_undo.records().size();
    frame->OnCommand(209, 0);
    EXPECT_EQ(doc().spectrum_undo.position(), n - 1);

    // Width 0 and a cancelled dialog record nothing.
    command_dialogs().filter = [](QWidget*, double& w) { return true; };
    frame->OnCommand(211, 0);
    command_dialogs().modeling = nullptr;
    frame->OnCommand(204, 0);
    EXPECT_EQ(doc().spectrum_undo.position(), n - 1);
    EXPECT_TRUE(boxes.texts.empty());
}

// The program's own filter dialog, answered through the dialog service.
TEST_F(Commands, FilterRunsItsDialog) {
    frame->OnCommand(23102, 0);
    test::ScriptedDialogs person([](QDialog& d) {
        static_cast<CSmallDialog&>(d).field(10501)->setText(QStringLiteral("0.3"));
        return test::press_ok(d);
    });
    frame->OnCommand(211, 0);
    ASSERT_EQ(doc().spectrum_undo.records().size(), 1u);
    std::u16string comment;
    kw_get_string(doc().spectrum.document, u"Comment", &comment);
    EXPECT_NE(comment.find(u"Filter (0.30)"), std::u16string::npos);
}

// The command dialogs with number fields: a text that does not read whole,
// or a number the field cannot take, is refused with a box and the dialog
// stays open; the command takes only what the dialog took.
TEST_F(Commands, NumberFieldsOfTheCommandDialogsReadWholeOrAreRefused) {
    ScriptedBoxes boxes;
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    // Fit > Settings: the Levenberg-Marquardt factor must be above 0.
    test::ScriptedDialogs settings([&](QDialog& d) {
        auto& s = dynamic_cast<CFitSettingsDlg&>(d);
        for (const char16_t* bad : {u"-1", u"0", u"abc", u"1e-5x"}) {
            s.field(10107)->setText(to_qstring(bad));
            EXPECT_FALSE(test::pressed_ok(s)) << to_utf8(bad);
            EXPECT_EQ(boxes.texts.back(), format_message(50113, bad, u"1e-5").value());
        }
        s.field(10107)->setText(QStringLiteral("0,001"));
        return test::press_ok(s);
    });
    frame->OnCommand(358, 0);
    EXPECT_EQ(boxes.texts.size(), 4u);
    EXPECT_EQ(frame->fit_settings().lambda0, 0.001);

    // Filter: the width it opens with, 0, is taken and filters nothing.
    boxes.texts.clear();
    {
        QString opened;
        test::ScriptedDialogs filter([&](QDialog& d) {
            opened = dynamic_cast<CFilterDlg&>(d).field(10501)->text();
            return test::press_ok(d);
        });
        frame->OnCommand(211, 0);
        EXPECT_EQ(opened, QStringLiteral("0"));
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_TRUE(doc().spectrum_undo.records().empty());
    }
    // "abc" and a width below 0 are refused, not dropped.
    test::ScriptedDialogs filter([&](QDialog& d) {
        auto& f = dynamic_cast<CFilterDlg&>(d);
        for (const char16_t* bad : {u"abc", u"-1", u"0.3x"}) {
            f.field(10501)->setText(to_qstring(bad));
            EXPECT_FALSE(test::pressed_ok(f)) << to_utf8(bad);
        }
        f.field(10501)->setText(QStringLiteral("0,3"));
        return test::press_ok(f);
    });
    frame->OnCommand(211, 0);
    EXPECT_EQ(boxes.texts,
              (std::vector<std::u16string>{format_message(50114, u"abc", u"0.5").value(),
                                           format_message(50114, u"-1", u"0.5").value(),
                                           format_message(50114, u"0.3x", u"0.5").value()}));
    ASSERT_EQ(doc().spectrum_undo.records().size(), 1u);
    std::u16string comment;
    kw_get_string(doc().spectrum.document, u"Comment", &comment);
    EXPECT_NE(comment.find(u"Filter (0.30)"), std::u16string::npos);

    // Deconvolution: a negative line width, a probability above 1 and a
    // fraction of 0 are refused in the dialog; the model then is no
    // distribution of Lorentz lines, which the command says.
    boxes.texts.clear();
    int runs = 0;
    test::ScriptedDialogs deconvolution([&](QDialog& d) {
        ++runs;
        auto& c = dynamic_cast<CDeconvolutionDlg&>(d);
        c.field(11651)->setText(QStringLiteral("-0.1"));
        EXPECT_FALSE(test::pressed_ok(c));
        c.field(11651)->setText(QStringLiteral("0.1"));
        c.field(11652)->setText(QStringLiteral("1.5"));
        EXPECT_FALSE(test::pressed_ok(c));
        c.field(11652)->setText(QStringLiteral("0.5"));
        c.field(11653)->setText(QStringLiteral("0"));
        EXPECT_FALSE(test::pressed_ok(c));
        c.field(11653)->setText(QStringLiteral("0,7"));
        EXPECT_TRUE(test::pressed_ok(c));
        EXPECT_EQ(c.fraction, 0.7);
        return int(QDialog::Accepted);
    });
    frame->OnCommand(214, 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{
                               format_message(50113, u"-0.1", u"0.097").value(),
                               format_message(50115, u"1.5", u"0.5").value(),
                               format_message(50115, u"0", u"0.77").value(), message(50068)}));
    EXPECT_EQ(doc().spectrum_undo.records().size(), 1u);
}

// A transform's variables read whole: the dialog refuses what does not
// read, with the focus on it, and stays open; a value that reads scales
// the counts. A value that does not read never counts as 0.
TEST_F(Commands, TransformVariablesReadWholeOrAreRefused) {
    ScriptedBoxes boxes;
    load_expression_presets();
    const auto& presets = find_expression_presets(u"Transform");
    const auto scale = std::find_if(presets.begin(), presets.end(),
                                    [](const ExpressionPreset& p) { return p.name == u"Scale"; });
    ASSERT_NE(scale, presets.end());
    const auto id = static_cast<std::uint32_t>(1001 + (scale - presets.begin()));
    frame->OnCommand(23102, 0);
    const std::vector<double> before = doc().spectrum.counts;
    int runs = 0;
    test::ScriptedDialogs person([&](QDialog& d) {
        ++runs;
        auto& p = dynamic_cast<CPropPageDlg&>(d);
        EXPECT_EQ(p.windowTitle(), QStringLiteral("Transform: Scale"));
        EXPECT_EQ(p.grid()->GetCellText(0, 0), u"k");
        for (const char16_t* bad : {u"3x", u"0x2", u"", u"abc", u"1,5,0"}) {
            p.grid()->SetCurrentCell(0, 0);
            p.grid()->SetCellText(0, 1, bad);
            EXPECT_FALSE(test::pressed_ok(p)) << to_utf8(bad);
            EXPECT_EQ(boxes.texts.back(), format_message(50121, u"k", bad).value());
            EXPECT_EQ(p.grid()->GetCurrentColumn(), 1);
        }
        p.grid()->SetCellText(0, 1, u"2,5");
        return test::press_ok(p);
    });
    frame->OnCommand(id, 0);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(doc().spectrum.counts.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_DOUBLE_EQ(doc().spectrum.counts[i], before[i] * 2.5);
    EXPECT_EQ(doc().spectrum_undo.records().size(), 1u);

    // Whatever hands back a value that does not read: a box, no change.
    const std::vector<double> scaled = doc().spectrum.counts;
    command_dialogs().transform_values = [](QWidget*, const std::u16string&, KWList& list) {
        kw_set_string(list, u"k", u"abc");
        return true;
    };
    frame->OnCommand(id, 0);
    EXPECT_EQ(boxes.texts.back(), format_message(50121, u"k", u"abc").value());
    EXPECT_EQ(doc().spectrum.counts, scaled);
    EXPECT_EQ(doc().spectrum_undo.records().size(), 1u);
}

// Menus and dialogs are in English whatever the language; message boxes
// follow the language.
TEST_F(Commands, MenusAndDialogsStayEnglishWhenRussianIsChosen) {
    struct Language {
        Language() { set_ui_language(0x419); }
        ~Language() { set_ui_language(0x409); }
    } russian;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    load_expression_presets();
    frame->OnCommand(23102, 0);
    const auto index = SubSpecFactory::instance().index_of(u"PseudoVoigt doublet");
    frame->OnCommand(static_cast<std::uint32_t>(21001 + index), 0);
    doc().add_expression(0, u"a", u"1");
    frame->RefreshViews(refresh::reset | refresh::structure);
    const int subspecs = static_cast<int>(doc().model.subspecs.size());
    frame->initial_grid()->SetCurrentCell(1, 3);
    frame->UpdateUIState();
    EXPECT_EQ(frame->action(255)->text(), QStringLiteral("&Delete subspectrum\tDel"));
    frame->initial_grid()->SetCurrentCell(subspecs, 1);
    frame->UpdateUIState();
    EXPECT_EQ(frame->action(255)->text(), QStringLiteral("&Delete expression\tDel"));
    // The grid menu's "Add all".
    QString last;
    frame->grid_menu_hook = [&](QMenu& m) {
        for (QAction* a : m.actions())
            if (a->menu() && a->text() == QStringLiteral("Expressions"))
                last = a->menu()->actions().back()->text();
    };
    frame->initial_grid()->SetCurrentCell(1, 3);
    frame->OnNotify(Notify{control_id::initial_grid, grid_code::context_menu, 1});
    EXPECT_EQ(last, QStringLiteral("Add all"));
    // The work folder in the Help menu.
    files.answers = {u"/tmp"};
    frame->OnCommand(452, 0);
    EXPECT_EQ(frame->action(961)->text(), QStringLiteral("Work folder: /tmp"));
    // The filter dialog: its label under its title.
    QStringList labels;
    test::ScriptedDialogs person([&](QDialog& d) {
        labels << d.windowTitle();
        for (const QLabel* l : d.findChildren<QLabel*>()) labels << l->text();
        return int(QDialog::Rejected);
    });
    frame->OnCommand(211, 0);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Filter parameters"),
                                   QStringLiteral("Filter width (mm/s):")}));
    // A box: in Russian, the manual's one included.
    {
        RecordingLauncher launched;
        frame->OnCommand(952, 0);
    }
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts.back().rfind(u"Руководство не найдено.", 0), 0u)
        << to_utf8(boxes.texts.back());
}

// The failure boxes of opening, saving and adding a model have their titles
// and texts in the chosen language.
TEST_F(Commands, FailureBoxesFollowTheLanguage) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    const std::u16string missing = temp("no_such_model.mdl");
    const std::u16string saved = temp("empty_model.mdl");
    struct EnglishAtEnd {
        ~EnglishAtEnd() { set_ui_language(0x409); }
    } english_at_end;
    for (const std::uint32_t language : {0x409u, 0x419u}) {
        SCOPED_TRACE(language);
        set_ui_language(language);
        boxes.texts.clear();
        boxes.captions.clear();
        frame->OpenModelFile(missing, 0, false);
        files.answers = {saved};
        frame->OnCommand(253, 0);  // the model is empty
        ASSERT_EQ(boxes.captions.size(), 2u);
        EXPECT_EQ(boxes.captions[0], language == 0x419 ? u"Не удалось открыть" : u"Open failed");
        EXPECT_EQ(boxes.captions[1], message(50015));
        EXPECT_NE(boxes.texts[1].find(message(50160)), std::u16string::npos)
            << to_utf8(boxes.texts[1]);
        EXPECT_FALSE(fs::exists(fs::path(saved)));
    }
    set_ui_language(0x409);
    EXPECT_EQ(message(50160), u"Can't write the model: it holds no subspectrum");
}

TEST_F(Commands, GenerateOffersTheDefaultRangeAndRefusesAnEmptyOne) {
    double offered_from = 0, offered_to = 0;
    command_dialogs().modeling = [&](QWidget*, double& from, double& to, int&, bool&) {
        offered_from = from;
        offered_to = to;
        to = from;  // to <= from does nothing
        return true;
    };
    frame->OnCommand(204, 0);
    EXPECT_EQ(offered_from, -3);
    EXPECT_EQ(offered_to, 3);
    EXPECT_TRUE(doc().spectrum_undo.records().empty());
}

TEST_F(Commands, DecimateOfOnePointRecordsNothing) {
    doc().spectrum.load_text(u"ChannelPrice(mm/s): 0.1\nZeroChannel: 0\nSpectrum: 1000\n");
    frame->OnCommand(207, 0);
    EXPECT_TRUE(doc().spectrum_undo.records().empty());
}

TEST_F(Commands, FitAreaAppliesOnlyAFitThatRan) {
    ScriptedBoxes boxes;
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    // Areas off by a fifth come back in one undoable record.
    std::vector<double> start = doc().values;
    for (std::size_t i : doc().model.aa_params()) start[i] *= 1.2;
    doc().model_undo.push(std::make_shared<ModelState::ChangeRecordA0>(doc(), start));
    const std::size_t records = doc().model_undo.records().size();
    frame->OnCommand(359, 0);
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    const std::size_t area = doc().model.aa_params().back();
    EXPECT_LT(std::abs(doc().values[area] / start[area] - 1 / 1.2), 0.05);
    EXPECT_TRUE(boxes.texts.empty());
    // Zero deviations: the fit cannot run; nothing changes and a box says
    // why, naming the first point.
    std::fill(doc().spectrum.stddevs.begin(), doc().spectrum.stddevs.end(), 0.0);
    frame->OnCommand(359, 0);
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::u16string named = message(50029) + u": the standard deviation of the point at x = ";
    EXPECT_EQ(boxes.texts[0].substr(0, named.size()), named) << to_utf8(boxes.texts[0]);
}

// A model whose curve is no number at the start values (the first line's
// width follows a free variable at 0) cannot have its areas fitted: Fit
// area says why in a box and changes nothing.
TEST_F(Commands, FitAreaOfAModelWithoutAFiniteChi2SaysWhy) {
    ScriptedBoxes boxes;
    test::build_example(doc());
    frame->OnCommand(273, 0);
    const std::size_t variable = doc().model.subspecs.size() - 1;
    doc().set_link({ParamRef{variable, 0}, LinkKind::param, test::kL1, 2, 1.0});
    frame->RefreshViews(refresh::reset | refresh::structure);
    const std::size_t records = doc().model_undo.records().size();
    const std::vector<double> values = doc().values;
    frame->OnCommand(359, 0);
    EXPECT_EQ(doc().model_undo.records().size(), records);
    EXPECT_EQ(doc().values, values);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].rfind(u"The fit cannot start: χ² is not finite", 0), 0u)
        << to_utf8(boxes.texts[0]);
}

// Fit area names the point whose deviation keeps it from starting with
// its numbers as the window writes them: one wider than 16 characters
// ("-5.300000000000001") in the exponent form.
TEST_F(Commands, FitAreaNamesThePointThatKeepsItFromStartingAsTheWindowWritesNumbers) {
    ScriptedBoxes boxes;
    test::build_example(doc());
    const std::size_t point = 10;  // outside the exclusion ranges
    ASSERT_EQ(format_shortest(doc().spectrum.x_values[point]), "-5.300000000000001");
    doc().spectrum.stddevs[point] = 0;
    frame->RefreshViews(refresh::reset | refresh::structure);
    const std::size_t records = doc().model_undo.records().size();
    frame->OnCommand(359, 0);
    EXPECT_EQ(doc().model_undo.records().size(), records);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0],
              message(50029) + u": the standard deviation of the point at x = -5.30e+00 (count " +
                  format_shortest_w(doc().spectrum.counts[point]) + u") is 0");
}

TEST_F(Commands, CopySpectrumImagePutsSvgOnTheClipboard) {
    frame->OnCommand(23101, 0);
    frame->OnCommand(218, 0);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasFormat(QStringLiteral("image/svg+xml")));
    EXPECT_TRUE(data->data(QStringLiteral("image/svg+xml")).contains("<svg"));
}

// ---- Run-time menus

TEST_F(Commands, RegistryMenusSkipHiddenEntriesAndKeepIndices) {
    QMenu* add = qobject_cast<QMenu*>(find_menu_with_item(frame->menuBar(), 21003));
    ASSERT_NE(add, nullptr);                   // "Baseline", registry index 2
    EXPECT_EQ(frame->action(21002), nullptr);  // "@Baseline [auto]" is hidden
    const QList<QAction*> items = add->actions();
    EXPECT_FALSE(items.front()->isSeparator());
    EXPECT_FALSE(items.back()->isSeparator());
    for (int i = 1; i < items.size(); ++i)
        EXPECT_FALSE(items[i]->isSeparator() && items[i - 1]->isSeparator());
    // Distributions: line models only, no baseline.
    EXPECT_EQ(frame->action(22003), nullptr);
    EXPECT_NE(frame->action(22005), nullptr);
    // Adding a line to an empty model puts the suited baseline first.
    frame->OnCommand(21005, 0);
    ASSERT_EQ(doc().model.subspecs.size(), 2u);
    EXPECT_NE(dynamic_cast<IBaseLine*>(doc().model.subspecs[0]->subspec.get()), nullptr);
}

TEST_F(Commands, CalibrateAndTransformMenus) {
    QAction* first = frame->action(231);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->menu() == nullptr);
    if (!first->text().isEmpty()) {
        // Sorted and distinct.
        QMenu* menu = qobject_cast<QMenu*>(find_menu_with_item(frame->menuBar(), 231));
        QStringList names;
        for (QAction* a : menu->actions()) names << a->text();
        QStringList sorted = names;
        sorted.sort();
        EXPECT_EQ(names, sorted);
    }
    const auto& presets = find_expression_presets(u"Transform");
    if (!presets.empty()) {
        EXPECT_EQ(frame->action(1001)->text().toStdU16String(), presets[0].name);
    }
}

// ---- Settings and view options

TEST_F(Commands, WorkFolderAndRecentFoldersPersist) {
    ScriptedFiles files;
    const std::u16string a = temp_folder().u16string(), b = u"/tmp";
    files.answers = {a, b};
    frame->OnCommand(452, 0);
    frame->OnCommand(452, 0);
    EXPECT_EQ(files.requests[1].initial_folder, a);
    EXPECT_EQ(frame->work_folder, b);
    EXPECT_EQ(frame->action(961)->text().toStdU16String(), message(50104) + b);
    EXPECT_FALSE(frame->action(961)->isEnabled());
    // 662 is the older folder; choosing it moves it to the top.
    frame->OnCommand(662, 0);
    EXPECT_EQ(frame->work_folder, a);
    make_frame();
    EXPECT_EQ(frame->recent_folders().entries(), (std::vector<std::u16string>{b, a}));
    EXPECT_TRUE(frame->work_folder.empty());
}

TEST_F(Commands, CustomColoursAreWrittenOnlyWhenChanged) {
    ScriptedFiles files;
    frame->OnCommand(340, 0);
    EXPECT_FALSE(settings_read_dword(u"Colors/0").has_value());
    CustomColors c;
    CMainFrame::ReadColors(c);
    EXPECT_EQ(c[0], 0xFFFFFFu);
    files.change_custom = true;
    frame->OnCommand(340, 0);
    EXPECT_EQ(settings_read_dword(u"Colors/3"), 0x123456u);
    EXPECT_FALSE(settings_read_dword(u"Colors/2").has_value());
    make_frame();
    CMainFrame::ReadColors(c);
    EXPECT_EQ(c[3], 0x123456u);
}

TEST_F(Commands, ViewOptionsToggleTheirBits) {
    const std::pair<std::uint32_t, int> cases[] = {{301, 0}, {304, 3},  {305, 4},  {306, 5},
                                                   {307, 9}, {310, 10}, {311, 14}, {312, 13}};
    for (auto [id, bit] : cases) {
        const std::uint32_t before = frame->main_plot()->flags;
        frame->OnCommand(id, 0);
        EXPECT_EQ(frame->main_plot()->flags, before ^ (1u << bit)) << id;
        EXPECT_EQ(frame->action(id)->isChecked(), (frame->main_plot()->flags >> bit) & 1) << id;
    }
    const unsigned initial_options = frame->initial_grid()->options;
    frame->OnCommand(309, 0);
    EXPECT_TRUE(frame->round_results());
    EXPECT_TRUE(frame->results_grid()->options & CModelGrid::round_results);
    EXPECT_EQ(frame->initial_grid()->options, initial_options);
    frame->OnCommand(309, 0);
    EXPECT_FALSE(frame->results_grid()->options & CModelGrid::round_results);
}

// ---- Model editing

// Runs a small dialog with its fields set by object name, then OK.
int fill_and_accept(QDialog& d, const std::vector<std::pair<const char*, const char*>>& fields) {
    for (const auto& [name, text] : fields)
        if (auto* e = d.findChild<QLineEdit*>(QString::fromLatin1(name)))
            e->setText(QString::fromLatin1(text));
    return test::press_ok(d);
}

// The first parameter of sub-spectrum 1 with link candidates.
std::size_t linkable_param(CMainFrame& frame) {
    frame.document().add_expression(0, u"k", u"1.5");
    const std::size_t n = frame.document().model.subspecs.at(1)->subspec->paramCount();
    for (std::size_t j = 0; j < n; ++j)
        if (!frame.GetLinkTargets(1, j).empty()) return j;
    return n;
}

TEST_F(Commands, DeleteKeepsTheBaselineAndDeleteAllIsOneStep) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::size_t count = doc().model.subspecs.size();
    ASSERT_GE(count, 2u);
    frame->initial_grid()->SetCurrentCell(0, -1);  // the baseline
    frame->OnCommand(255, 0);
    EXPECT_EQ(doc().model.subspecs.size(), count);
    frame->initial_grid()->SetCurrentCell(1, 3);
    frame->OnCommand(255, 0);
    EXPECT_EQ(doc().model.subspecs.size(), count - 1);
    frame->OnCommand(257, 0);
    ASSERT_EQ(doc().model.subspecs.size(), count);
    frame->OnCommand(260, 0);
    EXPECT_EQ(doc().model.subspecs.size(), 1u);
    frame->OnCommand(257, 0);
    EXPECT_EQ(doc().model.subspecs.size(), count);
}

TEST_F(Commands, LinkUnlinkBoundsAndTheCellActivation) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::size_t p = linkable_param(*frame);
    ASSERT_LT(p, doc().model.subspecs[1]->subspec->paramCount());
    frame->initial_grid()->SetCurrentCell(1, static_cast<int>(p) + 3);
    const auto link = [&] { return doc().model.subspecs[1]->links.at(p); };
    std::vector<std::pair<const char*, const char*>> fields{{"10302", "2.5"}};
    test::ScriptedDialogs dialogs([&](QDialog& d) { return fill_and_accept(d, fields); });

    frame->OnCommand(5001, 0);
    ASSERT_FALSE(link().is_free());
    EXPECT_EQ(link().factor, 2.5);

    // A double click on the linked cell edits its factor.
    fields = {{"10302", "0.5"}};
    frame->OnNotify(Notify{control_id::initial_grid, grid_code::activated, 1, static_cast<int>(p)});
    EXPECT_EQ(link().factor, 0.5);

    const std::size_t records = doc().model_undo.records().size();
    frame->OnCommand(259, 0);
    EXPECT_TRUE(link().is_free());
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    frame->OnCommand(259, 0);  // already free: nothing recorded
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);

    const std::size_t index = doc().model.subspecs[1]->first_param + p;
    fields = {{"10001", "-1"}, {"10002", "7"}};
    frame->OnCommand(264, 0);
    EXPECT_EQ(doc().lower_bounds[index], -1.0);
    EXPECT_EQ(doc().upper_bounds[index], 7.0);
    frame->OnCommand(257, 0);
    EXPECT_NE(doc().upper_bounds[index], 7.0);
}

TEST_F(Commands, GridContextMenuListsTheLinkCandidates) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::size_t p = linkable_param(*frame);
    frame->initial_grid()->SetCurrentCell(1, static_cast<int>(p) + 3);
    std::vector<QString> texts;
    int links = 0;
    frame->grid_menu_hook = [&](QMenu& m) {
        for (QAction* a : m.actions()) {
            texts.push_back(a->text());
            if (a->menu() && a->text() == QStringLiteral("Link to"))
                links = static_cast<int>(a->menu()->actions().size());
        }
    };
    Notify n{control_id::initial_grid, grid_code::context_menu, -1};
    frame->OnNotify(n);
    EXPECT_TRUE(texts.empty());  // no row: no menu
    n.item = 1;
    frame->OnNotify(n);
    EXPECT_NE(std::find(texts.begin(), texts.end(), QStringLiteral("Unlink")), texts.end());
    ASSERT_FALSE(frame->GetLinkTargets(1, p).empty());
    EXPECT_EQ(static_cast<std::size_t>(links), frame->GetLinkTargets(1, p).size());
}

QMenu* main_link_menu(CMainFrame& frame) {
    return qobject_cast<QMenu*>(find_menu_with_item(frame.menuBar(), 5001));
}

std::vector<QString> menu_texts(const QMenu& m) {
    std::vector<QString> out;
    for (QAction* a : m.actions())
        out.push_back(a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

// "Link to" of a distribution's range end offers no text that reads it
// through the distribution's mean, which would close a cycle; a text that
// reads only the distribution's area, made of its points, it offers, and
// the other distribution's range end is offered both.
TEST_F(Commands, LinkToOffersNoTextThatReadsTheParameterThroughADistributionsMean) {
    test::build_example(doc());
    doc().add_expression(2, u"mean", u"[3:Xδ]");
    doc().add_expression(3, u"area", u"[3:I]*0.1");
    frame->RefreshViews(refresh::reset | refresh::structure);
    const auto offered = [&](std::size_t position) {
        frame->initial_grid()->SetCurrentCell(static_cast<int>(position), 0 + 3);
        frame->UpdateUIState();
        QMenu* links = main_link_menu(*frame);
        std::set<QString> names;
        if (links)
            for (QAction* a : links->actions()) names.insert(a->text());
        return names;
    };
    const std::set<QString> first = offered(test::kDA);
    EXPECT_FALSE(first.count(QStringLiteral("mean")));
    EXPECT_TRUE(first.count(QStringLiteral("area")));
    EXPECT_TRUE(first.count(QStringLiteral("twice")));
    const std::set<QString> second = offered(test::kDB);
    EXPECT_TRUE(second.count(QStringLiteral("mean")));
    EXPECT_TRUE(second.count(QStringLiteral("area")));
}

// The command-state update rebuilds "Link to": after an expression is added
// while the cell stays selected, item k names candidate k and links it.
TEST_F(Commands, LinkMenuFollowsTheModelWithoutANewSelection) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::size_t p = linkable_param(*frame);
    frame->initial_grid()->SetCurrentCell(1, static_cast<int>(p) + 3);
    frame->UpdateUIState();
    QMenu* links = main_link_menu(*frame);
    ASSERT_NE(links, nullptr);

    doc().add_expression(0, u"m", u"2");  // the candidates shift
    frame->UpdateUIState();
    const std::vector<DepNode> targets = frame->GetLinkTargets(1, p);
    ASSERT_EQ(static_cast<std::size_t>(links->actions().size()), targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
        QAction* a = links->actions()[static_cast<qsizetype>(k)];
        EXPECT_EQ(a->text().toStdU16String(), doc().model.node_text(targets[k])) << k;
        EXPECT_EQ(command_id(a), 5001 + k);
    }
    // The item that names "m" links "m".
    const auto named_m = std::find(targets.begin(), targets.end(), DepNode{std::size_t{0}});
    ASSERT_NE(named_m, targets.end());
    std::vector<std::pair<const char*, const char*>> fields{{"10302", "1"}};
    test::ScriptedDialogs dialogs([&](QDialog& d) { return fill_and_accept(d, fields); });
    links->actions()[named_m - targets.begin()]->trigger();
    const ParamLink& link = doc().model.subspecs[1]->links.at(p);
    ASSERT_NE(link.expression_source(), nullptr);
    EXPECT_EQ(doc().model.expressions[*link.expression_source()].name, u"m");
}

// Unlink, Bounds and "Link to" by the current cell, in the main menu and
// the grid's menu: a free parameter, a linked one, an expression row and
// the whole row of a sub-spectrum.
TEST_F(Commands, UnlinkBoundsAndLinkToFollowTheCurrentParameter) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::size_t p = linkable_param(*frame);
    const int param_column = static_cast<int>(p) + 3;
    const int expression_row = static_cast<int>(doc().model.subspecs.size());
    std::vector<std::pair<const char*, const char*>> fields{{"10302", "1"}};
    test::ScriptedDialogs dialogs([&](QDialog& d) { return fill_and_accept(d, fields); });
    struct States {
        bool unlink = false, bounds = false, links = false;
        bool operator==(const States&) const = default;
    };
    // The states as the grid's menu shows them; the main menu agrees.
    const auto grid_menu_states = [&](int row) {
        States s;
        frame->grid_menu_hook = [&](QMenu& m) {
            for (QAction* a : m.actions()) {
                if (command_id(a) == 259) s.unlink = a->isEnabled();
                if (command_id(a) == 264) s.bounds = a->isEnabled();
                if (a->menu() && a->text() == QStringLiteral("Link to")) s.links = a->isEnabled();
            }
        };
        frame->OnNotify(Notify{control_id::initial_grid, grid_code::context_menu, row});
        frame->UpdateUIState();
        QMenu* links = main_link_menu(*frame);
        EXPECT_NE(links, nullptr);
        if (links) {
            EXPECT_EQ(links->menuAction()->isEnabled(), s.links);
        }
        if (links && !links->menuAction()->isEnabled()) {
            // One empty item with the first id.
            EXPECT_EQ(links->actions().size(), 1);
            EXPECT_TRUE(links->actions()[0]->text().isEmpty());
            EXPECT_EQ(command_id(links->actions()[0]), 5001u);
        }
        EXPECT_EQ(enabled(259), s.unlink);
        return s;
    };
    struct Case {
        const char* what;
        int row, column;
        bool link_first;
        States states;
    };
    const Case cases[] = {
        {"free parameter", 1, param_column, false, {false, true, true}},
        {"linked parameter", 1, param_column, true, {true, false, false}},
        {"expression row", expression_row, 1, false, {false, false, false}},
        {"whole sub-spectrum row", 1, -1, false, {false, false, false}},
    };
    for (const Case& c : cases) {
        frame->initial_grid()->SetCurrentCell(c.row, c.column);
        if (c.link_first) frame->OnCommand(5001, 0);
        const States s = grid_menu_states(c.row);
        EXPECT_EQ(s.unlink, c.states.unlink) << c.what;
        EXPECT_EQ(s.bounds, c.states.bounds) << c.what;
        EXPECT_EQ(s.links, c.states.links) << c.what;
        if (c.link_first) {
            frame->action(259)->trigger();  // unlinked from the main menu
            EXPECT_TRUE(doc().model.subspecs[1]->links.at(p).is_free()) << c.what;
            EXPECT_EQ(grid_menu_states(c.row), (States{false, true, true})) << c.what;
        }
    }
}

// The grid menu's "Expressions": "name:\ttext" per preset, "Add all" last;
// a type without presets gives the submenu disabled.
TEST_F(Commands, GridMenuExpressionsShowTheTextsAndStayWithoutPresets) {
    load_expression_presets();
    frame->OnCommand(23102, 0);
    const auto index = SubSpecFactory::instance().index_of(u"PseudoVoigt doublet");
    ASSERT_LT(index, SubSpecFactory::instance().size());
    frame->OnCommand(static_cast<std::uint32_t>(21001 + index), 0);
    ASSERT_GE(doc().model.subspecs.size(), 2u);
    ASSERT_EQ(doc().model.subspecs[1]->subspec->name(), u"PseudoVoigt doublet");
    QMenu* expressions = nullptr;
    std::vector<QString> texts;
    std::vector<std::uint32_t> ids;
    frame->grid_menu_hook = [&](QMenu& m) {
        expressions = nullptr;
        for (QAction* a : m.actions())
            if (a->menu() && a->text() == QStringLiteral("Expressions")) expressions = a->menu();
        ASSERT_NE(expressions, nullptr);
        texts = menu_texts(*expressions);
        ids.clear();
        for (QAction* a : expressions->actions()) ids.push_back(command_id(a));
        EXPECT_EQ(expressions->menuAction()->isEnabled(), texts.size() > 1);
    };
    struct Case {
        int row;
        std::vector<QString> texts;
        std::vector<std::uint32_t> ids;
    };
    const Case cases[] = {
        {1,
         {QStringLiteral("ΔEQ:\t2*ε"), QStringLiteral("--"), QStringLiteral("Add all")},
         {801, 0, 800}},
        {0, {QString()}, {801}},  // the baseline has no presets
    };
    for (const Case& c : cases) {
        frame->initial_grid()->SetCurrentCell(c.row, 3);
        frame->OnNotify(Notify{control_id::initial_grid, grid_code::context_menu, c.row});
        EXPECT_EQ(texts, c.texts) << c.row;
        EXPECT_EQ(ids, c.ids) << c.row;
    }
}

// Help > Contents without the manual says where it looked; a report that
// no program opens gets a box with the file and the launcher's reason.
TEST_F(Commands, MissingManualAndUnopenedReportAreSaid) {
    ScriptedBoxes boxes;
    {
        RecordingLauncher launched;
        frame->OnCommand(952, 0);
        EXPECT_TRUE(launched.opened.empty());
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    const fs::path folder(QCoreApplication::applicationDirPath().toStdU16String());
    EXPECT_NE(boxes.texts[0].find((folder / "manual.xps").u16string()), std::u16string::npos)
        << to_utf8(boxes.texts[0]);
    // No build ships the manual; the README quotes what the box says.
    const std::string readme = test::readme_words();
    const std::string said = to_utf8(boxes.texts[0].substr(0, boxes.texts[0].find(u'\n')));
    EXPECT_NE(readme.find("\"" + said + "\""), std::string::npos) << said;

    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    FailingLauncher failing;
    frame->OnCommand(362, 0);
    ASSERT_EQ(failing.tried.size(), 1u);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], u"No program could open the file\n" + failing.tried[0] +
                                  u"\n\nxdg-open is not installed.");
}

TEST_F(Commands, AddDistributionRunsTheDistributionDialogAndCancelAddsNothing) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    std::uint32_t id = 0;
    for (std::uint32_t k = 22001; k < 23000 && !id; ++k)
        if (QAction* a = frame->action(k); a && !a->text().isEmpty()) id = k;
    ASSERT_NE(id, 0u);
    const std::size_t count = doc().model.subspecs.size();
    bool shown = false;
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        shown = shown || dynamic_cast<CDSParamsDlg*>(&d) != nullptr;
        return static_cast<int>(QDialog::Rejected);
    });
    frame->OnCommand(id, 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(doc().model.subspecs.size(), count);
}

TEST_F(Commands, AddExpressionPlacesItByTheRowAndActivationReplacesIt) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    doc().add_expression(0, u"a", u"1");
    const auto n = static_cast<int>(doc().model.subspecs.size());
    const auto& list = doc().model.expressions;
    std::u16string name = u"b", text = u"2";
    test::ScriptedDialogs dialogs([&](QDialog& d) {
        auto* e = dynamic_cast<CExpressionEditorDlg*>(&d);
        if (!e) return static_cast<int>(QDialog::Rejected);
        e->name_edit()->setText(QString::fromStdU16String(name));
        e->expression_edit()->setText(QString::fromStdU16String(text));
        return test::press_ok(d);
    });
    frame->initial_grid()->SetCurrentCell(1, 3);  // a sub-spectrum row: index 0
    frame->OnCommand(262, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, u"b");
    frame->initial_grid()->SetCurrentCell(n, 1);  // an expression row: after it
    name = u"c";
    frame->OnCommand(262, 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, u"c");

    name = u"d";
    text = u"4";
    const std::size_t records = doc().model_undo.records().size();
    frame->OnNotify(Notify{control_id::initial_grid, grid_code::activated, n + 2, -2});
    EXPECT_EQ(list[2].name, u"d");
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    frame->OnCommand(257, 0);
    EXPECT_EQ(list[2].name, u"a");
}

TEST_F(Commands, StatisticsShowsTheListReadOnly) {
    frame->OnCommand(23102, 0);
    std::u16string title;
    KWList shown;
    bool read_only = false;
    command_dialogs().properties = [&](QWidget*, const std::u16string& t, KWList& list, bool ro,
                                       const SettingRuleOf&) {
        title = t;
        shown = list;
        read_only = ro;
        return true;
    };
    frame->OnCommand(215, 0);
    EXPECT_EQ(title, message(50059));
    EXPECT_EQ(shown.size(), 9u);
    EXPECT_TRUE(read_only);

    // Noisy wings give a negative dispersion: its square root has no value.
    for (SpectrumEstimate* e :
         {&doc().spectrum.absorption_estimate, &doc().spectrum.emission_estimate}) {
        e->second_moment = -2;
        e->second_moment_error = 11;
    }
    frame->OnCommand(215, 0);
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_EQ(shown[7].second.value, u"-2\u00B111");
    EXPECT_EQ(shown[8].second.value, u"\u2014");
}

// A spectrum of one level has no area about its baseline: its centre of
// mass, dispersion and standard deviation do not exist and show "—"; the
// area is 0 with its error.
TEST_F(Commands, StatisticsOfAZeroAreaShowDashes) {
    std::u16string counts;
    for (int i = 0; i < 512; ++i) counts += u"100000 ";
    doc().spectrum.load_text(u"ChannelPrice(mm/s): 0.05\nZeroChannel: 256.5\nSpectrum: " + counts +
                             u"\n");
    doc().reapply_estimate();
    const KWList shown = StatisticsShown();
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_EQ(shown[5].second.value.rfind(u"0\u00B1", 0), 0u) << to_utf8(shown[5].second.value);
    for (std::size_t i : {6, 7, 8})
        EXPECT_EQ(shown[i].second.value, u"\u2014") << to_utf8(shown[i].first);
}

// Counts near the top of the doubles: the level in the grids and the
// statistics are written in the exponent form, not with 301 digits.
TEST_F(Commands, HugeCountsShowInTheExponentForm) {
    std::u16string counts;
    for (int i = 0; i < 64; ++i) counts += i == 32 ? u"5e299 " : u"1e300 ";
    doc().spectrum.load_text(u"ChannelPrice(mm/s): 0.1\nZeroChannel: 32\nSpectrum: " + counts +
                             u"\n");
    doc().reapply_estimate();
    doc().add_new_subspec(0, *doc().spectrum.estimate(false), test::make(u"Baseline [auto,scaled]"),
                          false);
    frame->RefreshViews(refresh::reset | refresh::structure);
    const std::u16string level = u"N\u221E=1.00\u00D710\u00B3\u2070\u2070";
    EXPECT_EQ(frame->initial_grid()->GetCellText(0, 2).value_or(u""), level);
    EXPECT_EQ(frame->results_grid()->GetCellText(0, 2).value_or(u""), level);

    const KWList shown = StatisticsShown();
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_EQ(shown[0].second.value, u"1.00\u00D710\u00B3\u2070\u2070");  // N₀
    EXPECT_EQ(shown[1].second.value, u"7.07\u00D710\u00B9\u2074\u2079");  // Q
    for (const auto& [name, value] : shown)
        EXPECT_LE(value.value.size(), 20u) << to_utf8(name) << " " << to_utf8(value.value);
}

TEST_F(Commands, ExpressionPresetsOneOrAllEachItsOwnRecord) {
    load_expression_presets();
    frame->OnCommand(23102, 0);
    // Add a sub-spectrum of a type that has presets.
    for (std::uint32_t id = 21001; id < 22000; ++id) {
        QAction* a = frame->action(id);
        if (a && !a->text().isEmpty() &&
            !find_expression_presets(a->text().toStdU16String()).empty()) {
            frame->OnCommand(id, 0);
            break;
        }
    }
    std::size_t row = 0, count = 0;
    for (; row < doc().model.subspecs.size() && !count; ++row)
        count = find_expression_presets(doc().model.subspecs[row]->subspec->name()).size();
    ASSERT_GT(count, 0u);
    --row;
    frame->initial_grid()->SetCurrentCell(static_cast<int>(row), 3);
    int menu_items = 0;
    frame->grid_menu_hook = [&](QMenu& m) {
        for (QAction* a : m.actions())
            if (a->menu() && a->text() == QStringLiteral("Expressions"))
                menu_items = static_cast<int>(a->menu()->actions().size());
    };
    frame->OnNotify(
        Notify{control_id::initial_grid, grid_code::context_menu, static_cast<int>(row)});
    EXPECT_EQ(menu_items, static_cast<int>(count) + 2);  // "Add all" and a separator

    const std::size_t expressions = doc().model.expressions.size();
    const std::size_t records = doc().model_undo.records().size();
    frame->OnCommand(801, 0);
    EXPECT_EQ(doc().model.expressions.size(), expressions + 1);
    frame->OnCommand(800, 0);
    EXPECT_EQ(doc().model.expressions.size(), expressions + 1 + count);
    EXPECT_EQ(doc().model_undo.records().size(), records + 1 + count);
    frame->OnCommand(static_cast<std::uint32_t>(801 + count), 0);  // beyond the list
    EXPECT_EQ(doc().model.expressions.size(), expressions + 1 + count);
}

TEST_F(Commands, UseDifferenceAsDataIsOneSpectrumRecord) {
    EXPECT_FALSE(enabled(205));  // no spectrum, no model
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    frame->UpdateUIState();
    ASSERT_TRUE(enabled(205));
    const std::vector<double> before = doc().spectrum.counts;
    const double level = doc().model.baseline_n0(doc().values);
    const std::size_t records = doc().spectrum_undo.records().size();
    frame->OnCommand(205, 0);
    EXPECT_EQ(doc().spectrum_undo.records().size(), records + 1);
    // The doublet is gone: what is left scatters around the baseline level.
    const auto& after = doc().spectrum.counts;
    ASSERT_EQ(after.size(), before.size());
    EXPECT_LT(*std::min_element(before.begin(), before.end()), level - 10 * std::sqrt(level));
    double squares = 0;
    for (double c : after) {
        EXPECT_NEAR(c, level, 10 * std::sqrt(level));
        squares += (c - level) * (c - level);
    }
    EXPECT_LT(std::sqrt(squares / static_cast<double>(after.size())), 2 * std::sqrt(level));
    frame->OnCommand(209, 0);
    EXPECT_EQ(doc().spectrum.counts, before);
}

TEST_F(Commands, SpectrumPropertiesEditTheKeywordList) {
    frame->OnCommand(23102, 0);
    std::u16string comment = u"edited";
    bool accept = true;
    command_dialogs().properties = [&](QWidget*, const std::u16string&, KWList& list, bool ro,
                                       const SettingRuleOf&) {
        EXPECT_FALSE(ro);
        kw_set_string(list, u"Comment", comment);
        return accept;
    };
    const std::size_t records = doc().spectrum_undo.records().size();
    accept = false;
    frame->OnCommand(206, 0);
    EXPECT_EQ(doc().spectrum_undo.records().size(), records);
    accept = true;
    frame->OnCommand(206, 0);
    EXPECT_EQ(doc().spectrum_undo.records().size(), records + 1);
    std::u16string read;
    EXPECT_TRUE(kw_get_string(doc().spectrum.document, u"Comment", &read));
    EXPECT_EQ(read, u"edited");

    // An edit that does not read: an "Error" box, nothing recorded.
    ScriptedBoxes boxes;
    const std::vector<double> counts = doc().spectrum.counts;
    command_dialogs().properties = [&](QWidget*, const std::u16string&, KWList& list, bool,
                                       const SettingRuleOf&) {
        kw_set_string(list, u"Spectrum", u"12 ab 14");
        return true;
    };
    frame->OnCommand(206, 0);
    ASSERT_EQ(boxes.captions.size(), 1u);
    EXPECT_EQ(boxes.captions[0], u"Error");
    EXPECT_EQ(doc().spectrum_undo.records().size(), records + 1);
    EXPECT_EQ(doc().spectrum.counts, counts);

    // A calibration whose axis no plot can draw is refused alike.
    const std::vector<double> axis = doc().spectrum.x_values;
    command_dialogs().properties = [&](QWidget*, const std::u16string&, KWList& list, bool,
                                       const SettingRuleOf&) {
        kw_set_string(list, u"ChannelPrice(mm/s)", u"1e200");
        return true;
    };
    frame->OnCommand(206, 0);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.captions[1], u"Error");
    EXPECT_TRUE(boxes.texts[1].starts_with(
        format_message(50181, u"Spectrum › Properties",
                       u"The calibration \"ChannelPrice(mm/s): 1e200\", \"ZeroChannel: ")
            .value()))
        << to_utf8(boxes.texts[1]);
    EXPECT_EQ(doc().spectrum_undo.records().size(), records + 1);
    EXPECT_EQ(doc().spectrum.x_values, axis);
}

// A model edit that does not read: the error box shows the engine's text,
// non-ASCII names included, and the model stays as it was.
TEST_F(Commands, ModelPropertiesErrorKeepsItsText) {
    ScriptedBoxes boxes;
    const std::size_t subspecs = doc().model.subspecs.size();
    command_dialogs().properties = [&](QWidget*, const std::u16string&, KWList& list, bool,
                                       const SettingRuleOf&) {
        kw_set_string(list, u"Component = 9-Ωnone", u"");
        return true;
    };
    frame->OnCommand(256, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.captions[0], u"Error");
    EXPECT_EQ(boxes.texts[0], u"Model not found: Ωnone");
    EXPECT_EQ(doc().model.subspecs.size(), subspecs);
}

// A value typed into the property dialog: refused with its box, or taken.
struct Typed {
    std::u16string key;
    std::u16string text;
    std::optional<std::u16string> refusal;  // nothing: taken
};

// Typed values refused with message `id` of the key, the text and the
// further inserts.
template <class... Inserts>
void refused(std::vector<Typed>& out, std::u16string_view key,
             std::initializer_list<const char16_t*> texts, std::uint32_t id,
             const Inserts&... inserts) {
    for (const char16_t* t : texts)
        out.push_back({std::u16string(key), t, format_message(id, key, t, inserts...).value()});
}

// A person in the property dialog: each refused value typed alone into its
// key's row and OK pressed, which leaves the dialog open with the one box
// and that value current; then the values taken typed and OK pressed.
// The number of dialogs `command` ran.
int type_properties(ScriptedBoxes& boxes, CMainFrame& frame, std::uint32_t command,
                    const std::vector<Typed>& typed) {
    int runs = 0;
    test::ScriptedDialogs person([&](QDialog& d) {
        ++runs;
        auto& p = dynamic_cast<CPropPageDlg&>(d);
        CPropPageDlg::CPPGrid& g = *p.grid();
        const auto row_of = [&](const std::u16string& key) {
            for (int row = 0; row < g.VisibleCount(); ++row)
                if (g.Item(row).first == key) return row;
            ADD_FAILURE() << "no entry " << to_utf8(key);
            return 0;
        };
        for (const Typed& t : typed) {
            if (!t.refusal) continue;
            SCOPED_TRACE(to_utf8(t.key + u": " + t.text));
            const int row = row_of(t.key);
            const std::u16string before = g.Item(row).second.value;
            g.SetCurrentCell(0, 0);
            g.SetCellText(row, 1, t.text);
            boxes.texts.clear();
            EXPECT_FALSE(test::pressed_ok(p));
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{*t.refusal});
            EXPECT_EQ(g.GetCurrentRow(), row);
            EXPECT_EQ(g.GetCurrentColumn(), 1);
            EXPECT_EQ(g.Item(row).second.value, t.text);  // as typed, to be mended
            g.SetCellText(row, 1, before);
        }
        boxes.texts.clear();
        for (const Typed& t : typed)
            if (!t.refusal) g.SetCellText(row_of(t.key), 1, t.text);
        return test::press_ok(p);
    });
    frame.OnCommand(command, 0);
    return runs;
}

std::u16string value_of(const KWList& list, std::u16string_view key) {
    std::u16string v;
    EXPECT_TRUE(kw_get_string(list, key, &v)) << to_utf8(key);
    return v;
}

// Sub-spectrum settings typed into their properties read whole and within
// what each takes, or are refused with a box that says what it takes;
// what is taken reads back as typed.
TEST_F(Commands, TypedSubspectrumSettingsReadWholeOrAreRefused) {
    ScriptedBoxes boxes;
    frame->OnCommand(23102, 0);
    const auto select = [&](std::u16string_view type) {
        const auto& list = doc().model.subspecs;
        for (std::size_t row = 0; row < list.size(); ++row)
            if (list[row]->subspec->name().starts_with(type)) {
                frame->initial_grid()->SetCurrentCell(static_cast<int>(row), 3);
                return list[row]->subspec;
            }
        ADD_FAILURE() << to_utf8(type);
        return SubSpecPtr();
    };
    const auto add = [&](std::u16string_view type) {
        const auto index = SubSpecFactory::instance().index_of(type);
        frame->OnCommand(static_cast<std::uint32_t>(21001 + index), 0);
        return select(type);
    };

    // Integer settings in and out of their limits, and a choice.
    const SubSpecPtr wave = add(u"Anharmonic spin modulation [anisotropic]");
    ASSERT_TRUE(wave);
    std::vector<Typed> typed;
    refused(typed, u"qxPoints", {u"40x", u"40.5", u"0x28", u"1", u"10001", u"", u"1e9"}, 50127,
            u"2", u"10000");
    refused(typed, u"DPoints", {u"9", u"1001", u"500 500"}, 50127, u"10", u"1000");
    refused(typed, u"WaveView", {u"tan", u"Sin", u"1"}, 50129, u"sin, cos");
    typed.push_back({u"qxPoints", u" 4e1 ", {}});
    typed.push_back({u"DPoints", u"1000", {}});
    typed.push_back({u"WaveView", u"sin", {}});
    EXPECT_EQ(type_properties(boxes, *frame, 265, typed), 1);
    EXPECT_EQ(side_interface<ISubSpecDesc>(wave)->description(), u"40");
    // Kept as load reads them back.
    EXPECT_EQ(side_interface<ISubSpecData>(wave)->save(),
              u"0|qxPoints|40|0|DPoints|1000|0|HPoints|50000|0|WaveView|sin");

    // The level count of a many-state model.
    const SubSpecPtr levels = add(u"Many-state spin relaxation");
    ASSERT_TRUE(levels);
    typed.clear();
    refused(typed, u"Levels (2S+1)", {u"1", u"10001", u"5 levels"}, 50127, u"2", u"10000");
    typed.push_back({u"Levels (2S+1)", u"7", {}});
    EXPECT_EQ(type_properties(boxes, *frame, 265, typed), 1);
    EXPECT_EQ(side_interface<ISubSpecDesc>(levels)->description(), u"7");

    // Real settings of a free variable; its name is any text.
    frame->OnCommand(273, 0);
    const SubSpecPtr variable = select(u"FreeVar");
    ASSERT_TRUE(variable);
    typed.clear();
    refused(typed, u"Step", {u"2.5mm", u"abc", u"1,5,0", u"inf", u"", u"0x1"}, 50121);
    refused(typed, u"StdDev", {u"nan", u"1e999"}, 50121);
    typed.push_back({u"Step", u"0,5", {}});
    typed.push_back({u"StdDev", u"-2", {}});
    typed.push_back({u"Name", u"4x", {}});
    EXPECT_EQ(type_properties(boxes, *frame, 265, typed), 1);
    EXPECT_EQ(side_interface<ISubSpecParamStep>(variable)->paramStep(0), 0.5);
    EXPECT_EQ(side_interface<ISubSpecStdDev>(variable)->stdDev(), 2);
    EXPECT_EQ(side_interface<ISubSpecDesc>(variable)->description(), u"4x");
    EXPECT_TRUE(boxes.texts.empty());

    // Cancel after a refusal changes nothing.
    int runs = 0;
    test::ScriptedDialogs cancel([&](QDialog& d) {
        ++runs;
        auto& p = dynamic_cast<CPropPageDlg&>(d);
        for (int row = 0; row < p.grid()->VisibleCount(); ++row)
            if (p.grid()->Item(row).first == u"Step") p.grid()->SetCellText(row, 1, u"9x");
        EXPECT_FALSE(test::pressed_ok(p));
        return int(QDialog::Rejected);
    });
    frame->OnCommand(265, 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(side_interface<ISubSpecParamStep>(variable)->paramStep(0), 0.5);
}

// The spectrum's number keys typed into its properties read whole (the
// first channel as a whole number), and a channel price of 0 is refused;
// the axis follows what was typed.
// The model's background colour reads whole and within the colours, and
// the plot shows it.
TEST_F(Commands, TypedSpectrumAndModelPropertiesReadWholeOrAreRefused) {
    ScriptedBoxes boxes;
    frame->OnCommand(23102, 0);
    std::vector<Typed> typed;
    refused(typed, u"ChannelPrice(mm/s)", {u"0", u"0,0", u"-0", u"0.04x", u"abc", u"inf"}, 50128);
    refused(typed, u"ZeroChannel", {u"256x", u"0x100", u"256.5.1", u"", u"nan"}, 50121);
    refused(typed, u"FirstChannel", {u"1x", u"1,0,0", u"1,5", u"2147483648"}, 50127, u"-2147483648",
            u"2147483647");
    // The keys the reports read: whole, a decimal comma read as the point.
    kw_set_string(doc().spectrum.document, u"Temperature", u"300");
    refused(typed, u"Temperature", {u"4.2K", u"4,2,0"}, 50121);
    refused(typed, u"NonresonantPart", {u"0.3abc"}, 50121);
    typed.push_back({u"ChannelPrice(mm/s)", u"0,05", {}});
    typed.push_back({u"ZeroChannel", u" 200.5", {}});
    typed.push_back({u"FirstChannel", u"1", {}});
    typed.push_back({u"Title", u"0x10 is a text", {}});
    typed.push_back({u"Temperature", u"4,2", {}});
    typed.push_back({u"NonresonantPart", u"0,3", {}});
    const std::size_t records = doc().spectrum_undo.records().size();
    EXPECT_EQ(type_properties(boxes, *frame, 206, typed), 1);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(doc().spectrum_undo.records().size(), records + 1);
    const KWList& spectrum = doc().spectrum.document;
    EXPECT_EQ(value_of(spectrum, u"ChannelPrice(mm/s)"), u"0.05");
    EXPECT_EQ(value_of(spectrum, u"ZeroChannel"), u"200.5");
    EXPECT_EQ(value_of(spectrum, u"Title"), u"0x10 is a text");
    EXPECT_EQ(value_of(spectrum, u"Temperature"), u"4.2");
    EXPECT_EQ(value_of(spectrum, u"NonresonantPart"), u"0.3");
    EXPECT_DOUBLE_EQ(nonresonant_factor(spectrum), 0.7);
    ASSERT_FALSE(doc().spectrum.x_values.empty());
    EXPECT_DOUBLE_EQ(doc().spectrum.x_values.front(), (1 - 200.5) * 0.05);

    // The model: a background colour kept in the model file.
    kw_set_string(doc().model.kept_entries, u"BackgroundColor", u"8388608");
    typed.clear();
    refused(typed, u"BackgroundColor", {u"40x", u"-1", u"16777216", u"0xFF"}, 50127, u"0",
            u"16777215");
    typed.push_back({u"BackgroundColor", u"255", {}});
    EXPECT_EQ(type_properties(boxes, *frame, 256, typed), 1);
    EXPECT_EQ(value_of(doc().model.kept_entries, u"BackgroundColor"), u"255");
    EXPECT_EQ(plot_background_color(), 255u);  // the plot takes it at once

    // An exclusion range typed as an entry reads as two numbers, or is
    // refused rather than passed over by the reader; so is one whose key
    // the file reads back as a range's.
    for (const std::u16string key : {u"XRange = 09", u" XRange  =\t10 "}) {
        SCOPED_TRACE(to_utf8(key));
        const std::size_t ranges = doc().model.xranges.size();
        const char16_t* const wrong[] = {u"none",  u"1",     u"1 2 3", u"1 2 abc",
                                         u"nan 1", u"1 inf", u"1,5"};
        std::vector<std::u16string> shown;
        test::ScriptedDialogs person([&](QDialog& d) {
            CPropPageDlg::CPPGrid& g = *dynamic_cast<CPropPageDlg&>(d).grid();
            const int row = g.VisibleCount();
            g.SetCellText(row, 0, key);
            for (const char16_t* t : wrong) {
                g.SetCellText(row, 1, t);
                boxes.texts.clear();
                EXPECT_FALSE(test::pressed_ok(d)) << to_utf8(t);
                shown.insert(shown.end(), boxes.texts.begin(), boxes.texts.end());
                EXPECT_EQ(boxes.texts, std::vector{format_message(50200, key, t).value()});
                EXPECT_EQ(doc().model.xranges.size(), ranges);
            }
            g.SetCellText(row, 1, u" -1,5\t2 ");
            return test::press_ok(d);
        });
        frame->OnCommand(256, 0);
        EXPECT_EQ(shown.size(), std::size(wrong));
        ASSERT_EQ(doc().model.xranges.size(), ranges + 1);
        EXPECT_EQ(doc().model.xranges.back().from, -1.5);
        EXPECT_EQ(doc().model.xranges.back().to, 2);
        frame->OnCommand(257, 0);  // Undo
    }
}

TEST_F(Commands, IsotopeInformationShowsTheConstants) {
    ScriptedBoxes boxes;
    frame->OnCommand(261, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.captions[0], message(50059));
    const std::u16string& t = boxes.texts[0];
    EXPECT_EQ(t.rfind(u"⁵⁷Fe\n\nΓτ=0.09700 mm/s\nEγ=14.41290 keV\ng_gr=0.18125\n", 0), 0u)
        << to_utf8(t);
    // K is the reciprocal of the splitting factor, negative for ⁵⁷Fe.
    EXPECT_NE(t.find(u"K=-31.05698 kOe/(mm/s)\nL=7.30407e+07 (radian/s)/(mm/s)\nα=0.57940"),
              std::u16string::npos)
        << to_utf8(t);
}

TEST_F(Commands, SubspectrumPropertiesResizeADistribution) {
    frame->OnCommand(23103, 0);
    frame->OnCommand(23203, 0);
    const auto& list = doc().model.subspecs;
    std::size_t row = 0;
    while (row < list.size() && !list[row]->is_distribution()) ++row;
    ASSERT_LT(row, list.size());
    const std::size_t points = list[row]->point_count();
    frame->initial_grid()->SetCurrentCell(static_cast<int>(row), -1);

    std::size_t offered = 0, chosen = 40;
    std::u16string inner;
    command_dialogs().distribution_setup = [&](QWidget*, ModelState&, const SubSpecPtr& line,
                                               std::size_t& n, std::vector<std::int64_t>&) {
        offered = n;
        inner = line->name();
        n = chosen;
        return true;
    };
    const std::size_t records = doc().model_undo.records().size();
    frame->OnCommand(265, 0);
    EXPECT_EQ(offered, points);
    EXPECT_EQ(u"[D] " + inner, list[row]->subspec->name());
    EXPECT_EQ(list[row]->point_count(), 40u);
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    EXPECT_EQ(doc().values.size(), doc().model.param_count());
    EXPECT_EQ(doc().covariance.rows, 0u);  // the last fit's matrices are gone
    // The same count again records nothing.
    frame->OnCommand(265, 0);
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    frame->OnCommand(257, 0);
    EXPECT_EQ(list[row]->point_count(), points);
    EXPECT_EQ(doc().values.size(), doc().model.param_count());
}

// The parameter list of an existing distribution shows the parameters it
// distributes, whatever the line type ticks by default.
TEST_F(Commands, DistributionPropertiesTickTheDistributedParameters) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const SubSpecPtr line = test::make(u"PseudoVoigt doublet");
    ASSERT_NE(line, nullptr);
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < line->paramCount(); ++i)
        names.emplace_back(line->paramDesc(i).name_view());
    const auto epsilon = std::find(names.begin(), names.end(), u"ε");
    ASSERT_NE(epsilon, names.end());
    ASSERT_NE(std::find(names.begin(), names.end(), u"δ"), names.end());
    SubSpecPtr d = SubSpecFactory::instance().distribution_maker()(line);
    const std::int64_t distributed[] = {epsilon - names.begin()};
    distribution_of(d.get())->setup(10, distributed);
    const std::size_t row = doc().add_new_subspec(doc().model.subspecs.size(),
                                                  *doc().spectrum.estimate(false), d, true);
    frame->RefreshViews(refresh::reset);
    frame->initial_grid()->SetCurrentCell(static_cast<int>(row), -1);

    std::vector<std::u16string> ticked;
    bool fixed = false;
    test::ScriptedDialogs dialogs([&](QDialog& dialog) {
        auto* p = dynamic_cast<CDSParamsDlg*>(&dialog);
        if (!p) return static_cast<int>(QDialog::Rejected);
        fixed = !p->list()->isEnabled();
        for (int r = 0; r < p->list()->count(); ++r)
            if (p->list()->item(r)->checkState() == Qt::Checked)
                ticked.push_back(from_qstring(p->list()->item(r)->text()));
        return static_cast<int>(QDialog::Rejected);
    });
    frame->OnCommand(265, 0);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(ticked, std::vector<std::u16string>{u"ε"});
}

TEST_F(Commands, AddVariableAppendsAFreeVariable) {
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::size_t count = doc().model.subspecs.size();
    const std::size_t records = doc().model_undo.records().size();
    frame->OnCommand(273, 0);
    ASSERT_EQ(doc().model.subspecs.size(), count + 1);
    EXPECT_EQ(doc().model.subspecs.back()->subspec->name(), u"FreeVar");
    EXPECT_EQ(doc().model_undo.records().size(), records + 1);
    EXPECT_EQ(frame->tab_container()->VisiblePage(), frame->initial_grid());
}

TEST_F(Commands, SaveResultsWritesTheReportAndFailsWithAnOkBox) {
    ScriptedFiles files;
    ScriptedBoxes boxes;
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::u16string path = temp("results.html");
    files.answers = {path, u"/no/such/folder/results.html"};
    frame->OnCommand(356, 0);
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].default_extension, u"html");
    EXPECT_EQ(files.requests[0].filters.at(0).pattern, u"*.html");
    std::ifstream in{fs::path(path)};
    const std::string report{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(report.find("<svg"), std::string::npos);
    EXPECT_TRUE(boxes.texts.empty());
    // From the accelerator too: only an OK button.
    frame->OnCommand(356, 1);
    ASSERT_EQ(boxes.captions.size(), 1u);
    EXPECT_EQ(boxes.captions[0], message(50015));
    EXPECT_EQ(boxes.buttons[0], MessageButtons::ok);
}

// The program's own dialogs open models and spectra with a preview.
class ScriptedOpen : public OpenDialogService {
public:
    ScriptedOpen() { previous_ = replace_open_dialog_service(this); }
    ~ScriptedOpen() override { replace_open_dialog_service(previous_); }
    int show_modal(COpenDialog& d) override {
        filters.push_back(d.nameFilters().join(QStringLiteral(";;")).toStdU16String());
        folders.push_back(d.directory().absolutePath().toStdU16String());
        d.selectFile(QString::fromStdU16String(choose));
        return QDialog::Accepted;
    }
    std::u16string choose;
    std::vector<std::u16string> filters, folders;

private:
    OpenDialogService* previous_;
};

TEST_F(Commands, OpenCommandsUseTheDialogWithPreview) {
    command_dialogs().open_file = dialogs.saved().open_file;
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::u16string model = temp("preview_open.mdl");
    const std::u16string spectrum = temp("preview_open.spc");
    doc().save_model(fs::path(model));
    frame->WriteSpectrumFile(0, spectrum);
    frame->SetWorkFolder(temp_folder().u16string());
    ScriptedOpen open;
    open.choose = model;
    frame->OnCommand(251, 0);
    EXPECT_EQ(frame->model_path, model);
    open.choose = spectrum;
    frame->OnCommand(201, 0);
    EXPECT_EQ(frame->spectrum_path, spectrum);
    ASSERT_EQ(open.filters.size(), 2u);
    EXPECT_EQ(open.filters[0], u"Model files (*.mdl);;All files (*)");
    EXPECT_EQ(open.folders[0], temp_folder().u16string());
}

// ---- Adding spectra, calibration files, graph tables

// A spectrum file of the given keywords and counts.
std::u16string spectrum_file(const char* name, std::u16string_view text) {
    SpectrumData s;
    s.load_text(text);
    s.update_document();
    const std::u16string path = temp(name);
    kwfile_save(fs::path(path), s.document);
    return path;
}

std::u16string comment_of(const ModelState& doc) {
    std::u16string c;
    kw_get_string(doc.spectrum.document, u"Comment", &c);
    return c;
}

TEST_F(Commands, AddSpectrumAsksAboutChannelsAndCalibration) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    EXPECT_FALSE(enabled(212));
    frame->OnCommand(23102, 0);
    EXPECT_TRUE(enabled(212));
    const std::vector<double> counts = doc().spectrum.counts;
    const std::u16string same = temp("add_same.spc");
    frame->WriteSpectrumFile(0, same);
    const std::u16string other_count =
        spectrum_file("add_short.spc",
                      u"ChannelPrice(mm/s): 0.015655577299412915\nZeroChannel: 256.5\n"
                      u"Spectrum: 10 20 30\n");
    frame->OnCommand(23101, 0);  // α-Fe: the same channels, another calibration
    const std::u16string other_calibration = temp("add_alpha.spc");
    frame->WriteSpectrumFile(0, other_calibration);
    frame->OnCommand(23102, 0);
    ASSERT_TRUE(doc().spectrum_undo.records().empty());

    files.answers = {same};
    frame->OnCommand(212, 0);
    EXPECT_TRUE(boxes.texts.empty());
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(doc().spectrum.counts[i], 2 * counts[i]) << i;
    EXPECT_EQ(doc().spectrum_undo.records().size(), 1u);
    EXPECT_NE(comment_of(doc()).find(u"Add(add_same.spc)"), std::u16string::npos);

    // Each question: No adds nothing, Yes adds.
    struct Case {
        std::u16string path;
        std::uint32_t question;
    };
    for (const Case& c : {Case{other_count, 50043}, Case{other_calibration, 50045}}) {
        const std::vector<double> before = doc().spectrum.counts;
        files.answers = {c.path};
        boxes.answers = {MessageAnswer::no};
        frame->OnCommand(212, 0);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], message(c.question));
        EXPECT_EQ(boxes.captions[0], message(50046));
        EXPECT_EQ(doc().spectrum.counts, before);
        files.answers = {c.path};
        boxes.answers = {MessageAnswer::yes};
        frame->OnCommand(212, 0);
        EXPECT_EQ(boxes.texts.size(), 2u);
        EXPECT_NE(doc().spectrum.counts, before);
        boxes.texts.clear();
        boxes.captions.clear();
    }
    EXPECT_EQ(doc().spectrum_undo.records().size(), 3u);
    // A file that does not read: the error, nothing changed.
    const std::vector<double> before = doc().spectrum.counts;
    files.answers = {temp("no_such.spc")};
    frame->OnCommand(212, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(doc().spectrum.counts, before);
}

// A calibration whose axis no plot can draw does not reach the spectrum,
// whether it comes from a file of fewer channels taken as it is or from
// the calibration dialog: a box says why, and nothing is recorded.
TEST_F(Commands, CalibrationsWhoseAxisCannotBeDrawnAreRefused) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23102, 0);  // 512 channels
    const std::vector<double> axis = doc().spectrum.x_values;
    auto unchanged = [&] {
        EXPECT_EQ(doc().spectrum.x_values, axis);
        EXPECT_TRUE(doc().spectrum_undo.records().empty());
    };
    // Four channels up to 9e9; channel 512 would lie at 1.533e12.
    files.answers = {spectrum_file("far.spc", u"ChannelPrice(mm/s): 3e9\nSpectrum: 1 2 3 4\n")};
    boxes.answers = {MessageAnswer::no};
    frame->OnCommand(208, 0);
    // The box names the command refused, then why.
    const auto refused = [](std::u16string_view command, const std::u16string& why) {
        return format_message(50181, command, why).value();
    };
    EXPECT_EQ(boxes.texts,
              (std::vector<std::u16string>{
                  message(50044),
                  refused(u"Spectrum › Load calibration data",
                          format_message(50141, u"ChannelPrice(mm/s)", u"3e+09", u"ZeroChannel",
                                         u"1", u"512", u"1.533e+12", u"1e+12")
                              .value())}));
    EXPECT_TRUE(frame->recent_calibrations().entries().empty());
    unchanged();

    // A price far too large, and one under which neighbouring channels lie
    // too close together to be told apart (the last box the second's).
    const std::pair<double, std::u16string> prices[] = {{1e200, u"1e+200"}, {1e-13, u"1e-13"}};
    const std::u16string calibrate = u"Spectrum › Calibrate › α-Fe";
    for (const auto& [price, text] : prices) {
        command_dialogs().calibrate = [price](QWidget*, const Isotope*, const SpectrumModel&,
                                              const SpectrumData&, const std::u16string&) {
            return CalibrationChoice{CalibrationValues{255.5, price}};
        };
        boxes.texts.clear();
        frame->OnCommand(231, 0);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_TRUE(boxes.texts[0].starts_with(
            refused(calibrate, u"The calibration \"ChannelPrice(mm/s): " + text + u"\"")))
            << to_utf8(boxes.texts[0]);
        unchanged();
    }
    EXPECT_EQ(
        boxes.texts[0],
        refused(calibrate, format_message(50143, u"ChannelPrice(mm/s)", u"1e-13", u"ZeroChannel",
                                          u"256.5", u"1", u"2", u"-2.555e-11", u"-2.545e-11")
                               .value()));
}

TEST_F(Commands, LoadCalibrationDataWithItsRecentList) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    // 1024 channels at 0.02 mm/s, zero at 512.5.
    std::u16string counts;
    for (int i = 0; i < 1024; ++i) counts += u"1000 ";
    const std::u16string fine =
        spectrum_file("calibration_1024.spc",
                      u"ChannelPrice(mm/s): 0.02\nZeroChannel: 512.5\nSpectrum: " + counts + u"\n");
    const std::u16string uncalibrated =
        spectrum_file("uncalibrated.spc", u"ChannelPrice(mm/s): 1\nSpectrum: 1 2 3\n");
    frame->OnCommand(23102, 0);  // 512 channels
    EXPECT_TRUE(enabled(208));

    // Yes converts to 512 channels: the same velocities at 0.04 mm/s.
    files.answers = {fine};
    boxes.answers = {MessageAnswer::yes};
    frame->OnCommand(208, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], message(50044));
    double price = 0, zero = 0;
    kw_get_double(doc().spectrum.document, u"ChannelPrice(mm/s)", &price);
    kw_get_double(doc().spectrum.document, u"ZeroChannel", &zero);
    EXPECT_EQ(price, 0.04);
    EXPECT_EQ(zero, 256.75);
    EXPECT_EQ(doc().spectrum_undo.records().size(), 1u);
    EXPECT_EQ(frame->recent_calibrations().entries(), std::vector<std::u16string>{fine});

    // No takes the numbers as they are; Cancel changes nothing.
    boxes.answers = {MessageAnswer::no, MessageAnswer::cancel};
    frame->OnCommand(641, 0);
    kw_get_double(doc().spectrum.document, u"ChannelPrice(mm/s)", &price);
    EXPECT_EQ(price, 0.02);
    frame->OnCommand(641, 0);
    EXPECT_EQ(doc().spectrum_undo.records().size(), 2u);

    // The list survives a restart.
    make_frame();
    EXPECT_EQ(frame->recent_calibrations().entries(), std::vector<std::u16string>{fine});
    frame->OnCommand(23102, 0);

    // A file without calibration: "Open failed"; a recent entry that is gone
    // leaves the list.
    boxes.texts.clear();
    files.answers = {uncalibrated};
    frame->OnCommand(208, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], u"The file holds no calibration data");
    EXPECT_EQ(frame->recent_calibrations().entries(), std::vector<std::u16string>{fine});
    fs::remove(fs::path(fine));
    frame->OnCommand(641, 0);
    EXPECT_TRUE(frame->recent_calibrations().entries().empty());
    EXPECT_TRUE(doc().spectrum_undo.records().empty());
}

// ---- Damaged files

void write_bytes(const std::u16string& path, const std::string& bytes) {
    std::ofstream(fs::path(path), std::ios::binary) << bytes;
}

// A calibrated spectrum file cut inside its data: it declares 512
// channels and holds 231.
std::u16string cut_spectrum_file(const char* name) {
    std::string text =
        "\xEF\xBB\xBF"
        "FirstChannel:1\r\nLastChannel:512\r\nNumberChannel:512\r\n"
        "ChannelPrice(mm/s):0.04\r\nZeroChannel:256.5\r\nSpectrum:\r\n";
    for (int i = 0; i < 231; ++i)
        text += std::to_string(10000 + i % 7) + (i % 8 == 7 ? "\r\n" : " ");
    const std::u16string path = temp(name);
    write_bytes(path, text);
    return path;
}

// Every command that takes a spectrum from a file asks before it uses
// one cut short; No leaves the document as it was.
TEST_F(Commands, ASpectrumFileCutShortIsUsedOnlyWhenTheUserAgrees) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    const std::u16string cut = cut_spectrum_file("cut.spc");
    const std::u16string question = format_message(50105, cut, 512u, 231u).value();
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::u16string whole = temp("whole.spc");
    frame->WriteSpectrumFile(0, whole);
    frame->UpdateUIState();
    const std::vector<double> counts = doc().spectrum.counts;
    const std::u16string name = frame->spectrum_name;
    const std::u16string shown = title();
    auto unchanged = [&] {
        EXPECT_EQ(doc().spectrum.counts, counts);
        EXPECT_EQ(frame->spectrum_name, name);
        EXPECT_EQ(title(), shown);
        EXPECT_TRUE(doc().spectrum_undo.records().empty());
    };
    using A = MessageAnswer;
    // Open, Add spectrum and Load calibration data: No keeps everything.
    for (const std::uint32_t id : {201u, 212u, 208u}) {
        SCOPED_TRACE(id);
        decline(boxes, files, id, cut, question);
        EXPECT_EQ(boxes.captions, std::vector<std::u16string>{message(id == 201   ? 50000
                                                                      : id == 212 ? 50046
                                                                                  : 50038)});
        unchanged();
    }
    EXPECT_TRUE(frame->recent_spectra().entries().empty());
    EXPECT_TRUE(frame->recent_calibrations().entries().empty());
    // A measured spectrum as a sub-spectrum asks the same.
    command_dialogs().choose_data_file = [&](std::u16string_view, std::u16string_view,
                                             std::u16string_view, std::u16string& chosen) {
        chosen = cut;
        return true;
    };
    const std::size_t subspecs = doc().model.subspecs.size();
    const std::uint32_t measured =
        21001 + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(u"Spectrum"));
    boxes.texts.clear();
    boxes.answers = {A::no};
    frame->OnCommand(measured, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
    EXPECT_EQ(doc().model.subspecs.size(), subspecs);
    boxes.answers = {A::yes};
    frame->OnCommand(measured, 0);
    EXPECT_EQ(doc().model.subspecs.size(), subspecs + 1);

    // Yes adds (after the channel and calibration questions), and opens.
    boxes.texts.clear();
    files.answers = {cut};
    boxes.answers = {A::yes, A::yes, A::yes};
    frame->OnCommand(212, 0);
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{question, message(50043), message(50045)}));
    EXPECT_EQ(doc().spectrum_undo.records().size(), 1u);
    files.answers = {cut};
    boxes.answers = {A::no, A::yes};  // not saved, then the question
    frame->OnCommand(201, 0);
    EXPECT_EQ(doc().spectrum.counts.size(), 231u);
    EXPECT_EQ(frame->spectrum_path, cut);
    EXPECT_EQ(frame->recent_spectra().entries(), std::vector<std::u16string>{cut});
    // From the recent list it asks again; a whole file asks nothing.
    boxes.texts.clear();
    files.answers = {whole};
    frame->OnCommand(201, 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(doc().spectrum.counts, counts);
    boxes.answers = {A::no};
    frame->OnCommand(622, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
    EXPECT_EQ(frame->spectrum_path, whole);
    EXPECT_EQ(frame->recent_spectra().entries(), (std::vector<std::u16string>{cut, whole}));
}

// The program ends every line of a model file: one that ends inside a line
// is read only when the user agrees, before it replaces anything.
TEST_F(Commands, AModelFileCutInsideALineIsReadOnlyWhenTheUserAgrees) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23202, 0);
    const std::u16string whole = temp("whole.mdl");
    doc().save_model(fs::path(whole));
    const std::string bytes = test::read_bytes(fs::path(whole));
    ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    const std::u16string cut = temp("cut.mdl");
    write_bytes(cut, bytes.substr(0, bytes.size() - 5));
    const std::u16string question = format_message(50106, cut).value();
    decline_model_files(boxes, files, {{cut, question}});
    using A = MessageAnswer;
    // Yes reads it as it is; from the recent list it asks again.
    files.answers = {cut};
    boxes.answers = {A::yes};
    frame->OnCommand(251, 0);
    EXPECT_EQ(frame->model_path, cut);
    files.answers = {whole};
    boxes.texts.clear();
    frame->OnCommand(251, 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(frame->model_path, whole);
    boxes.answers = {A::no};
    frame->OnCommand(602, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
    EXPECT_EQ(frame->model_path, whole);
}

// The program writes each exclusion range as two numbers: a model file with
// one that is not is read only when the user agrees, without that range,
// and saved without it; No replaces nothing. Several are counted, the
// first named.
TEST_F(Commands, AModelFileWithARangeThatIsNotTwoNumbersIsReadOnlyWhenTheUserAgrees) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23202, 0);
    const std::u16string whole = temp("ranges.mdl");
    doc().save_model(fs::path(whole));
    const std::size_t file_subspecs = doc().model.subspecs.size();
    const std::string bytes = test::read_bytes(fs::path(whole));
    const std::size_t at = bytes.find("Component = 01-");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find("XRange"), std::string::npos);
    const auto with = [&](const char* name, const std::string& ranges) {
        std::string b = bytes;
        b.insert(at, ranges);
        const std::u16string path = temp(name);
        write_bytes(path, b);
        return path;
    };
    const std::u16string one = with("one.mdl", "XRange = 01:1 2\r\nXRange = 02:1 2 3\r\n");
    const std::u16string three =
        with("three.mdl",
             "XRange = 01:nan 1\r\nXRange = 02:-3 -2\r\nXRange = 03:1,2\r\n"
             "XRange = 04:abc\r\n");
    const std::u16string question = format_message(50156, one, u"XRange = 02", u"1 2 3").value();
    const std::u16string questions =
        format_message(50157, three, 3u, u"XRange = 01", u"nan 1").value();
    decline_model_files(boxes, files, {{one, question}, {three, questions}});
    using A = MessageAnswer;
    // Yes reads the rest: the other ranges and every component.
    files.answers = {three};
    boxes.answers = {A::yes};
    frame->OnCommand(251, 0);
    EXPECT_EQ(frame->model_path, three);
    EXPECT_EQ(doc().model.subspecs.size(), file_subspecs);
    ASSERT_EQ(doc().model.xranges.size(), 1u);
    EXPECT_EQ(doc().model.xranges[0].from, -3);
    EXPECT_EQ(doc().model.xranges[0].to, -2);
    EXPECT_FALSE(doc().model_undo.is_modified());
    // Saved, the file holds the ranges read and opens without a question.
    boxes.texts.clear();
    files.answers = {three};
    frame->OnCommand(253, 0);
    const std::string saved = test::read_bytes(fs::path(three));
    EXPECT_NE(saved.find("XRange = 01:-3 -2\r\nComponent = 01-"), std::string::npos);
    EXPECT_EQ(saved.find("XRange = 02"), std::string::npos);
    files.answers = {three};
    frame->OnCommand(251, 0);
    EXPECT_TRUE(boxes.texts.empty());
    // Add model asks the same and adds the file's sub-spectra after its
    // baseline; from the recent list the damaged file asks again.
    files.answers = {one};
    boxes.answers = {A::yes};
    frame->OnCommand(279, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
    EXPECT_EQ(doc().model.subspecs.size(), 2 * file_subspecs - 1);
    boxes.texts.clear();
    boxes.answers = {A::no, A::no};  // not saved, then the question
    const std::size_t added = doc().model.subspecs.size();
    frame->OnCommand(601, 0);
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{message(50012), question}));
    EXPECT_EQ(doc().model.subspecs.size(), added);
}

// A spectrum without a channel count: one cut inside its data is
// questioned like a count mismatch; text that is no spectrum, a file
// without a data point, keys and counts that are not one number, a
// deviation list of another length than the points (with both counts)
// and a stray byte-order mark are refused, naming the file and the line. Every
// command that takes a spectrum from a file does the same, and No or a
// refusal leaves the document, the title and the lists as they were.
TEST_F(Commands, DamagedSpectrumFilesAreQuestionedOrRefused) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::vector<double> counts = doc().spectrum.counts;
    const std::u16string name = frame->spectrum_name;
    const std::u16string shown = title();
    const std::size_t subspecs = doc().model.subspecs.size();
    const std::string head =
        "\xEF\xBB\xBF"
        "FirstChannel:1\r\nChannelPrice(mm/s):0.04\r\nZeroChannel:4.5\r\n";
    const std::string data = "Spectrum:\r\n1 2 3 4 5 6 7 8\r\n9 10";
    const std::string block = data + "\r\nEndSpectrum:\r\n";
    const std::string whole = head + block;
    // A refusal's text: the file and why it does not read.
    const auto cannot_read = [](std::optional<std::u16string> why) {
        return [why](const std::u16string& p) { return format_message(50130, p, *why).value(); };
    };
    const struct {
        const char* name;
        std::string bytes;
        bool asked;  // else refused
        std::function<std::u16string(const std::u16string&)> said;
    } cases[] = {
        {"open.spc", head + data + "\r\n", true,
         [](const std::u16string& p) {
             return format_message(50108, p, u"Spectrum", u"EndSpectrum").value();
         }},
        {"number.spc", whole + "NonresonantPart:0.1", true,
         [](const std::u16string& p) { return format_message(50106, p).value(); }},
        {"cut.spc", head + data + "\r\n11 12 68", true,
         [](const std::u16string& p) {
             return format_message(50139, p, u"Spectrum", u"EndSpectrum", u"68").value();
         }},
        {"header.spc", head + "Spectrum:", false,
         [](const std::u16string& p) { return format_message(50137, p, u"Spectrum").value(); }},
        {"empty.spc", head + "Spectrum:\r\nEndSpectrum:\r\n", false,
         [](const std::u16string& p) { return format_message(50137, p, u"Spectrum").value(); }},
        {"nodata.spc", head, false,
         [](const std::u16string& p) { return format_message(50136, p).value(); }},
        {"column.spc", "100\r\n200\r\n300\r\n", false,
         [](const std::u16string& p) { return format_message(50109, p).value(); }},
        {"points.spc", head + "Spectrum:\r\n1 2 99.00.1 4\r\nEndSpectrum:\r\n", false,
         cannot_read(format_message(50134, u"99.00.1", u"1 2 99.00.1 4", u"Spectrum"))},
        {"hex.spc", head + "Spectrum:\r\n1 2 0x10 4\r\nEndSpectrum:\r\n", false,
         cannot_read(format_message(50134, u"0x10", u"1 2 0x10 4", u"Spectrum"))},
        {"price.spc", "ChannelPrice(mm/s):nan\r\n" + block, false,
         cannot_read(format_message(50131, u"ChannelPrice(mm/s)", u"nan"))},
        {"comma.spc", "ChannelPrice(mm/s): 0,05\r\n" + block, false,
         cannot_read(format_message(50131, u"ChannelPrice(mm/s)", u"0,05"))},
        {"zeroprice.spc", "ChannelPrice(mm/s): 0\r\n" + block, false,
         cannot_read(format_message(50133, u"ChannelPrice(mm/s)", u"0"))},
        {"zero.spc", "ZeroChannel:inf\r\n" + block, false,
         cannot_read(format_message(50131, u"ZeroChannel", u"inf"))},
        {"first.spc", "FirstChannel:1,5\r\n" + block, false,
         cannot_read(format_message(50132, u"FirstChannel", u"1,5"))},
        {"nonresonant.spc", "NonresonantPart: 0,3\r\n" + block, false,
         cannot_read(format_message(50131, u"NonresonantPart", u"0,3"))},
        {"temperature.spc", "Temperature: 4.2K\r\n" + block, false,
         cannot_read(format_message(50131, u"Temperature", u"4.2K"))},
        {"far.spc", "ZeroChannel: 1e300\r\n" + block, false,
         cannot_read(format_message(50141, u"ChannelPrice(mm/s)", u"1", u"ZeroChannel", u"1e300",
                                    u"1", u"-1e+300", u"1e+12"))},
        {"huge.spc", "ChannelPrice(mm/s): -1e308\r\n" + block, false,
         cannot_read(format_message(50152, u"ChannelPrice(mm/s)", u"-1e308", u"ZeroChannel", u"1",
                                    u"10", u"1e+12"))},
        {"velocity.spc", "VelocitySpectrum:\r\n-1 5\r\n-2e12 6\r\n0 7\r\nEndVelocitySpectrum:\r\n",
         false, cannot_read(u"Point 2 lies at x = -2e+12, beyond ±1e+12, where no spectrum lies.")},
        {"deviations.spc",
         "VelocitySpectrumStdDev:\r\n-1 5 nan\r\n0 6 nan\r\n1 7 nan\r\n"
         "EndVelocitySpectrumStdDev:\r\n",
         false, cannot_read(u"Point 1 (x = -1) holds a deviation that is not a finite number.")},
        // A deviation list that does not give each point one: by channel,
        // and of velocities as the drive ran.
        {"fewer.spc", whole + "StdDevSpectrum:\r\n1 2 3 4 5 6 7 8\r\n9\r\nEndStdDevSpectrum:\r\n",
         false, cannot_read(format_message(50193, u"StdDevSpectrum", u"9", u"10"))},
        {"more.spc",
         "VelocitySpectrum:\r\n-1 5 0 6 1 7 0 8 -1 9\r\nEndVelocitySpectrum:\r\n"
         "StdDevSpectrum: 1 2 3 4 5 6\r\n",
         false, cannot_read(format_message(50193, u"StdDevSpectrum", u"6", u"5"))},
        {"mark.spc",
         head + "Spectrum:\r\n1 2 3\r\n\xEF\xBB\xBF"
                "EndSpectrum:\r\n",
         false, cannot_read(format_message(50135, u"EndSpectrum:"))},
    };
    auto unchanged = [&] {
        EXPECT_EQ(doc().spectrum.counts, counts);
        EXPECT_EQ(frame->spectrum_name, name);
        EXPECT_EQ(title(), shown);
        EXPECT_EQ(doc().model.subspecs.size(), subspecs);
        EXPECT_TRUE(doc().spectrum_undo.records().empty());
        EXPECT_TRUE(frame->recent_spectra().entries().empty());
        EXPECT_TRUE(frame->recent_calibrations().entries().empty());
    };
    const std::uint32_t measured =
        21001 + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(u"Spectrum"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = temp(c.name);
        write_bytes(path, c.bytes);
        const std::u16string said = c.said(path);
        for (const std::uint32_t id : {201u, 212u, 208u}) {
            SCOPED_TRACE(id);
            if (c.asked) {
                decline(boxes, files, id, path, said);
            } else {
                boxes.texts.clear();
                files.answers = {path};
                frame->OnCommand(id, 0);
                EXPECT_EQ(boxes.texts, std::vector<std::u16string>{said});
            }
            unchanged();
        }
        // The measured spectrum's file choice.
        command_dialogs().choose_data_file = [&](std::u16string_view, std::u16string_view,
                                                 std::u16string_view, std::u16string& chosen) {
            chosen = path;
            return true;
        };
        boxes.texts.clear();
        boxes.answers = {MessageAnswer::no};
        frame->OnCommand(measured, 0);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{said});
        unchanged();
    }
    // From the recent list: a file questioned when opened is questioned
    // again; one damaged since is refused.
    const std::u16string open = temp("open.spc");
    files.answers = {open};
    boxes.answers = {MessageAnswer::yes};
    frame->OnCommand(201, 0);
    EXPECT_EQ(doc().spectrum.counts.size(), 10u);
    const std::u16string fine = temp("fine.spc");
    write_bytes(fine, whole);
    files.answers = {fine};
    frame->OnCommand(201, 0);
    EXPECT_EQ(frame->spectrum_path, fine);
    ASSERT_EQ(frame->recent_spectra().entries(), (std::vector<std::u16string>{open, fine}));
    boxes.texts.clear();
    boxes.answers = {MessageAnswer::no};
    frame->OnCommand(622, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{cases[0].said(open)});
    EXPECT_EQ(frame->spectrum_path, fine);
    write_bytes(fine, "100\r\n200\r\n");
    boxes.texts.clear();
    frame->OnCommand(621, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{format_message(50109, fine).value()});
    EXPECT_EQ(frame->spectrum_path, fine);
    EXPECT_EQ(doc().spectrum.counts.size(), 10u);
}

// A file that stops inside its last value says so, and Yes takes the
// values before it, on every path; a whole data block without its end
// line, holding the points it declares, opens without a question.
TEST_F(Commands, ALastValueCutShortIsLeftOutAndAWholeBlockNeedsNoEndLine) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    const std::string head =
        "\xEF\xBB\xBF"
        "FirstChannel:1\r\nNumberChannel:10\r\nChannelPrice(mm/s):0.04\r\nZeroChannel:5.5\r\n"
        "Spectrum:\r\n6900 6910 6920 6930 6940 6950 6960 6970\r\n6980 6990";
    const std::vector<double> values{6900, 6910, 6920, 6930, 6940, 6950, 6960, 6970, 6980};
    const std::u16string cut = temp("cut.spc");
    write_bytes(cut, head.substr(0, head.size() - 2));  // "6980 69"
    const std::u16string question = format_message(50138, cut, 10u, 9u, u"69").value();
    const std::u16string whole = temp("whole.spc");
    write_bytes(whole, head + "\r\n");
    using A = MessageAnswer;
    const std::uint32_t measured =
        21001 + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(u"Spectrum"));
    command_dialogs().choose_data_file = [&](std::u16string_view, std::u16string_view,
                                             std::u16string_view, std::u16string& chosen) {
        chosen = cut;
        return true;
    };
    boxes.texts.clear();
    boxes.answers = {A::yes};
    const std::size_t subspecs = doc().model.subspecs.size();
    frame->OnCommand(measured, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
    ASSERT_EQ(doc().model.subspecs.size(), subspecs + 1);
    const auto* m = dynamic_cast<const SpectrumM*>(doc().model.subspecs.back()->subspec.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->spectrum().counts, values);

    // Add spectrum: the question, then the one about the channel count.
    boxes.texts.clear();
    files.answers = {cut};
    boxes.answers = {A::yes, A::no};
    frame->OnCommand(212, 0);
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{question, message(50043)}));

    // Open, and again from the recent list.
    for (const std::uint32_t id : {201u, 621u}) {
        SCOPED_TRACE(id);
        boxes.texts.clear();
        files.answers = {cut};
        boxes.answers = {A::yes};
        frame->OnCommand(id, 0);
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
        EXPECT_EQ(doc().spectrum.counts, values);
        EXPECT_EQ(frame->spectrum_path, cut);
        EXPECT_EQ(frame->recent_spectra().entries(), std::vector<std::u16string>{cut});
    }
    // Load calibration data: the question, then the calibration is taken.
    boxes.texts.clear();
    files.answers = {cut};
    boxes.answers = {A::yes};
    frame->OnCommand(208, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{question});
    EXPECT_EQ(frame->recent_calibrations().entries(), std::vector<std::u16string>{cut});

    // The whole block: no question anywhere.
    command_dialogs().choose_data_file = [&](std::u16string_view, std::u16string_view,
                                             std::u16string_view, std::u16string& chosen) {
        chosen = whole;
        return true;
    };
    boxes.texts.clear();
    frame->OnCommand(measured, 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(doc().model.subspecs.size(), subspecs + 2);
    // The calibration taken was the spectrum's own: no change to ask about.
    files.answers = {whole};
    frame->OnCommand(201, 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(doc().spectrum.counts.size(), 10u);
    EXPECT_EQ(doc().spectrum.counts.back(), 6990);
    EXPECT_EQ(frame->spectrum_path, whole);
    boxes.texts.clear();
    files.answers = {whole};
    frame->OnCommand(208, 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(frame->recent_calibrations().entries(), (std::vector<std::u16string>{cut, whole}));
}

// Text that is no model, damaged values and a byte that does not decode
// are refused, with the fault named, before anything is replaced.
TEST_F(Commands, DamagedModelFilesAreRefused) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23202, 0);
    const std::u16string good = temp("good.mdl");
    doc().save_model(fs::path(good));
    const std::string bytes = test::read_bytes(fs::path(good));
    const std::size_t component = bytes.find("Component = 02-");
    ASSERT_NE(component, std::string::npos);
    const std::size_t value = bytes.find("e+00", component);  // the first value's exponent
    ASSERT_NE(value, std::string::npos);
    std::string bang = bytes;
    bang.insert(value, "!");
    std::string nan = bytes;
    const std::size_t eq = nan.find('=', nan.find(':', component));
    nan.replace(eq + 1, value + 4 - eq - 1, "-nan");
    std::string utf16;
    for (const char c : std::string("Direction:-1\r\n")) utf16 += std::string{c, '\0'};
    std::string invalid = bytes;
    invalid.insert(component + 3, "\xFF");
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(
                bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(component), '\n'));
    const struct {
        const char* name;
        std::string bytes;
        std::string said;  // the start of the error
    } cases[] = {
        {"hello.mdl", "hello world", ""},
        {"cr.mdl", "\r\r\r", ""},
        {"utf16.mdl", utf16, ""},
        {"bang.mdl", bang, "Invalid parameter value: "},
        {"nan.mdl", nan, "Invalid parameter value: "},
        {"invalid.mdl", invalid,
         "The file holds bytes that are not valid text at line " + std::to_string(line) +
             ", character 4"},
    };
    frame->OnCommand(23203, 0);
    const ModelShown was = model_shown();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string file = temp(c.name);
        write_bytes(file, c.bytes);
        const std::u16string said =
            c.said.empty() ? format_message(50110, file).value() : from_utf8(c.said);
        for (const std::uint32_t id : {251u, 279u}) {
            SCOPED_TRACE(id);
            boxes.texts.clear();
            boxes.captions.clear();
            files.answers = {file};
            frame->OnCommand(id, 0);
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0].substr(0, said.size()), said);
            EXPECT_EQ(boxes.captions, std::vector<std::u16string>{u"Open failed"});
            expect_model_as_shown(was);
        }
    }
    // The damaged line is named.
    boxes.texts.clear();
    files.answers = {temp("bang.mdl")};
    frame->OnCommand(251, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(to_utf8(boxes.texts[0]).find("(in the line \"Component = 02-"), std::string::npos);
    // A model in the recent list damaged since is refused the same way.
    files.answers = {good};
    frame->OnCommand(251, 0);
    ASSERT_EQ(frame->model_path, good);
    const std::vector<double> opened = doc().values;
    write_bytes(good, "hello world");
    boxes.texts.clear();
    frame->OnCommand(601, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{format_message(50110, good).value()});
    EXPECT_EQ(doc().values, opened);
    EXPECT_EQ(frame->model_path, good);
}

TEST_F(Commands, SaveGraphTableAndTheFourFilesTogether) {
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(23102, 0);
    frame->OnCommand(23202, 0);
    EXPECT_TRUE(enabled(357));
    EXPECT_FALSE(enabled(360));
    const std::u16string graph = temp("graph.txt");
    files.answers = {graph};
    frame->OnCommand(357, 0);
    const std::string table = test::read_bytes(fs::path(graph));
    EXPECT_EQ(table.rfind("\xEF\xBB\xBFX\tCounts\tΔCounts\tModel\t", 0), 0u);
    EXPECT_EQ(static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')),
              doc().spectrum.counts.size() + 1);

    frame->OnCommand(351, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_TRUE(enabled(360));
    const fs::path base = temp_folder() / "all";
    files.answers = {(base.u16string() + u".mdl")};
    frame->OnCommand(360, 0);
    for (const char* ext : {".mdl", ".html", ".csv", "-graph.csv"})
        EXPECT_TRUE(fs::exists(base.string() + ext)) << ext;
    EXPECT_EQ(frame->model_path, base.u16string() + u".mdl");
    EXPECT_FALSE(doc().model_undo.is_modified());
    // The demo spectrum has no file: it is said not to be saved.
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50190)});
    boxes.texts.clear();
    boxes.buttons.clear();

    // A folder that is not there, from the accelerator: Cancel on the first
    // failure writes nothing more.
    const fs::path gone = temp_folder() / "gone" / "all";
    files.answers = {gone.u16string() + u".mdl"};
    boxes.answers = {MessageAnswer::cancel};
    frame->OnCommand(360, 2);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.buttons[0], MessageButtons::cancel_try_continue);

    // From the menu and the accelerator alike: Continue goes to the next
    // file, Try again writes the same file again, Cancel stops.
    for (std::uint32_t code : {0u, 1u}) {
        SCOPED_TRACE(code);
        boxes.texts.clear();
        boxes.buttons.clear();
        files.answers = {gone.u16string() + u".mdl"};
        boxes.answers = {MessageAnswer::continue_on, MessageAnswer::try_again,
                         MessageAnswer::cancel};
        frame->OnCommand(360, code);
        ASSERT_EQ(boxes.texts.size(), 3u);
        EXPECT_EQ(boxes.buttons,
                  std::vector<MessageButtons>(3, MessageButtons::cancel_try_continue));
        EXPECT_NE(boxes.texts[0].find(gone.u16string() + u".mdl"), std::u16string::npos);
        for (std::size_t i : {1u, 2u})
            EXPECT_NE(boxes.texts[i].find(gone.u16string() + u".html"), std::u16string::npos);
    }
}

}  // namespace
}  // namespace ost
