// Script models in the window: a failing initialize is shown, Stop ends a
// fit whose script never returns, and a script that runs away holds the
// window no longer than its time limit and is reported in one box.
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

// How long the window may stay busy past the script's limit (or a stop's
// grace): a second; more where sanitizers slow every instruction and their
// runs share the machine, yet less than the old per-chunk limits added up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int slack_ms = 6000;
#else
constexpr int slack_ms = 1000;
#endif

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
        std::ofstream(dir / "endless.lua")
            << "return { name = \"Shell endless\", params = { { name = \"a\", value = 1 } },"
               " initialize = function(iso)"
               " local hangs = os.getenv('OST_TEST_SCRIPT_HANG') == '1'"
               " return function(x, p) while hangs do end return p[1] end end }\n";
        lua_setup(fs::path(OST_RESOURCES_DIR) / "models");
        lua_load_model(dir / "fails.lua");
        lua_load_model(dir / "endless.lua");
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
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

// Each script call of the fit runs until the time limit, and the fit would
// make such calls for minutes; the window waits for the script state no
// longer than the limit, and Stop ends the fit sooner than the limit. The
// window's own evaluations of the script work again afterwards.
TEST_F(ScriptFrame, StopEndsAFitWhoseScriptNeverReturns) {
    ScriptedBoxes boxes;
    test::build_fit_document(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    frame->OnCommand(add_command(u"Shell endless"), 0);
    ModelState& doc = frame->document();
    ASSERT_EQ(doc.model.subspecs.back()->subspec->name(), u"Shell endless");
    EXPECT_TRUE(boxes.texts.empty());
    lua_set_time_limit(2s);
    ::setenv("OST_TEST_SCRIPT_HANG", "1", 1);  // for the fit's own copies
    frame->OnCommand(351, 0);
    ASSERT_TRUE(frame->FitRunning());
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(frame->FitRunning());
    QElapsedTimer stopping;
    stopping.start();
    frame->OnCommand(353, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }, 20000));
    EXPECT_LT(stopping.elapsed(), 900 + slack_ms);

    const SubModel& endless = *doc.model.subspecs.back();
    const std::vector<double> x{0, 1};
    std::vector<double> out(2, 0.0);
    endless.subspec->calc(x, std::span<const double>(doc.values).subspan(endless.first_param, 1),
                          out.data());
    EXPECT_EQ(out[0], doc.values[endless.first_param]);
    EXPECT_NE(out[0], 0.0);
}

// A model whose F runs away, once added and once more when a parameter is
// typed: the plot's evaluation ends at the first call that runs into the
// limit, the window is busy no longer than the limit and a second, and one
// box names the model and its file.
TEST_F(ScriptFrame, ARunawayScriptHoldsTheWindowNoLongerThanItsLimit) {
    lua_set_time_limit(1s);
    for (const Runaway& r : runaways) {
        SCOPED_TRACE(r.name);
        Reopen();
        ScriptedBoxes boxes;
        QElapsedTimer held;
        held.start();
        frame->OnCommand(add_command(runaway_name(r, false)), 0);
        ASSERT_EQ(frame->document().model.subspecs.back()->subspec->name(), runaway_name(r, false));
        ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }, 60000));
        EXPECT_LT(held.elapsed(), 1000 + slack_ms);
        settle();
        ASSERT_EQ(boxes.texts.size(), 1u);
        expect_names(boxes.texts[0], r, false);
        EXPECT_NE(boxes.texts[0].find(u"the script ran longer than its time limit (1 s)"),
                  std::u16string::npos);

        held.restart();
        TypeIntoLastRow(QStringLiteral("2"));
        ASSERT_TRUE(wait_until([&] { return boxes.texts.size() > 1; }, 60000));
        EXPECT_LT(held.elapsed(), 1000 + slack_ms);
        settle();
        ASSERT_EQ(boxes.texts.size(), 2u);
        expect_names(boxes.texts[1], r, false);
        EXPECT_EQ(frame->document().values[frame->document().model.subspecs.back()->first_param],
                  2);
    }
    // Commands that evaluate the model of the last window: the report,
    // fitting the areas and using the difference end with one box each.
    const Runaway& last = runaways[std::size(runaways) - 1];
    for (const std::uint32_t command : {362u, 359u, 205u}) {
        SCOPED_TRACE(command);
        ScriptedBoxes boxes;
        QElapsedTimer held;
        held.start();
        frame->OnCommand(command, 0);
        ASSERT_TRUE(wait_until([&] { return !boxes.texts.empty(); }, 60000));
        EXPECT_LT(held.elapsed(), 1000 + slack_ms);
        settle();
        ASSERT_EQ(boxes.texts.size(), 1u);
        expect_names(boxes.texts[0], last, false);
    }
}

// A model that runs away on the derivative path: the fit ends with the
// limit's error in one box, not with a step too small; Stop ends it within
// a second (with one box), and an edit, which stops it too, without a box.
TEST_F(ScriptFrame, AFitWhoseScriptRunsAwayEndsWithItsErrorOrWhenStopped) {
    enum class End { limit, stop, edit };
    for (const Runaway& r : runaways) {
        for (const End end : {End::limit, End::stop, End::edit}) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(static_cast<int>(end)));
            Reopen();
            ScriptedBoxes boxes;
            frame->OnCommand(add_command(runaway_name(r, true)), 0);
            // A stop comes sooner than the limit.
            lua_set_time_limit(end == End::limit ? 1s : 3s);
            QElapsedTimer held;
            held.start();
            frame->OnCommand(351, 0);
            ASSERT_TRUE(frame->FitRunning());
            if (end == End::limit) {
                ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }, 60000));
                EXPECT_LT(held.elapsed(), 1000 + slack_ms);
                settle();
                ASSERT_EQ(boxes.texts.size(), 1u);
                expect_names(boxes.texts[0], r, true);
                EXPECT_NE(boxes.texts[0].find(u"the script ran longer than its time limit (1 s)"),
                          std::u16string::npos);
                EXPECT_EQ(frame->fit_status_text(), u"");
                continue;
            }
            // The fit's first evaluation is in the script by now. (The
            // window's next paint would wait for the script state.)
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(frame->FitRunning());
            held.restart();
            if (end == End::stop) {
                frame->OnCommand(353, 0);
                ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }, 60000));
            } else {
                frame->StopFit();
            }
            // The stop ends the script call 0.7 s after it was asked for.
            EXPECT_LT(held.elapsed(), 500 + slack_ms);
            settle();
            ASSERT_EQ(boxes.texts.size(), end == End::stop ? 1u : 0u);
            if (end == End::stop) {
                expect_names(boxes.texts[0], r, true);
                EXPECT_NE(boxes.texts[0].find(u"the script was stopped"), std::u16string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace ost
