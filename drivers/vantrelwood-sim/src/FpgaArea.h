// The FPGA: whether it runs, the firmware version it reports, its reset, and what
// programming and a power cycle do to it.
#pragma once

#include <string>

#include "BoxPart.h"

namespace qmh::vantrelwoodsim {

class FpgaArea : BoxPart {
public:
    explicit FpgaArea(const BoxConfig& config);
    void addRoutes(Routes& routes);

    // Programming starts: the FPGA stops until the new configuration loads.
    void stopForProgramming();
    // Programming ended: a good configuration (the new firmware) runs after the model's start
    // (fpgastart polls) or at the next power-up; a bad one leaves nothing to load.
    void programmed(bool good);
    void powerCycle();
    void describe(std::string& out) const;

private:
    struct Firmware {
        uint32_t major;
        uint32_t minor;
        bool supported;
    };

    IOReturn running(Ctx& c);
    IOReturn version(Ctx& c);
    IOReturn reset(Ctx& c);

    bool loadable_;      // the box holds a configuration the FPGA can load
    Firmware held_;      // what the box holds
    Firmware reported_;  // what the FPGA loaded, reported by its version
    bool running_;
    uint32_t downPolls_ = 0;  // polls that still answer "not running" while it loads
};

}  // namespace qmh::vantrelwoodsim
