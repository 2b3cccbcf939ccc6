/*
 * Ties a command id to a QAction by storing it as the action's data, so that triggering it reaches
 * the sink and a menu tree can later be searched by id.
 */
#include "app/platform/command_action.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace ost {

QAction* make_command_action(ICommandSink& sink, std::uint32_t id, const QString& text,
                             QObject* parent) {
    auto* a = new QAction(text, parent);
    a->setData(static_cast<qulonglong>(id));
    // The sink is captured by reference and must outlive the action; deleting the action ends the
    // connection.
    QObject::connect(a, &QAction::triggered, a, [&sink, id] { sink.OnCommand(id, 0); });
    return a;
}

std::uint32_t command_id(const QAction* action) {
    if (!action) return 0;
    bool ok = false;
    const qulonglong id = action->data().toULongLong(&ok);
    return ok ? static_cast<std::uint32_t>(id) : 0;
}

QWidget* find_menu_with_item(QWidget* top, std::uint32_t id) {
    if (!top) return nullptr;
    for (QAction* a : top->actions()) {
        // An id of 0 would also match separators and other items without an id.
        if (command_id(a) == id) return top;
        if (QMenu* sub = a->menu())
            if (QWidget* found = find_menu_with_item(sub, id)) return found;
    }
    return nullptr;
}

}  // namespace ost
