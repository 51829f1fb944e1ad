// Vantrelwood Utility: configures the connected converter boxes.
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "converter/PlatformAbstraction.h"
#include "iokit/Driver.h"
#include "ui/Defaults.h"
#include "ui/ResponsiveWait.h"
#include "ui/RunLoopBridge.h"
#include "vantrelwood-sim/VantrelwoodSim.h"
#include "vantrelwood-utility/VantrelwoodWindow.h"

namespace {

// Qt aborts without a display; say how to run here instead.
bool displayAvailable() {
    // A platform named in the environment, such as offscreen, needs no display server, so it
    // passes before the two display variables are looked at. A variable that is set but empty
    // counts as unset here and below.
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
    qmh::iokit::setUpDevices({VantrelwoodSim::Driver()});
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "Vantrelwood Utility needs a display: none is set (DISPLAY, "
                     "WAYLAND_DISPLAY).\nRun it under a virtual one, for example: "
                     "xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }
    // The arguments as the process received them, before Qt takes its own out.
    QStringList arguments;
    // Qt removes the options it knows from argv, so the copy has to be made before the
    // QApplication exists. The controller later tests the number of entries, with the program name
    // as entry 0: a lone "-ug" makes two.
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("vantrelwood-utility");
    QCoreApplication::setOrganizationName("Quillmarsh Design");
    // Declared before the window, so it is destroyed after it.
    qmh::ui::RunLoopBridge runLoop;
    // The waits for a box keep the windows drawn.
    qmh::converter::setSleepFunction(
        [](uint64_t ms) { qmh::ui::waitResponsively(static_cast<int>(ms)); });

    qmh::vantrelwood::ControllerEnvironment environment;
    environment.arguments = arguments;
    // The state is queried from the window system at the moment of the call. awakeFromNib asks
    // before the event loop runs, when no key event has yet been delivered.
    environment.controlAndShiftHeld = [] {
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        return held.testFlag(Qt::ControlModifier) && held.testFlag(Qt::ShiftModifier);
    };
    environment.beep = [] { QApplication::beep(); };
    // Quitting makes exec return rather than ending the process, so applicationWillTerminate below
    // still runs.
    environment.terminate = [] { QCoreApplication::quit(); };

    qmh::vantrelwood::VantrelwoodWindow window(qmh::ui::standardUserDefaults(),
                                               std::move(environment));
    // The order matters: awakeFromNib sets up the state and the empty view,
    // applicationDidFinishLaunching starts the delay after which boxes are looked for, and
    // applicationWillTerminate gives the boxes back while the window and its controls still exist.
    window.controller().awakeFromNib();
    window.show();
    window.controller().applicationDidFinishLaunching();
    const int status = app.exec();
    window.controller().applicationWillTerminate();
    return status;
}
