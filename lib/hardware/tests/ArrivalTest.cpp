// Arrival notifications: the cards present at installation are opened before it returns,
// later ones on the installing thread's run loop, none after removal.

#include "SimCardFixture.h"

namespace {

// Global because the callback receives the instance and no context of its own. Each entry is an
// open connection that the test has to close.
std::vector<PellorinInstanceRec*> gArrived;

void onArrival(PellorinInstanceRec* instance) {
    gArrived.push_back(instance);
}

void runLoopFor(double seconds) {
    // With false the loop does not stop after the first event but runs for the whole time, unless
    // it has no sources left.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

class Arrivals : public SimCardTest {
protected:
    void SetUp() override { gArrived.clear(); }
    // Closes what a test that stopped early left open. Tests that finish have emptied the list
    // themselves, so no connection is closed twice.
    void TearDown() override {
        for (PellorinInstanceRec* instance : gArrived) {
            CloseDriverConnectionCore(instance);
        }
        gArrived.clear();
        SimCardTest::TearDown();
    }
    // What the notifier may not leave behind (descriptors of cards published meanwhile are
    // the cards' own).
    static Leftovers held() {
        Leftovers l = Leftovers::now();
        l.descriptors = 0;
        return l;
    }
    std::vector<int> arrivedNumbers() const {
        std::vector<int> numbers;
        for (PellorinInstanceRec* instance : gArrived) {
            numbers.push_back(instance->proxy->instanceNumber());
        }
        return numbers;
    }
};

TEST_F(Arrivals, PresentCardsAtOnceLaterOnesOnTheRunLoopNoneAfterRemoval) {
    publish(1);
    publish(0);
    // Taken after publishing, so that the cards themselves are part of the baseline.
    const Leftovers before = held();
    PellorinArrivalNotifierRec* notifier =
        InstallPellorinNotificationCallback(kPellorinDriverClassName, onArrival);
    ASSERT_NE(notifier, nullptr);
    EXPECT_EQ(arrivedNumbers(), (std::vector<int>{1, 0}));  // in registry order, both open

    publish(7);
    EXPECT_EQ(gArrived.size(), 2u);  // delivered by the run loop, not before
    // With true each run returns after one source is handled, or after 0.05 s, and the count is
    // tested again.
    while (gArrived.size() < 3) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    EXPECT_EQ(arrivedNumbers(), (std::vector<int>{1, 0, 7}));

    RemovePellorinNotificationCallback(notifier);
    publish(8);
    // Arrivals need the run loop, so without this run the unchanged count below would prove
    // nothing.
    runLoopFor(0.1);
    EXPECT_EQ(gArrived.size(), 3u);

    // The connections must be closed before the comparison, so that a difference points to the
    // notifier.
    for (PellorinInstanceRec* instance : gArrived) {
        CloseDriverConnectionCore(instance);
    }
    gArrived.clear();
    EXPECT_EQ(held(), before);
}

TEST_F(Arrivals, ACardThatFailsToOpenIsSkipped) {
    // The failing card is published first: card 1 arriving shows that the failure does not end the
    // walk over the cards.
    publish(0).failOpen(kIOReturnExclusiveAccess);
    publish(1);
    const Leftovers before = held();
    PellorinArrivalNotifierRec* notifier =
        InstallPellorinNotificationCallback(kPellorinDriverClassName, onArrival);
    ASSERT_NE(notifier, nullptr);
    EXPECT_EQ(arrivedNumbers(), (std::vector<int>{1}));
    RemovePellorinNotificationCallback(notifier);
    for (PellorinInstanceRec* instance : gArrived) {
        CloseDriverConnectionCore(instance);
    }
    gArrived.clear();
    EXPECT_EQ(held(), before);
}

TEST_F(Arrivals, AFailedInstallationLeavesNothingBehind) {
    publish(0);
    const Leftovers before = held();
    // The missing class name is what makes the installation fail, although a card is present.
    EXPECT_EQ(InstallPellorinNotificationCallback(nullptr, onArrival), nullptr);
    EXPECT_TRUE(gArrived.empty());
    EXPECT_EQ(held(), before);
}

TEST_F(Arrivals, NoCardsAndRemovingNoNotifier) {
    const Leftovers before = held();
    PellorinArrivalNotifierRec* notifier =
        InstallPellorinNotificationCallback(kPellorinDriverClassName, onArrival);
    // Finding no card is not a failure: the notifier is still created and has to be removed.
    ASSERT_NE(notifier, nullptr);
    EXPECT_TRUE(gArrived.empty());
    RemovePellorinNotificationCallback(notifier);
    RemovePellorinNotificationCallback(nullptr);
    EXPECT_EQ(held(), before);
}

}  // namespace
