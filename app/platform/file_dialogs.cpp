/*
 * Implements the default file, folder and colour dialogs with Qt's own widgets, translating
 * between the program's UTF-16 strings and packed colours and Qt's types. Opening and saving share
 * one routine that turns a request into a configured QFileDialog. Each dialog blocks until it is
 * answered, and cancelling gives an empty optional. Callers reach the dialogs through the service
 * accessor, which hands out whichever service is currently installed.
 */
#include "app/platform/file_dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>

#include "app/platform/qt_text.h"
#include "app/platform/replaceable_service.h"

namespace ost {

namespace {

// Qt's patterns: "*.*" matches only names with a point there, so it
// becomes "*"; several patterns are separated by blanks.
QString qt_patterns(std::u16string_view pattern) {
    QString p = to_qstring(pattern);
    // "*.mdl; *.*;" gives "*.mdl *": empty parts are dropped, and trimming comes before the
    // comparison so that " *.*" is recognised too.
    QStringList parts = p.split(u';', Qt::SkipEmptyParts);
    for (QString& part : parts) {
        part = part.trimmed();
        if (part == QStringLiteral("*.*")) part = QStringLiteral("*");
    }
    return parts.join(u' ');
}

QString initial_path(const FileDialogRequest& r) {
    const QString name = to_qstring(r.initial_name);
    if (r.initial_folder.empty()) return name;
    if (name.isEmpty()) return to_qstring(r.initial_folder);
    // When a folder is given, it wins over any directory in the name: folder "/a" with name
    // "/b/c.mdl" starts at "/a/c.mdl".
    return to_qstring(r.initial_folder) + u'/' + QFileInfo(name).fileName();
}

std::optional<std::u16string> run_file_dialog(const FileDialogRequest& r, bool save) {
    QFileDialog dialog(r.owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(to_qstring(qt_name_filters(r.filters)));
    if (!r.default_extension.empty()) dialog.setDefaultSuffix(to_qstring(r.default_extension));
    const QString start = initial_path(r);
    if (!start.isEmpty()) {
        const QFileInfo info(start);
        if (info.isDir()) {
            dialog.setDirectory(start);
        } else {
            // QFileInfo reports "." as the path of a bare file name; skipping it leaves the dialog
            // in its own directory instead of forcing the working directory.
            if (!info.path().isEmpty() && info.path() != u'.') dialog.setDirectory(info.path());
            dialog.selectFile(info.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return from_qstring(dialog.selectedFiles().front());
}

QColor to_qcolor(std::uint32_t c) {
    // Red is in the lowest byte: 0x00112233 becomes red 0x33, green 0x22, blue 0x11. to_colorref
    // is the inverse and drops alpha.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

std::uint32_t to_colorref(const QColor& c) {
    return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
           (static_cast<std::uint32_t>(c.blue()) << 16);
}

class DefaultFileDialogs final : public FileDialogService {
    std::optional<std::u16string> ask_open_file(const FileDialogRequest& request) override {
        return run_file_dialog(request, false);
    }

    std::optional<std::u16string> ask_save_file(const FileDialogRequest& request) override {
        return run_file_dialog(request, true);
    }

    std::optional<std::u16string> ask_folder(QWidget* owner,
                                             const std::u16string& initial) override {
        const QString folder = QFileDialog::getExistingDirectory(
            owner, QString(), to_qstring(initial),
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        if (folder.isEmpty()) return {};
        return from_qstring(folder);
    }

    std::optional<std::uint32_t> ask_color(QWidget* owner, std::uint32_t initial,
                                           CustomColors& custom) override {
        // Qt keeps the custom colours in static storage shared by its colour dialogs, so they are
        // loaded before this dialog is built. The bound of 16 keeps the index inside CustomColors
        // should Qt offer more slots.
        for (int i = 0; i < QColorDialog::customCount() && i < 16; ++i)
            QColorDialog::setCustomColor(i, to_qcolor(custom[static_cast<std::size_t>(i)]));
        QColorDialog dialog(owner);
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        if (initial != 0) dialog.setCurrentColor(to_qcolor(initial));
        const bool ok = dialog.exec() == QDialog::Accepted;
        // Copied back before the cancel check, so custom colours edited in a cancelled dialog are
        // kept.
        for (int i = 0; i < QColorDialog::customCount() && i < 16; ++i)
            custom[static_cast<std::size_t>(i)] = to_colorref(QColorDialog::customColor(i));
        if (!ok) return {};
        return to_colorref(dialog.selectedColor());
    }
};

ReplaceableService<FileDialogService, DefaultFileDialogs> dialogs_in_use;

}  // namespace

std::u16string qt_name_filters(const std::vector<FileFilter>& filters) {
    QStringList out;
    for (const FileFilter& f : filters) {
        QString name = to_qstring(f.name);
        const int open = name.indexOf(u'(');
        // The name is cut at its first parenthesis because the patterns are appended again in Qt's
        // form: "All files (*.*)" with pattern "*.*" becomes "All files (*)".
        if (open >= 0) name = name.left(open).trimmed();
        out << name + QStringLiteral(" (") + qt_patterns(f.pattern) + u')';
    }
    return from_qstring(out.join(QStringLiteral(";;")));
}

FileDialogService& file_dialog_service() { return dialogs_in_use.get(); }

FileDialogService* replace_file_dialog_service(FileDialogService* service) {
    return dialogs_in_use.replace(service);
}

}  // namespace ost
