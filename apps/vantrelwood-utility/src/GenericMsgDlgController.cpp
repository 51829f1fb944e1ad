/*
 * Runs one reusable message sheet with an icon, a title, a text and three buttons. The widgets are
 * built once in the constructor; callers set the texts, the icon and which buttons are hidden,
 * then show the sheet over a window with a delegate and a context id. A click records the button's
 * index, and if that button's closes flag is set, the sheet ends and the delegate gets the index
 * and the context id. Buttons go by index 0 to 2, and the setters ignore other indexes.
 */
#include "vantrelwood-utility/GenericMsgDlgController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Resources.h"
#include "vantrelwood-utility/SheetDialog.h"

namespace qmh::vantrelwood {

GenericMsgDlgController::GenericMsgDlgController(QObject* parent) : QObject(parent) {
    // It starts without a parent; showMsgInWindow() puts it under the window it is shown over.
    genericMsgDlgSheet_ = new SheetDialog;
    // The sheet goes away only through its buttons: Escape and the window's close do nothing.
    genericMsgDlgSheet_->setCloseAction([] {});
    icon_ = new QLabel;
    icon_->setFixedSize(64, 64);
    icon_->setScaledContents(true);
    txtTitle_ = new QLabel;
    // Plain text stops Qt from guessing the format, so markup characters in a title show as typed.
    txtTitle_->setTextFormat(Qt::PlainText);
    QFont bold = txtTitle_->font();
    bold.setBold(true);
    txtTitle_->setFont(bold);
    txtMsg_ = new QLabel;
    txtMsg_->setTextFormat(Qt::PlainText);
    txtMsg_->setWordWrap(true);
    txtMsg_->setMinimumWidth(360);
    btnOne_ = new QPushButton;
    btnTwo_ = new QPushButton;
    btnThree_ = new QPushButton;

    auto* texts = new QVBoxLayout;
    texts->addWidget(txtTitle_);
    texts->addWidget(txtMsg_);
    auto* top = new QHBoxLayout;
    top->addWidget(icon_, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnOne_);
    buttons->addStretch(1);
    buttons->addWidget(btnTwo_);
    buttons->addWidget(btnThree_);
    auto* all = new QVBoxLayout(genericMsgDlgSheet_);
    all->addLayout(top);
    all->addLayout(buttons);

    // The tag is the index that btnClicked() reads back, so the order of this list must match
    // buttonAt() and closesFlagAt().
    int32_t tag = 0;
    for (QPushButton* button : {btnOne_, btnTwo_, btnThree_}) {
        button->setProperty("tag", tag++);
        // Keeps a button from becoming the default just by taking the focus; showMsgInWindow()
        // chooses the default.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, button] { btnClicked(button); });
    }
}

GenericMsgDlgController::~GenericMsgDlgController() {
    delete genericMsgDlgSheet_;
}

QPushButton* GenericMsgDlgController::buttonAt(int32_t index) const {
    switch (index) {
        case 0:
            return btnOne_;
        case 1:
            return btnTwo_;
        case 2:
            return btnThree_;
        default:
            return nullptr;
    }
}

bool* GenericMsgDlgController::closesFlagAt(int32_t index) {
    switch (index) {
        case 0:
            return &btnOneClosesSheet_;
        case 1:
            return &btnTwoClosesSheet_;
        case 2:
            return &btnThreeClosesSheet_;
        default:
            return nullptr;
    }
}

void GenericMsgDlgController::showMsgInWindow(QWidget* window, GenericMsgDlgDelegate* withDelegate,
                                              int32_t withContextId, int32_t defaultButton) {
    delegate_ = withDelegate;
    contextId_ = withContextId;
    for (int32_t i = 0; i < 3; ++i) {
        // A defaultButton outside 0 to 2, such as the -1 of the short overload, matches no index
        // and clears the default on all three.
        buttonAt(i)->setDefault(i == defaultButton);
    }
    if (genericMsgDlgSheet_->parentWidget() != window) {
        // Passing the flags on keeps the sheet a window: setParent() with the parent alone resets
        // them and would make it a plain child widget.
        genericMsgDlgSheet_->setParent(window, genericMsgDlgSheet_->windowFlags());
    }
    genericMsgDlgSheet_->showSheet();
    sheetOpen_ = true;
}

void GenericMsgDlgController::showMsgInWindow(QWidget* window, GenericMsgDlgDelegate* withDelegate,
                                              int32_t withContextId) {
    showMsgInWindow(window, withDelegate, withContextId, -1);
}

void GenericMsgDlgController::btnClicked(QObject* sender) {
    buttonClicked_ = sender->property("tag").toInt();
    const bool* closes = closesFlagAt(buttonClicked_);
    // Without the flag the click is still recorded in buttonClicked_, but the sheet stays up and
    // the delegate hears nothing.
    if (closes != nullptr && *closes) {
        closeSheet(true);
    }
}

void GenericMsgDlgController::closeSheet(bool report) {
    genericMsgDlgSheet_->endSheet();
    if (report && delegate_ != nullptr) {
        delegate_->genericMsgDlgButtonClicked(buttonClicked_, contextId_);
    }
    sheetOpen_ = false;
}

// Unlike the overload above, this ends nothing: it sets whether a later click on the given button
// will end the sheet.
void GenericMsgDlgController::closeSheet(bool closes, int32_t forClickOfButton) {
    if (bool* flag = closesFlagAt(forClickOfButton)) {
        *flag = closes;
    }
}

void GenericMsgDlgController::setTitle(const QString& title) {
    txtTitle_->setText(title);
    genericMsgDlgSheet_->setWindowTitle(title);
}

void GenericMsgDlgController::setMsg(const QString& message) {
    txtMsg_->setText(message);
}

void GenericMsgDlgController::setText(const QString& text, int32_t forButton) {
    if (QPushButton* button = buttonAt(forButton)) {
        button->setText(text);
    }
}

void GenericMsgDlgController::changeButtonView(int32_t button, bool hide) {
    if (QPushButton* b = buttonAt(button)) {
        b->setHidden(hide);
    }
}

void GenericMsgDlgController::useIcon(const QString& name) {
    icon_->setPixmap(QPixmap(QString::fromStdString(ui::pathForImageResource(name.toStdString()))));
}

}  // namespace qmh::vantrelwood
