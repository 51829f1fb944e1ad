// Draws the background pictures of the main window: each model's signal flow in its normal,
// analog-to-DVI, digital-to-digital and capture-card forms, as PNG files in the folder given.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The first three forms differ in the arrows between the ports and the converter. Picture and
// CaptureCard have none of these, just the audio arrows, and CaptureCard is greyed over as well.
enum class Flow { Normal, AnalogToDvi, DigitalToDigital, CaptureCard, Picture };

// One row of the table below, which becomes one PNG file. The hdmi and dvi flags decide whether
// those ports are drawn; hdmi also moves the start of the digital-to-digital arrow. A row with the
// AnalogToDvi flow needs dvi set, since its main arrow ends at that port.
struct Picture {
    const char* file;
    const char* model;
    Flow flow;
    int height;  // content height + 2
    bool hdmi;
    bool dvi;
};

// clang-format off
const Picture kPictures[] = {
    {"picture.png", "Vantrelwood", Flow::Picture, 552, false, false},
    {"workflow.png", "Vantrelwood", Flow::Normal, 552, false, false},
    {"workflow-d2d.png", "Vantrelwood", Flow::DigitalToDigital, 552, false, false},
    {"picture_lumo.png", "Vantrelwood Lumo", Flow::Picture, 552, false, false},
    {"workflow_lumo.png", "Vantrelwood Lumo", Flow::Normal, 552, false, false},
    {"picture_halvern.png", "Vantrelwood Halvern", Flow::Picture, 552, false, true},
    {"workflow_halvern.png", "Vantrelwood Halvern", Flow::Normal, 552, false, true},
    {"workflow_halvern-a2dvi.png", "Vantrelwood Halvern", Flow::AnalogToDvi, 552, false, true},
    {"workflow_halvern-d2d.png", "Vantrelwood Halvern", Flow::DigitalToDigital, 552, false, true},
    {"workflow_halvern-disabled.png", "Vantrelwood Halvern", Flow::CaptureCard, 552, false, true},
    {"workflow_lumo-d2d.png", "Vantrelwood Lumo", Flow::DigitalToDigital, 552, false, false},
    {"picture_zavi.png", "Vantrelwood Zavi", Flow::Picture, 552, false, false},
    {"workflow_zavi.png", "Vantrelwood Zavi", Flow::Normal, 552, false, false},
    {"workflow_zavi-d2d.png", "Vantrelwood Zavi", Flow::DigitalToDigital, 552, false, false},
    {"workflow_zavi-disabled.png", "Vantrelwood Zavi", Flow::CaptureCard, 552, false, false},
    {"workflow_ostrell.png", "Vantrelwood Ostrell", Flow::Normal, 642, true, false},
    {"workflow_ostrell_d2d.png", "Vantrelwood Ostrell", Flow::DigitalToDigital, 642, true, false},
    {"workflow_ostrell_disabled.png", "Vantrelwood Ostrell", Flow::CaptureCard, 642, true, false},
    {"workflow_zavi2.png", "Vantrelwood Zavi2", Flow::Normal, 642, true, false},
    {"workflow_zavi2_d2d.png", "Vantrelwood Zavi2", Flow::DigitalToDigital, 642, true, false},
    {"workflow_zavi2_disabled.png", "Vantrelwood Zavi2", Flow::CaptureCard, 642, true, false},
    {"workflow_trennel.png", "Trennel", Flow::Normal, 642, true, false},
    {"workflow_trennel_disabled.png", "Trennel", Flow::CaptureCard, 642, true, false},
    {"workflow_trennel_d2d.png", "Trennel", Flow::DigitalToDigital, 642, true, false},
};
// clang-format on

constexpr int kWidth = 800;

// The outline is a darker shade of the fill, so one colour serves both. The pen is changed to
// black before the label, which would otherwise take the outline's colour. Painter state is left
// changed for the caller.
void block(QPainter& p, const QRect& r, const QString& label, const QColor& colour) {
    p.setPen(QPen(colour.darker(160), 2));
    p.setBrush(colour);
    p.drawRoundedRect(r, 8, 8);
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, label);
}

// Draws the shaft, then a filled triangle whose tip is the end point. For an arrow pointing right
// to (300, 276) the unit vector d is (1, 0) and the normal n is (0, 1), so the base corners are
// (286, 283) and (286, 269).
void arrow(QPainter& p, QPoint from, QPoint to, const QColor& colour) {
    p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // The length is held to at least 1, so equal end points give a zero vector and not a division
    // by zero.
    const QPointF d =
        QPointF(to - from) / std::max(1.0, std::hypot(to.x() - from.x(), to.y() - from.y()));
    const QPointF n(-d.y(), d.x());
    const QPointF tip(to);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF{tip, tip - 14 * d + 7 * n, tip - 14 * d - 7 * n});
}

// Later drawing covers earlier drawing: background, title, blocks, arrows, then the capture-card
// veil. The horizontal positions are fixed for a width of 800; vertical ones are counted from the
// middle, so a taller picture gains space above and below the same diagram.
QImage draw(const Picture& pic) {
    QImage image(kWidth, pic.height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A new QImage holds undefined pixels. The gradient covers the whole rectangle, so none of
    // them shows.
    QLinearGradient sky(0, 0, 0, pic.height);
    sky.setColorAt(0, QColor(226, 232, 240));
    sky.setColorAt(1, QColor(176, 188, 204));
    p.fillRect(image.rect(), sky);
    QFont title = p.font();
    title.setPointSize(18);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(40, 48, 64));
    p.drawText(QRect(0, 12, kWidth, 40), Qt::AlignCenter, QString::fromUtf8(pic.model));
    // The painter's font is the title font by now, so the copy is bold and the weight must be
    // turned off again.
    QFont small = p.font();
    small.setPointSize(10);
    small.setBold(false);
    p.setFont(small);

    // For a height of 552 the middle is 276: the converter box begins at y 166, and the analog
    // ports at 126. For 642 the middle is 321 and each of these moves down by 45.
    const int mid = pic.height / 2;
    const QRect box(300, mid - 110, 200, 220);
    block(p, box, QStringLiteral("converter"), QColor(250, 250, 252));
    const QColor analog(255, 214, 150), sdi(160, 200, 255), hdmi(190, 230, 170), dvi(230, 190, 240),
        audio(240, 240, 170);
    // The input column begins at x 40 and the output column at 630, both 130 wide. That leaves the
    // gaps beside the converter box, which spans 300 to 499, for the arrows. HDMI In and DVI Out
    // share the same height in their columns.
    const QRect analogIn(40, mid - 150, 130, 40), sdiIn(40, mid - 90, 130, 40),
        hdmiIn(40, mid - 30, 130, 40), audioIn(40, mid + 60, 130, 40);
    const QRect analogOut(630, mid - 150, 130, 40), sdiOut(630, mid - 90, 130, 40),
        dviOut(630, mid - 30, 130, 40), audioOut(630, mid + 60, 130, 40);
    block(p, analogIn, QStringLiteral("Analog In"), analog);
    block(p, sdiIn, QStringLiteral("SDI In"), sdi);
    if (pic.hdmi) {
        block(p, hdmiIn, QStringLiteral("HDMI In"), hdmi);
    }
    block(p, audioIn, QStringLiteral("Audio In"), audio);
    block(p, analogOut, QStringLiteral("Analog Out"), analog);
    block(p, sdiOut, QStringLiteral("SDI Out"), sdi);
    if (pic.dvi) {
        block(p, dviOut, QStringLiteral("DVI Out"), dvi);
    }
    block(p, audioOut, QStringLiteral("Audio Out"), audio);

    const QColor flow(40, 110, 200);
    // QRect::right() is the last pixel inside the rectangle, so an input at x 40 with width 130
    // gives 169. The arrows therefore begin and end on the blocks' edges.
    auto right = [](const QRect& r) { return QPoint(r.right(), r.center().y()); };
    auto left = [](const QRect& r) { return QPoint(r.left(), r.center().y()); };
    const QPoint boxIn(box.left(), mid), boxOut(box.right(), mid);
    // Blue marks the main path and grey-blue a secondary one. Where two arrows share a side of the
    // converter, the second is shifted by 20 pixels so that their ends stay apart.
    switch (pic.flow) {
        case Flow::Normal:
            arrow(p, right(analogIn), boxIn, flow);
            arrow(p, boxOut, left(sdiOut), flow);
            arrow(p, right(sdiIn), boxIn + QPoint(0, 20), QColor(120, 140, 170));
            arrow(p, boxOut - QPoint(0, 20), left(analogOut), QColor(120, 140, 170));
            break;
        case Flow::AnalogToDvi:
            arrow(p, right(analogIn), boxIn, flow);
            arrow(p, boxOut, left(dviOut), flow);
            arrow(p, boxOut + QPoint(0, 20), left(sdiOut), QColor(120, 140, 170));
            break;
        case Flow::DigitalToDigital:
            // A picture with an HDMI input starts the digital path there; the others start at SDI
            // In.
            arrow(p, right(pic.hdmi ? hdmiIn : sdiIn), boxIn, flow);
            arrow(p, boxOut, left(sdiOut), flow);
            arrow(p, boxOut + QPoint(0, 20), left(analogOut), flow);
            break;
        case Flow::CaptureCard:
        case Flow::Picture:
            break;
    }
    // The audio arrows are drawn for every flow. They run level at the height of the audio ports,
    // which for a picture 552 high is y 355, within the converter box that ends at 385.
    arrow(p, right(audioIn), QPoint(box.left(), audioIn.center().y()), QColor(150, 140, 60));
    arrow(p, QPoint(box.right(), audioOut.center().y()), left(audioOut), QColor(150, 140, 60));
    if (pic.flow == Flow::CaptureCard) {
        // This comes last because the grey has an alpha of 150 out of 255: it dims everything
        // drawn so far by a little over half, yet leaves it visible. The white text is then drawn
        // at full strength on top.
        p.fillRect(image.rect(), QColor(90, 90, 90, 150));
        p.setFont(title);
        p.setPen(Qt::white);
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Capture card mode"));
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // The exit status separates the two failures: 2 for wrong usage, 1 for a picture that could
    // not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Qt picks its platform while the application object is built, so this must come first. It
    // replaces a value already in the environment, and lets the tool run on a machine without a
    // display. The application object itself is needed for drawing text.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const Picture& pic : kPictures) {
        // The first failure ends the run. Pictures saved before it stay in the folder.
        if (!draw(pic).save(folder + "/" + QString::fromUtf8(pic.file), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", pic.file);
            return 1;
        }
    }
    return 0;
}
