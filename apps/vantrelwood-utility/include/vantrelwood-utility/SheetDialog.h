// A sheet: a window-modal dialog over the main window, shown without a nested event loop so
// that box arrivals and removals go on while it is up. Escape and the window manager's close
// run the sheet's close action instead of hiding it behind the owner's back.
#pragma once

#include <QDialog>
#include <functional>

namespace qmh::vantrelwood {

class SheetDialog : public QDialog {
public:
    explicit SheetDialog(QWidget* parent = nullptr);

    // What Escape or closing the window does; the action decides whether the sheet ends.
    void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }
    void showSheet();
    void endSheet();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> closeAction_;
    bool ending_ = false;
};

}  // namespace qmh::vantrelwood
