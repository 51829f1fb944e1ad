// The levels sheet's window layout: its controls bound to the controller's keys.
#pragma once

#include "vantrelwood-utility/NtscConfigController.h"

namespace qmh::vantrelwood {

NtscConfigOutlets makeNtscConfigSheet(QWidget* mainWindow, NtscConfigController* controller);

}  // namespace qmh::vantrelwood
