// The items a model's routing popups offer and the font of the main window's controls.
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>
#include <vector>

#include "vantrelwood-utility/ModelViewParameters.h"

class QComboBox;

namespace qmh::vantrelwood {

struct PopupItem {
    QString title;
    uint32_t tag;
};

// Every item the row offers in a popup of the control table, in order; none for hidden
// controls and the DVI settings button.
std::vector<PopupItem> popupItems(const _ModelViewParameters& row, uint32_t control,
                                  uint64_t language = 0);

// The width that shows the popup's longest item whole, in its font and style.
int naturalPopupWidth(const QComboBox* popup);

// The font of the main window's controls: the small system font of the window's design (11
// points, drawn 11 pixels high), narrowed until every popup of every model shows its longest
// item whole at the width its row gives it.
QFont chooseControlFont(const QFont& base);

}  // namespace qmh::vantrelwood
