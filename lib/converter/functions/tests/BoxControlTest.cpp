// A box of the device list, watched by a running program, unplugged and plugged in again by
// lines written to its control pipe; its state file follows each change.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "RunUntil.h"
#include "converter/VantrelwoodDriver.h"
#include "iokit/Driver.h"
#include "runloop/CFRunLoop.h"
#include "testsupport/TempFolder.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace {

using qmh::converter::test::runUntil;

// Both callbacks get this through their refCon. kept holds the boxes reported and not yet reported
// gone, and removals counts the removal reports, so the test can wait on either one.
struct Seen {
    std::vector<VantrelwoodInstanceRec*> kept;
    int removals = 0;
};

void* added(void* instance, void* refCon) {
    static_cast<Seen*>(refCon)->kept.push_back(static_cast<VantrelwoodInstanceRec*>(instance));
    return instance;
}

// Erases by pointer value and does not free the record. After the unplug, kept is empty until the
// box is reported again.
void* removed(void* instance, void* refCon) {
    auto* seen = static_cast<Seen*>(refCon);
    ++seen->removals;
    std::erase(seen->kept, static_cast<VantrelwoodInstanceRec*>(instance));
    return nullptr;
}

// A file that cannot be opened gives an empty string, so the searches below fail instead of
// passing on nothing.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Calls the open connection directly with one input scalar and no outputs, without going through
// the driver functions.
IOReturn setMisc(VantrelwoodInstanceRec* box, uint64_t word) {
    return IOConnectCallScalarMethod(box->connection, selectorValue(BoxSelector::SetMiscSettings),
                                     &word, 1, nullptr, nullptr);
}

TEST(BoxControl, RemoveAndAddUnderARunningProgram) {
    qmh::testsupport::TempFolder dir("qmh-box-ctl");
    const std::string state = (dir.path() / "state").string();
    const std::string control = (dir.path() / "control").string();
    const std::string devices =
        "vantrelwood:model=halvern:label=Bay 2:state=" + state + ":control=" + control;
    // The last argument replaces a value already in the environment, so the list holds just this
    // one box.
    ASSERT_EQ(setenv("QMH_SIM_DEVICES", devices.c_str(), 1), 0);
    qmh::iokit::setUpDevices({qmh::vantrelwoodsim::driver()});
    ASSERT_EQ(qmh::vantrelwoodsim::configuredBoxes().size(), 1u);

    VantrelwoodNotificationRec watch{};
    Seen seen;
    ASSERT_TRUE(Vantrelwood_InstallNotification(&watch, &added, &seen, &removed, &seen));
    ASSERT_EQ(seen.kept.size(), 1u);
    ASSERT_EQ(setMisc(seen.kept[0], 0x21), kIOReturnSuccess);
    // The state file writes the value in decimal: 0x21 is 33.
    EXPECT_NE(fileText(state).find("word 45 SetMiscSettings 0 33\n"), std::string::npos);

    const int pipe = open(control.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    // 7 is the six letters and the newline, without the terminating zero.
    ASSERT_EQ(write(pipe, "remove\n", 7), 7);
    ASSERT_TRUE(runUntil([&] { return seen.removals == 1; }));
    EXPECT_TRUE(seen.kept.empty());
    EXPECT_NE(fileText(state).find("plugged 0\n"), std::string::npos);

    ASSERT_EQ(write(pipe, "add\n", 4), 4);
    ASSERT_TRUE(runUntil([&] { return seen.kept.size() == 1; }));
    // The same box: what was written before the unplug is still there.
    uint64_t misc = 0;
    // On entry this is the room in misc, counted in scalars; the call overwrites it with the
    // number returned.
    uint32_t count = 1;
    ASSERT_EQ(IOConnectCallScalarMethod(seen.kept[0]->connection,
                                        selectorValue(BoxSelector::GetMiscSettings), nullptr, 0,
                                        &misc, &count),
              kIOReturnSuccess);
    EXPECT_EQ(misc, 0x21u);
    EXPECT_NE(fileText(state).find("plugged 1\n"), std::string::npos);
    close(pipe);
    // Only the record from the second report is released here; removed() dropped the first one
    // from kept.
    Vantrelwood_ReleaseInstanceHandle(seen.kept[0]);
    EXPECT_TRUE(qmh::vantrelwoodsim::configuredBoxes()[0]->violations().empty());
    // A program's watch lives as long as it runs; the test ends its own.
    IOObjectRelease(watch.deviceAddedNotificationIterator);
    IONotificationPortDestroy(watch.notificationPort);
    CFRelease(watch.driverMatchingDictionary);
}

}  // namespace
