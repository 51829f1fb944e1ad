// The main window's description of each box model: which controls show, which items the
// routing popups offer, where each control stands, the content size, the background pictures
// and the firmware file. One constant row per model.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstddef>
#include <cstdint>

#include "converter/BoxMethods.h"

namespace qmh::vantrelwood {

inline constexpr size_t kControlCount = 26;

// The control table: each control's index, named after its outlet.
enum ControlIndex : uint32_t {
    kPopupXlr1And2DeembedFrom = 0,
    kPopupXlr3And4DeembedFrom = 1,
    kPopupRca1And2DeembedFrom = 2,
    kPopupRca3And4DeembedFrom = 3,
    kPopupRca5And6DeembedFrom = 4,
    kPopupAes1And2DeembedFrom = 5,
    kPopupAes3And4DeembedFrom = 6,
    kPopupAes5And6DeembedFrom = 7,
    kPopupAes7And8DeembedFrom = 8,
    kPopupAes9And10DeembedFrom = 9,
    kPopupAes11And12DeembedFrom = 10,
    kPopupXlr1And2EmbedInto = 11,
    kPopupXlr3And4EmbedInto = 12,
    kPopupAes1And2EmbedInto = 13,
    kPopupAes3And4EmbedInto = 14,
    kPopupAes5And6EmbedInto = 15,
    kPopupAes7And8EmbedInto = 16,
    kPopupAes9And10EmbedInto = 17,
    kPopupAes11And12EmbedInto = 18,
    kPopupAnalogInType = 19,
    kPopupAnalogOutSource = 20,
    kPopupSDIOutSource = 21,
    kPopupSDIDLColourspace = 22,
    kPopupDVIOutSource = 23,
    kButtonDviSettings = 24,
    kPopupFirmwareSubtype = 25,
};

// A control's place: x, y measured downwards from the top of the content, and width (0: the
// control keeps its own).
struct _VWWidgetPos {
    uint64_t x;
    uint64_t y;
    uint64_t width;
};

struct _ModelViewParameters {
    uint16_t embedItemMask;
    uint16_t deembedItemMask;
    uint16_t analogOutSourceMask;  // bit r: row r of string table 2 in control 20
    uint16_t sdiOutSourceMask;     // table 3, control 21
    uint16_t dviOutSourceMask;     // table 6, control 23
    uint16_t reservedMask1;
    uint16_t duallinkColourspaceMask;  // table 4, control 22
    uint16_t analogInTypeMask;         // table 5, control 19
    uint16_t reservedMask2;
    uint16_t firmwareSubtypeMask;  // table 9, control 25
    uint64_t visibleControlMask;   // bit n shows control n
    uint64_t contentWidth;
    uint64_t contentHeight;  // the window's content is 2 higher
    _VWWidgetPos firstWidgetSet[kControlCount];
    _VWWidgetPos widgetSet[kControlCount];
    bool firmwareIsXsvf;
    uint64_t firmwareFileIndex;
    uint64_t layoutImage[3];  // layouts 0 normal, 1 analog-to-DVI, 2 digital-to-digital
    uint64_t captureCardImage;
};

extern const _ModelViewParameters modelViewVantrelwood;
extern const _ModelViewParameters modelViewVantrelwoodHalvern;
extern const _ModelViewParameters modelViewVantrelwoodLumo;
extern const _ModelViewParameters modelViewVantrelwoodZavi;
extern const _ModelViewParameters modelViewVantrelwoodOstrell;
extern const _ModelViewParameters modelViewVantrelwoodZavi2;
extern const _ModelViewParameters modelViewTrennel;

// The row of a model id; null for ids without one (2, above 7).
const _ModelViewParameters* modelViewParametersFor(VantrelwoodModelID model);

inline constexpr size_t kLayoutImageCount = 24;
// Background pictures (PNG resources), by index.
extern const char* const layoutImageStrings[kLayoutImageCount];

// The string table and its row count that fill a routing popup; table 0 for the audio
// popups and the DVI settings button.
struct PopupTable {
    uint64_t table;
    uint32_t rows;
};
PopupTable popupTableOf(uint32_t control);
// The row's item mask of a routing popup (19-23, 25); 0 for other controls.
uint16_t popupItemMask(const _ModelViewParameters& row, uint32_t control);

}  // namespace qmh::vantrelwood
// NOLINTEND(readability-identifier-naming)
