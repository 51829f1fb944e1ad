// Fendral: sends a still key image out of the first card's video output and keys it over the
// card's input.
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "fendral/FendralWindow.h"
#include "iokit/Driver.h"
#include "pellorin-sim/PellorinSim.h"
#include "ui/Defaults.h"
#include "ui/RunLoopBridge.h"

namespace {

// Qt aborts without a display; say how to run here instead.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        return true;
    }
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "Fendral needs a display: none is set (DISPLAY, WAYLAND_DISPLAY).\n"
                     "Run it under a virtual one, for example: xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Fendral");
    QCoreApplication::setOrganizationName("Quillmarsh Design");
    qmh::ui::RunLoopBridge runLoop;
    qmh::fendral::FendralWindow window(qmh::ui::standardUserDefaults());
    window.show();
    window.controller().awakeFromNib();
    return app.exec();
}
