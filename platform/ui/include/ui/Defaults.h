// The application's standard user defaults: one store per process, named after the Qt
// application, on platform/prefs.
#pragma once

#include "prefs/UserDefaults.h"

namespace qmh::ui {

// Made on first use with QCoreApplication::applicationName(); written at each synchronize.
prefs::UserDefaults& standardUserDefaults();

}  // namespace qmh::ui
