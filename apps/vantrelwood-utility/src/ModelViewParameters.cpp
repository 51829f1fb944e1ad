/*
 * Holds the per-model data for the window: masks for popup items and visible controls, control
 * positions, content size, and the numbers of firmware file and layout images. makeRow() builds
 * each model's row at start-up or compile time from a RowSpec and one of four position sets, and
 * modelViewParametersFor() finds the row by model id. popupTableOf() and popupItemMask() then
 * answer questions about a single popup control.
 */
#include "vantrelwood-utility/ModelViewParameters.h"

#include <array>

namespace qmh::vantrelwood {

namespace {

using WidgetSet = std::array<_VWWidgetPos, kControlCount>;

// Positions shared by the models of one window design; entries of controls that design never
// shows are zero.
constexpr WidgetSet kSetBase = {{
    {623, 421, 135},
    {623, 469, 135},
    {623, 519, 135},
    {},
    {},  // 0-4
    {623, 311, 135},
    {623, 331, 135},
    {623, 351, 135},
    {623, 371, 135},
    {},
    {},  // 5-10
    {26, 135, 135},
    {26, 185, 135},
    {26, 238, 135},
    {26, 258, 135},
    {26, 278, 135},
    {26, 298, 135},
    {},
    {},  // 11-18
    {26, 370, 214},
    {565, 168, 202},
    {26, 350, 214},
    {440, 134, 0},
    {},
    {},
    {},  // 19-25
}};

// Used by the Halvern row alone. It is the one set with positions for controls 23 and 24, and that
// row is the one with bits 23 and 24 set in its visible mask.
constexpr WidgetSet kSetHalvern = {{
    {623, 475, 135},
    {},
    {623, 521, 135},
    {},
    {},  // 0-4
    {623, 356, 135},
    {623, 376, 135},
    {623, 396, 135},
    {623, 416, 135},
    {},
    {},  // 5-10
    {26, 135, 135},
    {},
    {26, 192, 135},
    {26, 212, 135},
    {26, 232, 135},
    {26, 252, 135},
    {},
    {},  // 11-18
    {26, 458, 214},
    {565, 168, 202},
    {26, 437, 214},
    {440, 134, 0},
    {250, 502, 0},
    {248, 528, 0},
    {},  // 19-25
}};

// Bit n of a row's visible mask stands for entry n here. The Zavi mask 0xFC386861 has bits 0, 5,
// 6, 11, 13, 14, 19, 20 and 21 set below bit 26, exactly the entries that are filled in. Showing
// another control therefore needs a position as well as its bit.
constexpr WidgetSet kSetZavi = {{
    {623, 475, 135},
    {},
    {},
    {},
    {},  // 0-4
    {623, 376, 135},
    {623, 396, 135},
    {},
    {},
    {},
    {},  // 5-10
    {26, 135, 135},
    {},
    {26, 212, 135},
    {26, 232, 135},
    {},
    {},
    {},
    {},  // 11-18
    {26, 458, 214},
    {565, 168, 202},
    {26, 437, 214},
    {},
    {},
    {},
    {},  // 19-25
}};

// Serves the three models with a content height of 640: Ostrell, Zavi2 and Trennel. It has a
// position for each control that any of them shows; Zavi2 and Trennel simply leave some of the
// bits clear.
constexpr WidgetSet kSetLarge = {{
    {620, 511, 150},
    {620, 558, 150},
    {},
    {},
    {},  // 0-4
    {620, 362, 150},
    {620, 383, 150},
    {620, 404, 150},
    {620, 425, 150},
    {620, 446, 150},
    {620, 467, 150},  // 5-10
    {26, 153, 150},
    {26, 200, 150},
    {26, 244, 150},
    {26, 265, 150},
    {26, 286, 150},
    {26, 307, 150},
    {26, 328, 150},
    {26, 349, 150},  // 11-18
    {26, 420, 200},
    {580, 187, 194},
    {26, 399, 200},
    {438, 153, 0},
    {},
    {},
    {25, 106, 0},
}};

// Input for makeRow(). The rows fill it by position, so a field added or moved here shifts the
// meaning of the numbers in all seven rows. The position set is held by reference and copied by
// makeRow(), so the finished row does not depend on it.
struct RowSpec {
    uint16_t analogOut, sdiOut, dviOut, duallink, analogIn, subtype;
    uint64_t visible, width, height;
    const WidgetSet& widgets;
    bool xsvf;
    uint64_t firmwareFile;
    uint64_t layout0, layout1, layout2, captureCard;
};

constexpr _ModelViewParameters makeRow(const RowSpec& s) {
    _ModelViewParameters row{};
    // These two masks and the two reserved ones are the same for all models, so RowSpec does not
    // carry them.
    row.embedItemMask = 0xFFFF;
    row.deembedItemMask = 0xFFFF;
    row.analogOutSourceMask = s.analogOut;
    row.sdiOutSourceMask = s.sdiOut;
    row.dviOutSourceMask = s.dviOut;
    row.reservedMask1 = 0xFFFF;
    row.duallinkColourspaceMask = s.duallink;
    row.analogInTypeMask = s.analogIn;
    row.reservedMask2 = 0xFFFF;
    row.firmwareSubtypeMask = s.subtype;
    row.visibleControlMask = s.visible;
    row.contentWidth = s.width;
    row.contentHeight = s.height;
    // Both sets in the row get the same positions.
    for (size_t n = 0; n < kControlCount; ++n) {
        row.firstWidgetSet[n] = s.widgets[n];
        row.widgetSet[n] = s.widgets[n];
    }
    row.firmwareIsXsvf = s.xsvf;
    row.firmwareFileIndex = s.firmwareFile;
    row.layoutImage[0] = s.layout0;
    row.layoutImage[1] = s.layout1;
    row.layoutImage[2] = s.layout2;
    row.captureCardImage = s.captureCard;
    return row;
}

}  // namespace

// clang-format off
const _ModelViewParameters modelViewVantrelwood = makeRow(
    {0x0043, 0x01F9, 0x0000, 0xFFFF, 0xFFFB, 0x0000, 0xFC79F9E7, 800, 550, kSetBase, true, 0, 1, 0, 2, 0});
// The one model with a nonzero DVI output mask, and the one with a second layout image, number 7.
const _ModelViewParameters modelViewVantrelwoodHalvern = makeRow(
    {0x00E0, 0x01FF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0000, 0xFDF9E9E5, 800, 550, kSetHalvern, true, 1, 6, 7, 8, 9});
// Shares the base positions with the first row but has bit 22 of the visible mask clear, so
// control 22 has a position and is not shown.
const _ModelViewParameters modelViewVantrelwoodLumo = makeRow(
    {0x0003, 0x0009, 0x0000, 0xFFFF, 0xFFFB, 0x0000, 0xFC39F9E7, 800, 550, kSetBase, true, 0, 4, 0, 10, 0});
const _ModelViewParameters modelViewVantrelwoodZavi = makeRow(
    {0x00A0, 0x0009, 0x0000, 0x0000, 0xFFFF, 0x0000, 0xFC386861, 800, 550, kSetZavi, true, 2, 12, 0, 13, 14});
const _ModelViewParameters modelViewVantrelwoodOstrell = makeRow(
    {0x00A0, 0x061B, 0x0000, 0x0003, 0xFFFF, 0x0001, 0xFE7FFFE3, 800, 640, kSetLarge, false, 3, 15, 0, 16, 17});
const _ModelViewParameters modelViewVantrelwoodZavi2 = makeRow(
    {0x00A0, 0x061B, 0x0000, 0x0003, 0xFFFF, 0x0001, 0xFE79E9E1, 800, 640, kSetLarge, false, 3, 18, 0, 19, 20});
// The last two image numbers run 23 and then 22, because layoutImageStrings lists Trennel's
// disabled image before its d2d one, the reverse of the other models.
const _ModelViewParameters modelViewTrennel = makeRow(
    {0x00A0, 0x0209, 0x0000, 0x0001, 0xFFFF, 0x0001, 0xFE780801, 800, 640, kSetLarge, false, 3, 21, 0, 23, 22});
// clang-format on

const _ModelViewParameters* modelViewParametersFor(VantrelwoodModelID model) {
    switch (model) {
        case kModelID_Vantrelwood:
            return &modelViewVantrelwood;
        case kModelID_Halvern:
            return &modelViewVantrelwoodHalvern;
        case kModelID_Lumo:
            return &modelViewVantrelwoodLumo;
        case kModelID_Zavi:
            return &modelViewVantrelwoodZavi;
        case kModelID_Ostrell:
            return &modelViewVantrelwoodOstrell;
        case kModelID_Zavi2:
            return &modelViewVantrelwoodZavi2;
        case kModelID_Trennel:
            return &modelViewTrennel;
        default:
            // An unknown model has no row, so callers must check for null. The other results point
            // to constants that must not be freed.
            return nullptr;
    }
}

// The rows refer to these names by position: Halvern's 6, 7, 8 and 9 are its workflow, a2dvi, d2d
// and disabled images. Append new names at the end, as an insertion would shift the numbers in the
// rows.
const char* const layoutImageStrings[kLayoutImageCount] = {
    "picture.png",
    "workflow.png",
    "workflow-d2d.png",
    "picture_lumo.png",
    "workflow_lumo.png",
    "picture_halvern.png",
    "workflow_halvern.png",
    "workflow_halvern-a2dvi.png",
    "workflow_halvern-d2d.png",
    "workflow_halvern-disabled.png",
    "workflow_lumo-d2d.png",
    "picture_zavi.png",
    "workflow_zavi.png",
    "workflow_zavi-d2d.png",
    "workflow_zavi-disabled.png",
    "workflow_ostrell.png",
    "workflow_ostrell_d2d.png",
    "workflow_ostrell_disabled.png",
    "workflow_zavi2.png",
    "workflow_zavi2_d2d.png",
    "workflow_zavi2_disabled.png",
    "workflow_trennel.png",
    "workflow_trennel_disabled.png",
    "workflow_trennel_d2d.png",
};

PopupTable popupTableOf(uint32_t control) {
    // Control numbers up to and including this one share a table, so a new control numbered below
    // it would get {1, 8} as well.
    if (control <= kPopupAes11And12EmbedInto) {
        return {1, 8};
    }
    switch (control) {
        case kPopupAnalogInType:
            return {5, 3};
        case kPopupAnalogOutSource:
            return {2, 8};
        case kPopupSDIOutSource:
            return {3, 12};
        case kPopupSDIDLColourspace:
            return {4, 3};
        case kPopupDVIOutSource:
            return {6, 2};
        case kPopupFirmwareSubtype:
            return {9, 1};
        default:
            return {0, 0};
    }
}

// Returns the row's mask for the six popups listed and 0 for other controls. The embed and deembed
// masks are not reached through here; they are separate fields of the row.
uint16_t popupItemMask(const _ModelViewParameters& row, uint32_t control) {
    switch (control) {
        case kPopupAnalogInType:
            return row.analogInTypeMask;
        case kPopupAnalogOutSource:
            return row.analogOutSourceMask;
        case kPopupSDIOutSource:
            return row.sdiOutSourceMask;
        case kPopupSDIDLColourspace:
            return row.duallinkColourspaceMask;
        case kPopupDVIOutSource:
            return row.dviOutSourceMask;
        case kPopupFirmwareSubtype:
            return row.firmwareSubtypeMask;
        default:
            return 0;
    }
}

}  // namespace qmh::vantrelwood
