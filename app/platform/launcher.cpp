/*
 * Opens a local file through the desktop's URL handler and keeps a message saying why the last
 * attempt failed.
 */
#include "app/platform/launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include "app/platform/qt_text.h"
#include "app/platform/replaceable_service.h"
#include "core/text/message_texts.h"

namespace ost {

namespace {

class DesktopLauncher final : public Launcher {
public:
    bool open(QWidget*, std::u16string_view path) override {
        // Cleared first, so that a success leaves no reason from an earlier failure.
        reason_.clear();
        const QString file = to_qstring(path);
        if (!QFileInfo::exists(file)) {
            reason_ = message(50124);
            return false;
        }
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(file))) return true;
        // The text depends on whether xdg-open is on the executable search path: 50125 when it is
        // not found, 50126 when it is there but opening failed.
        reason_ = message(
            QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() ? 50125 : 50126);
        return false;
    }
    std::u16string failure_reason() const override { return reason_; }

private:
    std::u16string reason_;
};

ReplaceableService<Launcher, DesktopLauncher> launcher_in_use;

}  // namespace

Launcher& launcher() { return launcher_in_use.get(); }

Launcher* replace_launcher(Launcher* l) { return launcher_in_use.replace(l); }

}  // namespace ost
