/*
 * Stores one card's preferences under that card's key in the hardware preferences domain, then
 * starts the desktop-display tool with the same card index. Struct input is first turned into a
 * dictionary and takes the same path. The tool starts only after the domain has synchronised, so
 * it never runs for a store that failed.
 */
#include "spindrel/PreferencesWriter.h"

#include "prefs/HostPreferences.h"
#include "spindrel/DesktopDisplayTool.h"

int idleOperationOfPreferences(const qmh::plist::Value& dictionary) {
    const qmh::plist::Value* idle = dictionary.find("IdleOutputOperation");
    if (idle == nullptr || idle->asString() == nullptr)
        return 0;
    const std::string& text = *idle->asString();
    // The match is exact: "black" gives 2, like unknown text, while a missing or non-string entry
    // has already returned 0.
    return text == "Black" ? 0 : text == "Last Frame" ? 1 : 2;
}

int ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferenceDictionary(
    uint32_t cardIndex, const qmh::plist::Value& dictionary) {
    qmh::prefs::HostPreferences domain(kHardwarePreferencesDomain);
    domain.setValue(hardwarePreferencesCardKey(cardIndex), dictionary);
    domain.removeValue(kHardwarePreferencesDomain);
    if (!domain.synchronize())
        return kWritePreferencesNotSynchronised;
    // The tool's own failure is its business: the preferences are stored.
    runDesktopDisplayTool(cardIndex, idleOperationOfPreferences(dictionary));
    return kWritePreferencesOk;
}

int ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferences(
    uint32_t cardIndex, const HardwarePreferences* prefs) {
    const qmh::plist::Value dictionary =
        ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(prefs);
    return ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferenceDictionary(cardIndex,
                                                                                    dictionary);
}
