/*
 * Shows message boxes through QMessageBox, translating the program's icons, button sets and
 * answers to Qt's and back. Without a QApplication, the text goes to standard error and the caller
 * gets the answer of a dismissed box, so code that asks a question still proceeds. The same
 * dismissal rule covers box results that match no known button.
 */
#include "app/platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "app/platform/qt_text.h"
#include "app/platform/replaceable_service.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

QMessageBox::Icon qt_icon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::error:
            return QMessageBox::Critical;
        case MessageIcon::warning:
            return QMessageBox::Warning;
        case MessageIcon::question:
            return QMessageBox::Question;
        case MessageIcon::information:
            return QMessageBox::Information;
        case MessageIcon::none:
            break;
    }
    return QMessageBox::NoIcon;
}

// Texts of the Cancel / Try again / Continue box, which Qt has no
// standard buttons for.
QString try_again_text() {
    // The ampersand marks the following letter as the button's keyboard shortcut. The text is
    // chosen on each call, so it follows the interface language in force when the box is built.
    return ui_language() == UiLanguage::russian ? QStringLiteral("&Повторить")
                                                : QStringLiteral("&Try Again");
}

QString continue_text() {
    return ui_language() == UiLanguage::russian ? QStringLiteral("&Продолжить")
                                                : QStringLiteral("&Continue");
}

class DefaultMessageBoxes final : public MessageBoxService {
public:
    void beep() override {
        // The cast yields null both when no application object exists and when it is only a
        // QCoreApplication or QGuiApplication; in those cases there is no sound.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
    }

private:
    MessageAnswer ask(const MessageBoxRequest& r) override {
        // Widgets need a QApplication, so this test must come before the QMessageBox is
        // constructed.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            std::fprintf(stderr, "%s: %s\n", to_utf8(r.caption).c_str(), to_utf8(r.text).c_str());
            return dismissed_answer(r.buttons);
        }
        // Starts without buttons; the switch below adds the set that the request names.
        QMessageBox box(qt_icon(r.icon), to_qstring(r.caption), to_qstring(r.text),
                        QMessageBox::NoButton, r.owner);
        switch (r.buttons) {
            case MessageButtons::ok:
                box.setStandardButtons(QMessageBox::Ok);
                break;
            case MessageButtons::ok_cancel:
                box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                break;
            case MessageButtons::yes_no:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                break;
            case MessageButtons::yes_no_cancel:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
                break;
            case MessageButtons::cancel_try_continue:
                // Retry and Ignore stand in for Try again and Continue. They must be added before
                // their texts are set, since button() returns null for a standard button the box
                // does not have. Only the labels change: exec() still reports Retry and Ignore,
                // which are mapped below to try_again and continue_on.
                box.setStandardButtons(QMessageBox::Cancel | QMessageBox::Retry |
                                       QMessageBox::Ignore);
                box.button(QMessageBox::Retry)->setText(try_again_text());
                box.button(QMessageBox::Ignore)->setText(continue_text());
                break;
        }
        switch (box.exec()) {
            case QMessageBox::Ok:
                return MessageAnswer::ok;
            case QMessageBox::Yes:
                return MessageAnswer::yes;
            case QMessageBox::No:
                return MessageAnswer::no;
            case QMessageBox::Retry:
                return MessageAnswer::try_again;
            case QMessageBox::Ignore:
                return MessageAnswer::continue_on;
            case QMessageBox::Cancel:
                return MessageAnswer::cancel;
            default:
                // A result that is none of the buttons above counts as closing the box, so a
                // yes_no request gets No and never a Cancel it did not offer.
                return dismissed_answer(r.buttons);
        }
    }
};

ReplaceableService<MessageBoxService, DefaultMessageBoxes> boxes_in_use;

}  // namespace

MessageAnswer dismissed_answer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::ok:
            return MessageAnswer::ok;
        case MessageButtons::yes_no:
            return MessageAnswer::no;
        // These three sets contain a Cancel button, so they share the answer after the switch.
        case MessageButtons::ok_cancel:
        case MessageButtons::yes_no_cancel:
        case MessageButtons::cancel_try_continue:
            break;
    }
    return MessageAnswer::cancel;
}

MessageBoxService& message_box_service() { return boxes_in_use.get(); }

MessageBoxService* replace_message_box_service(MessageBoxService* service) {
    return boxes_in_use.replace(service);
}

}  // namespace ost
