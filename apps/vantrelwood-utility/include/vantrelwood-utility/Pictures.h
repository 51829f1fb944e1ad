// The main window's background pictures: each model's signal flow drawn around the places of
// its controls. The design of a picture (where its boxes, labels and arrows stand) is worked out
// from the model's row, so the pictures drawn at build time and the layout tests agree.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLine>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

namespace qmh::vantrelwood {

struct PictureElement {
    enum class Kind {
        kTitle,  // the model's name across the top
        kBox,    // a port or the converter, with its name inside
        kLabel,  // text naming the control beside it or the group below it
        kNote,   // what the capture-card picture says
        kArrow,  // a signal path from `line.p1()` to the head at `line.p2()`
        kSlot,   // the recess a control sits in: the control covers it
    };
    Kind kind;
    QRect rect;  // arrows: the bounds of the line
    QString text;
    QColor colour;  // boxes: their fill; arrows: the line
    QLine line;
};

struct PictureDesign {
    QSize size;
    bool captureCard = false;  // greyed out under the note
    std::vector<PictureElement> elements;
};

// The design of picture `index` of layoutImageStrings.
PictureDesign pictureDesign(uint64_t index);

QImage drawPicture(const PictureDesign& design);

// The font of the pictures' labels and boxes, and of the capture-card note.
QFont pictureFont(bool bold);
QFont noteFont();

// The width a picture leaves for a control whose widget-set entry gives none.
int reservedWidth(uint32_t control);

}  // namespace qmh::vantrelwood
