// The DVI settings sheet of a virtual Halvern on a real display, with a built-in table
// loaded. Prints the three curve views' screen rectangles ("x y w h" per line, red, green,
// blue), then "ready", and stays up until its standard input closes.
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "SheetRig.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "vantrelwood-utility/CurveView.h"
#include "vantrelwood-utility/DviSettingsController.h"

using namespace qmh::vantrelwood;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qmh::vantrelwoodsim::BoxConfig config;
    config.model = kModelID_Halvern;
    test::BoxRig<VantrelwoodDeviceHalvern> rig(config);
    {
        VantrelwoodDeviceHalvern& device = *rig.device;
        QWidget window;
        window.resize(900, 700);
        window.show();
        DviSettingsController sheet(&window);
        sheet.openSheetForInstance(&device, &window, nullptr);
        sheet.importLookupTableFromMemory(kBuiltInVaricam);
        QTimer::singleShot(300, [&] {
            for (CurveView* v : {sheet.outlets().curveRed, sheet.outlets().curveGreen,
                                 sheet.outlets().curveBlue}) {
                const QPoint at = v->mapToGlobal(QPoint(0, 0));
                std::printf("%d %d %d %d\n", at.x(), at.y(), v->width(), v->height());
            }
            std::printf("ready\n");
            std::fflush(stdout);
        });
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char c;
            if (::read(STDIN_FILENO, &c, 1) <= 0) {
                app.quit();
            }
        });
        app.exec();
        sheet.closeSheetForInstance();
        // Loading wrote the table to the box live.
        const std::vector<uint32_t> live = rig.sim->gammaTable();
        if (live.size() != 1024 || live[512] == ((512u << 20) | (512u << 10) | 512u)) {
            std::fprintf(stderr, "the box did not get the built-in table\n");
            return 1;
        }
    }
    return 0;
}
