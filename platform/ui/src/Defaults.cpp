/*
 * The application name must be set before the first call; later changes do not rename the store.
 */
#include "ui/Defaults.h"

#include <QCoreApplication>

namespace qmh::ui {

prefs::UserDefaults& standardUserDefaults() {
    static prefs::UserDefaults defaults(QCoreApplication::applicationName().toStdString());
    return defaults;
}

}  // namespace qmh::ui
