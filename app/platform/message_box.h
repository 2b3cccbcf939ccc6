// Message boxes behind a service that tests replace with scripted answers.
//
// The default service shows a QMessageBox when the process has a
// QApplication and otherwise writes "caption: text" to standard error and
// answers as if the user had closed the box (the headless self-test).
#pragma once

#include <string_view>

#include "core/base/evaluation_limits.h"

class QWidget;

namespace ost {

enum class MessageIcon { none, error, warning, question, information };

enum class MessageButtons { ok, ok_cancel, yes_no, yes_no_cancel, cancel_try_continue };

enum class MessageAnswer { ok, cancel, yes, no, try_again, continue_on };

struct MessageBoxRequest {
    QWidget* owner = nullptr;  // null: a box without owner
    std::u16string_view text;
    std::u16string_view caption;
    MessageIcon icon = MessageIcon::none;
    MessageButtons buttons = MessageButtons::ok;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // The user's time in the box is no evaluation's (UserWait).
    MessageAnswer show(const MessageBoxRequest& request) {
        const UserWait user;
        return ask(request);
    }
    // The default system sound.
    virtual void beep() = 0;

private:
    virtual MessageAnswer ask(const MessageBoxRequest& request) = 0;
};

// The service in use.
MessageBoxService& message_box_service();
// Installs a service (not owned) and returns the one it replaces; null
// restores the default.
MessageBoxService* replace_message_box_service(MessageBoxService* service);

// The answer of a box closed without a choice: Cancel where the buttons
// offer it, No for Yes/No, else OK.
MessageAnswer dismissed_answer(MessageButtons buttons);

inline MessageAnswer message_box(QWidget* owner, std::u16string_view text,
                                 std::u16string_view caption, MessageIcon icon,
                                 MessageButtons buttons = MessageButtons::ok) {
    return message_box_service().show({owner, text, caption, icon, buttons});
}

inline void beep() { message_box_service().beep(); }

}  // namespace ost
