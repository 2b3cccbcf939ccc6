// Script models in the window: a failing initialize is shown, Stop ends a
// fit whose script never returns, a script that runs away or is slow is
// ended within the time limit in all and reported in one box, redraws do
// not run it again until a change, and the window does not wait for a
// fit's script calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/shell/main_frame.h"
#include "app/ui/model_grid.h"
#include "core/base/process_log.h"
#include "core/model/sub_spec_factory.h"
#include "core/text/text_utils.h"
#include "models/scripted/lua_host.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/fit_thread/fit_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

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
        std::ofstream(dir / "busy_init.lua")
            << "return { name = \"Shell busy init\", params = { { name = \"a\", value = 1 } },"
               " initialize = function(iso) local s = 0 for i = 1, 300000 do s = s + i end"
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
        lua_load_model(dir / "busy_init.lua");
        for (const Runaway& r : runaways)
            for (const bool derivs : {false, true}) lua_load_model(runaway_file(r, derivs));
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
    while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
        frame->StopFit();
        frame.reset();
        lua_set_time_limit(0ms);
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
}

// Each script call of the fit would run for a minute, and the fit would make
// such calls for minutes: Stop ends the fit with one box saying so. The
// window's own evaluations of the script work again afterwards.
TEST_F(ScriptFrame, StopEndsAFitWhoseScriptNeverReturns) {
    ScriptedBoxes boxes;
    test::build_fit_document(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    frame->OnCommand(add_command(u"Shell endless"), 0);
    ModelState& doc = frame->document();
    ASSERT_EQ(doc.model.subspecs.back()->subspec->name(), u"Shell endless");
    EXPECT_TRUE(boxes.texts.empty());
    lua_set_time_limit(60s);
    ::setenv("OST_TEST_SCRIPT_HANG", "1", 1);  // for the fit's own copies
    frame->OnCommand(351, 0);
    ASSERT_TRUE(frame->FitRunning());
    settle();
    ASSERT_TRUE(frame->FitRunning());
    frame->OnCommand(353, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    settle();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(u"\"Shell endless\""), std::u16string::npos);
    EXPECT_NE(boxes.texts[0].find(u"the script was stopped"), std::u16string::npos);

    const SubModel& endless = *doc.model.subspecs.back();
    const std::vector<double> x{0, 1};
    std::vector<double> out(2, 0.0);
    endless.subspec->calc(x, std::span<const double>(doc.values).subspan(endless.first_param, 1),
                          out.data());
    EXPECT_EQ(out[0], doc.values[endless.first_param]);
    EXPECT_NE(out[0], 0.0);
}

// A model whose F runs away, once added and once more when a parameter is
// typed: the plot's evaluation ends at the limit, one box names the model,
// its file, the limit and the setting, and redraws (tab switches, a
// resize, repaints) do not run it again until the typed value changes the
// model.
TEST_F(ScriptFrame, ARunawayScriptEndsWithOneBoxAndRedrawsDoNotRunItAgain) {
    lua_set_time_limit(300ms);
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
    lua_set_time_limit(300ms);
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
    log = mark_log();
    Redraw();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(errors_since(log), 0u);
    // Another limit is a change: the plot tries again.
    lua_set_time_limit(200ms);
    frame->RedrawPlots(false);
    ASSERT_TRUE(wait_until([&] { return boxes.texts.size() > 1; }));
    settle();
    ASSERT_EQ(boxes.texts.size(), 2u);
    expect_time_limit(boxes.texts[1], u"0.2");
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
        // A stop or an edit comes long before the limit.
        lua_set_time_limit(end == End::limit ? 500ms : 60s);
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
        if (end != End::limit) EXPECT_TRUE(frame->FitRunning());
        if (running) EXPECT_EQ(!frame->main_plot()->geometry().model_path.isEmpty(), had_curve);
        if (end == End::limit) {
            ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
            settle();
            ASSERT_EQ(boxes.texts.size(), 1u);
            expect_names(boxes.texts[0], r, derivs);
            expect_time_limit(boxes.texts[0], u"0.5");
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
        ASSERT_EQ(boxes.texts.size(), end == End::stop ? 1u : 0u);
        if (end == End::stop) {
            expect_names(boxes.texts[0], r, true);
            EXPECT_NE(boxes.texts[0].find(u"the script was stopped"), std::u16string::npos);
        }
    }
};

// A fit left to itself ends with the limit's error in exactly one box: the
// window's paints during the fit give way to it instead of waiting for its
// call, and keep the curves they have; the redraws after it run nothing.
TEST_F(ScriptFitFrame, AFitWhoseScriptRunsAwayEndsWithOneBox) {
    for (const Runaway& r : runaways)
        for (const bool derivs : {true, false}) RunAway(r, End::limit, derivs);
}

// Stop ends such a fit with one box saying so, and an edit, which
// stops it too, without a box; the window's paint meanwhile does not wait
// for the fit's call.
TEST_F(ScriptFitFrame, StopOrAnEditEndsAFitWhoseScriptRunsAway) {
    for (const Runaway& r : runaways)
        for (const End end : {End::stop, End::edit}) RunAway(r, end, true);
}

// Adding a script model while a fit's script call runs away stops the fit
// (an edit) and then runs the new model's initialize and the plot in full:
// neither gives way to the fit that has ended.
TEST_F(ScriptFitFrame, AScriptModelAddedDuringAFitIsMadeInFull) {
    Reopen();
    lua_set_time_limit(60s);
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

}  // namespace
}  // namespace ost
