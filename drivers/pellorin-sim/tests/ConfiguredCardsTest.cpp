// Cards named by the device list: published in list order with their options, numbered on
// when they carry no instance number, reachable through their handles, and without the call
// log of the cards tests publish.
#include <gtest/gtest.h>

#include "hardware/CardDriver.h"
#include "hardware/HardwareDescription.h"
#include "iokit/IOKitLib.h"
#include "pellorin-sim/PellorinSim.h"

using S = CardSelector;

namespace {

bool instanceNumber(io_service_t service, int32_t* out) {
    CFTypeRef number = IORegistryEntryCreateCFProperty(service, CFSTR("PellorinInstanceNumber"),
                                                       kCFAllocatorDefault, 0);
    if (number == nullptr) {
        return false;
    }
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, out);
    CFRelease(number);
    return true;
}

TEST(ConfiguredCards, TheDeviceListMakesTheCards) {
    EXPECT_TRUE(qmh::pellorinsim::configuredCards().empty());  // nothing before the set-up
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    io_iterator_t it = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault,
                                           IOServiceMatching(kPellorinDriverClassName), &it),
              0);
    const io_service_t first = IOIteratorNext(it);
    const io_service_t second = IOIteratorNext(it);
    EXPECT_EQ(IOIteratorNext(it), 0u);
    IOObjectRelease(it);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    int32_t number = -1;
    ASSERT_TRUE(instanceNumber(first, &number));
    EXPECT_EQ(number, 3);
    EXPECT_FALSE(instanceNumber(second, &number));  // "noinstance"

    io_connect_t connect = 0;
    ASSERT_EQ(IOServiceOpen(first, mach_task_self(), 0, &connect), 0);
    HardwareDescriptionRec d{};
    size_t size = sizeof d;
    ASSERT_EQ(IOConnectCallStructMethod(connect, selectorValue(S::GetDeviceHardwareDescription),
                                        nullptr, 0, &d, &size),
              0);
    EXPECT_EQ(d.supportedDisplayModes, 0x1Fu);
    IOServiceClose(connect);
    IOObjectRelease(first);
    IOObjectRelease(second);

    const std::vector<std::shared_ptr<qmh::pellorinsim::SimCard>> cards =
        qmh::pellorinsim::configuredCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->config().instanceNumber, 3);
    EXPECT_EQ(cards[1]->config().instanceNumber, 4);
    // A configured card keeps no call log: a program's calls take no log allocations.
    EXPECT_TRUE(cards[0]->calls().empty());
    EXPECT_TRUE(cards[0]->violations().empty());
}

}  // namespace
