// A card's output conversion setting and the rules for which modes a card can offer.
// Modes 1 to 4 are done in software by the frame output pipeline, 1001 to 1011 by the card.
#pragma once

#include <cstdint>
#include <string_view>

using VideoOutputConversionMode = int32_t;

// The conversion-mode rules, named as the system names them.
// NOLINTBEGIN(readability-identifier-naming)
// Whether the card described by its two flag words and two port words can offer `mode`.
bool VideoOutputConversionModeSupportedByFlags(VideoOutputConversionMode mode, uint32_t flags1,
                                               uint32_t flags2, uint32_t ports1, uint32_t ports2);

// 0, 1001 or 1: the first of those the card offers (with no port restriction).
VideoOutputConversionMode DefaultVideoOutputConversionModeForFlags(uint32_t flags1,
                                                                   uint32_t flags2);

// True for the down-conversions 1, 2, 1001, 1002, 1003 and 1004.
bool IsVideoOutputDownConversionMode(VideoOutputConversionMode mode);

// The mode's text; "Off" for 0 and for any value that is no mode.
const char* VideoOutputConversionModeToString(VideoOutputConversionMode mode);
// The mode whose text matches exactly (case counts); 0 for any other text.
VideoOutputConversionMode StringToVideoOutputConversionMode(std::string_view text);
// NOLINTEND(readability-identifier-naming)
