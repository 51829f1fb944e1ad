/*
 * Shows a modal alert and turns the button the user pressed into its index in the caller's list.
 * The ModalScope opens before the handler is consulted, so a handler answers under the same
 * run-loop mode as the window. A handler set earlier replaces the window until an empty one is
 * set.
 */
#include "ui/ButtonAlert.h"

#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "PlainMessageBox.h"
#include "runloop/RunLoop.h"

namespace qmh::ui {

namespace {
ButtonAlertHandler& handler() {
    static ButtonAlertHandler h;
    return h;
}

QMessageBox::Icon iconOf(AlertStyle style) {
    switch (style) {
        case AlertStyle::kInformational:
            return QMessageBox::Information;
        case AlertStyle::kCritical:
            return QMessageBox::Critical;
        case AlertStyle::kWarning:
            break;
    }
    return QMessageBox::Warning;
}
}  // namespace

void setButtonAlertHandler(ButtonAlertHandler h) {
    handler() = std::move(h);
}

int runButtonAlert(const ButtonAlert& alert, QWidget* parent) {
    runloop::ModalScope modal;
    if (handler()) {
        return handler()(alert);
    }
    QMessageBox box(parent);
    prepareMessageBox(box, iconOf(alert.style), alert.title, alert.message);
    // An alert without titles still gets one button, which keeps front() and back() below valid
    // and makes the answer 0.
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{"OK"} : alert.buttons;
    std::vector<QPushButton*> buttons;
    for (const QString& title : titles) {
        buttons.push_back(box.addButton(
            title, buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.back());
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return static_cast<int>(i);
        }
    }
    // Without a match the last button counts as the answer, the same one Escape picks.
    return static_cast<int>(buttons.size()) - 1;
}

}  // namespace qmh::ui
