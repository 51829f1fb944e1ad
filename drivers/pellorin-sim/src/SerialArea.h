// The serial port: a loopback, what is written comes back to be read.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "CardPart.h"

namespace qmh::pellorinsim {

class SerialArea : CardPart {
public:
    explicit SerialArea(Card& card);
    void addRoutes(Routes& routes);

private:
    IOReturn serial(Ctx& c);

    bool serialOpen_ = false;
    std::deque<std::pair<uint8_t, uint32_t>> serialData_;  // byte, interrupt value
    uint32_t serialInterrupts_ = 0;
};

}  // namespace qmh::pellorinsim
