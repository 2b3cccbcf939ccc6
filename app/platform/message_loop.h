// The message loop of the GUI thread with its idle handlers: after the
// event queue has been worked off, every registered idle handler runs once,
// in registration order, if an input, focus or window event or a queued
// call arrived since they last ran (not for pointer moves, paints and
// timers). Nothing runs while a popup menu is
// open, so that no menu is rebuilt under the user's pointer.
#pragma once

#include <QObject>
#include <vector>

namespace ost {

class CIdleHandler {
public:
    virtual bool OnIdle() = 0;

protected:
    ~CIdleHandler() = default;
};

class CMessageLoop : public QObject {
    Q_OBJECT
public:
    CMessageLoop();
    ~CMessageLoop() override;

    // The loop registered for the GUI thread, or null.
    static CMessageLoop* current();

    void AddIdleHandler(CIdleHandler* handler);
    void RemoveIdleHandler(CIdleHandler* handler);
    // Runs the event loop until it is told to exit; its exit code.
    int Run();
    // Runs the idle handlers now if idle processing is armed.
    void RunIdleHandlers();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<CIdleHandler*> handlers_;
    bool armed_ = true;
    bool running_ = false;
};

}  // namespace ost
