// Fendral's main window: its controls laid out, the File menu, and the controller wired to
// them. Making it loads the window; start-up runs in the controller's awakeFromNib.
#pragma once

#include <QMainWindow>
#include <memory>

#include "fendral/FendralController.h"

namespace qmh::fendral {

class FendralWindow : public QMainWindow {
public:
    explicit FendralWindow(prefs::UserDefaults& userDefaults, QWidget* parent = nullptr);
    ~FendralWindow() override;

    FendralController& controller() { return *controller_; }
    const FendralOutlets& outlets() const { return outlets_; }

private:
    void layOut();
    void connectActions();

    FendralOutlets outlets_;
    FendralController* controller_ = nullptr;
};

}  // namespace qmh::fendral
