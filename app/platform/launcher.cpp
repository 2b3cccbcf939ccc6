#include "app/platform/launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include "app/platform/qt_text.h"

namespace ost {

namespace {

class DesktopLauncher final : public Launcher {
public:
    bool open(QWidget*, std::u16string_view path) override {
        reason_.clear();
        const QString file = to_qstring(path);
        if (!QFileInfo::exists(file)) {
            reason_ = u"The file does not exist.";
            return false;
        }
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(file))) return true;
        reason_ = QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()
                      ? u"xdg-open, which finds the program for a file, is not installed."
                      : u"The desktop could not start a program for it.";
        return false;
    }
    std::u16string failure_reason() const override { return reason_; }

private:
    std::u16string reason_;
};

DesktopLauncher& default_launcher() {
    static DesktopLauncher l;
    return l;
}

Launcher* current_launcher = nullptr;

}  // namespace

Launcher& launcher() {
    return current_launcher ? *current_launcher : static_cast<Launcher&>(default_launcher());
}

Launcher* replace_launcher(Launcher* l) {
    Launcher* previous = current_launcher;
    current_launcher = l;
    return previous;
}

}  // namespace ost
