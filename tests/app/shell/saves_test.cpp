// The saves of the results through the window, in each state of the
// document: what the report, the results table, the graph table, the four
// files of "Save model+results+table+graph..." and a distribution saved as
// a spectrum state of the fit; and how the four files are made before any
// is written.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/platform/command_action.h"
#include "app/platform/popup_menu.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_view.h"
#include "app/ui/model_grid.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/saved_files.h"

namespace ost::saves_tests {
namespace {

namespace fs = std::filesystem;
using test::FitHolds;
using test::kDB;
using test::kL2;

// The distribution menu's "Save As..." chosen when it is enabled.
class SaveAsPopup : public PopupMenuService {
public:
    SaveAsPopup() { previous_ = replace_popup_menu_service(this); }
    ~SaveAsPopup() override { replace_popup_menu_service(previous_); }
    QAction* track(QMenu& menu, QPoint) override {
        for (QAction* a : menu.actions())
            if (command_id(a) == 276 && a->isEnabled()) return a;
        return nullptr;
    }

private:
    PopupMenuService* previous_;
};

fs::path temp_folder() {
    static const fs::path p = test::temp_folder("ost_saves_test");
    return p;
}

class Saves : public testing::Test {
public:
    void SetUp() override {
        test::load_isotopes();
        Open();
    }
    void TearDown() override {
        frame->StopFit();
        frame.reset();
    }
    // A new window with the example document.
    void Open() {
        if (frame) frame->StopFit();
        frame = test::example_window(1000, 700);
    }
    // A fit run to its end: its results with their errors.
    void Fit() {
        frame->OnCommand(351, 0);
        ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        ASSERT_TRUE(frame->results_valid());
        ASSERT_TRUE(frame->FitErrorsHold());
    }
    // The save command with the file dialog answered by `path`.
    void Save(std::uint32_t id, const fs::path& path) {
        files.answers = {path.u16string()};
        frame->OnCommand(id, 0);
    }
    // "Save As..." of the second distribution from its menu; where the
    // menu does not offer it, the command itself.
    void SaveDistribution(const fs::path& path) {
        files.answers = {path.u16string()};
        DistViewNotify r{QPoint(5, 5), 3, 0.5, 1};
        Notify n;
        n.from = control_id::extra_panel;
        n.code = dist_code::context;
        n.point = QPoint(40, 40);
        n.record = &r;
        frame->OnNotify(n);
        if (!files.answers.empty()) frame->OnSaveDistribution(1);
    }

    std::unique_ptr<CMainFrame> frame;
    ScriptedFiles files;
    ScriptedBoxes boxes;
    SaveAsPopup popup;
    test::ScriptedDialogs dialogs{test::press_ok};
};

// Each save in each state: no fit; a fit; a fit, then a change of the data;
// a fit, then a link made (its values follow the links it was made under).
// Each file states the fit's χ² (one number in the report's text, its
// figure and the table) only while its results hold, its errors only
// while they hold, never "nan"; the distribution's file opens again.
TEST_F(Saves, WhatEachFileStatesOfTheFit) {
    struct Case {
        const char* what;
        std::function<void(Saves&)> state;
        FitHolds holds;
    };
    const Case cases[] = {
        {"no fit", [](Saves&) {}, {}},
        {"a fit", [](Saves& t) { t.Fit(); }, {true, true, false}},
        {"a fit, then the data changed",
         [](Saves& t) {
             t.Fit();
             t.frame->OnCommand(217, 0);  // invert
         },
         {}},
        {"a fit, then a link",
         [](Saves& t) {
             t.Fit();
             // δ of the second line linked to the first candidate.
             t.frame->initial_grid()->SetCurrentCell(kL2, 4);
             t.frame->OnCommand(5001, 0);
             ASSERT_FALSE(t.frame->document().model.subspecs[kL2]->links[1].is_free());
         },
         {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        c.state(*this);
        if (HasFatalFailure()) return;
        boxes.texts.clear();
        const fs::path folder = temp_folder() / std::to_string(&c - cases);
        fs::create_directories(folder);

        Save(356, folder / "report.html");
        Save(361, folder / "table.txt");
        Save(357, folder / "graph.txt");
        Save(360, folder / "all.mdl");
        SaveDistribution(folder / "points.spc");
        EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());

        const std::size_t points = frame->document().spectrum.counts.size();
        for (const char* report : {"report.html", "all.html"}) {
            SCOPED_TRACE(report);
            test::expect_report(test::read_bytes(folder / report), *frame, c.holds);
        }
        test::expect_stated_links_hold(frame->ReportOfDocument());
        test::expect_results_table(test::read_bytes(folder / "table.txt"), '\t', *frame, c.holds);
        test::expect_results_table(test::read_bytes(folder / "all.csv"), ';', *frame, c.holds);
        for (const char* graph : {"graph.txt", "all-graph.csv"})
            test::expect_graph_table(test::read_bytes(folder / graph), points);
        EXPECT_TRUE(fs::exists(folder / "all.mdl"));
        test::expect_distribution_file(folder / "points.spc", c.holds);

        // The distribution's file opens again as a spectrum of its points.
        frame->OpenSpectrumFile((folder / "points.spc").u16string(), 0);
        EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        EXPECT_EQ(frame->spectrum_name, (folder / "points.spc").u16string());
        EXPECT_EQ(frame->document().spectrum.counts.size(),
                  frame->document().model.subspecs[kDB]->point_count());
    }
}

// A file that cannot be written: its box says which files are written and
// which not; Cancel stops the rest.
TEST_F(Saves, AFailedWriteSaysWhichFilesAreWritten) {
    Fit();
    if (HasFatalFailure()) return;
    const fs::path base = temp_folder() / "partly";
    fs::create_directories(base.string() + ".html");  // a folder where the report goes
    boxes.answers = {MessageAnswer::cancel};
    Save(360, base.string() + ".mdl");
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::u16string& text = boxes.texts[0];
    EXPECT_NE(text.find(format_message(50171, u"partly.mdl").value()), std::u16string::npos)
        << to_utf8(text);
    EXPECT_NE(
        text.find(format_message(50172, u"partly.html, partly.csv, partly-graph.csv").value()),
        std::u16string::npos)
        << to_utf8(text);
    EXPECT_TRUE(fs::exists(base.string() + ".mdl"));
    EXPECT_FALSE(fs::exists(base.string() + ".csv"));
    EXPECT_EQ(frame->model_path, base.u16string() + u".mdl");
}

}  // namespace
}  // namespace ost::saves_tests
