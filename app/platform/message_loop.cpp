#include "app/platform/message_loop.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <algorithm>

namespace ost {

namespace {

CMessageLoop* registered = nullptr;

// Events that may change what the idle handlers show: input, focus,
// window changes and queued calls (commands posted to the window, reports
// of other threads). Paints, timers, pointer moves and the events a window
// sends itself while it updates do not re-arm, so idle processing settles.
bool arms_idle(QEvent::Type t) {
    switch (t) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Close:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Resize:
        case QEvent::MetaCall:
        case QEvent::Drop:
        case QEvent::Clipboard:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
    }
}

}  // namespace

CMessageLoop::CMessageLoop() {
    registered = this;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        if (auto* d = QAbstractEventDispatcher::instance(app->thread()))
            connect(d, &QAbstractEventDispatcher::aboutToBlock, this,
                    &CMessageLoop::RunIdleHandlers);
    }
}

CMessageLoop::~CMessageLoop() {
    if (registered == this) registered = nullptr;
}

CMessageLoop* CMessageLoop::current() { return registered; }

void CMessageLoop::AddIdleHandler(CIdleHandler* handler) { handlers_.push_back(handler); }

void CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) { std::erase(handlers_, handler); }

int CMessageLoop::Run() { return QCoreApplication::exec(); }

void CMessageLoop::RunIdleHandlers() {
    if (!armed_ || running_ || QApplication::activePopupWidget()) return;
    armed_ = false;
    running_ = true;
    const std::vector<CIdleHandler*> handlers = handlers_;
    for (CIdleHandler* h : handlers) h->OnIdle();
    running_ = false;
}

bool CMessageLoop::eventFilter(QObject*, QEvent* event) {
    if (!running_ && arms_idle(event->type())) armed_ = true;
    return false;
}

}  // namespace ost
