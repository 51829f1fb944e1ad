/*
 * Builds a card's settings in two layers: the model's defaults, then the stored dictionary found
 * under the card's own key or, failing that, under the bare domain name.
 */
#include "hwprefs/HardwarePreferences.h"
#include "prefs/HostPreferences.h"

void ComQuillmarshDesignPellorinPreferences_ReadHardwarePreferences(uint32_t cardIndex,
                                                                    uint32_t model,
                                                                    HardwarePreferences* prefs) {
    // The defaults must go in first, because reading leaves fields without a usable stored value
    // untouched.
    ComQuillmarshDesignPellorinPreferences_InitialiseDefaultHardwarePreferences(model, prefs);
    qmh::prefs::HostPreferences domain(kHardwarePreferencesDomain);
    domain.synchronize();
    // A card value of any type stops the fallback, even one that is then ignored.
    auto value = domain.copyValue(hardwarePreferencesCardKey(cardIndex));
    if (!value)
        value = domain.copyValue(kHardwarePreferencesDomain);
    // Any stored value that is no dictionary is ignored.
    if (value)
        ComQuillmarshDesignPellorinPreferences_ReadPreferencesDictionary(*value, 0, prefs);
}
