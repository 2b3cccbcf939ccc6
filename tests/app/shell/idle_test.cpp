// Idle processing of the main window: after a user action the command
// states are brought up to date, then the window sleeps until the next
// event, whatever page, row, cell or clipboard content is current.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/document/model_state.h"
#include "app/platform/clipboard.h"
#include "app/platform/message_loop.h"
#include "app/platform/tab_container.h"
#include "app/shell/main_frame.h"
#include "app/ui/corr_grid.h"
#include "app/ui/model_grid.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost::idle_tests {
namespace {

// Counts the passes of idle processing: it runs after the frame's handler
// in every pass.
struct IdlePasses : CIdleHandler {
    int count = 0;
    bool OnIdle() override {
        ++count;
        return false;
    }
};

// Runs the event loop (which blocks when there is nothing to do) for ms.
void run_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the loop in stretches of 100 ms until one stretch has no idle
// pass; false when that does not happen within a minute.
bool settles(const IdlePasses& passes) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        const int before = passes.count;
        run_loop_for(100);
        if (passes.count == before) return true;
    }
    return false;
}

class IdleFrame : public testing::Test {
protected:
    void SetUp() override {
        test::load_isotopes();
        frame = std::make_unique<CMainFrame>();
        frame->OnCreate();  // registers its idle handler with the loop
        loop.AddIdleHandler(&passes);
        frame->resize(900, 700);
        frame->show();
        frame->activateWindow();
    }
    void TearDown() override {
        frame->StopFit();
        loop.RemoveIdleHandler(&passes);
        frame.reset();
    }
    // A click on a cell of a grid, as the user makes it current.
    static void click_cell(CGrid* grid, int row, int column) {
        const QRect r = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }
    void click_tab(int page) {
        QTabBar* bar = frame->tab_container()->tab_bar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    }
    CMessageLoop loop;
    IdlePasses passes;
    std::unique_ptr<CMainFrame> frame;
};

// Baseline, two lines (Γ of the second linked to the first), two
// distributions, two expressions; then results of a stopped fit, so that
// every page has rows.
TEST_F(IdleFrame, SleepsOnceSettledWhateverIsCurrent) {
    ModelState& doc = frame->document();
    test::build_example(doc);
    frame->RefreshViews(refresh::reset | refresh::structure);
    frame->OnCommand(352, 0);
    ASSERT_TRUE(wait_until([&] { return frame->FitWaiting(); }));
    frame->OnCommand(353, 0);
    ASSERT_TRUE(wait_until([&] { return !frame->FitRunning(); }));
    ASSERT_TRUE(frame->results_valid());

    struct Case {
        const char* what;
        int page;  // 0 initial, 1 results, 2 correlations, 3 singular vectors
        int row;   // clicked in that page's grid; -1: no click
        int column;
        bool clipboard_rows;  // a sub-spectrum's text on the clipboard
        bool delete_enabled;  // 255 after the update
    };
    const Case cases[] = {
        {"baseline row", 0, 0, 1, false, false},
        {"line row", 0, 1, 1, false, true},
        {"line parameter cell", 0, 1, 3, false, true},
        {"linked parameter cell", 0, 2, 5, false, true},
        {"distribution row", 0, 3, 1, false, true},
        {"distribution point cell", 0, 3, 6, false, true},
        {"expression row", 0, 5, 1, false, true},
        {"line row, rows on the clipboard", 0, 2, 1, true, true},
        {"results page, line row", 1, 1, 1, false, false},
        {"results page, expression row", 1, 6, 1, false, false},
        {"correlation page, a row", 2, 1, 1, false, false},
        {"singular vectors page", 3, 0, 1, false, false},
        {"back to the initial page", 0, -1, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clipboard_put_text(c.clipboard_rows ? subspec_clipboard_format : unicode_text_format,
                           u"text");
        const int before = passes.count;
        click_tab(c.page);
        if (c.row >= 0) {
            auto* grid = static_cast<CGrid*>(frame->tab_container()->VisiblePage());
            click_cell(grid, c.row, c.column);
        }
        ASSERT_TRUE(settles(passes));
        // The actions woke idle processing, which brought the states up
        // to date.
        EXPECT_GT(passes.count, before);
        EXPECT_EQ(frame->action(255)->isEnabled(), c.delete_enabled);
        EXPECT_EQ(frame->action(992)->isEnabled(), c.page == 0 && c.clipboard_rows);
        // Left alone, the window runs no more idle passes.
        const int settled = passes.count;
        run_loop_for(200);
        EXPECT_EQ(passes.count, settled);
    }
}

}  // namespace
}  // namespace ost::idle_tests
