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

void Publish(std::string_view argument) {
    made().emplace_back(argument);
    publishService("Default_Card", {}, std::make_shared<testing::FakeService>());
}

TEST(DefaultDevices, DefaultsOfTheDriversWithoutTheVariable) {
    ::unsetenv("QMH_SIM_DEVICES");
    // Two drivers each bring a default; both are used, in the order given.
    setUpDevices({{"card", Publish, "card"}, {"other", Publish, "card:second"}});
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
