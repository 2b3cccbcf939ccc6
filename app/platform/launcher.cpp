#include "app/platform/launcher.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/platform/qt_text.h"

namespace ost {

namespace {

class DesktopLauncher final : public Launcher {
public:
    bool open(QWidget*, std::u16string_view path) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(path)));
    }
};

DesktopLauncher& default_launcher() {
    static DesktopLauncher l;
    return l;
}

Launcher* current = nullptr;

}  // namespace

Launcher& launcher() { return current ? *current : static_cast<Launcher&>(default_launcher()); }

Launcher* replace_launcher(Launcher* l) {
    Launcher* previous = current;
    current = l;
    return previous;
}

}  // namespace ost
