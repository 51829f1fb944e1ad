// Programs with the scans a box must see for them, written down by hand.
#pragma once

#include <string>
#include <vector>

#include "XsvfWriter.h"

namespace qmh::converter::test {

struct XsvfFixture {
    std::string name;
    XsvfWriter program;
    std::string events;  // the trace's events and final state
    bool forOpenOcd;     // no command that OpenOCD refuses, an all-zero TDO mask
};

inline std::vector<XsvfFixture> scanFixtures() {
    std::vector<XsvfFixture> fixtures;
    // IDCODE read of a 6-bit instruction register.
    fixtures.push_back({"idcode",
                        XsvfWriter()
                            .sir(6, "09")
                            .sdrSize(32)
                            .tdoMask("00000000")
                            .sdrTdo("00000000", "13631093")
                            .complete(),
                        "RESET\nSIR 6 0x09\nSDR 32 0x00000000\nEND IDLE\n", true});
    // Waits after shifts, shifts that end in Pause, the 16-bit instruction length; the last
    // line is the repeat that completes the final byte.
    fixtures.push_back({"runtest and end states",
                        XsvfWriter()
                            .runTest(1000)
                            .sir(6, "05")
                            .endIR(1)
                            .sir(6, "3f")
                            .endDR(1)
                            .sdrSize(8)
                            .tdoMask("00")
                            .sdr("a5")
                            .runTest(0)
                            .endIR(0)
                            .endDR(0)
                            .sir2(6, "09")
                            .sdr("5a")
                            .complete(),
                        "RESET\nSIR 6 0x05\nRUNTEST 250\nSIR 6 0x3f\nRUNTEST 250\nSDR 8 0xa5\n"
                        "RUNTEST 250\nSIR 6 0x09\nSDR 8 0x5a\nRUNTEST 1\nEND IDLE\n",
                        true});
    // Lengths that are not whole bytes.
    fixtures.push_back({"odd lengths",
                        XsvfWriter()
                            .sdrSize(12)
                            .tdoMask("000")
                            .sdr("abc")
                            .sdrSize(1)
                            .tdoMask("0")
                            .sdr("1")
                            .complete(),
                        "RESET\nSDR 12 0xabc\nSDR 1 0x1\nEND IDLE\n", true});
    // A wait in Pause-DR, a wait whose states are not reachable (clocks in place), a reset.
    fixtures.push_back({"waits and states",
                        XsvfWriter()
                            .state(6)
                            .wait(6, 1, 10)
                            .wait(7, 16, 5)
                            .state(0)
                            .comment("fixture")
                            .repeat(32)
                            .complete(),
                        "RESET\nPAUSEDR 10\nSDR 0\nRUNTEST 5\nRESET\nEND RESET\n", false});
    // One data scan in three pieces, twice; the second ends in Pause-DR.
    fixtures.push_back({"data scan in pieces",
                        XsvfWriter()
                            .sdrSize(8)
                            .sdrB("01")
                            .sdrC("02")
                            .sdrE("03")
                            .endDR(1)
                            .sdrTdoB("04", "ff")
                            .sdrTdoC("05", "ff")
                            .sdrTdoE("06", "ff")
                            .state(8)
                            .complete(),
                        "RESET\nSDR 24 0x030201\nSDR 24 0x060504\nEND DRUPDATE\n", false});
    // Addresses step by 0x20 with a carry; data fills the high nibble.
    fixtures.push_back({"address increments",
                        XsvfWriter()
                            .sdrSize(16)
                            .setSdrMasks("0020", "f000")
                            .sdrInc("00f0", {"0a", "0b"})
                            .complete(),
                        "RESET\nSDR 16 0x00f0\nSDR 16 0xa110\nSDR 16 0xb130\nEND IDLE\n", false});
    return fixtures;
}

}  // namespace qmh::converter::test
