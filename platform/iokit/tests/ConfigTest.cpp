/*
 * Checks how a device list is parsed and how set-up turns QMH_SIM_DEVICES into devices. The fake
 * driver's factory appends its argument to the list in made() and publishes a service, so a test
 * can compare what was created with what a lookup finds. That list lives as long as the process
 * and is not cleared, so the exact counts hold only while a single test here creates devices.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "FakeDriver.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "iokit/Testing.h"
#include "testsupport/StderrCapture.h"

namespace qmh::iokit {
namespace {

std::vector<std::string>& made() {
    static std::vector<std::string> m;
    return m;
}

SimulatedDriver fake() {
    return {"fake",
            [](std::string_view argument) {
                made().emplace_back(argument);
                publishService("Config_Fake", {{"Argument", std::string(argument)}},
                               std::make_shared<testing::FakeService>());
                // A factory may look the registry up while publishing.
                testing::countServices("Config_Fake");
            },
            "fake:from-default"};
}

// The environment wins over the drivers' defaults; devices come only from the program's call.
TEST(Config, EnvironmentNamesTheDevicesOnce) {
    ::setenv("QMH_SIM_DEVICES", "fake:first, fake : second ,,nosuchdriver", 1);
    // A lookup before the program's set-up finds no configured device.
    EXPECT_EQ(testing::countServices("Config_Fake"), 0);
    EXPECT_TRUE(made().empty());
    // Capturing starts before set-up, which is when the unknown driver name gets reported.
    testsupport::StderrCapture capture;
    setUpDevices({fake()});
    const std::string err = capture.text();
    EXPECT_EQ(testing::countServices("Config_Fake"), 2);
    EXPECT_EQ(made(), (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(err.find("\"nosuchdriver\""), std::string::npos);
    // A second set-up adds no devices, so the list stays at 2 entries.
    setUpDevices({fake()});
    EXPECT_EQ(made().size(), 2u);
}

TEST(Config, DeviceListGrammar) {
    using List = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* text;
        List expected;
    };
    // In the last text the empty items and ":b", which names no driver, are dropped, and "c:x:y"
    // splits at its first colon into c and x:y.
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
