// The reusable message sheet: title, message, icon and three buttons, each of which may close
// the sheet; the delegate hears which button closed it and in which context it was shown.
// Everything set on it persists between showings.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "vantrelwood-utility/VantrelwoodController.h"

class QLabel;
class QPushButton;
class QWidget;

namespace qmh::vantrelwood {

class SheetDialog;

class GenericMsgDlgController : public QObject, public MessageSheet {
public:
    explicit GenericMsgDlgController(QObject* parent = nullptr);
    ~GenericMsgDlgController() override;

    // Begins the sheet on the window; button 0, 1 or 2 becomes the default (Return presses
    // it), any other index leaves none.
    void showMsgInWindow(QWidget* window, GenericMsgDlgDelegate* withDelegate,
                         int32_t withContextId, int32_t defaultButton);
    void showMsgInWindow(QWidget* window, GenericMsgDlgDelegate* withDelegate,
                         int32_t withContextId);
    // A button's action: remembers it, and closes and reports when it is a closing button.
    void btnClicked(QObject* sender);
    void closeSheet(bool report) override;
    void closeSheet(bool closes, int32_t forClickOfButton);
    bool sheetIsOpen() const override { return sheetOpen_; }
    void setTitle(const QString& title);
    void setMsg(const QString& message);
    void setText(const QString& text, int32_t forButton);
    void changeButtonView(int32_t button, bool hide);
    // An image of the application's resources by its file name.
    void useIcon(const QString& name);

    // The outlets and state, read by the window and tests.
    SheetDialog* genericMsgDlgSheet() const { return genericMsgDlgSheet_; }
    QLabel* icon() const { return icon_; }
    QPushButton* btnOne() const { return btnOne_; }
    QPushButton* btnThree() const { return btnThree_; }
    QPushButton* btnTwo() const { return btnTwo_; }
    QLabel* txtMsg() const { return txtMsg_; }
    QLabel* txtTitle() const { return txtTitle_; }
    int32_t contextId() const { return contextId_; }

private:
    QPushButton* buttonAt(int32_t index) const;
    bool* closesFlagAt(int32_t index);

    GenericMsgDlgDelegate* delegate_ = nullptr;
    SheetDialog* genericMsgDlgSheet_ = nullptr;
    QLabel* icon_ = nullptr;
    QPushButton* btnOne_ = nullptr;
    QPushButton* btnThree_ = nullptr;
    QPushButton* btnTwo_ = nullptr;
    QLabel* txtMsg_ = nullptr;
    QLabel* txtTitle_ = nullptr;
    int32_t buttonClicked_ = 0;
    int32_t contextId_ = 0;
    bool btnOneClosesSheet_ = false;
    bool btnTwoClosesSheet_ = false;
    bool btnThreeClosesSheet_ = false;
    bool sheetOpen_ = false;
};

}  // namespace qmh::vantrelwood
