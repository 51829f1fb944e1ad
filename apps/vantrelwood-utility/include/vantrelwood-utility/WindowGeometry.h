// Where the main window's controls stand: the one computation that the window and its
// background pictures share, so that a picture's boxes and labels keep clear of the controls.
#pragma once

#include <QRect>
#include <cstdint>

#include "vantrelwood-utility/ModelViewParameters.h"

namespace qmh::vantrelwood {

// The tightest widget sets put popups 20 apart: a popup is no higher, so none overlaps the next.
inline constexpr int kPopupHeight = 20;
inline constexpr int kButtonHeight = 24;
// The narrowest the window's buttons get; wider when their title needs it.
inline constexpr int kButtonMinimumWidth = 130;
// The levels button's origin, counted from the content's bottom-left corner.
inline constexpr int kLevelsButtonX = 100;
inline constexpr int kLevelsButtonBottom = 22;

// Height of a control of the control table.
int controlHeight(uint32_t control);

// A control's frame in the content (y down): the entry's y counts down from the top of a
// content H high to the control's bottom edge, and the content is H + 2 high. `ownWidth`
// serves when the entry gives none.
QRect controlFrame(const _ModelViewParameters& row, uint32_t control, int ownWidth);

// The levels button's frame.
QRect levelsButtonFrame(const _ModelViewParameters& row, int width);

// The content's size: the row's width and its height + 2.
QSize contentSize(const _ModelViewParameters& row);

}  // namespace qmh::vantrelwood
