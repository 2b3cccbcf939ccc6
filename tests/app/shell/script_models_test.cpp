// Script models in the window: a failing initialize is shown, Stop ends a
// fit whose script never returns as stopped, a script that runs away or is
// slow is ended within the time limit in all and reported in one box, the
// plot then shows the data without it and redraws do not run it again
// until a change, the window does not wait for a fit's script calls, and
// after a fit the plot draws the values the grids show. The user's time in
// a dialog or a box is none of the scripts' time, a set-up cut short by
// the limit says so, and every box is worded in the chosen language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "app/document/change_records.h"
#include "app/figures/plot_data.h"
#include "app/report/html_report.h"
#include "app/report/results_table.h"
#include "app/shell/main_frame.h"
#include "app/ui/corr_grid.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/prop_page_dlg.h"
#include "core/base/process_log.h"
#include "core/model/sub_spec_factory.h"
#include "core/text/keyword_document.h"
#include "core/text/text_utils.h"
#include "models/scripted/lua_host.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/fit_thread/fit_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/saved_files.h"
#include "tests/app/shell/shown_errors.h"

namespace ost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Scripts that once held the window for minutes: F loops, catches the
// limit's error in nested pcalls, removes the hook, or turns the compiler
// on. Each is loaded twice: looping always, and ("... DF") on the
// derivative path only, which only a fit takes.
struct Runaway {
    const char* file;
    const char* name;
    const char* loop;
};
constexpr Runaway runaways[] = {
    {"loop", "Runaway loop", "while true do end"},
    {"pcall", "Runaway pcall",
     "local function g() while true do pcall(g) end end while true do pcall(g) end"},
    {"unhook", "Runaway unhook", "debug.sethook(); while true do end"},
    {"jit", "Runaway jit", "jit.on(); local i = 0; while true do i = i + 1 end"},
};

fs::path shell_script_dir() {
    return fs::temp_directory_path() / ("ost_shell_scripts_" + std::to_string(::getpid()));
}

fs::path runaway_file(const Runaway& r, bool derivs) {
    return shell_script_dir() / (std::string(r.file) + (derivs ? "_df.lua" : ".lua"));
}

std::u16string runaway_name(const Runaway& r, bool derivs) {
    return from_utf8(std::string(r.name) + (derivs ? " DF" : ""));
}

// Two script models, loaded once: one whose initialize fails, and one whose
// instances made while OST_TEST_SCRIPT_HANG is "1" never return from F;
// then the runaways.
void load_shell_scripts() {
    static const bool loaded = [] {
        const fs::path dir = shell_script_dir();
        fs::create_directories(dir);
        for (const Runaway& r : runaways) {
            for (const bool derivs : {false, true}) {
                const std::string f =
                    derivs ? "if type(p[1]) == 'table' then " + std::string(r.loop) + " end"
                           : std::string(r.loop);
                std::ofstream(runaway_file(r, derivs))
                    << "return { name = \"" << to_utf8(runaway_name(r, derivs))
                    << "\", params = { { name = \"I\", value = 1, area = true } },"
                       " F = function(x, p) "
                    << f << " return p[1] end }\n";
            }
        }
        std::ofstream(dir / "fails.lua")
            << "return { name = \"Shell init fails\", params = { { name = \"a\" } },"
               " initialize = function(iso) error('no instance here', 0) end }\n";
        std::ofstream(dir / "slow.lua")
            << "return { name = \"Shell slow\", params = { { name = \"I\", value = 1,"
               " area = true } }, F = function(x, p) local t = os.clock()"
               " while os.clock() - t < 0.02 do end return p[1] end }\n";
        std::ofstream(dir / "hog.lua")
            << "return { name = \"Shell hog\", params = { { name = \"I\", value = 1,"
               " area = true } }, F = function(x, p) local t = {} local i = 0"
               " while true do i = i + 1 t[i] = string.rep('x', 1000) .. i end end }\n";
        std::ofstream(dir / "busy_init.lua")
            << "return { name = \"Shell busy init\", params = { { name = \"a\", value = 1 } },"
               " initialize = function(iso) local s = 0 for i = 1, 300000 do s = s + i end"
               " return function(x, p) return p[1] end end }\n";
        // A line whose instances read at creation: OST_TEST_PACE, seconds of
        // processor time a point; OST_TEST_GATE, a file without which a
        // call with partials waits (holding the script state).
        std::ofstream(dir / "paced.lua")
            << "return { name = \"Shell paced\", params = {"
               " { name = \"I\", value = 0.02, min = 0, area = true },"
               " { name = \"d\", value = 0.5 }, { name = \"G\", value = 0.3, min = 0.05 } },"
               " initialize = function(iso)"
               " local pace = tonumber(os.getenv('OST_TEST_PACE')) or 0"
               " local gate = os.getenv('OST_TEST_GATE')"
               " local function open() local f = io.open(gate) if f then f:close() end"
               " return f ~= nil end"
               " return function(x, p)"
               " if gate and type(p[1]) == 'table' then while not open() do end end"
               " if pace > 0 then local t = os.clock() while os.clock() - t < pace do end end"
               " local u = 2 * (x - p[2]) / p[3]"
               " return p[1] * 2 / (math.pi * p[3] * (1 + u * u)) end end }\n";
        // A line that, while OST_TEST_CALLS names a file, appends each x
        // it is evaluated at to it.
        std::ofstream(dir / "counted.lua")
            << "return { name = \"Shell counted\", params = {"
               " { name = \"I\", value = 0.02, min = 0, area = true },"
               " { name = \"d\", value = 0.5 }, { name = \"G\", value = 0.3, min = 0.05 } },"
               " F = function(x, p)"
               " local path = os.getenv('OST_TEST_CALLS')"
               " if path then local f = io.open(path, 'a')"
               " f:write(string.format('%.17g\\n', x)) f:close() end"
               " local u = 2 * (x - p[2]) / p[3]"
               " return p[1] * 2 / (math.pi * p[3] * (1 + u * u)) end }\n";
        std::ofstream(dir / "init_hangs.lua")
            << "return { name = \"Shell init hangs\", params = { { name = \"a\", value = 1 } },"
               " initialize = function(iso) while os.getenv('OST_TEST_INIT_HANG') == '1' do end"
               " return function(x, p) return p[1] end end }\n";
        std::ofstream(dir / "endless.lua")
            << "return { name = \"Shell endless\", params = { { name = \"a\", value = 1 } },"
               " initialize = function(iso)"
               " local hangs = os.getenv('OST_TEST_SCRIPT_HANG') == '1'"
               " return function(x, p) while hangs do end return p[1] end end }\n";
        lua_setup(fs::path(OST_RESOURCES_DIR) / "models");
        lua_load_model(dir / "fails.lua");
        lua_load_model(dir / "endless.lua");
        lua_load_model(dir / "slow.lua");
        lua_load_model(dir / "hog.lua");
        lua_load_model(dir / "busy_init.lua");
        lua_load_model(dir / "paced.lua");
        lua_load_model(dir / "counted.lua");
        for (const Runaway& r : runaways)
            for (const bool derivs : {false, true}) lua_load_model(runaway_file(r, derivs));
        lua_load_model(dir / "init_hangs.lua");
        fs::remove_all(dir);
        return true;
    }();
    (void)loaded;
}

std::uint32_t add_command(std::u16string_view name) {
    const SubSpecFactory& f = SubSpecFactory::instance();
    const std::size_t index = f.index_of(name);
    EXPECT_EQ(f.name_at(index), name);
    return 21001 + static_cast<std::uint32_t>(index);
}

// Events for a while, so that a second box would be seen.
void settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// A line of the process log to count from (the log is a ring).
std::string mark_log() {
    static int count = 0;
    const std::string mark = "-- script frame mark " + std::to_string(count++) + " --";
    log_append(mark);
    return mark;
}

// The "ERROR: " lines the process log gained since the mark: one for each
// script call that ran into a limit.
std::size_t errors_since(const std::string& mark) {
    const std::string now = log_text();
    const std::size_t at = now.rfind(mark);
    const std::string added = at == std::string::npos ? now : now.substr(at);
    std::size_t n = 0;
    for (std::size_t at = added.find("ERROR: "); at != std::string::npos;
         at = added.find("ERROR: ", at + 1))
        ++n;
    return n;
}

class ScriptFrame : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        load_shell_scripts();
        OpenFrame();
    }
    void TearDown() override {
        ::unsetenv("OST_TEST_SCRIPT_HANG");
        ::unsetenv("OST_TEST_PACE");
        ::unsetenv("OST_TEST_GATE");
        ::unsetenv("OST_TEST_INIT_HANG");
        OpenGate();
        frame->StopFit();
        frame.reset();
        set_evaluation_time_limit(0ms);
        lua_set_memory_limit(0);
    }
    void OpenFrame() {
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();
        frame->resize(900, 700);
        frame->show();
    }
    // Tab switches, a resize and repaints: none runs a script model that
    // ran into a limit again, or shows a box, until something changes.
    void Redraw() {
        CTabContainer* tabs = frame->tab_container();
        for (int k = 0; k < 3; ++k) {
            frame->OnCommand(CTabContainer::next_page_command, 1);
            QCoreApplication::processEvents();
        }
        frame->resize(frame->width() + 40, frame->height() + 30);
        QCoreApplication::processEvents();
        frame->main_plot()->repaint();
        tabs->repaint();
        tabs->ShowPageOf(frame->initial_grid());
        settle();
    }
    // A new window with the two-line fit document.
    void Reopen() {
        frame->StopFit();
        OpenFrame();
        QApplication::setActiveWindow(frame.get());
        test::build_fit_document(frame->document());
        frame->RefreshViews(refresh::reset | refresh::structure);
    }
    // Types the value into parameter 0 of the last sub-spectrum.
    void TypeIntoLastRow(const QString& value) {
        CModelGrid* grid = frame->initial_grid();
        grid->setFocus();
        grid->SetCurrentCell(static_cast<int>(frame->document().model.subspecs.size()) - 1, 3);
        QTest::keyClicks(grid, value);
        ASSERT_TRUE(grid->EditorVisible());
        QTest::keyClick(grid->editor(), Qt::Key_Return);
    }
    // The gate of "Shell paced": instances made from now on read it; a
    // call with partials waits while it is closed.
    static fs::path Gate() {
        return fs::temp_directory_path() / ("ost_shell_gate_" + std::to_string(::getpid()));
    }
    static void OpenGate() { std::ofstream(Gate()) << "open"; }
    static void CloseGate() { fs::remove(Gate()); }
    // The fit document with "Shell paced", its window instance paced so
    // that the plot needs more than the give-way time, the fit's copies
    // not, and the gate open.
    void ReopenWithPacedLine() {
        Reopen();
        AddPacedLine();
    }
    void AddPacedLine() {
        set_evaluation_time_limit(60s);
        OpenGate();
        ::setenv("OST_TEST_GATE", Gate().c_str(), 1);
        ::setenv("OST_TEST_PACE", "0.0005", 1);
        frame->OnCommand(add_command(u"Shell paced"), 0);
        ::unsetenv("OST_TEST_PACE");
        ASSERT_EQ(frame->document().model.subspecs.back()->subspec->name(), u"Shell paced");
        ExpectThePlotShowsTheValuesOfTheGrids();
    }
    // One step: the fit waits for the user, the step's values shown.
    void OneStep() {
        frame->OnCommand(352, 0);
        ASSERT_TRUE(wait_until([&] { return frame->FitWaiting() || !frame->FitRunning(); }));
        ASSERT_TRUE(frame->FitRunning());
        EXPECT_NE(frame->document().shown_values, frame->document().values);
    }
    // The gate closed, the fit runs on until its call with partials waits
    // at the gate, holding the script state.
    void RunUntilTheFitWaitsAtTheGate() {
        CloseGate();
        frame->OnCommand(351, 0);
        ASSERT_TRUE(wait_until([&] {
            if (!frame->FitRunning() || !lua_call_mutex.try_lock()) return true;
            lua_call_mutex.unlock();
            return false;
        }));
        ASSERT_TRUE(frame->FitRunning());
    }
    // The plot, once drawn, shows the model at the values the grids show:
    // the fit's after a fit, the committed ones on "Initial parameters".
    void ExpectThePlotShowsTheValuesOfTheGrids() {
        settle();
        CModelDataView2& plot = *frame->main_plot();
        plot.PrepareGeometry();
        EXPECT_FALSE(plot.gave_way());
        const ModelState& doc = frame->document();
        EXPECT_EQ(plot.sources().values,
                  frame->tab_container()->VisiblePage() == frame->initial_grid()
                      ? &doc.values
                      : &doc.displayed_values());
        PlotData expected;
        expected.build(plot.sources());
        ASSERT_FALSE(expected.model_y.empty());
        EXPECT_EQ(plot.plot().model_y, expected.model_y);
        EXPECT_FALSE(plot.geometry().model_path.isEmpty());
    }
    std::unique_ptr<CMainFrame> frame;
};

// The box of a runaway names its model and its file.
void expect_names(const std::u16string& text, const Runaway& r, bool derivs) {
    EXPECT_NE(text.find(u"\"" + runaway_name(r, derivs) + u"\""), std::u16string::npos)
        << to_utf8(text);
    EXPECT_NE(text.find(runaway_file(r, derivs).u16string()), std::u16string::npos)
        << to_utf8(text);
}

// ... and, when time ended it, the limit and the setting that sets it.
void expect_time_limit(const std::u16string& text, std::u16string_view seconds) {
    EXPECT_NE(text.find(u"time limit (" + std::u16string(seconds) + u" s)"), std::u16string::npos)
        << to_utf8(text);
    EXPECT_NE(text.find(u"The setting \"ScriptTimeLimit\" sets the limit in seconds."),
              std::u16string::npos)
        << to_utf8(text);
}

using test::ShownErrors;
ShownErrors shown_errors(CMainFrame& frame) {
    return test::shown_errors(frame, shell_script_dir().concat("_results.txt"));
}

// The plot after a script model ran into a limit: the data at once, without
// the model, and no χ².
void expect_data_without_model(const CModelDataView2& plot) {
    EXPECT_TRUE(plot.plot().bounds.valid());
    EXPECT_FALSE(plot.plot().data_y.empty());
    EXPECT_TRUE(plot.plot().model_y.empty());
    EXPECT_TRUE(plot.geometry().model_path.isEmpty());
    EXPECT_EQ(plot.FitCaption(), u"χ² = —");
}

TEST_F(ScriptFrame, AddingAScriptWhoseInitializeFailsShowsItsError) {
    ScriptedBoxes boxes;
    const std::size_t before = frame->document().model.subspecs.size();
    frame->OnCommand(add_command(u"Shell init fails"), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.captions[0], u"Add subspectrum");
    EXPECT_NE(boxes.texts[0].find(u"Model initialize function failed: no instance here"),
              std::u16string::npos)
        << to_utf8(boxes.texts[0]);
    EXPECT_EQ(frame->document().model.subspecs.size(), before);
    // The box's title follows the language.
    set_ui_language(0x419);
    frame->OnCommand(add_command(u"Shell init fails"), 0);
    set_ui_language(0x409);
    ASSERT_EQ(boxes.captions.size(), 2u);
    EXPECT_EQ(boxes.captions[1], u"Добавление подспектра");
}

// Each script call of the fit would run for a minute, and the fit would make
// such calls for minutes: Stop ends the fit as stopped, without a box, and
// before its first step it has nothing to show but the reason. The window's
// own evaluations of the script work again afterwards.
TEST_F(ScriptFrame, StopEndsAFitWhoseScriptNeverReturns) {
    ScriptedBoxes boxes;
    test::build_fit_document(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    frame->OnCommand(add_command(u"Shell endless"), 0);
    ModelState& doc = frame->document();
    ASSERT_EQ(doc.model.subspecs.back()->subspec->name(), u"Shell endless");
    EXPECT_TRUE(boxes.texts.empty());
    set_evaluation_time_limit(60s);
    ::setenv("OST_TEST_SCRIPT_HANG", "1", 1);  // for the fit's own copies
    frame->OnCommand(351, 0);
    ASSERT_TRUE(frame->FitRunning());
    settle();
    ASSERT_TRUE(frame->FitRunning());
    frame->OnCommand(353, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    settle();
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    EXPECT_EQ(frame->fit_status_text(), u"stopped by caller");
    EXPECT_EQ(doc.shown_values, doc.values);
    EXPECT_FALSE(frame->results_valid());
    EXPECT_TRUE(std::isfinite(frame->fit_chi2()));  // the results table writes it

    const SubModel& endless = *doc.model.subspecs.back();
    const std::vector<double> x{0, 1};
    std::vector<double> out(2, 0.0);
    endless.subspec->calc(x, std::span<const double>(doc.values).subspan(endless.first_param, 1),
                          out.data());
    EXPECT_EQ(out[0], doc.values[endless.first_param]);
    EXPECT_NE(out[0], 0.0);
    frame->RedrawPlots(false);
    frame->main_plot()->PrepareGeometry();
    EXPECT_FALSE(frame->main_plot()->geometry().model_path.isEmpty());
}

// A model whose F runs away, once added and once more when a parameter is
// typed: the plot's evaluation ends at the limit, one box names the model,
// its file, the limit and the setting, and redraws (tab switches, a
// resize, repaints) do not run it again until the typed value changes the
// model.
TEST_F(ScriptFrame, ARunawayScriptEndsWithOneBoxAndRedrawsDoNotRunItAgain) {
    set_evaluation_time_limit(300ms);
    for (const Runaway& r : runaways) {
        SCOPED_TRACE(r.name);
        Reopen();
        ScriptedBoxes boxes;
        std::string log = mark_log();
        frame->OnCommand(add_command(runaway_name(r, false)), 0);
        ASSERT_EQ(frame->document().model.subspecs.back()->subspec->name(), runaway_name(r, false));
        ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }));
        settle();
        ASSERT_EQ(boxes.texts.size(), 1u);
        expect_names(boxes.texts[0], r, false);
        expect_time_limit(boxes.texts[0], u"0.3");
        EXPECT_EQ(errors_since(log), 1u);
        expect_data_without_model(*frame->main_plot());

        log = mark_log();
        Redraw();
        EXPECT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(errors_since(log), 0u);

        TypeIntoLastRow(QStringLiteral("2"));
        ASSERT_TRUE(wait_until([&] { return boxes.texts.size() > 1; }));
        settle();
        ASSERT_EQ(boxes.texts.size(), 2u);
        expect_names(boxes.texts[1], r, false);
        EXPECT_EQ(frame->document().values[frame->document().model.subspecs.back()->first_param],
                  2);
    }
    // Commands that evaluate the model of the last window: the report,
    // fitting the areas and using the difference end with one box each, and
    // the redraws after them run nothing.
    const Runaway& last = runaways[std::size(runaways) - 1];
    for (const std::uint32_t command : {362u, 359u, 205u}) {
        SCOPED_TRACE(command);
        ScriptedBoxes boxes;
        const std::string log = mark_log();
        frame->OnCommand(command, 0);
        ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }));
        Redraw();
        ASSERT_EQ(boxes.texts.size(), 1u);
        expect_names(boxes.texts[0], last, false);
        EXPECT_EQ(errors_since(log), 1u);
    }
}

// A sound script that is slow (20 ms a point): the plot's calls end
// together within the limit, with one box that names the limit and the
// setting, although no single call runs into it; redraws run nothing.
TEST_F(ScriptFrame, ASlowScriptIsEndedWithinTheLimitInAll) {
    set_evaluation_time_limit(300ms);
    Reopen();
    ScriptedBoxes boxes;
    std::string log = mark_log();
    frame->OnCommand(add_command(u"Shell slow"), 0);
    ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }));
    settle();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(u"\"Shell slow\""), std::u16string::npos)
        << to_utf8(boxes.texts[0]);
    EXPECT_NE(boxes.texts[0].find(u"the evaluation ran longer than the time limit (0.3 s)"),
              std::u16string::npos)
        << to_utf8(boxes.texts[0]);
    expect_time_limit(boxes.texts[0], u"0.3");
    expect_data_without_model(*frame->main_plot());
    log = mark_log();
    Redraw();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(errors_since(log), 0u);
    expect_data_without_model(*frame->main_plot());
    // Another limit is a change: the plot tries again.
    set_evaluation_time_limit(200ms);
    frame->RedrawPlots(false);
    ASSERT_TRUE(wait_until([&] { return boxes.texts.size() > 1; }));
    settle();
    ASSERT_EQ(boxes.texts.size(), 2u);
    expect_time_limit(boxes.texts[1], u"0.2");
}

// A redraw calls a script model once at each x the plot draws: the points
// of the model curve, which hold the channels, and no other.
TEST_F(ScriptFrame, ARedrawCallsAScriptOnceAtEachDrawnX) {
    Reopen();
    set_evaluation_time_limit(60s);
    frame->OnCommand(add_command(u"Shell counted"), 0);
    ASSERT_EQ(frame->document().model.subspecs.back()->subspec->name(), u"Shell counted");
    CModelDataView2& plot = *frame->main_plot();
    plot.PrepareGeometry();
    const fs::path calls =
        fs::temp_directory_path() / ("ost_shell_calls_" + std::to_string(::getpid()));
    fs::remove(calls);
    ::setenv("OST_TEST_CALLS", calls.c_str(), 1);
    frame->RedrawPlots(false);
    plot.PrepareGeometry();
    ::unsetenv("OST_TEST_CALLS");

    std::map<double, int> seen;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) ++seen[std::stod(line)];
    in.close();
    fs::remove(calls);
    std::map<double, int> drawn;
    for (double x : plot.plot().model_x) drawn[x] = 1;
    for (double x : frame->document().spectrum.x().span()) drawn[x] = 1;
    EXPECT_EQ(drawn.size(), plot.plot().model_x.size());
    EXPECT_EQ(seen, drawn);
    EXPECT_FALSE(plot.geometry().fills.empty());
}

// A fit of a model that runs away, on the derivative path only (its values
// are sound) or on both, ended by the limit, Stop or an edit.
enum class End { limit, stop, edit };

class ScriptFitFrame : public ScriptFrame {
protected:
    void RunAway(const Runaway& r, End end, bool derivs) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(static_cast<int>(end)) +
                     (derivs ? " DF" : ""));
        Reopen();
        // A stop or an edit comes long before the limit. Runaway values run
        // away in the window too once the fit's call no longer holds the
        // state: the repaint below gives way to the fit's call (after
        // window_give_way_time), or, when the call ends first, at the end of
        // the time the call left it. The window's own box before the fit
        // needs no more than a short one.
        const std::chrono::milliseconds limit = end != End::limit ? 60s : derivs ? 500ms : 1s;
        set_evaluation_time_limit(end == End::limit && !derivs ? 300ms : limit);
        ScriptedBoxes boxes;
        frame->OnCommand(add_command(runaway_name(r, derivs)), 0);
        if (!derivs) {
            // The window's own box for the runaway values.
            ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }));
            settle();
            boxes.texts.clear();
        }
        frame->RedrawPlots(false);
        frame->main_plot()->PrepareGeometry();
        const bool had_curve = !frame->main_plot()->geometry().model_path.isEmpty();
        EXPECT_EQ(had_curve, derivs);
        std::string log = mark_log();
        // A fit starts the model afresh, whatever the limit before it.
        set_evaluation_time_limit(limit);
        frame->OnCommand(351, 0);
        ASSERT_TRUE(frame->FitRunning());
        // Until the fit's call holds the script state (or, with the
        // short limit, has ended the fit).
        ASSERT_TRUE(wait_until([&] {
            if (!frame->FitRunning() || !lua_call_mutex.try_lock()) return true;
            lua_call_mutex.unlock();
            return false;
        }));
        // A repaint meanwhile gives way to the fit and draws what it had;
        // with a long limit, it does not wait for the fit's call.
        const bool running = frame->FitRunning();
        frame->RedrawPlots(false);
        frame->main_plot()->PrepareGeometry();
        if (end != End::limit) {
            EXPECT_TRUE(frame->FitRunning());
        }
        if (running) {
            EXPECT_EQ(!frame->main_plot()->geometry().model_path.isEmpty(), had_curve);
        }
        if (end == End::limit) {
            ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
            settle();
            ASSERT_EQ(boxes.texts.size(), 1u);
            expect_names(boxes.texts[0], r, derivs);
            expect_time_limit(boxes.texts[0], derivs ? u"0.5" : u"1");
            EXPECT_EQ(frame->fit_status_text(), u"");
            log = mark_log();
            Redraw();
            EXPECT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(errors_since(log), 0u);
            return;
        }
        if (end == End::stop) {
            frame->OnCommand(353, 0);
            ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
        } else {
            frame->StopFit();
        }
        settle();
        // Neither is an error; before its first step the fit shows nothing
        // but the reason of a stop, and the plot still draws the model.
        EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        EXPECT_EQ(frame->fit_status_text(), end == End::stop ? u"stopped by caller" : u"");
        EXPECT_EQ(frame->document().shown_values, frame->document().values);
        frame->RedrawPlots(false);
        frame->main_plot()->PrepareGeometry();
        EXPECT_FALSE(frame->main_plot()->geometry().model_path.isEmpty());
    }
};

// A fit left to itself ends with the limit's error in exactly one box: the
// window's paints during the fit give way to it instead of waiting for its
// call, and keep the curves they have; the redraws after it run nothing.
TEST_F(ScriptFitFrame, AFitWhoseScriptRunsAwayEndsWithOneBox) {
    for (const Runaway& r : runaways)
        for (const bool derivs : {true, false}) RunAway(r, End::limit, derivs);
}

// Stop ends such a fit as stopped, and an edit, which stops it too,
// without its results; neither shows a box, and the window's paint
// meanwhile does not wait for the fit's call.
TEST_F(ScriptFitFrame, StopOrAnEditEndsAFitWhoseScriptRunsAway) {
    for (const Runaway& r : runaways)
        for (const End end : {End::stop, End::edit}) RunAway(r, end, true);
}

// Adding a script model while a fit's script call runs away stops the fit
// (an edit) and then runs the new model's initialize and the plot in full:
// neither gives way to the fit that has ended.
TEST_F(ScriptFitFrame, AScriptModelAddedDuringAFitIsMadeInFull) {
    Reopen();
    set_evaluation_time_limit(60s);
    ScriptedBoxes boxes;
    frame->OnCommand(add_command(runaway_name(runaways[0], true)), 0);
    frame->OnCommand(351, 0);
    ASSERT_TRUE(wait_until([&] {
        if (!lua_call_mutex.try_lock()) return true;
        lua_call_mutex.unlock();
        return false;
    }));
    frame->OnCommand(add_command(u"Shell busy init"), 0);
    EXPECT_FALSE(frame->FitRunning());
    ASSERT_EQ(frame->document().model.subspecs.back()->subspec->name(), u"Shell busy init");
    frame->main_plot()->PrepareGeometry();
    settle();
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    EXPECT_FALSE(frame->main_plot()->geometry().model_path.isEmpty());
}

// After One step the fit waits for the user: the plot, which needs more
// than the give-way time, draws the step's values, and again the values of
// the results that Stop then shows, without errors: a stopped fit computes
// no covariance.
TEST_F(ScriptFitFrame, AfterOneStepAndAStopThePlotDrawsTheValuesTheGridsShow) {
    ReopenWithPacedLine();
    ScriptedBoxes boxes;
    ModelState& doc = frame->document();
    OneStep();
    ExpectThePlotShowsTheValuesOfTheGrids();
    const std::vector<double> step = doc.shown_values;
    frame->OnCommand(353, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_TRUE(frame->results_valid());
    EXPECT_EQ(doc.shown_values, step);
    ExpectThePlotShowsTheValuesOfTheGrids();
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    EXPECT_EQ(doc.covariance.rows, 0u);
    const ShownErrors e = shown_errors(*frame);
    EXPECT_EQ(e.cells, 0);
    EXPECT_EQ(e.correlation_rows, 0);
    EXPECT_EQ(e.in_report, 0u);
    EXPECT_EQ(e.in_table, 0);
}

// A repaint while the fit's call holds the script state gives way and keeps
// the curve it has; once the fit has ended, the plot draws the fit's
// values, and redraws after it draw without giving way.
TEST_F(ScriptFitFrame, APlotThatGaveWayDrawsTheFitsValuesAfterTheFit) {
    ReopenWithPacedLine();
    ScriptedBoxes boxes;
    ModelState& doc = frame->document();
    CModelDataView2& plot = *frame->main_plot();
    RunUntilTheFitWaitsAtTheGate();
    frame->RedrawPlots(false);
    plot.PrepareGeometry();
    const std::vector<double> kept = plot.plot().model_y;
    frame->RedrawPlots(false);
    plot.PrepareGeometry();
    EXPECT_TRUE(plot.gave_way());
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(plot.plot().model_y, kept);
    OpenGate();
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    EXPECT_TRUE(frame->results_valid());
    EXPECT_NE(doc.shown_values, doc.values);
    ExpectThePlotShowsTheValuesOfTheGrids();
    Redraw();
    ExpectThePlotShowsTheValuesOfTheGrids();
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
}

// Stop while a call of a sound script takes long (it waits at the gate):
// the fit ends as stopped with the step it had done, without a box and
// logged as stopped, not as an error, and the plot draws the model at that
// step's values. No covariance was computed: no error is shown or written.
TEST_F(ScriptFitFrame, AStopDuringASlowCallKeepsTheStepsDone) {
    ReopenWithPacedLine();
    ScriptedBoxes boxes;
    ModelState& doc = frame->document();
    OneStep();
    const std::vector<double> step = doc.shown_values;
    const double chi2 = frame->fit_chi2();
    RunUntilTheFitWaitsAtTheGate();
    const std::string log = mark_log();
    frame->OnCommand(353, 0);
    EXPECT_FALSE(frame->FitRunning());
    // The fit's thread, which logs its end.
    ASSERT_TRUE(wait_until([&] { return !frame->FitEnding(); }));
    settle();
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    EXPECT_EQ(doc.shown_values, step);
    EXPECT_EQ(frame->fit_chi2(), chi2);
    EXPECT_TRUE(frame->results_valid());
    const std::u16string status = frame->fit_status_text();
    EXPECT_EQ(status.rfind(from_utf8(fmt::format("χ² = {:.2f} (", chi2)), 0), 0u)
        << to_utf8(status);
    EXPECT_NE(status.find(u": 1, stopped by caller ("), std::u16string::npos) << to_utf8(status);
    ExpectThePlotShowsTheValuesOfTheGrids();
    EXPECT_EQ(errors_since(log), 0u);
    const std::string added = log_text().substr(log_text().rfind(log));
    EXPECT_NE(added.find(": stopped by caller"), std::string::npos) << added;

    EXPECT_TRUE(doc.covariance.values.empty());
    const ShownErrors e = shown_errors(*frame);
    EXPECT_EQ(e.cells, 0);
    EXPECT_EQ(e.undetermined, 0);
    EXPECT_EQ(e.correlation_rows, 0);
    EXPECT_EQ(e.in_report, 0u);
    EXPECT_EQ(e.in_table, 0);
}

// A fit whose call runs into the time limit after a step ends with a box
// and without results: "Fit results" and the plot show the
// model's own values again, not that step's.
TEST_F(ScriptFitFrame, AFitEndedByTheLimitAfterAStepShowsTheModel) {
    ReopenWithPacedLine();
    ScriptedBoxes boxes;
    const ModelState& doc = frame->document();
    // Long enough for the window's paced evaluations, short for the wait.
    set_evaluation_time_limit(2s);
    OneStep();
    RunUntilTheFitWaitsAtTheGate();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    settle();
    // The limit's box (on a busy machine the window's own paced evaluation
    // may run into it too).
    EXPECT_FALSE(boxes.texts.empty());
    EXPECT_FALSE(frame->results_valid());
    frame->tab_container()->ShowPageOf(frame->results_grid());
    test::expect_page_shows_the_model(*frame);
    ASSERT_NE(frame->main_plot()->sources().values, nullptr);
    EXPECT_EQ(*frame->main_plot()->sources().values, doc.values);
}

// An edit while a call of the fit waits in the script is made at once:
// the window does not wait for the fit, whose call the edit stops and
// whose thread it joins only once it has ended, without taking its
// results or showing a box.
TEST_F(ScriptFitFrame, AnEditDuringAScriptCallOfTheFitIsMadeAtOnce) {
    ReopenWithPacedLine();
    ScriptedBoxes boxes;
    ModelState& doc = frame->document();
    OneStep();
    RunUntilTheFitWaitsAtTheGate();
    if (HasFatalFailure()) return;
    const std::vector<double> counts = doc.spectrum.counts;
    frame->OnCommand(217, 0);  // invert
    EXPECT_NE(doc.spectrum.counts, counts);
    EXPECT_FALSE(frame->FitRunning());
    EXPECT_TRUE(frame->FitEnding());
    EXPECT_EQ(doc.shown_values, doc.values);
    ASSERT_TRUE(wait_until([&] { return !frame->FitEnding(); }));
    settle();
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    EXPECT_FALSE(frame->results_valid());
    EXPECT_EQ(doc.shown_values, doc.values);
    ExpectThePlotShowsTheValuesOfTheGrids();
}

// "Save graph table..." during a fit of a model with a script model, asked
// while a call of the fit waits in the script or while the fit waits for
// the user after One step: the save stops the fit, which ends as stopped
// with the step it had done, and writes the curves then shown, the script
// model's included, without a box.
TEST_F(ScriptFitFrame, SaveGraphTableDuringAFitStopsItAndWritesTheCurvesShown) {
    for (const bool in_call : {true, false}) {
        SCOPED_TRACE(in_call ? "during a call" : "between calls");
        ReopenWithPacedLine();
        if (HasFatalFailure()) return;
        ScriptedBoxes boxes;
        ScriptedFiles files;
        ModelState& doc = frame->document();
        OneStep();
        if (in_call) RunUntilTheFitWaitsAtTheGate();
        if (HasFatalFailure()) return;
        const fs::path path = shell_script_dir().concat("_graph.csv");
        fs::remove(path);
        files.answers = {path.u16string()};
        frame->OnCommand(357, 0);
        // (A failure box ends the wait.)
        ASSERT_TRUE(wait_until(
            [&] { return !boxes.texts.empty() || (!frame->FitRunning() && fs::exists(path)); }));
        settle();
        ASSERT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
        EXPECT_NE(frame->fit_status_text().find(u"stopped by caller"), std::u16string::npos)
            << to_utf8(frame->fit_status_text());
        EXPECT_TRUE(frame->results_valid());
        const std::string table = test::read_bytes(path);
        test::expect_graph_table(table, doc.spectrum.counts.size());
        EXPECT_NE(table.find("Shell paced"), std::string::npos);
        const CModelDataView2& plot = *frame->main_plot();
        PlotSources shown = plot.sources();
        EXPECT_EQ(shown.values, &doc.shown_values);
        shown.normalize = (plot.flags & plot.available() & plot_flag::Normalize) != 0;
        EXPECT_EQ(table, compose_graph_table(shown, true));
        fs::remove(path);
    }
}

// "Save model+results+table+graph..." while a call of the fit waits in the
// script: the save stops the fit, which ends as stopped with the step it
// had done, and writes all four files, without a failure box. They state
// that fit: its χ², no error (it computed no covariance); so does a
// distribution saved as a spectrum, which opens again.
TEST_F(ScriptFitFrame, ASaveDuringAScriptCallOfTheFitWritesAllFourFiles) {
    Reopen();
    ModelState& doc = frame->document();
    doc.add_new_subspec(3, *doc.spectrum.estimate(doc.model.scale >= 0),
                        test::distribution(u"Lorentz singlet", 20, {1}), true);
    frame->RefreshViews(refresh::reset | refresh::structure);
    AddPacedLine();
    if (HasFatalFailure()) return;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    OneStep();
    RunUntilTheFitWaitsAtTheGate();
    if (HasFatalFailure()) return;
    const fs::path base = shell_script_dir().concat("_all");
    files.answers = {base.u16string() + u".mdl"};
    frame->OnCommand(360, 0);
    // The command stopped the fit and wrote the files at once.
    EXPECT_FALSE(frame->FitRunning());
    for (const char* ext : {".mdl", ".html", ".csv", "-graph.csv"})
        EXPECT_TRUE(fs::exists(base.string() + ext)) << ext;
    settle();
    // Only that the spectrum, which has no file, is not saved.
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{message(50190)});
    boxes.texts.clear();
    ASSERT_TRUE(frame->results_valid());
    EXPECT_NE(frame->fit_status_text().find(message(50024)), std::u16string::npos);
    EXPECT_TRUE(doc.covariance.values.empty());

    const test::FitHolds holds{true, false, false};
    test::expect_report(test::read_bytes(base.string() + ".html"), *frame, holds);
    test::expect_results_table(test::read_bytes(base.string() + ".csv"), ';', *frame, holds);
    test::expect_graph_table(test::read_bytes(base.string() + "-graph.csv"),
                             doc.spectrum.counts.size());
    const fs::path points = base.string() + ".spc";
    files.answers = {points.u16string()};
    frame->OnSaveDistribution(0);
    test::expect_distribution_file(points, holds);
    frame->OpenSpectrumFile(points.u16string(), 0);
    EXPECT_TRUE(boxes.texts.empty()) << to_utf8(boxes.texts.front());
    EXPECT_EQ(doc.spectrum.counts.size(), 20u);
    for (const char* ext : {".mdl", ".html", ".csv", "-graph.csv", ".spc"})
        fs::remove(base.string() + ext);
}

// A person who answers a dialog, a file dialog or a box only after the time
// limit, as a person takes longer than a machine.
void think() { std::this_thread::sleep_for(evaluation_time_limit() + 200ms); }

class SlowFiles : public ScriptedFiles {
public:
    std::optional<std::u16string> ask_open_file(const FileDialogRequest& r) override {
        think();
        return ScriptedFiles::ask_open_file(r);
    }
    std::optional<std::u16string> ask_save_file(const FileDialogRequest& r) override {
        think();
        return ScriptedFiles::ask_save_file(r);
    }
};
class SlowBoxes : public ScriptedBoxes {
public:
    MessageAnswer ask(const MessageBoxRequest& r) override {
        think();
        if (before_answer) before_answer();
        return ScriptedBoxes::ask(r);
    }
    std::function<void()> before_answer;
};

// OK in a dialog after a long look.
int ok_after_a_look(QDialog& d) {
    think();
    return test::press_ok(d);
}

// In Model › Properties: a new entry "Note" (which has the model's entries
// read again) and OK.
int note_and_ok(QDialog& d) {
    CPropPageDlg::CPPGrid& g = *dynamic_cast<CPropPageDlg&>(d).grid();
    const int row = g.VisibleCount();
    g.SetCellText(row, 0, u"Note");
    g.SetCellText(row, 1, u"read again");
    return test::press_ok(d);
}

int note_after_a_look(QDialog& d) {
    think();
    return note_and_ok(d);
}

// The user's time in a dialog, a file dialog or a box is none of the
// script models' time: each command whose dialog or box the user answers
// only after the time limit then evaluates its script model (whose
// initialize runs a while) in full, says nothing of a limit, and does its
// work. Save all writes its files also after a failure box answered with
// Try again (the report is made again then).
TEST_F(ScriptFrame, TheUsersTimeInADialogIsNotTheScriptModelsTime) {
    Reopen();
    set_evaluation_time_limit(500ms);
    frame->OnCommand(add_command(u"Shell busy init"), 0);
    ModelState& doc = frame->document();
    ASSERT_EQ(doc.model.subspecs.back()->subspec->name(), u"Shell busy init");
    test::KeptDialogs dialogs;
    const fs::path folder = shell_script_dir().concat("_slow");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path model = folder / "busy.mdl";
    frame->WriteModelFile(0, model.u16string());
    const std::size_t subspecs = doc.model.subspecs.size();
    // The file cut inside its last line: opening it asks first.
    std::ifstream in(model, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::ofstream(folder / "cut.mdl", std::ios::binary) << text;
    // What each command does in full.
    const auto read = [&](const char* name) {
        return [&, name] {
            EXPECT_EQ(frame->model_path, (folder / name).u16string());
            EXPECT_EQ(doc.model.subspecs.size(), subspecs);
            EXPECT_EQ(doc.model.subspecs.back()->subspec->name(), u"Shell busy init");
            EXPECT_FALSE(doc.model_undo.is_modified());
        };
    };
    const auto written = [&](std::vector<std::string> names) {
        return [&, names] {
            for (const std::string& name : names) EXPECT_TRUE(fs::exists(folder / name)) << name;
        };
    };
    const auto all = [&](const std::string& stem) {
        return written({stem + ".mdl", stem + ".html", stem + ".csv", stem + "-graph.csv"});
    };
    const auto added = [&] {
        EXPECT_EQ(doc.model.subspecs.size(), 2 * subspecs - 1);
        EXPECT_EQ(doc.model.subspecs.back()->subspec->name(), u"Shell busy init");
    };
    const auto generated = [&] { EXPECT_EQ(doc.spectrum.counts.size(), 1024u); };
    const auto noted = [&] {
        std::u16string note;
        EXPECT_TRUE(kw_get_string(doc.model.kept_entries, u"Note", &note));
        EXPECT_EQ(note, u"read again");
    };
    using A = MessageAnswer;
    struct Case {
        const char* what;
        std::uint32_t command;
        const char* file;  // the file dialog's answer, in the folder
        std::deque<MessageAnswer> answers;
        int (*person)(QDialog&);  // who answers the dialog
        std::function<void()> done;
    };
    const Case cases[] = {
        {"Save graph table", 357, "graph.csv", {}, nullptr, written({"graph.csv"})},
        {"Save results", 356, "report.html", {}, nullptr, written({"report.html"})},
        {"Save all", 360, "all.mdl", {}, nullptr, all("all")},
        // The folder is made while the failure box is shown.
        {"Save all, Try again", 360, "later/all.mdl", {A::try_again}, nullptr, all("later/all")},
        {"Add model", 279, "busy.mdl", {}, nullptr, added},
        {"Open model, the file cut short", 251, "cut.mdl", {A::yes}, nullptr, read("cut.mdl")},
        {"Recent model after the save question", 601, nullptr, {A::no}, nullptr, read("busy.mdl")},
        {"Generate", 204, nullptr, {}, ok_after_a_look, generated},
        {"Model properties", 256, nullptr, {}, note_after_a_look, noted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The model of the file, unchanged, first on the recent list; for
        // the save question changed.
        frame->OpenModelFile(model.u16string(), 0, false);
        if (c.command == 601) test::push_value_step(doc);
        SlowBoxes boxes;
        SlowFiles files;
        std::optional<test::ScriptedDialogs> person;
        if (c.person) person.emplace(c.person);
        boxes.answers = c.answers;
        if (c.file) {
            const fs::path answer = folder / c.file;
            files.answers = {answer.u16string()};
            if (!fs::exists(answer.parent_path()))
                boxes.before_answer = [dir = answer.parent_path()] { fs::create_directories(dir); };
        }
        const std::string log = mark_log();
        frame->OnCommand(c.command, 0);
        settle();
        c.done();
        for (const std::u16string& text : boxes.texts)
            EXPECT_EQ(text.find(u"ScriptTimeLimit"), std::u16string::npos) << to_utf8(text);
        EXPECT_EQ(errors_since(log), 0u);
        EXPECT_TRUE(boxes.answers.empty());
        EXPECT_FALSE(frame->main_plot()->model_left_out());
    }
    fs::remove_all(folder);
}

// A script model whose set-up (its initialize) runs into the limit when a
// model file is read: one box says so, naming the model, its file, the
// limit and the setting, and not "Model not found"; the window keeps its
// model, and the file stays first on the recent list.
TEST_F(ScriptFrame, ASetUpCutShortByTheLimitSaysSo) {
    Reopen();
    frame->OnCommand(add_command(u"Shell init hangs"), 0);
    ModelState& doc = frame->document();
    ASSERT_EQ(doc.model.subspecs.back()->subspec->name(), u"Shell init hangs");
    test::KeptDialogs dialogs;
    const fs::path model = shell_script_dir().concat("_hangs.mdl");
    frame->WriteModelFile(0, model.u16string());
    frame->OpenModelFile(model.u16string(), 0, false);
    const std::size_t subspecs = doc.model.subspecs.size();
    set_evaluation_time_limit(300ms);
    ::setenv("OST_TEST_INIT_HANG", "1", 1);
    struct Case {
        const char* what;
        std::uint32_t command;
        const char* caption;
    };
    const Case cases[] = {
        {"Recent model", 601, "Open failed"},
        {"Open model", 251, "Open failed"},
        {"Add model", 279, "Open failed"},
        {"Model properties", 256, "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBoxes boxes;
        ScriptedFiles files;
        files.answers = {model.u16string()};
        const test::ScriptedDialogs person(note_and_ok);
        const std::string log = mark_log();
        frame->OnCommand(c.command, 0);
        settle();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.captions[0], from_utf8(c.caption));
        const std::u16string& text = boxes.texts[0];
        EXPECT_TRUE(text.starts_with(u"Script model \"Shell init hangs\" (" +
                                     (shell_script_dir() / "init_hangs.lua").u16string() + u"): "))
            << to_utf8(text);
        expect_time_limit(text, u"0.3");
        EXPECT_EQ(errors_since(log), 1u);
        EXPECT_EQ(frame->model_path, model.u16string());
        EXPECT_EQ(doc.model.subspecs.size(), subspecs);
        EXPECT_FALSE(doc.model_undo.is_modified());
        EXPECT_EQ(frame->recent_models().entries().back(), model.u16string());
    }
    ::unsetenv("OST_TEST_INIT_HANG");
    fs::remove(model);
}

// Each way a script model fails in the window, in Russian and in English:
// the box's title and text are in the chosen language; the script's own
// error text stays as the script gives it.
TEST_F(ScriptFrame, ScriptFailuresAreWordedInTheChosenLanguage) {
    struct EnglishAtEnd {
        ~EnglishAtEnd() { set_ui_language(0x409); }
    } english_at_end;
    set_evaluation_time_limit(300ms);
    // A model file with a script model whose set-up runs away while
    // OST_TEST_INIT_HANG is "1".
    Reopen();
    frame->OnCommand(add_command(u"Shell init hangs"), 0);
    test::KeptDialogs dialogs;
    const fs::path hangs = shell_script_dir().concat("_words.mdl");
    frame->WriteModelFile(0, hangs.u16string());
    const fs::path dir = shell_script_dir();
    const auto script = [&](const char* file, std::u16string_view model) {
        return u"\"" + std::u16string(model) + u"\" (" + (dir / file).u16string() + u"): ";
    };
    const std::u16string en_setting =
        u". The setting \"ScriptTimeLimit\" sets the limit in seconds.";
    const std::u16string ru_setting =
        u". Допустимое время в секундах задаёт настройка \"ScriptTimeLimit\".";
    struct Words {
        std::u16string caption;
        std::u16string text;
    };
    struct Case {
        const char* what;
        std::function<void()> act;  // in a new window with the fit document
        Words english;
        Words russian;
    };
    const std::u16string slow = script("slow.lua", u"Shell slow");
    const std::u16string hog = script("hog.lua", u"Shell hog");
    const std::u16string init_hangs = script("init_hangs.lua", u"Shell init hangs");
    const std::u16string endless = script("endless.lua", u"Shell endless");
    const Case cases[] = {
        {"a redraw runs out of time",
         [&] { frame->OnCommand(add_command(u"Shell slow"), 0); },
         {u"Error", u"Script model " + slow +
                        u"the evaluation ran longer than the time limit (0.3 s)" + en_setting},
         {u"Ошибка", u"Скриптовая модель " + slow +
                         u"вычисление длилось дольше допустимого времени (0.3 с)" + ru_setting}},
        {"a redraw runs out of memory",
         [&] {
             set_evaluation_time_limit(60s);
             lua_set_memory_limit(std::size_t{64} << 20);
             frame->OnCommand(add_command(u"Shell hog"), 0);
         },
         {u"Error", u"Script model " + hog + u"not enough memory"},
         {u"Ошибка", u"Скриптовая модель " + hog + u"недостаточно памяти"}},
        {"a fit's call runs out of time",
         [&] {
             frame->OnCommand(add_command(u"Shell endless"), 0);
             ::setenv("OST_TEST_SCRIPT_HANG", "1", 1);  // for the fit's own copies
             frame->OnCommand(351, 0);
         },
         {u"Error", u"Script model " + endless +
                        u"the script ran longer than its time limit (0.3 s)" + en_setting},
         {u"Ошибка", u"Скриптовая модель " + endless +
                         u"скрипт выполнялся дольше допустимого времени (0.3 с)" + ru_setting}},
        {"a set-up runs out of time as the model file opens",
         [&] {
             frame->OpenModelFile(hangs.u16string(), 0, false);
             ::setenv("OST_TEST_INIT_HANG", "1", 1);
             ScriptedFiles files;
             files.answers = {hangs.u16string()};
             frame->OnCommand(251, 0);
         },
         {u"Open failed", u"Script model " + init_hangs +
                              u"the evaluation ran longer than the time limit (0.3 s)" +
                              en_setting},
         {u"Не удалось открыть", u"Скриптовая модель " + init_hangs +
                                     u"вычисление длилось дольше допустимого времени (0.3 с)" +
                                     ru_setting}},
        {"a set-up fails",
         [&] { frame->OnCommand(add_command(u"Shell init fails"), 0); },
         {u"Add subspectrum", u"Model initialize function failed: no instance here"},
         {u"Добавление подспектра",
          u"Функция initialize модели завершилась с ошибкой: no instance here"}},
    };
    for (const std::uint32_t language : {0x419u, 0x409u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (language == 0x419 ? " in Russian" : " in English"));
            set_ui_language(language);
            Reopen();
            ScriptedBoxes boxes;
            c.act();
            ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }));
            settle();
            ::unsetenv("OST_TEST_SCRIPT_HANG");
            ::unsetenv("OST_TEST_INIT_HANG");
            set_evaluation_time_limit(300ms);
            lua_set_memory_limit(0);
            const Words& words = language == 0x419 ? c.russian : c.english;
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.captions[0], words.caption);
            EXPECT_EQ(boxes.texts[0], words.text);
        }
    }
    fs::remove(hangs);
}

// Making the four files stops at a script model that runs away in the
// report's figure: none is written, and one box names the file that could
// not be made and the four that are not written.
TEST_F(ScriptFrame, SaveAllWritesNothingWhenAFileCannotBeMade) {
    set_evaluation_time_limit(300ms);
    Reopen();
    ScriptedBoxes boxes;
    ScriptedFiles files;
    frame->OnCommand(add_command(runaway_name(runaways[0], false)), 0);
    ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }));
    settle();
    boxes.texts.clear();
    boxes.captions.clear();
    const fs::path base = shell_script_dir().concat("_none");
    files.answers = {base.u16string() + u".mdl"};
    frame->OnCommand(360, 0);
    settle();
    for (const char* ext : {".mdl", ".html", ".csv", "-graph.csv"})
        EXPECT_FALSE(fs::exists(base.string() + ext)) << ext;
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.captions[0], message(50015));
    const std::u16string& text = boxes.texts[0];
    EXPECT_NE(text.find(base.u16string() + u".html"), std::u16string::npos) << to_utf8(text);
    expect_names(text, runaways[0], false);
    const std::u16string stem = base.filename().u16string();
    EXPECT_NE(text.find(format_message(50172, stem + u".mdl, " + stem + u".html, " + stem +
                                                  u".csv, " + stem + u"-graph.csv")
                            .value()),
              std::u16string::npos)
        << to_utf8(text);
}

}  // namespace
}  // namespace ost
