// The saves of the results through the window, in each state of the
// document: what the report, the results table, the graph table, the four
// files of "Save model+results+table+graph..." and a distribution saved as
// a spectrum state of the fit; and how the four files are made before any
// is written.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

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
using test::kL1;
using test::kL2;

// The distribution menu's "Save As..." chosen when it is enabled.
class SaveAsPopup : public PopupMenuService {
public:
    SaveAsPopup() { previous_ = replace_popup_menu_service(this); }
    ~SaveAsPopup() override { replace_popup_menu_service(previous_); }
    QAction* show_menu(QMenu& menu, QPoint) override {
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
    // A fit of three steps run to its end: its results with their errors.
    void Fit() {
        test::run_three_steps(*frame);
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
        // The example's spectrum has no file: Save all says it is not saved.
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50190)});
        boxes.texts.clear();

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

// The number of the report's term `term` in the `nth` place it has,
// counted from 0; NaN without one.
double report_term(const std::string& html, const std::string& term, int nth) {
    const std::string dt = ">" + term + "<dd>";
    std::size_t at = html.find(dt);
    for (int k = 0; k < nth && at != std::string::npos; ++k) at = html.find(dt, at + 1);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(html.c_str() + at + dt.size(), nullptr);
}

// The value in the results table's column `heading`; NaN without one.
double table_cell(const std::string& table, char separator, const std::string& heading) {
    const std::vector<std::string> h =
        test::row_cells(table.substr(3, table.find("\r\n") - 3), separator);
    const std::vector<std::string> d = test::first_data_row(table, separator);
    for (std::size_t k = 0; k < h.size() && k < d.size(); ++k)
        if (h[k] == heading) return std::strtod(d[k].c_str(), nullptr);
    return std::nan("");
}

// δ of the first line typed into "Initial parameters", then Save all: the
// model file holds it, and "Fit results", the report and the results
// table state it too unless a fit's results hold, whose value they keep
// stating. Without them a report never disagrees with the model file
// written beside it.
TEST_F(Saves, WithoutAFitsResultsTheFilesStateTheModelAsItIs) {
    const struct {
        const char* what;
        std::function<void(Saves&)> state;
        bool results;
    } cases[] = {
        {"no fit", [](Saves&) {}, false},
        {"a fit, then the data changed",
         [](Saves& t) {
             t.Fit();
             t.frame->OnCommand(217, 0);  // invert
         },
         false},
        {"a fit whose results hold", [](Saves& t) { t.Fit(); }, true},
    };
    constexpr double typed = 0.45;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        c.state(*this);
        if (HasFatalFailure()) return;
        ModelState& doc = frame->document();
        const std::size_t delta = test::first_param(doc, kL1) + 1;
        const double before = c.results ? doc.shown_values[delta] : doc.values[delta];
        ASSERT_GT(std::abs(before - typed), 0.01) << before;
        CModelGrid& page = *frame->results_grid();
        const std::u16string shown_before = page.GetCellText(kL1, 4).value_or(u"");

        CModelGrid& grid = *frame->initial_grid();
        grid.BeginEdit(kL1, 4, u"0");
        grid.editor()->setText(QStringLiteral("0.45"));
        grid.CommitEdit();
        ASSERT_EQ(doc.values[delta], typed);
        EXPECT_EQ(frame->results_valid(), c.results);
        const fs::path folder = temp_folder() / ("typed" + std::to_string(&c - cases));
        fs::create_directories(folder);
        Save(360, folder / "all.mdl");

        ModelState saved;
        saved.open_model(test::fe57(), folder / "all.mdl");
        ASSERT_EQ(saved.values.size(), doc.values.size());
        EXPECT_EQ(saved.values[delta], typed);
        const double stated = c.results ? before : typed;
        EXPECT_EQ(page.GetCellText(kL1, 4),
                  c.results ? shown_before : grid.GetCellText(kL1, 4).value_or(u""));
        // δ of the first line: its first term δ in the report, rounded there.
        EXPECT_NEAR(report_term(test::read_bytes(folder / "all.html"), "δ", 0), stated, 5e-4);
        const std::string heading = to_utf8(u"δ / 1 / " + doc.model.subspecs[kL1]->subspec->name());
        EXPECT_EQ(table_cell(test::read_bytes(folder / "all.csv"), ';', heading), stated);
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

// The report and the results table name the spectrum's file while it
// holds the spectrum they describe: not after a change the file does not
// hold (then the report says so), again once the spectrum is saved, and
// never the measurement's file for counts generated from the model.
TEST_F(Saves, TheFilesNameOnlyASpectrumFileThatHoldsTheirSpectrum) {
    const fs::path folder = temp_folder() / "spectrum_named";
    fs::create_directories(folder);
    const fs::path file = folder / "measured.spc";
    test::text_file(folder, "measured.spc", test::spectrum_text());
    const fs::path saved = folder / "saved.spc";
    const struct {
        const char* what;
        std::function<void()> state;
        fs::path named;
        bool edited;
    } cases[] = {
        {"read from its file", [] {}, file, false},
        {"inverted", [&] { frame->OnCommand(217, 0); }, file, true},
        {"inverted and saved",
         [&] {
             frame->OnCommand(217, 0);
             files.answers = {saved.u16string()};
             frame->OnCommand(203, 0);
         },
         saved, false},
        {"generated from the model", [&] { frame->OnCommand(204, 0); }, fs::path(), false},
    };
    test::KeptDialogs kept;
    command_dialogs().modeling = [](QWidget*, double&, double&, int& count, bool&) {
        count = 128;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        frame->OpenSpectrumFile(file.u16string(), 0);
        ASSERT_EQ(frame->spectrum_path, file.u16string());
        boxes.texts.clear();
        c.state();
        Save(356, folder / "report.html");
        Save(361, folder / "table.txt");
        EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        test::expect_spectrum_file_named(test::read_bytes(folder / "report.html"),
                                         test::read_bytes(folder / "table.txt"), c.named, c.edited);
    }
}

// Where a file is named: the title, the name the save dialog offers, the
// model file, the reports (Save results, and Save all's) and the results
// table.
struct Named {
    bool title, offered, entry, report, table;
    friend bool operator==(const Named&, const Named&) = default;
};

void PrintTo(const Named& n, std::ostream* os) {
    *os << "{title " << n.title << ", offered " << n.offered << ", model file " << n.entry
        << ", report " << n.report << ", table " << n.table << "}";
}

// Counts generated from the model name no file: not the title, not the
// name the save dialog offers, not the model file's "Spectrum" entry (an
// earlier save set it to another file) nor the reports and the table,
// whether or not the model was saved before them. Undone, the spectrum is
// the file's again and named so everywhere, without a change; redone, it
// is nameless again. No file names the spectrum the model was saved with
// before.
TEST_F(Saves, GeneratedCountsNameNoFile) {
    const fs::path folder = temp_folder() / "generated";
    fs::create_directories(folder);
    const fs::path measured = folder / "measured.spc";
    test::text_file(folder, "measured.spc", test::spectrum_text());
    test::text_file(folder, "older.spc", test::spectrum_text(64));
    test::KeptDialogs kept;
    command_dialogs().modeling = [](QWidget*, double&, double&, int& count, bool&) {
        count = 100;
        return true;
    };
    frame->OpenSpectrumFile((folder / "older.spc").u16string(), 0);
    Save(253, folder / "own.mdl");
    ASSERT_NE(test::read_bytes(folder / "own.mdl").find("older.spc"), std::string::npos);
    frame->OpenSpectrumFile(measured.u16string(), 0);

    const auto named = [&](const std::string& base) {
        const std::string name = measured.filename().string();
        const auto holds = [](const fs::path& file, const std::string& text) {
            return test::read_bytes(file).find(text) != std::string::npos;
        };
        Named n;
        frame->UpdateUIState();
        const std::u16string title = frame->windowTitle().toStdU16String();
        n.title = title.find(u"measured.spc") != std::u16string::npos;
        EXPECT_EQ(title.find(u'*'), std::u16string::npos) << to_utf8(title);
        files.answers.clear();
        frame->OnCommand(203, 0);  // Save spectrum, the dialog cancelled
        n.offered = files.requests.back().initial_name == measured.u16string();
        EXPECT_TRUE(n.offered || files.requests.back().initial_name.empty());
        // The report and the table before the model is saved again, then
        // the four files of Save all.
        const fs::path results = folder / (base + "-results.html");
        const fs::path table = folder / (base + "-table.txt");
        Save(356, results);
        Save(361, table);
        Save(360, folder / (base + ".mdl"));
        n.entry = holds(folder / (base + ".mdl"), name);
        n.report = holds(results, name);
        EXPECT_EQ(holds(folder / (base + ".html"), name), n.report);
        n.table = holds(table, name);
        EXPECT_EQ(holds(folder / (base + ".csv"), name), n.table);
        for (const char* file : {"-results.html", "-table.txt", ".mdl", ".html", ".csv"})
            EXPECT_FALSE(holds(folder / (base + file), "older.spc")) << file;
        return n;
    };
    ASSERT_EQ(named("opened"), (Named{true, true, true, true, true}));

    frame->OnCommand(204, 0);
    ASSERT_EQ(frame->document().spectrum.counts.size(), 100u);
    EXPECT_EQ(named("generated"), (Named{false, false, false, false, false}));
    frame->OnCommand(209, 0);  // spectrum undo
    EXPECT_FALSE(frame->document().spectrum_undo.is_modified());
    EXPECT_EQ(named("undone"), (Named{true, true, true, true, true}));
    frame->OnCommand(210, 0);  // spectrum redo
    EXPECT_EQ(named("redone"), (Named{false, false, false, false, false}));
}

// The Generate record carries the name and file of the spectrum it
// replaced: its undo names the spectrum so again and its redo takes the
// name away, over counts generated before as well, whatever was saved
// while they were undone. A file saved while the generated counts (or
// counts made from them) were in place holds them and keeps its name
// through their undo and redo; so does a new change that erases the
// record, and another spectrum opened. A cleared spectrum's record does
// the same.
TEST_F(Saves, TheGenerateRecordCarriesTheNameItReplaced) {
    const fs::path folder = temp_folder() / "generate_record";
    fs::create_directories(folder);
    const std::u16string measured = test::text_file(folder, "measured.spc", test::spectrum_text());
    const std::u16string other = test::text_file(folder, "other.spc", test::spectrum_text(64));
    const std::u16string saved = (folder / "saved.spc").u16string();
    const std::u16string again = (folder / "again.spc").u16string();
    test::KeptDialogs kept;
    command_dialogs().modeling = [](QWidget*, double&, double&, int& count, bool&) {
        count = 100;
        return true;
    };
    const auto run = [&](std::uint32_t id) { return [this, id] { frame->OnCommand(id, 0); }; };
    const std::function<void()> generate = run(204), undo = run(209), redo = run(210),
                                decimate = run(207), clear = run(213);
    const std::function<void()> save_as = [&] { Save(203, saved); };
    const std::function<void()> save_again = [&] { Save(203, again); };
    const std::function<void()> open_other = [&] { frame->OpenSpectrumFile(other, 0); };
    // Each step and the name (and file) the spectrum has after it.
    using Steps = std::vector<std::pair<std::function<void()>, std::u16string>>;
    const struct {
        const char* what;
        Steps steps;
    } cases[] = {
        {"generated twice",
         {{generate, u""},
          {generate, u""},
          {undo, u""},
          {undo, measured},
          {redo, u""},
          {redo, u""},
          {undo, u""},
          {undo, measured}}},
        {"saved after Generate", {{generate, u""}, {save_as, saved}, {undo, saved}, {redo, saved}}},
        {"saved once undone",
         {{generate, u""}, {undo, measured}, {save_as, saved}, {redo, u""}, {undo, saved}}},
        {"saved generated, then saved undone",
         {{generate, u""},
          {save_as, saved},
          {undo, saved},
          {save_again, again},
          {redo, u""},
          {undo, again}}},
        {"saved undone, then saved generated",
         {{generate, u""},
          {undo, measured},
          {save_as, saved},
          {redo, u""},
          {save_again, again},
          {undo, again},
          {redo, again}}},
        {"saved after a change of the generated counts",
         {{generate, u""},
          {decimate, u""},
          {save_as, saved},
          {undo, saved},
          {undo, saved},
          {redo, saved},
          {redo, saved}}},
        {"both undone, then saved",
         {{generate, u""},
          {generate, u""},
          {undo, u""},
          {undo, measured},
          {save_as, saved},
          {redo, u""},
          {redo, u""},
          {undo, u""},
          {undo, saved}}},
        {"generated over a save",
         {{generate, u""}, {save_as, saved}, {generate, u""}, {undo, saved}, {undo, saved}}},
        {"erased by a new change",
         {{generate, u""}, {undo, measured}, {decimate, measured}, {undo, measured}}},
        {"another opened", {{generate, u""}, {open_other, other}, {undo, other}}},
        {"cleared", {{clear, u""}, {undo, measured}, {redo, u""}, {undo, measured}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        frame->OpenSpectrumFile(measured, 0);
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE(k);
            c.steps[k].first();
            EXPECT_EQ(frame->spectrum_name, c.steps[k].second);
            EXPECT_EQ(frame->spectrum_path, c.steps[k].second);
        }
    }
}

// Random sequences of Generate, Decimate, Spectrum › Undo and Redo, saves
// to two files and the measured file opened again. After every step the
// spectrum names no file exactly when a Generate lies between the state
// last saved (or opened) and the spectrum's, redone after it; otherwise it
// names the file last saved or opened. A file named while the spectrum is
// unchanged holds its points.
TEST_F(Saves, GeneratedCountsNameNoFileWhateverTheHistory) {
    const fs::path folder = temp_folder() / "generate_history";
    fs::create_directories(folder);
    const std::u16string measured = test::text_file(folder, "measured.spc", test::spectrum_text());
    const std::u16string a = (folder / "a.spc").u16string(), b = (folder / "b.spc").u16string();
    test::KeptDialogs kept;
    command_dialogs().modeling = [](QWidget*, double&, double&, int& count, bool&) {
        count = 100;
        return true;
    };
    enum Step { generate, decimate, undo, redo, save_a, save_b, open_measured, steps };
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Open();
        frame->OpenSpectrumFile(measured, 0);
        const UndoStack& history = frame->document().spectrum_undo;
        // Which records are a Generate's; where the saved state lies (where
        // its branch was cut, once erased); the file that holds it.
        std::vector<bool> generated;
        std::size_t saved = 0;
        std::u16string file = measured;
        for (int k = 0; k < 16; ++k) {
            const auto step = static_cast<Step>(rng() % steps);
            SCOPED_TRACE(::testing::Message() << "step " << k << ": " << step);
            const std::size_t at = history.position();
            // Generate, Decimate, Spectrum › Undo and Redo.
            constexpr std::uint32_t commands[] = {204, 207, 209, 210};
            if (step < save_a) {
                frame->OnCommand(commands[step], 0);
            } else if (step == open_measured) {
                frame->OpenSpectrumFile(measured, 0);
                generated.clear();
                saved = 0;
                file = measured;
            } else {
                file = step == save_a ? a : b;
                Save(203, fs::path(file));
                saved = history.position();
            }
            if ((step == generate || step == decimate) && history.position() == at + 1) {
                generated.resize(at);
                generated.push_back(step == generate);
                saved = std::min(saved, at);
            }
            ASSERT_EQ(history.size(), generated.size());
            bool nameless = false;
            for (std::size_t g = saved; g < history.position(); ++g) nameless |= generated[g];
            const std::u16string expected = nameless ? u"" : file;
            EXPECT_EQ(frame->spectrum_path, expected);
            EXPECT_EQ(frame->spectrum_name, expected);
            if (!frame->spectrum_path.empty() && !history.is_modified()) {
                SpectrumData read;
                read.load_file(fs::path(frame->spectrum_path));
                EXPECT_EQ(test::bits(read.counts), test::bits(frame->document().spectrum.counts));
            }
        }
    }
}

// Generate, Spectrum › Undo, Save spectrum as S, Spectrum › Redo, then F2
// and Save spectrum: the generated counts name no file, so neither offers
// S and S keeps the measured counts; the title, the report and the table
// name no file either. Undone again, the spectrum is S's.
TEST_F(Saves, TheRedoOfGenerateNamesNoFileSavedWhileItWasUndone) {
    const fs::path folder = temp_folder() / "redo_generate";
    fs::create_directories(folder);
    const std::u16string measured = test::text_file(folder, "measured.spc", test::spectrum_text());
    const fs::path s = folder / "S.spc";
    test::KeptDialogs kept;
    command_dialogs().modeling = [](QWidget*, double&, double&, int& count, bool&) {
        count = 100;
        return true;
    };
    frame->OpenSpectrumFile(measured, 0);
    const std::vector<double> measured_counts = frame->document().spectrum.counts;
    const auto menu = [this](std::uint32_t id) { frame->action(id)->trigger(); };
    menu(204);  // Generate from model
    menu(209);  // Spectrum › Undo
    files.answers = {s.u16string()};
    menu(203);  // Save spectrum as S
    const std::string s_bytes = test::read_bytes(s);
    menu(210);  // Spectrum › Redo
    ASSERT_EQ(frame->document().spectrum.counts.size(), 100u);

    // F2: the dialog offers no name; cancelled, nothing is written.
    ASSERT_EQ(frame->action(203)->shortcut(), QKeySequence(Qt::Key_F2));
    files.requests.clear();
    files.answers.clear();
    menu(203);
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests.back().initial_name, u"");
    // Save spectrum without a dialog asks for a name as well.
    frame->OnCommand(202, 0);
    EXPECT_EQ(files.requests.size(), 2u);
    EXPECT_EQ(test::read_bytes(s), s_bytes);
    EXPECT_EQ(frame->spectrum_path, u"");

    frame->UpdateUIState();
    const std::string title = to_utf8(frame->windowTitle().toStdU16String());
    EXPECT_EQ(title.find("S.spc"), std::string::npos) << title;
    EXPECT_EQ(title.find("measured.spc"), std::string::npos) << title;
    Save(356, folder / "report.html");
    Save(361, folder / "table.txt");
    test::expect_spectrum_file_named(test::read_bytes(folder / "report.html"),
                                     test::read_bytes(folder / "table.txt"), {}, false);
    for (const char* name : {"report.html", "table.txt"})
        EXPECT_EQ(test::read_bytes(folder / name).find("S.spc"), std::string::npos) << name;

    menu(209);
    EXPECT_EQ(frame->spectrum_path, s.u16string());
    EXPECT_FALSE(frame->document().spectrum_undo.is_modified());
    EXPECT_EQ(frame->document().spectrum.counts, measured_counts);
}

// The report and the results table name the model file that holds the
// model they state, with its own time, or none: the one Save all has
// written, else the window's own while it holds the model. Where name.mdl
// cannot be written (a folder there, or a file there that is not replaced)
// and the box is answered Continue, they do not name it. A file that holds
// the model as edited since the fit (a link made after it) the report
// names as such and the table not at all. Save results and Save results
// table follow the same rule.
TEST_F(Saves, TheFilesNameOnlyAModelFileThatHoldsTheirModel) {
    enum class Blocked { no, folder, file };
    struct Case {
        const char* what;
        std::function<void(Saves&, const fs::path&)> state;
        Blocked blocked;
        const char* own;    // what Save results names before Save all
        const char* named;  // what the files of Save all name
        bool edited;
    };
    const auto link = [](Saves& t) {
        t.Fit();
        t.frame->initial_grid()->SetCurrentCell(kL2, 4);
        t.frame->OnCommand(5001, 0);
        ASSERT_FALSE(t.frame->document().covariance_basis_holds());
    };
    const auto save_own = [](Saves& t, const fs::path& folder) { t.Save(253, folder / "own.mdl"); };
    const Case cases[] = {
        {"no fit", [](Saves&, const fs::path&) {}, Blocked::no, "", "all.mdl", false},
        {"a fit, a folder where the model goes", [](Saves& t, const fs::path&) { t.Fit(); },
         Blocked::folder, "", "", false},
        {"a fit saved as own.mdl, a file there that is not replaced",
         [&](Saves& t, const fs::path& folder) {
             t.Fit();
             save_own(t, folder);
         },
         Blocked::file, "own.mdl", "own.mdl", false},
        {"a fit, then a link", [&](Saves& t, const fs::path&) { link(t); }, Blocked::no, "",
         "all.mdl", true},
        {"a fit, then a link saved as own.mdl, a folder where the model goes",
         [&](Saves& t, const fs::path& folder) {
             link(t);
             save_own(t, folder);
         },
         Blocked::folder, "own.mdl", "own.mdl", true},
        {"a link saved as own.mdl and taken back",
         [&](Saves& t, const fs::path& folder) {
             link(t);
             save_own(t, folder);
             t.frame->OnCommand(257, 0);
         },
         Blocked::folder, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        const fs::path folder = temp_folder() / ("named" + std::to_string(&c - cases));
        fs::create_directories(folder);
        c.state(*this, folder);
        if (HasFatalFailure()) return;
        const std::u16string own_path = frame->model_path;
        const auto path_of = [&](const char* name) { return *name ? folder / name : fs::path(); };

        boxes.texts.clear();
        Save(356, folder / "report.html");
        Save(361, folder / "table.txt");
        EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        test::expect_model_file_named(test::read_bytes(folder / "report.html"),
                                      test::read_bytes(folder / "table.txt"), '\t', path_of(c.own),
                                      c.edited);

        const fs::path all = folder / "all.mdl";
        if (c.blocked == Blocked::folder) fs::create_directories(all);
        // A file there that cannot be replaced: one in a folder where no
        // file can be made.
        if (c.blocked == Blocked::file) fs::create_symlink("/proc/version", all);
        ASSERT_EQ(fs::exists(all), c.blocked != Blocked::no);
        boxes.texts.clear();
        boxes.answers = {MessageAnswer::continue_on};
        Save(360, all);
        // The failure's box, then the note that the spectrum has no file.
        ASSERT_EQ(boxes.texts.size(), c.blocked == Blocked::no ? 1u : 2u);
        EXPECT_EQ(boxes.texts.back(), message(50190));
        test::expect_model_file_named(test::read_bytes(folder / "all.html"),
                                      test::read_bytes(folder / "all.csv"), ';', path_of(c.named),
                                      c.edited);
        if (c.blocked != Blocked::no) {
            EXPECT_EQ(frame->model_path, own_path);
        }
    }
}

// Save all of a spectrum that no file holds (the example's, a demo's, one
// generated from the model) says that the spectrum itself was not saved;
// once it is saved to a file, it does not.
TEST_F(Saves, SaveAllSaysThatASpectrumWithoutAFileIsNotSaved) {
    const fs::path folder = temp_folder() / "spectrum";
    fs::create_directories(folder);
    const struct {
        const char* what;
        std::function<void(Saves&)> state;
        bool told;
    } cases[] = {
        {"the example", [](Saves&) {}, true},
        {"saved to a file", [&](Saves& t) { t.Save(203, folder / "saved.spc"); }, false},
        {"a demo", [](Saves& t) { t.frame->OnCommand(23101, 0); }, true},
        {"the demo saved", [&](Saves& t) { t.Save(203, folder / "demo.spc"); }, false},
        {"generated from the model", [](Saves& t) { t.frame->OnCommand(204, 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.state(*this);
        ASSERT_FALSE(frame->document().spectrum.counts.empty());
        EXPECT_EQ(frame->spectrum_path.empty(), c.told);
        boxes.texts.clear();
        boxes.captions.clear();
        Save(360, folder / "all.mdl");
        for (const char* ext : {".mdl", ".html", ".csv", "-graph.csv"})
            EXPECT_TRUE(fs::exists(folder / (std::string("all") + ext))) << ext;
        if (c.told) {
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50190)});
            EXPECT_EQ(boxes.captions, std::vector<std::u16string>{message(50000)});
        } else {
            EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        }
    }
}

}  // namespace
}  // namespace ost::saves_tests
