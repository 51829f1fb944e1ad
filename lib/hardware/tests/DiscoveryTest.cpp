// Finding the cards: instance-number order, duplicates, missing numbers, and opening the
// next card through an iterator or the first card without one.
#include <climits>

#include "SimCardFixture.h"

namespace {

class Discovery : public SimCardTest {
protected:
    // Numbers of the cards an iterator hands out until it has no more.
    std::vector<int> walk(PellorinIteratorRec* iterator) {
        std::vector<int> numbers;
        io_service_t service = 0;
        const char* className = nullptr;
        while (PellorinIteratorNext(iterator, &service, &className)) {
            EXPECT_STREQ(className, "com_quillmarsh_design_iokit_PellorinDriver");
            // The number read back from the service must match the iterator's position, which
            // shows that the two describe the same card.
            EXPECT_EQ(GetPellorinInstanceNumberForIOKitDriverObject(service),
                      iterator->lastInstanceNumber);
            numbers.push_back(iterator->lastInstanceNumber);
            // Each service handed out carries a reference that the caller must release, or the
            // leftover check at the end of the test would find it.
            IOObjectRelease(service);
            // Stops after eleven cards, so an iterator that fails to advance makes the test fail
            // instead of hanging it.
            if (numbers.size() > 10) {
                break;
            }
        }
        return numbers;
    }
};

TEST_F(Discovery, CardsComeOutInAscendingInstanceNumber) {
    publish(2);
    publish(0);
    publish(1);
    takeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    ASSERT_NE(iterator, nullptr);
    // The position is just the last number handed out, and the next card is the one with the
    // lowest number above it. Starting at -1 therefore lets card 0 come first, and resetting only
    // has to restore that value.
    EXPECT_EQ(iterator->lastInstanceNumber, -1);
    EXPECT_EQ(walk(iterator), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(iterator->lastInstanceNumber, 2);  // the failed call changed nothing
    ResetPellorinIterator(iterator);
    EXPECT_EQ(iterator->lastInstanceNumber, -1);
    EXPECT_EQ(walk(iterator), (std::vector<int>{0, 1, 2}));
    ReleasePellorinIterator(iterator);
    expectNothingLeft();
}

TEST_F(Discovery, NumbersAtTheEdgesOfTheRange) {
    qmh::pellorinsim::CardConfig unnumbered;
    unnumbered.publishInstanceNumber = false;
    // The number is configured but not published, so the walk must show 0 for this card and never
    // 7.
    unnumbered.instanceNumber = 7;
    // A search that used INT_MAX to mean that nothing was found would lose this card.
    publish(INT_MAX);
    publish(-3);
    publish(unnumbered);
    publish(5);
    takeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    // The unnumbered card counts as 0; a negative number is never handed out; the largest
    // number still is.
    EXPECT_EQ(walk(iterator), (std::vector<int>{0, 5, INT_MAX}));
    ReleasePellorinIterator(iterator);
    expectNothingLeft();
}

TEST_F(Discovery, OfEqualNumbersOnlyTheFirstYieldedIsEverOpened) {
    // The second argument is a device ID, which tells apart cards that share an instance number.
    // Once 0 has been handed out the next number must be greater, so the card with ID 12 is passed
    // over and 13 follows 11.
    publish(0, 11);
    publish(0, 12);
    publish(1, 13);
    takeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    std::vector<uint32_t> opened;
    PellorinInstanceRec* instance = nullptr;
    while (ConnectToDriverCore(&instance, iterator)) {
        opened.push_back(deviceIdOf(instance));
        CloseDriverConnectionCore(instance);
    }
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(opened, (std::vector<uint32_t>{11, 13}));
    ReleasePellorinIterator(iterator);
    expectNothingLeft();
}

TEST_F(Discovery, WithoutAnIteratorTheLowestNumberOpensEveryTime) {
    publish(4, 40);
    publish(3, 30);
    takeBaseline();
    // The second round must open card 3 again, not move on to 4: without an iterator no position
    // is remembered between calls.
    for (int round = 0; round < 2; ++round) {
        PellorinInstanceRec* instance = nullptr;
        ASSERT_TRUE(ConnectToDriverCore(&instance, nullptr));
        EXPECT_EQ(instance->proxy->instanceNumber(), 3);
        EXPECT_EQ(deviceIdOf(instance), 30u);
        CloseDriverConnectionCore(instance);
    }
    expectNothingLeft();
}

TEST_F(Discovery, NoCardMeansNoInstance) {
    takeBaseline();
    // A non-null starting value proves that a failed call stores null itself. The pointer is only
    // compared, never followed.
    auto* junk = reinterpret_cast<PellorinInstanceRec*>(uintptr_t{0x1234});
    PellorinInstanceRec* instance = junk;
    EXPECT_FALSE(ConnectToDriverCore(&instance, nullptr));
    EXPECT_EQ(instance, nullptr);
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    instance = junk;
    EXPECT_FALSE(ConnectToDriverCore(&instance, iterator));
    EXPECT_EQ(instance, nullptr);
    ReleasePellorinIterator(iterator);
    expectNothingLeft();
}

TEST_F(Discovery, AnIteratorMovesPastACardThatDoesNotOpen) {
    publish(0, 10).failOpen(kIOReturnExclusiveAccess);
    publish(1, 20);
    takeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    PellorinInstanceRec* instance = nullptr;
    // False can mean a card that would not open as well as the end of the cards, so a loop that
    // stops on false can miss later cards. The position has already moved to 0, which is why the
    // next call tries card 1 instead of failing on the same card again.
    EXPECT_FALSE(ConnectToDriverCore(&instance, iterator));
    EXPECT_EQ(iterator->lastInstanceNumber, 0);
    ASSERT_TRUE(ConnectToDriverCore(&instance, iterator));
    EXPECT_EQ(deviceIdOf(instance), 20u);
    CloseDriverConnectionCore(instance);
    EXPECT_FALSE(ConnectToDriverCore(&instance, iterator));
    ReleasePellorinIterator(iterator);
    expectNothingLeft();
}

TEST_F(Discovery, ReleasingOrResettingNoIteratorDoesNothing) {
    ResetPellorinIterator(nullptr);
    ReleasePellorinIterator(nullptr);
    io_service_t service = 0;
    const char* className = nullptr;
    EXPECT_FALSE(PellorinIteratorNext(nullptr, &service, &className));
}

}  // namespace
