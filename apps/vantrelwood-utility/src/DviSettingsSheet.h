// The DVI settings sheet's window layout and its progress sheet: controls wired to the
// controller's actions, enabled with its "enableInterface" key; the curves' lift, gamma and
// gain bound to spin boxes.
#pragma once

#include "vantrelwood-utility/DviSettingsController.h"

namespace qmh::vantrelwood {

DviSettingsOutlets makeDviSettingsSheet(QWidget* mainWindow, DviSettingsController* controller);

}  // namespace qmh::vantrelwood
