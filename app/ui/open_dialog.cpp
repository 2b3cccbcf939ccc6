/*
 * Drives a file dialog whose preview follows the selection. Both the file list and the name field
 * lead to UpdatePreview, which picks a loader by the file's ending, fills the dialog's own
 * spectrum, model and estimate, and gives the pane their addresses. An unsupported ending or a
 * failed load goes through ClearPreview, which takes those addresses away again. browse_open_file
 * wraps this for callers with a NUL-separated filter and runs the dialog through the replaceable
 * service.
 */
#include "app/ui/open_dialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLayout>
#include <QLineEdit>

#include "app/platform/file_dialogs.h"
#include "app/platform/qt_text.h"
#include "app/platform/replaceable_service.h"
#include "app/ui/model_data_view.h"
#include "core/text/keyword_document.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

// Reached through OpenDialogService::run, so exec happens inside the UserWait scope.
class ExecOpen : public OpenDialogService {
    int show_modal(COpenDialog& dialog) override { return dialog.exec(); }
};
ReplaceableService<OpenDialogService, ExecOpen> open_service;

// Takes the last four characters, or the whole path if it is shorter: "Fe.SPC" gives ".spc". Only
// characters below 128 go to std::tolower, whose argument must fit an unsigned char; others stay
// unchanged.
std::u16string lower_ending(const std::u16string& path) {
    std::u16string end = path.size() < 4 ? path : path.substr(path.size() - 4);
    for (char16_t& c : end)
        if (c < 128) c = static_cast<char16_t>(std::tolower(c));
    return end;
}

}  // namespace

OpenDialogService& open_dialog_service() { return open_service.get(); }

OpenDialogService* replace_open_dialog_service(OpenDialogService* service) {
    return open_service.replace(service);
}

void append_description_line(std::u16string& text, const KWList& list, std::u16string_view key) {
    std::u16string value;
    if (!kw_get_string(list, key, &value) || value.empty()) return;
    // The separator goes in only after earlier text, so a caption never starts with a blank line.
    // A value "a\r\nb" under Comment becomes "Comment: a\r\n\tb".
    if (!text.empty()) text += u"\r\n";
    replace_all(value, u"\r\n", u"\r\n\t");
    text += std::u16string(key) + u": " + value;
}

COpenDialog::COpenDialog(const Isotope* isotope, std::u16string default_extension,
                         std::u16string initial_name, std::u16string filter,
                         std::u16string start_folder, QWidget* parent)
    : QFileDialog(parent) {
    // UpdatePreview copies this pointer into each model it loads, so it must be set before the
    // first selection.
    model_.isotope = isotope;
    // The layout and the name field used below belong to Qt's own widget dialog; a native one
    // would not offer them.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilter(to_qstring(filter));
    if (!default_extension.empty()) setDefaultSuffix(to_qstring(default_extension));
    if (!start_folder.empty()) setDirectory(to_qstring(start_folder));
    if (initial_name.size() > 259) initial_name.resize(259);
    if (!initial_name.empty()) selectFile(to_qstring(initial_name));
    setSizeGripEnabled(true);
    preview_ = new CModelDataView2(10011, *this, this);
    preview_->setMinimumSize(320, 200);
    preview_->flags = plot_flag::ShowData | plot_flag::ShowModel;
    // The preview goes beside the file list of the dialog's own layout.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(preview_, 0, grid->columnCount(), grid->rowCount(), 1);
    else if (layout())
        layout()->addWidget(preview_);
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) {
        if (QFileInfo(path).isFile()) UpdatePreview(from_qstring(path));
    });
    // A name typed or put into the name field by a selection.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, [this](const QString& text) {
            // A bare name is resolved against the dialog's current directory. The absolute form
            // lets UpdatePreview recognise a file that currentChanged has already reported and
            // skip the second load.
            const QFileInfo info(directory(), text);
            if (!text.isEmpty() && info.isFile())
                UpdatePreview(from_qstring(info.absoluteFilePath()));
        });
    resize(1000, 520);
}

COpenDialog::~COpenDialog() = default;

std::u16string COpenDialog::chosen_path() const {
    const QStringList files = selectedFiles();
    return files.isEmpty() ? std::u16string() : from_qstring(files.front());
}

// The caption is empty for files without a preview and holds the error text after a failed load.
void COpenDialog::ClearPreview(std::u16string caption) {
    preview_->SetSources(nullptr, nullptr, nullptr, nullptr, nullptr);
    caption_ = std::move(caption);
    preview_->SetCaption(caption_);
    preview_->Refresh(false);
}

// The path is remembered before loading, so a file that failed is not tried again until another
// path has been previewed. An empty path is never skipped; it has no known ending and clears the
// pane.
void COpenDialog::UpdatePreview(const std::u16string& path) {
    if (path == previewed_ && !path.empty()) return;
    previewed_ = path;
    try {
        const std::u16string ending = lower_ending(path);
        if (ending == u".spc" || ending == u".txt" || ending == u".dat" || ending == u".dlt") {
            spectrum_ = SpectrumData();
            spectrum_.load_file(std::filesystem::path(path));
            if (spectrum_.counts.empty()) {
                ClearPreview({});
                return;
            }
            // The caption lines are read from the spectrum's document, so it has to be brought up
            // to date first.
            spectrum_.update_document();
            std::u16string caption;
            for (const char16_t* key : {u"Comment", u"FirstChannel", u"LastChannel", u"ZeroChannel",
                                        u"ChannelPrice(mm/s)"})
                append_description_line(caption, spectrum_.document, key);
            preview_->flags = plot_flag::ShowData;
            preview_->SetSources(nullptr, &spectrum_, nullptr, nullptr, nullptr);
            caption_ = caption;
            preview_->SetCaption(caption_);
        } else if (ending == u".mdl") {
            // Loading goes into locals, so an exception leaves the members as they were. The
            // isotope is carried over by hand because a new model would otherwise lose the one
            // given to the constructor.
            SpectrumModel model;
            model.isotope = model_.isotope;
            std::vector<double> values, lower, upper;
            std::vector<std::uint8_t> flags;
            model.load(std::filesystem::path(path), values, flags, lower, upper);
            model_ = std::move(model);
            values_ = std::move(values);
            lower_ = std::move(lower);
            upper_ = std::move(upper);
            flags_ = std::move(flags);
            spectrum_ = SpectrumData();
            bool loaded = false;
            std::u16string data;
            if (kw_get_string(model_.kept_entries, u"Spectrum", &data) && !data.empty()) {
                // A data file that can't be read must not cost the model its preview. This inner
                // handler drops the spectrum and the model is shown without it.
                try {
                    spectrum_.load_file(std::filesystem::path(data));
                    loaded = !spectrum_.counts.empty();
                } catch (const std::exception&) {
                    spectrum_ = SpectrumData();
                }
            }
            // Without data the estimate is reset, so that apply_estimates doesn't give this model
            // the area and baseline of a file previewed earlier.
            if (loaded)
                estimate_ = *spectrum_.estimate(model_.is_emission());
            else
                estimate_.reset();
            model_.apply_estimates(estimate_.area, estimate_.baseline);
            preview_->flags = plot_flag::ShowModel | plot_flag::ShowComponents;
            preview_->SetSources(&model_, loaded ? &spectrum_ : nullptr, &values_, nullptr,
                                 &estimate_);
            std::u16string caption;
            append_description_line(caption, model_.kept_entries, u"Comment");
            caption_ = caption;
            preview_->SetCaption(caption_);
        } else {
            ClearPreview({});
            return;
        }
        preview_->Refresh(false);
    } catch (const std::exception& e) {
        ClearPreview(from_utf8(e.what()));
    }
}

// Splits at NULs and pairs the parts: "Spectra\0*.spc\0All\0*.*" gives four parts and two filters.
// The list ends at an empty part or at the end of the view, so a closing NUL is optional.
std::u16string qt_filter_from_pairs(std::u16string_view pairs) {
    std::vector<std::u16string_view> parts;
    std::size_t i = 0;
    while (i < pairs.size()) {
        const std::size_t end = std::min(pairs.find(u'\0', i), pairs.size());
        if (end == i) break;
        parts.push_back(pairs.substr(i, end - i));
        i = end + 1;
    }
    std::vector<FileFilter> filters;
    // A last name without a pattern is left out: three parts give one filter.
    for (std::size_t k = 0; k + 1 < parts.size(); k += 2)
        filters.push_back({std::u16string(parts[k]), std::u16string(parts[k + 1])});
    return qt_name_filters(filters);
}

// Returns false and leaves path untouched unless the dialog is accepted. It passes no isotope, so
// previewed models have none.
bool browse_open_file(std::u16string_view default_extension, std::u16string_view filter,
                      std::u16string_view start_folder, std::u16string& path) {
    COpenDialog dialog(nullptr, std::u16string(default_extension), {}, qt_filter_from_pairs(filter),
                       std::u16string(start_folder), QApplication::activeWindow());
    if (open_service.get().run(dialog) != QDialog::Accepted) return false;
    path = dialog.chosen_path();
    return true;
}

}  // namespace ost
