// Script models in the window: a failing initialize is shown, and Stop
// ends a fit whose script never returns.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/shell/main_frame.h"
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

// Two script models, loaded once: one whose initialize fails, and one whose
// instances made while OST_TEST_SCRIPT_HANG is "1" never return from F.
void load_shell_scripts() {
    static const bool loaded = [] {
        const fs::path dir =
            fs::temp_directory_path() / ("ost_shell_scripts_" + std::to_string(::getpid()));
        fs::create_directories(dir);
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

class ScriptFrame : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        load_shell_scripts();
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();
        frame->resize(900, 700);
        frame->show();
    }
    void TearDown() override {
        ::unsetenv("OST_TEST_SCRIPT_HANG");
        frame->StopFit();
        frame.reset();
        lua_set_time_limit(0ms);
    }
    std::unique_ptr<CMainFrame> frame;
};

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
    EXPECT_LT(stopping.elapsed(), 1900);

    const SubModel& endless = *doc.model.subspecs.back();
    const std::vector<double> x{0, 1};
    std::vector<double> out(2, 0.0);
    endless.subspec->calc(x, std::span<const double>(doc.values).subspan(endless.first_param, 1),
                          out.data());
    EXPECT_EQ(out[0], doc.values[endless.first_param]);
    EXPECT_NE(out[0], 0.0);
}

}  // namespace
}  // namespace ost
