/*
 * Turns stored layout values into Qt sizes and rectangles, adding 2 to the content height and to
 * each control's y so that both stay in one coordinate system.
 */
#include "vantrelwood-utility/WindowGeometry.h"

namespace qmh::vantrelwood {

int controlHeight(uint32_t control) {
    return control == kButtonDviSettings ? kButtonHeight : kPopupHeight;
}

QSize contentSize(const _ModelViewParameters& row) {
    return {int(row.contentWidth), int(row.contentHeight) + 2};
}

// The stored y plus 2 is the bottom edge: y 100 puts the top at 102 minus height.
QRect controlFrame(const _ModelViewParameters& row, uint32_t control, int ownWidth) {
    const _VWWidgetPos& pos = row.widgetSet[control];
    const int height = controlHeight(control);
    const int width = pos.width != 0 ? int(pos.width) : ownWidth;
    return {int(pos.x), int(pos.y) + 2 - height, width, height};
}

QRect levelsButtonFrame(const _ModelViewParameters& row, int width) {
    return {kLevelsButtonX, contentSize(row).height() - kLevelsButtonBottom - kButtonHeight, width,
            kButtonHeight};
}

}  // namespace qmh::vantrelwood
