// Firmware sessions: begin, segments, end. The box keeps each session's bytes and segment
// sizes, writes the bytes to the dump file, decodes a signal stream with its JTAG recorder,
// and programs the FPGA from a clean session (or only from the expected one).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoxPart.h"
#include "FpgaArea.h"
#include "vantrelwood-sim/JtagRecorder.h"

namespace qmh::vantrelwoodsim {

class FirmwareArea : BoxPart {
public:
    FirmwareArea(const BoxConfig& config, FpgaArea& fpga);
    ~FirmwareArea();
    void addRoutes(Routes& routes);

    // An open session is lost (power cycle, replug).
    void cut();
    const std::vector<FirmwareSession>& sessions() const { return sessions_; }
    void describe(std::string& out) const;

    // The next segment must wait: the open session has every segment the hold lets through.
    bool holds() const;
    void release() { hold_.reset(); }
    int waiting = 0;  // segment calls waiting at the hold

private:
    IOReturn begin(Ctx& c);
    IOReturn segment(Ctx& c);
    IOReturn end(Ctx& c);
    bool open() const { return !sessions_.empty() && open_; }
    bool programs(const FirmwareSession& session) const;

    FpgaArea& fpga_;
    JtagRecorder recorder_;
    std::vector<FirmwareSession> sessions_;
    bool open_ = false;
    std::optional<uint32_t> hold_;
    bool signalStream_;
    FILE* dump_ = nullptr;
};

}  // namespace qmh::vantrelwoodsim
