// Paints a background picture from its design.
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "vantrelwood-utility/Pictures.h"

namespace qmh::vantrelwood {

namespace {

using Kind = PictureElement::Kind;

const QColor kInk(40, 48, 64);

// Draws a shaft and a triangular head whose tip lies exactly on the line's end point.
void drawArrow(QPainter& p, const QLine& line, const QColor& colour) {
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    const QPointF from = line.p1(), to = line.p2();
    // The floor of 1 keeps a zero-length line from dividing by zero below.
    const double length = std::max(1.0, std::hypot(to.x() - from.x(), to.y() - from.y()));
    const QPointF d = (to - from) / length;
    const QPointF n(-d.y(), d.x());
    // The head takes at most half the arrow: a 6-pixel line gets a 3-pixel head, a 100-pixel line
    // the full 10.
    const double head = std::min(10.0, length / 2);
    // The shaft stops at the base of the head, or its round 3-pixel cap would blunt the tip.
    p.drawLine(from, to - head * d);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF{to, to - head * d + 5 * n, to - head * d - 5 * n});
}

void drawBox(QPainter& p, const PictureElement& e) {
    p.setPen(QPen(e.colour.darker(160), 1.5));
    p.setBrush(e.colour);
    // Half a pixel of inset puts the outline on the centres of the rectangle's edge pixels.
    p.drawRoundedRect(QRectF(e.rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(pictureFont(true));
    p.setPen(kInk);
    p.drawText(e.rect, Qt::AlignCenter, e.text);
}

}  // namespace

QImage drawPicture(const PictureDesign& design) {
    QImage image(design.size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, design.size.height());
    sky.setColorAt(0, QColor(226, 232, 240));
    sky.setColorAt(1, QColor(184, 196, 212));
    // A new QImage holds uninitialised pixels, so this fill has to cover the whole picture before
    // anything else is painted.
    p.fillRect(image.rect(), sky);
    // Recesses first, then the paths under the boxes they join.
    for (const PictureElement& e : design.elements) {
        if (e.kind == Kind::kSlot) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 48, 64, 46));
            p.drawRoundedRect(e.rect, 5, 5);
        }
    }
    for (const PictureElement& e : design.elements) {
        if (e.kind == Kind::kArrow) {
            drawArrow(p, e.line, e.colour);
        }
    }
    for (const PictureElement& e : design.elements) {
        switch (e.kind) {
            case Kind::kBox:
                drawBox(p, e);
                break;
            case Kind::kLabel:
                p.setFont(pictureFont(false));
                p.setPen(kInk);
                p.drawText(e.rect, Qt::AlignCenter, e.text);
                break;
            case Kind::kTitle: {
                QFont title = pictureFont(true);
                title.setPixelSize(24);
                p.setFont(title);
                p.setPen(kInk);
                p.drawText(e.rect, Qt::AlignCenter, e.text);
                break;
            }
            // Slots and arrows were painted by the passes above; notes wait until the dimming
            // below is done.
            case Kind::kNote:
            case Kind::kArrow:
            case Kind::kSlot:
                break;
        }
    }
    if (design.captureCard) {
        // The translucent grey dims everything painted so far. The note comes after it and so
        // stays bright white.
        p.fillRect(image.rect(), QColor(90, 90, 90, 150));
        for (const PictureElement& e : design.elements) {
            if (e.kind == Kind::kNote) {
                p.setFont(noteFont());
                p.setPen(Qt::white);
                p.drawText(e.rect, Qt::AlignCenter, e.text);
            }
        }
    }
    return image;
}

}  // namespace qmh::vantrelwood
