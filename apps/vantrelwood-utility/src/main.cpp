// Vantrelwood Utility: configures the connected converter boxes.
#include <QApplication>
#include <QGuiApplication>

#include "converter/PlatformAbstraction.h"
#include "iokit/Driver.h"
#include "ui/Defaults.h"
#include "ui/Display.h"
#include "ui/ResponsiveWait.h"
#include "ui/RunLoopBridge.h"
#include "vantrelwood-sim/VantrelwoodSim.h"
#include "vantrelwood-utility/VantrelwoodWindow.h"

int main(int argc, char** argv) {
    // Installed first, so the driver is in place before the window and its controller exist.
    qmh::iokit::setUpDevices({qmh::vantrelwoodsim::driver()});
    // This has to come before QApplication, whose constructor aborts the process when it can't
    // open a display; here the program returns 1 instead.
    if (!qmh::ui::displayAvailable("Vantrelwood Utility", argv[0])) {
        return 1;
    }
    // The arguments as the process received them, before Qt takes its own out.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("vantrelwood-utility");
    QCoreApplication::setOrganizationName("Quillmarsh Design");
    qmh::ui::RunLoopBridge runLoop;
    // The waits for a box keep the windows drawn.
    qmh::converter::setSleepFunction(
        [](uint64_t ms) { qmh::ui::waitResponsively(static_cast<int>(ms)); });

    qmh::vantrelwood::ControllerEnvironment environment;
    environment.arguments = arguments;
    environment.controlAndShiftHeld = [] {
        const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
        return held.testFlag(Qt::ControlModifier) && held.testFlag(Qt::ShiftModifier);
    };
    environment.beep = [] { QApplication::beep(); };
    environment.terminate = [] { QCoreApplication::quit(); };

    // Declared after app, the window is destroyed before it, as Qt requires of widgets.
    qmh::vantrelwood::VantrelwoodWindow window(qmh::ui::standardUserDefaults(),
                                               std::move(environment));
    window.controller().awakeFromNib();
    window.show();
    // Runs once the window is shown but before the event loop starts, so events posted by it wait
    // for exec().
    window.controller().applicationDidFinishLaunching();
    const int status = app.exec();
    // exec() has returned but the window is still alive, so its controller can still be called.
    window.controller().applicationWillTerminate();
    return status;
}
