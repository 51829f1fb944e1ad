// Device events reach the registering thread's run loop, registration is exclusive, and
// unregistering (from any thread) or closing takes everything back off that loop.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "SimCardFixture.h"
#include "hardware/CardDriver.h"

namespace {

// Filled by `onDeviceEvent` through the refcon, so it must outlive the registration. Plain fields
// are enough because the callback runs on the test's own thread, from inside `runUntil`.
struct Received {
    int count = 0;
    uint32_t type = 0;
    uint32_t argument = 0;
    CFIndex size = 0;
};

void onDeviceEvent(CFMachPortRef, void* message, CFIndex size, void* refcon) {
    auto* received = static_cast<Received*>(refcon);
    ++received->count;
    received->size = size;
    const auto* bytes = static_cast<const uint8_t*>(message);
    // The size is checked before the fields are read, and they are copied with memcpy because the
    // message bytes need not be aligned for a 32-bit load. A shorter message still raises the
    // count but leaves the type and argument unchanged.
    if (size >= CFIndex(kDeviceNotificationFrameDoneMinSize)) {
        std::memcpy(&received->type, bytes + kDeviceNotificationEventOffset, 4);
        std::memcpy(&received->argument, bytes + kDeviceNotificationFrameIDOffset, 4);
    }
}

// Runs the current loop in the default mode until `done`, or until `limit` has passed when
// one is given (for what must not happen).
template <class Done>
bool runUntil(Done done, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    // The loop runs in slices of at most 0.05 seconds and returns early once a source is handled,
    // so `done` is tested soon after each event. Without a limit, an event that never comes keeps
    // this waiting for good.
    const auto start = std::chrono::steady_clock::now();
    while (!done() && (!limit || std::chrono::steady_clock::now() - start < *limit)) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    return done();
}

class DeviceEvents : public SimCardTest {
protected:
    PellorinInstanceRec* instance_ = nullptr;
    qmh::pellorinsim::SimCard* card_ = nullptr;
    Received received_;

    void SetUp() override {
        card_ = &publish(0);
        // Taken after the card is published but before the connection opens, so the card's own
        // resources belong to the baseline and everything the connection adds must be gone by
        // `TearDown`.
        takeBaseline();
        ASSERT_TRUE(ConnectToDriverCore(&instance_, nullptr));
    }
    void TearDown() override {
        // Closing has to come before the leftover check. Several tests end while still registered,
        // so this also checks that closing removes the registration.
        CloseDriverConnectionCore(instance_);
        expectNothingLeft();
        SimCardTest::TearDown();
    }
    IOReturn registerCallback() {
        return instance_->proxy->registerForDeviceEventNotifications(onDeviceEvent, &received_);
    }
};

TEST_F(DeviceEvents, ArriveOnTheRunLoopWithTheRefcon) {
    ASSERT_EQ(registerCallback(), kIOReturnSuccess);
    // The event is sent before the loop runs and has to wait until `runUntil` picks it up.
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 0x1234);
    ASSERT_TRUE(runUntil([&] { return received_.count == 1; }));
    EXPECT_EQ(received_.type, qmh::pellorinsim::kDeviceEventTest);
    EXPECT_EQ(received_.argument, 0x1234u);
    EXPECT_EQ(instance_->proxy->unregisterDeviceEventNotifications(), kIOReturnSuccess);
}

TEST_F(DeviceEvents, ASecondRegistrationIsRefusedAndTheFirstKeepsWorking) {
    ASSERT_EQ(registerCallback(), kIOReturnSuccess);
    Received other;
    EXPECT_EQ(instance_->proxy->registerForDeviceEventNotifications(onDeviceEvent, &other),
              KERN_FAILURE);
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 1);
    ASSERT_TRUE(runUntil([&] { return received_.count == 1; }));
    EXPECT_EQ(other.count, 0);
}

TEST_F(DeviceEvents, NothingArrivesAfterUnregistering) {
    // Sources are compared with this count rather than with zero, since the thread's loop may
    // already hold others.
    const size_t sourcesBefore = Leftovers::now().loopSources;
    ASSERT_EQ(registerCallback(), kIOReturnSuccess);
    EXPECT_EQ(Leftovers::now().loopSources, sourcesBefore + 1);
    EXPECT_EQ(instance_->proxy->unregisterDeviceEventNotifications(), kIOReturnSuccess);
    EXPECT_EQ(instance_->proxy->unregisterDeviceEventNotifications(), KERN_FAILURE);
    EXPECT_EQ(Leftovers::now().loopSources, sourcesBefore);
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 2);
    // Absence can only be shown by waiting, hence the limit of 200 ms, during which the loop
    // really runs.
    EXPECT_FALSE(runUntil([&] { return received_.count > 0; }, std::chrono::milliseconds(200)));
    // And registering again works.
    ASSERT_EQ(registerCallback(), kIOReturnSuccess);
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 3);
    ASSERT_TRUE(runUntil([&] { return received_.count == 1; }));
    // An argument of 3 on the first delivery shows that event 2 was dropped and not kept for the
    // new registration.
    EXPECT_EQ(received_.argument, 3u);
}

TEST_F(DeviceEvents, UnregisteringFromAnotherThreadTakesTheSourceOffTheRegisteringLoop) {
    const size_t sourcesBefore = Leftovers::now().loopSources;
    ASSERT_EQ(registerCallback(), kIOReturnSuccess);
    // Starts as a value other than success, so the check below proves that the thread stored a
    // result. Reading it after `join` needs no further synchronisation.
    IOReturn result = -1;
    size_t otherLoopSources = 0;
    std::thread other([&] {
        // The other thread has a run loop of its own with no sources, so unregistering must reach
        // the loop used at registration and not the caller's current one.
        otherLoopSources = CFRunLoopGetQMHLoop(CFRunLoopGetCurrent()).sourceCount();
        result = instance_->proxy->unregisterDeviceEventNotifications();
    });
    other.join();
    EXPECT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(otherLoopSources, 0u);
    EXPECT_EQ(Leftovers::now().loopSources, sourcesBefore);
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 4);
    EXPECT_FALSE(runUntil([&] { return received_.count > 0; }, std::chrono::milliseconds(200)));
}

TEST_F(DeviceEvents, EventsSentFromTheCardsOwnThreadArriveInOrder) {
    ASSERT_EQ(registerCallback(), kIOReturnSuccess);
    std::thread sender([&] {
        for (uint32_t i = 1; i <= 5; ++i) {
            card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, i);
        }
    });
    // The sender may still be running while events are received; `received_` is touched on this
    // thread alone. The fifth delivery must carry argument 5, so the last event sent is also the
    // last to arrive.
    ASSERT_TRUE(runUntil([&] { return received_.count == 5; }));
    sender.join();
    EXPECT_EQ(received_.argument, 5u);
}

}  // namespace
