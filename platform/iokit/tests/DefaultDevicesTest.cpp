#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeDriver.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"

namespace qmh::iokit {
namespace {

std::vector<std::string>& made() {
    static std::vector<std::string> m;
    return m;
}

QMH_IOKIT_DRIVER_FACTORY(card, [](std::string_view argument) {
    made().emplace_back(argument);
    publishService("Default_Card", {}, std::make_shared<testing::FakeService>());
});
// Two modules each declare a default; both are used, in declaration order.
QMH_IOKIT_DEFAULT_DEVICE(card_default, "card");
QMH_IOKIT_DEFAULT_DEVICE(card_second, "card:second");

TEST(DefaultDevices, DeclaredDefaultsWithoutTheVariable) {
    ::unsetenv("QMH_SIM_DEVICES");
    EXPECT_TRUE(made().empty());  // nothing before the first lookup
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("Default_Card"), &it),
        kIOReturnSuccess);
    int count = 0;
    while (io_service_t s = IOIteratorNext(it)) {
        ++count;
        IOObjectRelease(s);
    }
    IOObjectRelease(it);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(made(), (std::vector<std::string>{"", "second"}));
}

}  // namespace
}  // namespace qmh::iokit
