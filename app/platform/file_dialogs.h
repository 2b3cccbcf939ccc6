// Open, save, folder and colour dialogs behind a service that tests
// replace with scripted answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/evaluation_limits.h"

class QWidget;

namespace ost {

// One entry of a file-type list: its display name ("Model files (*.mdl)")
// and its patterns ("*.mdl"; "*.*" is any file).
struct FileFilter {
    std::u16string name;
    std::u16string pattern;
};

struct FileDialogRequest {
    QWidget* owner = nullptr;
    std::vector<FileFilter> filters;
    std::u16string default_extension;  // without the point
    std::u16string initial_folder;     // empty: the dialog's own choice
    std::u16string initial_name;       // a file name or a full path
};

// 16 custom colours of the colour dialog, 0x00BBGGRR.
using CustomColors = std::array<std::uint32_t, 16>;

// The user's time in each dialog is no evaluation's (UserWait).
class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen full path; nothing when cancelled.
    std::optional<std::u16string> open_file(const FileDialogRequest& request) {
        const UserWait user;
        return ask_open_file(request);
    }
    // Asks before overwriting; the default extension is added to a name
    // typed without one.
    std::optional<std::u16string> save_file(const FileDialogRequest& request) {
        const UserWait user;
        return ask_save_file(request);
    }
    std::optional<std::u16string> choose_folder(QWidget* owner, const std::u16string& initial) {
        const UserWait user;
        return ask_folder(owner, initial);
    }
    // initial 0: nothing preselected. The custom colours are read and, as the
    // user changed them, written back whatever the answer.
    std::optional<std::uint32_t> choose_color(QWidget* owner, std::uint32_t initial,
                                              CustomColors& custom) {
        const UserWait user;
        return ask_color(owner, initial, custom);
    }

private:
    virtual std::optional<std::u16string> ask_open_file(const FileDialogRequest& request) = 0;
    virtual std::optional<std::u16string> ask_save_file(const FileDialogRequest& request) = 0;
    virtual std::optional<std::u16string> ask_folder(QWidget* owner,
                                                     const std::u16string& initial) = 0;
    virtual std::optional<std::uint32_t> ask_color(QWidget* owner, std::uint32_t initial,
                                                   CustomColors& custom) = 0;
};

FileDialogService& file_dialog_service();
// Installs a service (not owned) and returns the one it replaces; null
// restores the default.
FileDialogService* replace_file_dialog_service(FileDialogService* service);

// The Qt name filter of a list ("Model files (*.mdl);;All files (*)").
std::u16string qt_name_filters(const std::vector<FileFilter>& filters);

}  // namespace ost
