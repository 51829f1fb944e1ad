// Draws the background pictures of the main window, each model's signal flow around the places
// of its controls, as PNG files in the folder given.
#include <QGuiApplication>
#include <QString>
#include <cstdio>

#include "vantrelwood-utility/ModelViewParameters.h"
#include "vantrelwood-utility/Pictures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    using namespace qmh::vantrelwood;
    for (uint64_t i = 0; i < kLayoutImageCount; ++i) {
        const QString file = QString::fromUtf8(layoutImageStrings[i]);
        if (!drawPicture(pictureDesign(i)).save(folder + "/" + file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", layoutImageStrings[i]);
            return 1;
        }
    }
    return 0;
}
