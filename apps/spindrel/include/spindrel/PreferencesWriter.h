// Stores one card's hardware preferences in the any-user, current-host domain and starts
// the desktop-display tool so that the new setting takes effect.
#pragma once

#include <cstdint>

#include "hwprefs/HardwarePreferences.h"
#include "plist/Value.h"

enum : int {
    kWritePreferencesOk = 0,
    kWritePreferencesNotSynchronised = 2,
};

// Stores `dictionary` as given under the card's key, removes the older domain-wide entry,
// synchronises the domain and then runs the desktop-display tool with the card index and
// the idle operation taken from the dictionary. 2 when the domain could not be
// synchronised (the tool is not started), else 0.
int ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferenceDictionary(
    uint32_t cardIndex, const qmh::plist::Value& dictionary);

// The same for a record, through its dictionary.
int ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferences(
    uint32_t cardIndex, const HardwarePreferences* prefs);

// "Black" 0, "Last Frame" 1, any other text 2; 0 when the key is missing or no text.
int idleOperationOfPreferences(const qmh::plist::Value& dictionary);
