#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeDriver.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "iokit/Testing.h"

namespace qmh::iokit {
namespace {

std::vector<std::string>& made() {
    static std::vector<std::string> m;
    return m;
}

void publish(std::string_view argument) {
    made().emplace_back(argument);
    publishService("Default_Card", {}, std::make_shared<testing::FakeService>());
}

TEST(DefaultDevices, DefaultsOfTheDriversWithoutTheVariable) {
    ::unsetenv("QMH_SIM_DEVICES");
    // Two drivers each bring a default; both are used, in the order given.
    setUpDevices({{"card", publish, "card"}, {"other", publish, "card:second"}});
    EXPECT_EQ(testing::countServices("Default_Card"), 2);
    EXPECT_EQ(made(), (std::vector<std::string>{"", "second"}));
}

}  // namespace
}  // namespace qmh::iokit
