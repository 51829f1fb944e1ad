/*
 * A window-modal dialog in which Escape and the window's close button run a close action, if one
 * is set, instead of hiding it; endSheet hides it without running that action.
 */
#include "vantrelwood-utility/SheetDialog.h"

#include <QCloseEvent>

namespace qmh::vantrelwood {

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
}

void SheetDialog::showSheet() {
    show();
    raise();
    activateWindow();
}

void SheetDialog::endSheet() {
    // While this is set, a close event goes straight to QDialog.
    ending_ = true;
    hide();
    ending_ = false;
}

void SheetDialog::reject() {
    if (closeAction_) {
        closeAction_();
    } else {
        QDialog::reject();
    }
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    if (ending_ || !closeAction_) {
        QDialog::closeEvent(event);
        return;
    }
    // The close action hides the sheet itself when it ends.
    event->ignore();
    closeAction_();
}

}  // namespace qmh::vantrelwood
