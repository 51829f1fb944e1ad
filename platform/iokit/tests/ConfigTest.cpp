#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "FakeDriver.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"

namespace qmh::iokit {
namespace {

std::vector<std::string>& made() {
    static std::vector<std::string> m;
    return m;
}

// Registered the way a driver module registers itself.
QMH_IOKIT_DRIVER_FACTORY(fake, [](std::string_view argument) {
    made().emplace_back(argument);
    publishService("Config_Fake", {{"Argument", std::string(argument)}},
                   std::make_shared<testing::FakeService>());
    // A factory may look the registry up while publishing, without waiting on itself.
    io_iterator_t it;
    IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("Config_Fake"), &it);
    IOObjectRelease(it);
});
QMH_IOKIT_DEFAULT_DEVICE(fake_default, "fake:from-default");

// The environment (set by the test's CMake entry) wins over the declared default.
TEST(Config, EnvironmentNamesTheDevicesOnce) {
    // Before the first lookup of the process, as a user's shell would have set it.
    ::setenv("QMH_SIM_DEVICES", "fake:first, fake : second ,,nosuchdriver", 1);
    ::testing::internal::CaptureStderr();
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("Config_Fake"), &it),
        kIOReturnSuccess);
    std::string err = ::testing::internal::GetCapturedStderr();
    int count = 0;
    while (io_service_t s = IOIteratorNext(it)) {
        ++count;
        IOObjectRelease(s);
    }
    IOObjectRelease(it);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(made(), (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(err.find("\"nosuchdriver\""), std::string::npos);
    publishConfiguredDevices();
    EXPECT_EQ(made().size(), 2u);
}

TEST(Config, DeviceListGrammar) {
    using List = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* text;
        List expected;
    };
    const Case cases[] = {
        {"", {}},
        {"pellorin", {{"pellorin", ""}}},
        {" pellorin , pellorin:model=4 ", {{"pellorin", ""}, {"pellorin", "model=4"}}},
        {",,a:,:b,c:x:y", {{"a", ""}, {"c", "x:y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDeviceList(c.text), c.expected);
    }
}

}  // namespace
}  // namespace qmh::iokit
