// Menu items, toolbar buttons and accelerators as commands: a QAction whose
// data is a command id and whose triggering hands the id to a command sink
// (the main window's dispatch).
#pragma once

#include <QString>
#include <cstdint>

class QAction;
class QObject;
class QWidget;

namespace ost {

class ICommandSink {
public:
    // code: 0 from a menu, a toolbar or an accelerator, 1 for keys a
    // window turns into commands, else the sending control's own code.
    virtual std::intptr_t OnCommand(std::uint32_t id, std::uint32_t code) = 0;

protected:
    ~ICommandSink() = default;
};

QAction* make_command_action(ICommandSink& sink, std::uint32_t id, const QString& text,
                             QObject* parent);
// The command id of an action; 0 for an action without one.
std::uint32_t command_id(const QAction* action);

// The first menu (or the menu bar itself) below `top` that holds an item
// with the id: depth first, an item's own id before its submenu. Null when
// none holds it.
QWidget* find_menu_with_item(QWidget* top, std::uint32_t id);

}  // namespace ost
