// Any text as the options of one virtual card: a result or an error, never a fault, and an
// accepted configuration stays within the card's limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pellorin-sim/PellorinSim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qmh::pellorinsim::ParseResult r = qmh::pellorinsim::parseCardOptions(text);
    if (r.error.empty()) {
        if (r.card.instanceNumber < 0 || r.card.drawNowBufferCount > 16 ||
            r.card.drawNowBufferSize > (uint64_t(1) << 30) ||
            r.card.audioChannels > qmh::pellorinsim::kMostAudioChannels ||
            r.card.supportedDisplayModes >= (uint64_t(1) << 50)) {
            std::abort();
        }
        (void)qmh::pellorinsim::descriptionBytes(r.card);
    }
    return 0;
}
