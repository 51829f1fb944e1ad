// Finding the cards: instance-number order, duplicates, missing numbers, and opening the
// next card through an iterator or the first card without one.
#include <climits>

#include "SimCardFixture.h"

namespace {

class Discovery : public SimCardTest {
protected:
    // Numbers of the cards an iterator hands out until it has no more.
    std::vector<int> Walk(PellorinIteratorRec* iterator) {
        std::vector<int> numbers;
        io_service_t service = 0;
        const char* className = nullptr;
        while (PellorinIteratorNext(iterator, &service, &className)) {
            EXPECT_STREQ(className, "com_quillmarsh_design_iokit_PellorinDriver");
            EXPECT_EQ(GetPellorinInstanceNumberForIOKitDriverObject(service),
                      iterator->lastInstanceNumber);
            numbers.push_back(iterator->lastInstanceNumber);
            IOObjectRelease(service);
            if (numbers.size() > 10) {
                break;
            }
        }
        return numbers;
    }
};

TEST_F(Discovery, CardsComeOutInAscendingInstanceNumber) {
    Publish(2);
    Publish(0);
    Publish(1);
    TakeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(iterator->lastInstanceNumber, -1);
    EXPECT_EQ(Walk(iterator), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(iterator->lastInstanceNumber, 2);  // the failed call changed nothing
    ResetPellorinIterator(iterator);
    EXPECT_EQ(iterator->lastInstanceNumber, -1);
    EXPECT_EQ(Walk(iterator), (std::vector<int>{0, 1, 2}));
    ReleasePellorinIterator(iterator);
    ExpectNothingLeft();
}

TEST_F(Discovery, NumbersAtTheEdgesOfTheRange) {
    qmh::pellorinsim::CardConfig unnumbered;
    unnumbered.publishInstanceNumber = false;
    unnumbered.instanceNumber = 7;
    Publish(INT_MAX);
    Publish(-3);
    Publish(unnumbered);
    Publish(5);
    TakeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    // The unnumbered card counts as 0; a negative number is never handed out; the largest
    // number still is.
    EXPECT_EQ(Walk(iterator), (std::vector<int>{0, 5, INT_MAX}));
    ReleasePellorinIterator(iterator);
    ExpectNothingLeft();
}

TEST_F(Discovery, OfEqualNumbersOnlyTheFirstYieldedIsEverOpened) {
    Publish(0, 11);
    Publish(0, 12);
    Publish(1, 13);
    TakeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    std::vector<uint32_t> opened;
    PellorinInstanceRec* instance = nullptr;
    while (ConnectToDriverCore(&instance, iterator)) {
        opened.push_back(DeviceIdOf(instance));
        CloseDriverConnectionCore(instance);
    }
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(opened, (std::vector<uint32_t>{11, 13}));
    ReleasePellorinIterator(iterator);
    ExpectNothingLeft();
}

TEST_F(Discovery, WithoutAnIteratorTheLowestNumberOpensEveryTime) {
    Publish(4, 40);
    Publish(3, 30);
    TakeBaseline();
    for (int round = 0; round < 2; ++round) {
        PellorinInstanceRec* instance = nullptr;
        ASSERT_TRUE(ConnectToDriverCore(&instance, nullptr));
        EXPECT_EQ(instance->proxy->instanceNumber(), 3);
        EXPECT_EQ(DeviceIdOf(instance), 30u);
        CloseDriverConnectionCore(instance);
    }
    ExpectNothingLeft();
}

TEST_F(Discovery, NoCardMeansNoInstance) {
    TakeBaseline();
    auto* junk = reinterpret_cast<PellorinInstanceRec*>(uintptr_t{0x1234});
    PellorinInstanceRec* instance = junk;
    EXPECT_FALSE(ConnectToDriverCore(&instance, nullptr));
    EXPECT_EQ(instance, nullptr);
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    instance = junk;
    EXPECT_FALSE(ConnectToDriverCore(&instance, iterator));
    EXPECT_EQ(instance, nullptr);
    ReleasePellorinIterator(iterator);
    ExpectNothingLeft();
}

TEST_F(Discovery, AnIteratorMovesPastACardThatDoesNotOpen) {
    Publish(0, 10).failOpen(kIOReturnExclusiveAccess);
    Publish(1, 20);
    TakeBaseline();
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    PellorinInstanceRec* instance = nullptr;
    EXPECT_FALSE(ConnectToDriverCore(&instance, iterator));
    EXPECT_EQ(iterator->lastInstanceNumber, 0);
    ASSERT_TRUE(ConnectToDriverCore(&instance, iterator));
    EXPECT_EQ(DeviceIdOf(instance), 20u);
    CloseDriverConnectionCore(instance);
    EXPECT_FALSE(ConnectToDriverCore(&instance, iterator));
    ReleasePellorinIterator(iterator);
    ExpectNothingLeft();
}

TEST_F(Discovery, ReleasingOrResettingNoIteratorDoesNothing) {
    ResetPellorinIterator(nullptr);
    ReleasePellorinIterator(nullptr);
    io_service_t service = 0;
    const char* className = nullptr;
    EXPECT_FALSE(PellorinIteratorNext(nullptr, &service, &className));
}

}  // namespace
