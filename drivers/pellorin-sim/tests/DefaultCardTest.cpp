// A program run with no configuration finds one virtual card, instance 0, once it set up its
// devices.
#include <gtest/gtest.h>

#include <cstdlib>

#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "hardware/HardwareDescription.h"
#include "iokit/IOKitLib.h"
#include "pellorin-sim/PellorinSim.h"

using S = CardSelector;

namespace {

TEST(DefaultCard, OneCardWithoutConfiguration) {
    // Cleared before the set-up, since a device list inherited from the shell would decide the
    // cards instead of the default.
    unsetenv("QMH_SIM_DEVICES");
    // As a program's main does it.
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    io_iterator_t it = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault,
                                           IOServiceMatching(kPellorinDriverClassName), &it),
              0);
    const io_service_t service = IOIteratorNext(it);
    ASSERT_NE(service, 0u);
    // A second step that returns 0 proves that the first card is the only match.
    EXPECT_EQ(IOIteratorNext(it), 0u);
    IOObjectRelease(it);

    CFTypeRef number = IORegistryEntryCreateCFProperty(service, CFSTR("PellorinInstanceNumber"),
                                                       kCFAllocatorDefault, 0);
    ASSERT_NE(number, nullptr);
    // Starts at -1 so that a conversion that writes nothing cannot pass for instance 0.
    int32_t instance = -1;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &instance));
    EXPECT_EQ(instance, 0);
    // The property came from a Create call, so this test owns the reference and must release it.
    CFRelease(number);

    io_connect_t connect = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), kPellorinUserClientType, &connect), 0);
    mach_vm_address_t page = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(connect, kStatusPageMemoryType, mach_task_self(), &page, &size,
                                   kIOMapAnywhere),
              0);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(page), kStatusPageSignature);
    HardwareDescriptionRec d{};
    // Carries the room in and the number of bytes written out.
    size_t got = sizeof d;
    ASSERT_EQ(IOConnectCallStructMethod(connect, selectorValue(S::GetDeviceHardwareDescription),
                                        nullptr, 0, &d, &got),
              0);
    EXPECT_EQ(got, sizeof d);
    EXPECT_EQ(d.supportedDisplayModes, 0xFFFFFu);
    // Comparing the masked value with 0x300 demands both bits 8 and 9; a plain truth test would
    // pass with one.
    EXPECT_EQ(d.hardwareFlags & 0x300u, 0x300u);
    IOServiceClose(connect);
    IOObjectRelease(service);
}

}  // namespace
