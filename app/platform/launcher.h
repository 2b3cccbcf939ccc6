// Opening a file with the desktop's program for it (the manual, reports),
// behind a service that tests replace.
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace ost {

class Launcher {
public:
    virtual ~Launcher() = default;
    // False when the desktop could not open it.
    virtual bool open(QWidget* owner, std::u16string_view path) = 0;
    // Why the last open failed, as a sentence; empty when not known.
    virtual std::u16string failure_reason() const { return {}; }
};

Launcher& launcher();
// Installs a launcher (not owned) and returns the one it replaces; null
// restores the default.
Launcher* replace_launcher(Launcher* launcher);

}  // namespace ost
