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
    genericMsgDlgSheet = new SheetDialog;
    // The sheet goes away only through its buttons: Escape and the window's close do nothing.
    genericMsgDlgSheet->setCloseAction([] {});
    icon = new QLabel;
    icon->setFixedSize(64, 64);
    icon->setScaledContents(true);
    txtTitle = new QLabel;
    txtTitle->setTextFormat(Qt::PlainText);
    QFont bold = txtTitle->font();
    bold.setBold(true);
    txtTitle->setFont(bold);
    txtMsg = new QLabel;
    txtMsg->setTextFormat(Qt::PlainText);
    txtMsg->setWordWrap(true);
    txtMsg->setMinimumWidth(360);
    btnOne = new QPushButton;
    btnTwo = new QPushButton;
    btnThree = new QPushButton;

    auto* texts = new QVBoxLayout;
    texts->addWidget(txtTitle);
    texts->addWidget(txtMsg);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnOne);
    buttons->addStretch(1);
    buttons->addWidget(btnTwo);
    buttons->addWidget(btnThree);
    auto* all = new QVBoxLayout(genericMsgDlgSheet);
    all->addLayout(top);
    all->addLayout(buttons);

    int32_t tag = 0;
    for (QPushButton* button : {btnOne, btnTwo, btnThree}) {
        button->setProperty("tag", tag++);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, button] { btnClicked(button); });
    }
}

GenericMsgDlgController::~GenericMsgDlgController() {
    delete genericMsgDlgSheet;
}

QPushButton* GenericMsgDlgController::buttonAt(int32_t index) const {
    switch (index) {
        case 0:
            return btnOne;
        case 1:
            return btnTwo;
        case 2:
            return btnThree;
        default:
            return nullptr;
    }
}

bool* GenericMsgDlgController::closesFlagAt(int32_t index) {
    switch (index) {
        case 0:
            return &btnOneClosesSheet;
        case 1:
            return &btnTwoClosesSheet;
        case 2:
            return &btnThreeClosesSheet;
        default:
            return nullptr;
    }
}

void GenericMsgDlgController::showMsgInWindow(QWidget* window, GenericMsgDlgDelegate* withDelegate,
                                              int32_t withContextId, int32_t defaultButton) {
    delegate = withDelegate;
    contextId = withContextId;
    for (int32_t i = 0; i < 3; ++i) {
        buttonAt(i)->setDefault(i == defaultButton);
    }
    if (genericMsgDlgSheet->parentWidget() != window) {
        genericMsgDlgSheet->setParent(window, genericMsgDlgSheet->windowFlags());
    }
    genericMsgDlgSheet->showSheet();
    sheetOpen = true;
}

void GenericMsgDlgController::showMsgInWindow(QWidget* window, GenericMsgDlgDelegate* withDelegate,
                                              int32_t withContextId) {
    showMsgInWindow(window, withDelegate, withContextId, -1);
}

void GenericMsgDlgController::btnClicked(QObject* sender) {
    buttonClicked = sender->property("tag").toInt();
    const bool* closes = closesFlagAt(buttonClicked);
    if (closes != nullptr && *closes) {
        closeSheet(true);
    }
}

void GenericMsgDlgController::closeSheet(bool report) {
    genericMsgDlgSheet->endSheet();
    if (report && delegate != nullptr) {
        delegate->genericMsgDlgButtonClicked(buttonClicked, contextId);
    }
    sheetOpen = false;
}

void GenericMsgDlgController::closeSheet(bool closes, int32_t forClickOfButton) {
    if (bool* flag = closesFlagAt(forClickOfButton)) {
        *flag = closes;
    }
}

void GenericMsgDlgController::setTitle(const QString& title) {
    txtTitle->setText(title);
    genericMsgDlgSheet->setWindowTitle(title);
}

void GenericMsgDlgController::setMsg(const QString& message) {
    txtMsg->setText(message);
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
    icon->setPixmap(QPixmap(QString::fromStdString(ui::pathForImageResource(name.toStdString()))));
}

}  // namespace qmh::vantrelwood
