// Stand-ins for a person in the window tests: message boxes and context
// menus answered from a script (beeps counted) and modal dialogs run by a
// function; and for the desktop, which notes the files it is asked to open.
#pragma once

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/command_action.h"
#include "app/platform/launcher.h"
#include "app/platform/message_box.h"
#include "app/platform/popup_menu.h"
#include "app/ui/small_dialogs.h"

namespace ost::test {

// Message boxes answered from a script; a box past the script is dismissed.
class ScriptedBoxes : public MessageBoxService {
public:
    ScriptedBoxes() { previous_ = replace_message_box_service(this); }
    ~ScriptedBoxes() override { replace_message_box_service(previous_); }
    MessageAnswer ask(const MessageBoxRequest& r) override {
        texts.emplace_back(r.text);
        captions.emplace_back(r.caption);
        buttons.push_back(r.buttons);
        if (answers.empty()) return dismissed_answer(r.buttons);
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void beep() override { ++beeps; }
    std::deque<MessageAnswer> answers;
    std::vector<std::u16string> texts;
    std::vector<std::u16string> captions;
    std::vector<MessageButtons> buttons;
    int beeps = 0;

private:
    MessageBoxService* previous_;
};

// Modal dialogs run by a function that answers for the person.
class ScriptedDialogs : public DialogService {
public:
    explicit ScriptedDialogs(std::function<int(QDialog&)> f) : f_(std::move(f)) {
        previous_ = replace_dialog_service(this);
    }
    ~ScriptedDialogs() override { replace_dialog_service(previous_); }
    int show_modal(QDialog& d) override { return f_(d); }

private:
    std::function<int(QDialog&)> f_;
    DialogService* previous_;
};

// The desktop: notes each file it is asked to open and opens none.
class RecordingLauncher : public Launcher {
public:
    RecordingLauncher() { previous_ = replace_launcher(this); }
    ~RecordingLauncher() override { replace_launcher(previous_); }
    bool open(QWidget*, std::u16string_view path) override {
        opened.emplace_back(path);
        return true;
    }
    std::vector<std::u16string> opened;

private:
    Launcher* previous_;
};

// A menu item as the menu showed it.
struct PopupItem {
    QString text;
    bool enabled = false;
};

// A context menu answered from a script: the item with the chosen id,
// when it is enabled; every item's text and state are kept.
class ScriptedPopup : public PopupMenuService {
public:
    ScriptedPopup() { previous_ = replace_popup_menu_service(this); }
    ~ScriptedPopup() override { replace_popup_menu_service(previous_); }
    QAction* show_menu(QMenu& menu, QPoint) override {
        items.clear();
        links.clear();
        QAction* chosen = nullptr;
        const auto take = [&](QAction* a, std::map<std::uint32_t, PopupItem>& into) {
            into[command_id(a)] = {a->text(), a->isEnabled()};
            if (command_id(a) == choose && a->isEnabled()) chosen = a;
        };
        for (QAction* a : menu.actions()) {
            if (a->isSeparator()) continue;
            if (QMenu* sub = a->menu()) {
                links_enabled = a->isEnabled();
                for (QAction* b : sub->actions()) take(b, links);
                continue;
            }
            take(a, items);
        }
        ++shown;
        return chosen;
    }
    std::uint32_t choose = 0;
    std::map<std::uint32_t, PopupItem> items;
    std::map<std::uint32_t, PopupItem> links;
    bool links_enabled = false;
    int shown = 0;

private:
    PopupMenuService* previous_;
};

// OK pressed: true when the dialog closed with it.
inline bool pressed_ok(QDialog& d) {
    d.setResult(-1);
    d.accept();
    return d.result() == QDialog::Accepted;
}

// OK pressed, as the dialog's result: Accepted when it closed with it.
inline int press_ok(QDialog& d) { return pressed_ok(d) ? QDialog::Accepted : QDialog::Rejected; }

}  // namespace ost::test
