// Card configuration from the device list, and the description it gives.
#include <gtest/gtest.h>

#include <cstring>

#include "hardware/HardwareDescription.h"
#include "pellorin-sim/PellorinSim.h"

namespace qmh::pellorinsim {
namespace {

TEST(Config, OptionsOfOneCard) {
    // The blank after the first semicolon belongs to the case: a parser that kept it would look
    // for an option named " modes".
    ParseResult r = parseCardOptions(
        "instance=3; modes=hd;flags=0x100;drawnow=4;dump=/tmp/x;violations=/tmp/v");
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.instanceGiven);
    EXPECT_EQ(r.card.instanceNumber, 3);
    // "hd" yields bits 5 to 19: the twenty bits 0xFFFFF less the five low bits 0x1F.
    EXPECT_EQ(r.card.supportedDisplayModes, 0xFFFE0u);
    EXPECT_EQ(r.card.hardwareFlags, 0x100u);
    EXPECT_EQ(r.card.drawNowBufferCount, 4u);
    EXPECT_EQ(r.card.dumpPath, "/tmp/x");
    EXPECT_EQ(r.card.violationLog, "/tmp/v");

    r = parseCardOptions("");
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.instanceGiven);
    EXPECT_TRUE(r.card.publishInstanceNumber);
    r = parseCardOptions("audio=64");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.card.audioChannels, 64u);
    r = parseCardOptions("noinstance");
    EXPECT_FALSE(r.card.publishInstanceNumber);

    // Several values sit just past a limit or a form: 65 audio channels follow the 64 accepted
    // above, 0x1g ends in a non-digit, and device= and instance carry no value.
    for (const char* bad :
         {"instance=-1", "modes=0", "modes=0x4000000000000", "flags=0x1g", "colour=red",
          "device=", "drawnow=99", "instance", "audio=65", "audio=0xFFFFFFFF"}) {
        EXPECT_NE(parseCardOptions(bad).error, "") << bad;
    }
}

TEST(Config, DefaultCardHasBothKeyersAndEverySDAndHDMode) {
    const std::array<uint8_t, 88> bytes = descriptionBytes(CardConfig{});
    HardwareDescriptionRec d;
    // Copying avoids reading the record through a byte array that need not be aligned for its
    // 64-bit fields.
    std::memcpy(&d, bytes.data(), sizeof d);
    EXPECT_EQ(d.supportedDisplayModes, (uint64_t(1) << 20) - 1);
    EXPECT_TRUE(d.hardwareFlags & HardwareFlagInternalKeyer);
    EXPECT_TRUE(d.hardwareFlags & HardwareFlagExternalKeyer);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;  // reserved
    }
}

}  // namespace
}  // namespace qmh::pellorinsim
