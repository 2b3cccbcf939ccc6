// What the window tests share: scripted message boxes and file dialogs, waiting for the
// event loop and the message texts.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app/platform/message_box.h"
#include "core/text/message_texts.h"

namespace ost {

// Message boxes answered from a script; a box past the script is dismissed.
class ScriptedBoxes : public MessageBoxService {
public:
    ScriptedBoxes() { previous_ = replace_message_box_service(this); }
    ~ScriptedBoxes() override { replace_message_box_service(previous_); }
    MessageAnswer show(const MessageBoxRequest& r) override {
        texts.emplace_back(r.text);
        captions.emplace_back(r.caption);
        buttons.push_back(r.buttons);
        if (answers.empty()) return dismissed_answer(r.buttons);
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void beep() override {}
    std::deque<MessageAnswer> answers;
    std::vector<std::u16string> texts;
    std::vector<std::u16string> captions;
    std::vector<MessageButtons> buttons;

private:
    MessageBoxService* previous_;
};

// File dialogs answered from a script: each call takes the next answer
// (nothing: cancelled).
class ScriptedFiles : public FileDialogService {
public:
    ScriptedFiles() { previous_ = replace_file_dialog_service(this); }
    ~ScriptedFiles() override { replace_file_dialog_service(previous_); }
    std::optional<std::u16string> open_file(const FileDialogRequest& r) override { return next(r); }
    std::optional<std::u16string> save_file(const FileDialogRequest& r) override { return next(r); }
    std::optional<std::u16string> choose_folder(QWidget*, const std::u16string& initial) override {
        requests.push_back({nullptr, {}, {}, initial, {}});
        return take();
    }
    std::optional<std::uint32_t> choose_color(QWidget*, std::uint32_t, CustomColors& c) override {
        if (change_custom) c[3] = 0x123456;
        return std::nullopt;
    }
    std::deque<std::optional<std::u16string>> answers;
    std::vector<FileDialogRequest> requests;
    bool change_custom = false;

private:
    std::optional<std::u16string> next(const FileDialogRequest& r) {
        requests.push_back(r);
        return take();
    }
    std::optional<std::u16string> take() {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    FileDialogService* previous_;
};

inline std::u16string msg(std::uint32_t id) { return format_message(id).value_or(u""); }

template <class F>
bool wait_until(F done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace ost
