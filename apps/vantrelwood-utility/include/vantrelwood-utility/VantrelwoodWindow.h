// Vantrelwood Utility's main window: the controls over the background picture, the menus, the
// name sheet and the progress sheet, with the controller wired to them. Start-up runs in the
// controller's awakeFromNib.
#pragma once

#include <QMainWindow>
#include <memory>

#include "vantrelwood-utility/VantrelwoodController.h"

namespace qmh::vantrelwood {

class VantrelwoodWindow : public QMainWindow {
public:
    VantrelwoodWindow(prefs::UserDefaults& userDefaults, ControllerEnvironment environment,
                      QWidget* parent = nullptr);
    ~VantrelwoodWindow() override;

    VantrelwoodController& controller() { return *controller_; }
    const VantrelwoodOutlets& outlets() const { return outlets_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void layOut();
    void buildMenus();
    void buildSheets();
    void connectActions();

    VantrelwoodOutlets outlets_;
    std::unique_ptr<VantrelwoodController> controller_;
};

}  // namespace qmh::vantrelwood
