// What an edit leaves is what its file reads back: after each edit of a
// component's settings, of a text entry of the model or the spectrum and
// of an expression, and after a component built from a text (pasted, typed
// as an entry, added from a file), save, open and save give the same
// bytes, and undoing every record the edit made gives back the bytes saved
// before it. Blanks at the ends of a text, which the file does not keep,
// are no edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/clipboard.h"
#include "app/platform/notify.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/expression_editor.h"
#include "app/ui/grid.h"
#include "app/ui/model_grid.h"
#include "app/ui/prop_page_dlg.h"
#include "core/model/sub_spec_factory.h"
#include "core/text/keyword_document.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"

namespace ost::saved_bytes_tests {
namespace {

namespace fs = std::filesystem;

fs::path temp_folder() {
    static const fs::path p = test::temp_folder("ost_saved_bytes");
    return p;
}

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// The person at the property dialog: each value typed into the row of its
// key (a new row when there is none), then OK.
std::function<int(QDialog&)> typing(Entries entries) {
    return [entries = std::move(entries)](QDialog& d) {
        auto& page = dynamic_cast<CPropPageDlg&>(d);
        CPropPageDlg::CPPGrid& grid = *page.grid();
        for (const auto& [key, value] : entries) {
            int row = 0;
            while (row < grid.VisibleCount() && grid.GetCellText(row, 0) != key) ++row;
            if (row == grid.VisibleCount()) grid.SetCellText(row, 0, key);
            grid.SetCellText(row, 1, value);
        }
        return test::press_ok(page);
    };
}

// The person at the expression editor: name and text typed, then OK.
std::function<int(QDialog&)> writing(std::u16string name, std::u16string text) {
    return [name = std::move(name), text = std::move(text)](QDialog& d) {
        auto& e = dynamic_cast<CExpressionEditorDlg&>(d);
        e.name_edit()->setText(QString::fromStdU16String(name));
        e.expression_edit()->setText(QString::fromStdU16String(text));
        return test::press_ok(e);
    };
}

using test::spectrum_bytes;

// A free variable's settings whose name is marked as held in memory only,
// which no file the program writes holds.
constexpr char16_t kNameInMemory[] = u"1|Name|speed|0|StdDev|0|0|Step|0$002e01";

class SavedBytes : public testing::Test {
public:
    void SetUp() override { test::load_isotopes(); }
    void TearDown() override {
        if (frame) frame->StopFit();
        frame.reset();
    }
    // The example with a free variable, a line with settings, a
    // distribution of one and a measured spectrum (the spectrum's own
    // file), a title and a comment, saved with its spectrum and opened
    // again: the document as its files read back, both histories empty.
    void Start(const fs::path& folder) {
        frame = test::example_window(1000, 700);
        frame->OnCommand(273, 0);
        ModelState& d = doc();
        SubSpecPtr line = test::make(u"Many-state spin relaxation");
        ASSERT_TRUE(side_interface<ISubSpecData>(line)->init({}));
        d.add_new_subspec(d.model.subspecs.size(), *d.spectrum.estimate(false), line, true);
        test::add_line_with_settings(*frame);
        d.edit_model_entries([](KWList& l) {
            kw_set_string(l, u"Title", u"My model");
            kw_set_string(l, u"Comment", u"a note");
            return true;
        });
        WithFile(203, folder / "own.spc");
        command_dialogs().choose_data_file = [own = (folder / "own.spc").u16string()](
                                                 std::u16string_view, std::u16string_view,
                                                 std::u16string_view, std::u16string& chosen) {
            chosen = own;
            return true;
        };
        frame->OnCommand(
            21001 + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(u"Spectrum")),
            0);
        ASSERT_EQ(test::row_of(d, u"Spectrum"), static_cast<int>(d.model.subspecs.size() - 1));
        WithFile(253, folder / "own.mdl");
        WithFile(251, folder / "own.mdl");
        ASSERT_EQ(d.model_undo.records().size(), 0u);
        ASSERT_FALSE(d.spectrum_undo.is_modified());
        frame->RefreshViews(refresh::reset | refresh::structure);
    }
    // A command that saves or opens, the path chosen in its file dialog.
    void WithFile(std::uint32_t id, const fs::path& path) {
        files.answers = {path.u16string()};
        frame->OnCommand(id, 0);
    }
    // `act`, each dialog it runs answered by `person`; one at least.
    void Answering(const std::function<int(QDialog&)>& person, const std::function<void()>& act) {
        int runs = 0;
        test::ScriptedDialogs dialogs([&](QDialog& d) { return ++runs, person(d); });
        act();
        EXPECT_GT(runs, 0);
    }
    void Run(std::uint32_t id, const std::function<int(QDialog&)>& person) {
        Answering(person, [&] { frame->OnCommand(id, 0); });
    }
    void Select(int row) { frame->initial_grid()->SetCurrentCell(row, -1); }
    void Properties(std::u16string_view type, Entries entries) {
        Select(test::row_of(doc(), type));
        Run(265, typing(std::move(entries)));
    }
    // A double click on the expression's row.
    void EditExpression(std::size_t k, std::u16string name, std::u16string text) {
        const auto row = static_cast<int>(doc().model.subspecs.size() + k);
        Answering(writing(std::move(name), std::move(text)), [&] {
            frame->OnNotify(Notify{control_id::initial_grid, grid_code::activated, row, -2});
        });
    }
    // A click on the row's cell of "Initial parameters".
    CGrid& Click(int row, int column) {
        frame->tab_container()->ShowPageOf(frame->initial_grid());
        QApplication::setActiveWindow(frame.get());
        CGrid& grid = *frame->initial_grid();
        grid.setFocus(Qt::OtherFocusReason);
        const QModelIndex cell = grid.model()->index(row, column);
        grid.scrollTo(cell);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(cell).center());
        return grid;
    }
    // The row clicked, then Edit › Copy and Edit › Paste.
    void CopyAndPaste(std::u16string_view type) {
        Click(test::row_of(doc(), type), 1);
        const std::size_t count = doc().model.subspecs.size();
        frame->OnCommand(991, 0);
        frame->OnCommand(992, 0);
        EXPECT_EQ(doc().model.subspecs.size(), count + 1);
    }
    // A sub-spectrum's text on the clipboard, pasted on the last
    // sub-spectrum's row.
    void Paste(std::u16string_view text) {
        Click(static_cast<int>(doc().model.subspecs.size()) - 1, 1);
        clipboard_put_text(subspec_clipboard_format, text);
        const std::size_t count = doc().model.subspecs.size();
        frame->OnCommand(992, 0);
        EXPECT_EQ(doc().model.subspecs.size(), count + 1);
    }
    // `text` typed on the cell, then Return.
    void Type(int row, int column, const QString& text) {
        CGrid& grid = Click(row, column);
        QTest::keyClicks(&grid, text.left(1));
        ASSERT_TRUE(grid.EditorVisible());
        QTest::keyClicks(grid.editor(), text.mid(1));
        QTest::keyClick(grid.editor(), Qt::Key_Return);
    }
    ModelState& doc() { return frame->document(); }

    test::KeptDialogs kept;
    std::unique_ptr<CMainFrame> frame;
    ScriptedFiles files;
    ScriptedBoxes boxes;
};

// Each edit: recorded in the history it changes, or in none when it
// changes nothing the files hold (refused with a box when its file could
// not hold it); its text as the file holds it; every record undone gives
// back the saved bytes of both files, redone the edit again; saved, opened
// and saved again, each file gives the same bytes.
TEST_F(SavedBytes, SaveOpenSaveGivesTheSameBytesAfterEveryEdit) {
    enum class Change { none, model, spectrum, refused };
    const struct {
        const char* what;
        std::function<void(SavedBytes&)> edit;
        Change change;
        const char* holds;  // in the saved model or spectrum file
    } cases[] = {
        {"a free variable's Properties, then a comment typed in Model › Properties",
         [](SavedBytes& t) {
             t.Properties(u"FreeVar", {{u"Step", u"0.25"}});
             t.Run(256, typing({{u"Comment", u"another note"}}));
         },
         Change::model, "Comment:another note\r\n"},
        {"a free variable's Properties, then an exclusion range typed in Model › Properties",
         [](SavedBytes& t) {
             t.Properties(u"FreeVar", {{u"Name", u"speed"}});
             t.Run(256, typing({{u"XRange = 09", u"1 2"}}));
         },
         Change::model, "|Name|speed|"},
        {"a free variable's Properties, then a typed entry the model reads as it was",
         [](SavedBytes& t) {
             t.Properties(u"FreeVar", {{u"Step", u"0.25"}});
             t.Run(256, typing({{u"GLock = 09", u"0"}}));
         },
         Change::model, "|Step|0$002e25"},
        {"a free variable's Properties, then the free variable copied and pasted",
         [](SavedBytes& t) {
             t.Properties(u"FreeVar", {{u"Step", u"0.25"}, {u"Name", u"speed"}});
             t.CopyAndPaste(u"FreeVar");
         },
         Change::model, "|Name|speed|"},
        {"a free variable pasted whose settings mark its name as held in memory only, a value "
         "typed into a cell and an entry typed in Model › Properties",
         [](SavedBytes& t) {
             t.Paste(std::u16string(u"FreeVar: extradata=") + kNameInMemory + u" x=0");
             const int line = test::row_of(t.doc(), u"Lorentz singlet");
             t.Type(line, 5, QStringLiteral("0.243"));
             EXPECT_EQ(t.doc().values[t.doc().model.subspecs[line]->first_param + 2], 0.243);
             t.Run(256, typing({{u"Operator", u"me"}}));
         },
         Change::model, "|Name|speed|"},
        {"a free variable so marked typed in Model › Properties",
         [](SavedBytes& t) {
             t.Run(256, typing({{u"Component = 09-FreeVar",
                                 std::u16string(u"extradata=") + kNameInMemory + u" x=0"}}));
         },
         Change::model, "|Name|speed|"},
        {"a model file of a free variable so marked added",
         [](SavedBytes& t) {
             const fs::path file = temp_folder() / "variable.mdl";
             test::text_file(
                 temp_folder(), "variable.mdl",
                 std::u16string(u"Component = 01-FreeVar:extradata=") + kNameInMemory + u" x=0\n");
             t.WithFile(279, file);
         },
         Change::model, "|Name|speed|"},
        {"a distribution of a line with settings copied and pasted",
         [](SavedBytes& t) { t.CopyAndPaste(u"[D] Many-state"); }, Change::model, nullptr},
        {"a line's settings in its Properties",
         [](SavedBytes& t) {
             t.Properties(u"Many-state", {{u"Levels (2S+1)", u"7"}});
         },
         Change::model, "|7"},
        {"the settings of a distribution's line",
         [](SavedBytes& t) {
             t.Select(test::row_of(t.doc(), u"[D] Many-state"));
             int runs = 0;
             t.Run(265, test::line_settings_person(runs));
         },
         Change::model, "|7"},
        {"a measured spectrum's Properties: its Sample with a blank after it, which its "
         "settings keep",
         [](SavedBytes& t) {
             t.Properties(u"Spectrum", {{u"Sample", u"test "}});
         },
         Change::model, "|Sample|test$0020|"},
        {"the title with a blank after it",
         [](SavedBytes& t) {
             t.Run(256, typing({{u"Title", u"My model "}}));
         },
         Change::none, "Title:My model\r\n"},
        {"the comment with a blank before it and a tab after it",
         [](SavedBytes& t) {
             t.Run(256, typing({{u"Comment", u" a note\t"}}));
         },
         Change::none, "Comment:a note\r\n"},
        {"another title with a blank after it",
         [](SavedBytes& t) {
             t.Run(256, typing({{u"Title", u"Other "}}));
         },
         Change::model, "Title:Other\r\n"},
        {"a comment of lines with blanks and a line break after them",
         [](SavedBytes& t) {
             t.Run(256, typing({{u"Comment", u" first \n second \n"}}));
         },
         Change::model, "Comment:\r\n first \r\nsecond\r\n\r\nEndComment:\r\n"},
        {"a new entry whose key has blanks around and in it",
         [](SavedBytes& t) {
             t.Run(256, typing({{u" Operator \t name ", u"A. N. Other "}}));
         },
         Change::model, "Operator name:A. N. Other\r\n"},
        {"a line break in the title",
         [](SavedBytes& t) {
             t.Run(256, typing({{u"Title", u"My\nmodel"}}));
         },
         Change::refused, "Title:My model\r\n"},
        {"an expression's text with a blank after it",
         [](SavedBytes& t) { t.EditExpression(0, u"twice", u"[1:I]*2 "); }, Change::none,
         ":twice=[1:I]*2\r\n"},
        {"an expression's name with a blank before it",
         [](SavedBytes& t) { t.EditExpression(1, u" split", u"[2:δ]-[1:δ]"); }, Change::none,
         ":split=[2:δ]-[1:δ]\r\n"},
        {"an expression added with blanks around it",
         [](SavedBytes& t) {
             t.Select(static_cast<int>(t.doc().model.subspecs.size()));
             t.Run(262, writing(u" thrice", u"[1:I]*3 "));
         },
         Change::model, ":thrice=[1:I]*3\r\n"},
        {"the spectrum's Sample with a blank after it",
         [](SavedBytes& t) {
             t.Run(206, typing({{u"Sample", u"test "}}));
         },
         Change::none, "Sample:test\r\n"},
        {"another Sample with a tab after it",
         [](SavedBytes& t) {
             t.Run(206, typing({{u"Sample", u"other\t"}}));
         },
         Change::spectrum, "Sample:other\r\n"},
        {"a line break in Sample",
         [](SavedBytes& t) {
             t.Run(206, typing({{u"Sample", u"te\nst"}}));
         },
         Change::refused, "Sample:test\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = temp_folder() / std::to_string(&c - cases);
        fs::create_directories(folder);
        Start(folder);
        if (HasFatalFailure()) return;
        ModelState& d = doc();
        const std::string model = test::read_bytes(folder / "own.mdl");
        const std::string spectrum = test::read_bytes(folder / "own.spc");
        EXPECT_EQ(d.model_file_text().bytes, model);
        EXPECT_EQ(spectrum_bytes(d), spectrum);
        boxes.texts.clear();

        c.edit(*this);
        EXPECT_EQ(d.model_undo.is_modified(), c.change == Change::model);
        EXPECT_EQ(d.spectrum_undo.is_modified(), c.change == Change::spectrum);
        EXPECT_EQ(boxes.texts.size(), c.change == Change::refused ? 1u : 0u);

        const std::size_t model_records = d.model_undo.position();
        const std::size_t spectrum_records = d.spectrum_undo.position();
        for (std::size_t i = 0; i < model_records; ++i) frame->OnCommand(257, 0);
        for (std::size_t i = 0; i < spectrum_records; ++i) frame->OnCommand(209, 0);
        EXPECT_EQ(d.model_file_text().bytes, model) << "undone";
        EXPECT_EQ(spectrum_bytes(d), spectrum) << "undone";
        for (std::size_t i = 0; i < model_records; ++i) frame->OnCommand(258, 0);
        for (std::size_t i = 0; i < spectrum_records; ++i) frame->OnCommand(210, 0);

        // The model names the spectrum in the window: first.spc both times.
        WithFile(203, folder / "first.spc");
        WithFile(253, folder / "first.mdl");
        EXPECT_FALSE(d.model_undo.is_modified());
        EXPECT_FALSE(d.spectrum_undo.is_modified());
        WithFile(201, folder / "first.spc");
        WithFile(251, folder / "first.mdl");
        WithFile(253, folder / "again.mdl");
        WithFile(203, folder / "again.spc");
        const std::string first_model = test::read_bytes(folder / "first.mdl");
        const std::string first_spectrum = test::read_bytes(folder / "first.spc");
        EXPECT_EQ(test::read_bytes(folder / "again.mdl"), first_model);
        EXPECT_EQ(test::read_bytes(folder / "again.spc"), first_spectrum);
        if (c.holds) {
            EXPECT_NE((first_model + first_spectrum).find(c.holds), std::string::npos) << c.holds;
        }
    }
}

}  // namespace
}  // namespace ost::saved_bytes_tests
