// Notifications from child windows (grids, plots, the tab container) to
// the window that owns them: a record with the sender's control id, the
// code and the fields the codes use, handed synchronously to the owner's
// sink, whose answer goes back to the sender.
#pragma once

#include <QPoint>
#include <cstdint>

namespace ost {

struct Notify {
    int from = 0;  // control id of the sender
    std::uint32_t code = 0;
    int item = -1;                 // row or point; -1 none
    int sub_item = 0;              // column or parameter
    int key = 0;                   // Qt::Key of a key notification
    int modifiers = 0;             // Qt::KeyboardModifiers of it
    QPoint point;                  // global (screen) position
    const void* record = nullptr;  // a sender's own record (DistViewNotify, ...)
};

// Codes shared by several senders.
namespace notify_code {
inline constexpr std::uint32_t key_down = 0xFFFFFFF1;  // NM_KEYDOWN: before a grid handles a key
}

class INotifySink {
public:
    virtual std::intptr_t OnNotify(const Notify& n) = 0;

protected:
    ~INotifySink() = default;
};

}  // namespace ost
