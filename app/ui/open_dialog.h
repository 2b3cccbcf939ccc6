// COpenDialog: the program's open-file dialog with a preview pane. Whenever
// the selection changes, the pane draws the selected spectrum or model
// file with the main plot's window class and shows a few lines of its
// description as the plot's caption. browse_open_file is the file chooser
// handed to sub-spectra that read a data file.
#pragma once

#include <QFileDialog>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/notify.h"
#include "core/base/evaluation_limits.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/spectrum_data.h"

namespace ost {

class CModelDataView2;

// Appends "key: value" of the list's key (continuation lines indented by a
// tab) on a line of its own; a missing or empty value adds nothing.
void append_description_line(std::u16string& text, const KWList& list, std::u16string_view key);

class COpenDialog : public QFileDialog, private INotifySink {
    Q_OBJECT
public:
    // filter: Qt's name filters ("Model files (*.mdl);;All files (*)").
    COpenDialog(const Isotope* isotope, std::u16string default_extension,
                std::u16string initial_name, std::u16string filter, std::u16string start_folder,
                QWidget* parent = nullptr);
    ~COpenDialog() override;

    // Shows the file in the preview (what a selection change does).
    void UpdatePreview(const std::u16string& path);
    CModelDataView2* preview() const { return preview_; }
    const std::u16string& caption() const { return caption_; }
    // The chosen full path after OK.
    std::u16string chosen_path() const;

private:
    std::intptr_t OnNotify(const Notify&) override { return 0; }
    void ClearPreview(std::u16string caption);

    CModelDataView2* preview_ = nullptr;
    SpectrumData spectrum_;
    SpectrumModel model_;
    std::vector<double> values_, lower_, upper_;
    std::vector<std::uint8_t> flags_;
    SpectrumEstimate estimate_;
    std::u16string caption_;
    std::u16string previewed_;
};

// A file-type list of NUL-separated name and pattern pairs ("Spectra
// (*.spc)\0*.spc\0All files (*.*)\0*.*\0") as Qt's name filters
// ("Spectra (*.spc);;All files (*)").
std::u16string qt_filter_from_pairs(std::u16string_view pairs);

// Runs the open dialog with preview; on OK writes the chosen full path.
// filter: NUL-separated name and pattern pairs.
bool browse_open_file(std::u16string_view default_extension, std::u16string_view filter,
                      std::u16string_view start_folder, std::u16string& path);

// Runs a dialog of its own kind through a service that tests replace; the
// user's time in it is no evaluation's (UserWait).
class OpenDialogService {
public:
    virtual ~OpenDialogService() = default;
    int run(COpenDialog& dialog) {
        const UserWait user;
        return show_modal(dialog);
    }

private:
    virtual int show_modal(COpenDialog& dialog) = 0;
};
OpenDialogService& open_dialog_service();
OpenDialogService* replace_open_dialog_service(OpenDialogService* service);

}  // namespace ost
