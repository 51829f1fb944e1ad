// Fendral: sends a still key image out of the first card's video output and keys it over the
// card's input.
#include <QApplication>
#include <QGuiApplication>

#include "fendral/FendralWindow.h"
#include "fendral/FfmpegLines.h"
#include "iokit/Driver.h"
#include "pellorin-sim/PellorinSim.h"
#include "ui/Defaults.h"
#include "ui/Display.h"
#include "ui/RunLoopBridge.h"

int main(int argc, char** argv) {
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    if (!qmh::ui::displayAvailable("Fendral", argv[0])) {
        return 1;
    }
    qmh::fendral::sendFfmpegLinesToDiagnostics();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Fendral");
    QCoreApplication::setOrganizationName("Quillmarsh Design");
    qmh::ui::RunLoopBridge runLoop;
    qmh::fendral::FendralWindow window(qmh::ui::standardUserDefaults());
    window.show();
    window.controller().awakeFromNib();
    return app.exec();
}
