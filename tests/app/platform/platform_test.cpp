// Interface helpers and the tab container.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QTabBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/platform/command_action.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/launcher.h"
#include "app/platform/popup_menu.h"
#include "app/platform/settings.h"
#include "app/platform/tab_container.h"
#include "app/platform/ui_helpers.h"

namespace ost {
namespace {

TEST(ShortenPath, KeepsFirstPartsAndLastTwo) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/home/ann/data/2024/run/a.mdl", u"/home/.../run/a.mdl"},
        {u"/home/ann/data/run/a.mdl", u"/home/ann/data/run/a.mdl"},  // six elements
        {u"a/b/c/d/e/f/g", u"a/b/.../f/g"},
        {u"a/b/c/d/e/f", u"a/b/c/d/e/f"},
        {u"/a/b/c/d/e/f/g/h/i", u"/a/.../h/i"},
        {u"", u""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(shorten_path(in), out) << std::string(in.begin(), in.end());
}

TEST(PopupMenuPosition, PointOffEveryScreenMovesIntoTheNearest) {
    // Two screens side by side; the second one lower.
    const std::vector<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 1024)};
    const QSize menu(200, 300);
    struct Case {
        QPoint point;
        bool right;
        QPoint corner;
    };
    const Case cases[] = {
        {{100, 100}, false, {100, 100}},    // on a screen: unchanged
        {{2000, 300}, false, {2000, 300}},  // on the second
        {{-50, 500}, false, {0, 500}},      // left of the first: x moved in
        {{3500, 600}, false, {3199, 600}},  // right of the second
        {{2500, 100}, false, {2500, 100}},  // above the second: nearest, x already inside
        {{-50, 500}, true, {-200, 500}},    // moved in, then right-aligned
        {{1000, 400}, true, {800, 400}},    // right edge at the point
    };
    for (const Case& c : cases)
        EXPECT_EQ(popup_menu_position(c.point, menu, c.right, screens), c.corner)
            << c.point.x() << "," << c.point.y();
    // Without screens nothing moves.
    EXPECT_EQ(popup_menu_position({-5, -5}, menu, false, {}), QPoint(-5, -5));
}

TEST(UiFont, HeightScaledLikeMulDiv) {
    EXPECT_EQ(ui_font_height(-12, 120), -14);
    EXPECT_EQ(ui_font_height(-12, 100), -12);
    EXPECT_EQ(mul_div(5, 1, 2), 3);  // half away from zero
    EXPECT_EQ(mul_div(-5, 1, 2), -3);
    EXPECT_EQ(mul_div(1, 1, 0), -1);
    EXPECT_EQ(get_dpi_for_window(nullptr), 96);
}

TEST(Settings, DwordsAndStringsRoundTrip) {
    settings_write_dword(u"Language", 0x419);
    EXPECT_EQ(settings_read_dword(u"Language"), 0x419u);
    settings_write_string(u"Models/Recent Document List/Document1", u"/tmp/ä.mdl");
    EXPECT_EQ(settings_read_string(u"Models/Recent Document List/Document1"), u"/tmp/ä.mdl");
    settings_remove(u"Language");
    EXPECT_FALSE(settings_read_dword(u"Language"));
}

struct Sink : ICommandSink {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> commands;
    std::intptr_t OnCommand(std::uint32_t id, std::uint32_t code) override {
        commands.emplace_back(id, code);
        return 0;
    }
};

// The save dialog shows the file it is given, in that file's folder, and
// asks before it overwrites: No keeps the dialog open.
TEST(FileDialogs, SaveDialogPreselectsTheFileAndAsksBeforeOverwriting) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("ost_save_dialog_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "measured.spc";
    std::ofstream(file) << "FirstChannel:1\n";
    FileDialogRequest r;
    r.filters = {{u"Spectrum data files (*.spc)", u"*.spc"}};
    r.default_extension = u"spc";
    r.initial_folder = folder.u16string();
    r.initial_name = file.u16string();

    QStringList selected;
    QString directory;
    bool confirms = false;
    QString question;
    bool still_open = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        selected = dialog->selectedFiles();
        directory = dialog->directory().absolutePath();
        confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            question = box->text();
            box->done(QMessageBox::No);
        });
        static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept
        still_open = dialog->isVisible();
        dialog->reject();
    });
    EXPECT_FALSE(file_dialog_service().save_file(r).has_value());
    EXPECT_EQ(selected, QStringList{QString::fromStdString(file.string())});
    EXPECT_EQ(directory, QString::fromStdString(folder.string()));
    EXPECT_TRUE(confirms);
    EXPECT_NE(question.indexOf(QStringLiteral("measured.spc")), -1) << question.toStdString();
    EXPECT_TRUE(still_open);
    fs::remove_all(folder);
}

// The desktop launcher says why a file could not be opened.
TEST(Launcher, MissingFileFailsWithItsReason) {
    EXPECT_FALSE(launcher().open(nullptr, u"/nonexistent-ost-folder/report.html"));
    EXPECT_EQ(launcher().failure_reason(), u"The file does not exist.");
}

// The program's icon comes in the sizes a desktop asks for.
TEST(ProgramIcon, DrawnAtTheUsualSizes) {
    const QIcon icon = program_icon();
    for (const int size : {16, 32, 48, 64})
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
}

TEST(TabContainer, PagesSelectionAndNotifications) {
    Sink sink;
    CTabContainer tabs(9003, sink);
    tabs.resize(400, 200);
    std::vector<QLabel*> pages;
    for (int i = 0; i < 4; ++i) {
        pages.push_back(new QLabel(QString::number(i)));
        tabs.AddPage(pages.back(), u"page");
    }
    tabs.show();
    // The first page is current and shown; the others start hidden.
    EXPECT_EQ(tabs.CurrentTab(), 0);
    EXPECT_EQ(tabs.VisiblePage(), pages[0]);
    EXPECT_FALSE(pages[1]->isVisible());
    EXPECT_TRUE(sink.commands.empty());

    tabs.ShowPageOf(pages[3]);
    EXPECT_EQ(tabs.VisiblePage(), pages[3]);
    EXPECT_EQ(sink.commands.size(), 1u);
    EXPECT_EQ(sink.commands.back(), std::make_pair(9003u, CTabContainer::page_changed_code));
    // Showing the page already shown tells the owner again.
    tabs.ShowPageOf(pages[3]);
    EXPECT_EQ(sink.commands.size(), 2u);
    // Ctrl+Tab after the last page shows the first.
    tabs.OnNextPage();
    EXPECT_EQ(tabs.CurrentTab(), 0);
    EXPECT_EQ(tabs.VisiblePage(), pages[0]);
    EXPECT_EQ(sink.commands.size(), 3u);
    // A page no tab holds changes nothing.
    QLabel stranger;
    tabs.ShowPageOf(&stranger);
    EXPECT_EQ(sink.commands.size(), 3u);
    // Hidden pages are sized with the shown one, below the tabs.
    QApplication::processEvents();
    EXPECT_EQ(pages[2]->size(), pages[0]->size());
    EXPECT_TRUE(tabs.tab_bar()->isVisible());
    EXPECT_GT(tabs.tab_bar()->height(), 0);
    EXPECT_GE(pages[0]->mapTo(&tabs, QPoint(0, 0)).y(), tabs.tab_bar()->height());
}

}  // namespace
}  // namespace ost
