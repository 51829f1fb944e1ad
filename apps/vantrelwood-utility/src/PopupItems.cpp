/*
 * Works out what the routing popups offer for a model and which font their lists fit in.
 * popupItems turns a model's row into titled items with values, and naturalPopupWidth asks the
 * widget style how wide a combo box must be for its longest text. chooseControlFont tries ever
 * narrower fonts and stops at the first one everyItemFits accepts, a check that runs the other two
 * over the listed models.
 */
#include "vantrelwood-utility/PopupItems.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

#include "converter/VantrelwoodDevice.h"
#include "vantrelwood-utility/Texts.h"

namespace qmh::vantrelwood {

namespace {

constexpr int kDesignPixelSize = 11;
// Narrower and narrower: fontconfig picks a condensed face where there is one, and Qt
// narrows the rest.
constexpr int kStretches[] = {QFont::Unstretched, 90, 80, 70, QFont::Condensed - 10};

bool everyItemFits(const QFont& font) {
    QComboBox probe;
    probe.setFont(font);
    for (const _ModelViewParameters* row :
         {&modelViewVantrelwood, &modelViewVantrelwoodHalvern, &modelViewVantrelwoodLumo,
          &modelViewVantrelwoodZavi, &modelViewVantrelwoodOstrell, &modelViewVantrelwoodZavi2,
          &modelViewTrennel}) {
        for (uint32_t n = 0; n < kControlCount; ++n) {
            const uint64_t width = row->widgetSet[n].width;
            if (width == 0) {
                continue;  // sized to its items
            }
            probe.clear();
            for (const PopupItem& item : popupItems(*row, n)) {
                probe.addItem(item.title);
            }
            // The probe is never shown. A single item too wide in one popup of one model rejects
            // the font for them all.
            if (probe.count() > 0 && naturalPopupWidth(&probe) > int(width)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int naturalPopupWidth(const QComboBox* popup) {
    const QFontMetrics metrics(popup->font());
    int text = 0;
    for (int i = 0; i < popup->count(); ++i) {
        text = std::max(text, metrics.horizontalAdvance(popup->itemText(i)));
    }
    QStyleOptionComboBox option;
    option.initFrom(popup);
    // The style adds its own frame and arrow to the text size, so the result is wider than the
    // text alone.
    return popup->style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, metrics.height()), popup)
        .width();
}

std::vector<PopupItem> popupItems(const _ModelViewParameters& row, uint32_t control,
                                  uint64_t language) {
    std::vector<PopupItem> items;
    // The range test stands before the shift, so a control number past the table never reaches the
    // mask. Hidden controls get an empty list.
    if (control == kButtonDviSettings || control >= kControlCount ||
        !((row.visibleControlMask >> control) & 1)) {
        return items;
    }
    if (control <= kPopupAes11And12EmbedInto) {
        for (uint32_t r = 0; r < kSdiPairCount; ++r) {
            items.push_back({tableText(1, r, language), r});
        }
        items.push_back({control < kPopupXlr1And2EmbedInto ? QStringLiteral("Off")
                                                           : QStringLiteral("Don't Embed"),
                         kNoSdiPair});
        return items;
    }
    const PopupTable table = popupTableOf(control);
    const uint16_t mask = popupItemMask(row, control);
    for (uint32_t r = 0; r < table.rows; ++r) {
        // The item's value is the source bit, not its row: a mask of 5 over three rows gives rows
        // 0 and 2 with the values 1 and 4.
        if ((mask >> r) & 1) {
            items.push_back({tableText(table.table, r, language), 1u << r});
        }
    }
    return items;
}

// If no stretch fits, the loop runs out and the font keeps the last and narrowest one.
QFont chooseControlFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(kDesignPixelSize);
    for (int stretch : kStretches) {
        font.setStretch(stretch);
        if (everyItemFits(font)) {
            break;
        }
    }
    return font;
}

}  // namespace qmh::vantrelwood
