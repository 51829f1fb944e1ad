// Whether a box serves as the capture part of the card driver's first card.
#include "HalvernFamily.h"
#include "hardware/DeviceInfo.h"
#include "hardware/PellorinInstance.h"

namespace qmh::converter {

bool firstCardHostsBox(uint32_t model, const std::function<bool()>& fpgaRunning) {
    PellorinInstanceRec* card = nullptr;
    if (!ConnectToDriverCore(&card, nullptr)) {
        return false;
    }
    bool hosts = false;
    uint32_t cardModel = 0;
    if (QuillmarshGetDeviceInfo(card, nullptr, &cardModel) == kIOReturnSuccess &&
        cardModel == model) {
        // A card whose usable state cannot be read counts as hosting the box.
        uint32_t usable = 0;
        const bool standsAlone = IsPellorinHardwareUsable(card, &usable) == kIOReturnSuccess &&
                                 usable != 0 && fpgaRunning();
        hosts = !standsAlone;
    }
    CloseDriverConnectionCore(card);
    return hosts;
}

}  // namespace qmh::converter
