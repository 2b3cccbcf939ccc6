// The open dialog's preview offscreen: spectra and model files by their
// ending, captions from their descriptions, errors shown in the caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>

#include "app/platform/qt_text.h"
#include "app/ui/model_data_view.h"
#include "app/ui/open_dialog.h"
#include "core/text/keyword_document.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/shell_fakes.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the "\r\n" pairs in the test texts byte for byte on every platform. The stream
// is a temporary, so it is flushed and closed at the end of this statement, before a caller opens
// the returned path.
fs::path write(const std::string& name, const std::u16string& text) {
    const fs::path p = test::temp_file(name);
    std::ofstream(p, std::ios::binary) << to_utf8(text);
    return p;
}

TEST(DescriptionLines, KeysValuesAndIndentedContinuations) {
    KWList list = {
        {u"Comment", {u"first\r\nsecond", 0}}, {u"Empty", {u"", 0}}, {u"FirstChannel", {u"1", 0}}};
    std::u16string text;
    // An empty value and an absent key both leave the text untouched, without a bare label or a
    // stray line break.
    append_description_line(text, list, u"Empty");
    append_description_line(text, list, u"Missing");
    EXPECT_EQ(text, u"");
    append_description_line(text, list, u"FirstChannel");
    EXPECT_EQ(text, u"FirstChannel: 1");
    // A line break goes in front only when text is already there, and a break inside the value
    // gains a tab, so "second" reads as a continuation of Comment rather than a new key. Lines
    // follow the order of the calls, not of the list, where Comment comes first.
    append_description_line(text, list, u"Comment");
    EXPECT_EQ(text, u"FirstChannel: 1\r\nComment: first\r\n\tsecond");
}

TEST(FilterPairs, BecomeQtNameFilters) {
    static constexpr char16_t pairs[] = u"Spectra (*.spc)\0*.spc\0All files (*.*)\0*.*\0";
    // The length is passed explicitly because a view built from the pointer alone would end at the
    // first null, after "Spectra (*.spc)". The pattern *.* becomes a plain *, which in Qt also
    // matches names without a dot.
    EXPECT_EQ(qt_filter_from_pairs(std::u16string_view(pairs, std::size(pairs))),
              u"Spectra (*.spc);;All files (*)");
}

TEST(OpenDialog, PreviewsSpectraAndModels) {
    test::load_isotopes();
    const fs::path spectrum = write("A.SPC", test::spectrum_text());
    // The dialog starts in the folder that holds the spectrum, which lets selectFile below work
    // with the bare file name.
    COpenDialog d(test::fe57(), u"mdl", {}, u"All files (*)", spectrum.parent_path().u16string());
    d.UpdatePreview(spectrum.u16string());
    EXPECT_NE(d.preview()->sources().data, nullptr);
    EXPECT_EQ(d.preview()->sources().model, nullptr);
    // "FirstChannel: 1" is exactly 15 characters, so this pins the first caption line and leaves
    // the rest open.
    EXPECT_EQ(d.caption().substr(0, 15), u"FirstChannel: 1");
    EXPECT_NE(d.caption().find(u"\r\nZeroChannel: 64"), std::u16string::npos);

    // A model whose spectrum is missing previews alone.
    ModelState doc;
    test::build_example(doc);
    kw_set_string(doc.model.kept_entries, u"Comment", u"Two lines");
    kw_set_string(doc.model.kept_entries, u"Spectrum", u"/nonexistent/none.spc");
    const fs::path model = test::temp_file("preview.mdl");
    doc.save_model(model);
    d.UpdatePreview(model.u16string());
    EXPECT_NE(d.preview()->sources().model, nullptr);
    // The same dialog showed a spectrum just before, so this also proves that the old data is
    // dropped.
    EXPECT_EQ(d.preview()->sources().data, nullptr);
    EXPECT_EQ(d.caption(), u"Comment: Two lines");

    // Other endings and broken files.
    const fs::path other = write("x.mdl2", u"anything");
    d.UpdatePreview(other.u16string());
    EXPECT_EQ(d.preview()->sources().model, nullptr);
    EXPECT_EQ(d.caption(), u"");
    d.UpdatePreview((spectrum.parent_path() / "missing.mdl").u16string());
    EXPECT_EQ(d.preview()->sources().model, nullptr);
    EXPECT_FALSE(d.caption().empty());

    // The dialog's own selection drives the preview.
    d.show();
    d.selectFile(QString::fromStdString(spectrum.filename().string()));
    // The selection may reach the preview only once events are processed, so the result is polled
    // for.
    EXPECT_TRUE(wait_until([&] { return d.preview()->sources().data != nullptr; }));
}

// Damaged files preview without a question: a cut spectrum shows what it
// holds, a refused file shows why in the caption.
TEST(OpenDialog, DamagedFilesPreviewWithoutAQuestion) {
    test::load_isotopes();
    test::ScriptedBoxes boxes;
    COpenDialog d(test::fe57(), u"spc", {}, u"All files (*)",
                  fs::temp_directory_path().u16string());
    const struct {
        const char* name;
        std::u16string text;
        // True where the caption must explain why nothing could be read.
        bool refused;
    } cases[] = {
        {"cut.spc", u"ChannelPrice(mm/s):0.1\r\nSpectrum:\r\n1 2 3\r\n4", false},
        {"header.spc", u"ChannelPrice(mm/s):0.1\r\nSpectrum:", false},
        {"column.spc", u"100\r\n200\r\n", true},
        {"price.spc", u"ChannelPrice(mm/s):nan\r\nSpectrum:1 2 3\r\n", true},
        {"points.spc", u"Spectrum:1 99.00.1 3\r\n", true},
        {"hello.mdl", u"hello world", true},
        {"bang.mdl", u"Component = 01-Lorentz singlet:I=1.0!e-01\r\n", true},
    };
    // One dialog serves all the cases, so each preview also has to replace what the one before it
    // left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.UpdatePreview(write(c.name, c.text).u16string());
        EXPECT_EQ(d.preview()->sources().model, nullptr);
        if (c.refused) {
            EXPECT_FALSE(d.caption().empty());
        }
    }
    // Checked once after the loop, so a message box raised by any case fails the test.
    EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
}  // namespace ost
