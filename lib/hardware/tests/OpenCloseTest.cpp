// Opening a card: what the instance holds once open, and that every failing step and every
// close gives back all it took (handles, mappings, connections, ports, descriptors).
#include <cstring>
#include <functional>

#include "SimCardFixture.h"
#include "hardware/HardwareUserlandAccess.h"
#include "hardware/NativeIOKitProxy.h"

using S = CardSelector;

namespace {

std::vector<uint8_t> bytes(size_t n, uint8_t fill) {
    return std::vector<uint8_t>(n, fill);
}

class OpenClose : public SimCardTest {};

// The checks go from the mapped page and the description to the mutex, then to the output fields
// that must still be empty. Opening a card takes the page, the description and the mutex, while
// draw-now buffers are left to a later mapping call.
TEST_F(OpenClose, AnOpenCardHoldsItsPageDescriptionAndMutexAndNoOutputState) {
    qmh::pellorinsim::CardConfig config;
    config.hardwareFlags = 0x40000302;
    config.supportedDisplayModes = 0x3FF;
    publish(config);
    takeBaseline();
    PellorinInstanceRec* instance = nullptr;
    ASSERT_TRUE(ConnectToDriverCore(&instance, nullptr));
    EXPECT_EQ(loadStatusPageWord(instance, 0), 187u);
    // 20 bytes is the smallest page that opens: the bare-card cases below accept a page of exactly
    // 20 and refuse one of 16.
    EXPECT_GE(instance->statusPageSize, 20u);
    const auto description = qmh::pellorinsim::descriptionBytes(config);
    EXPECT_EQ(std::memcmp(&instance->hardwareDescription, description.data(), 88), 0);
    EXPECT_EQ(instance->hardwareDescription.supportedDisplayModes, 0x3FFu);
    EXPECT_EQ(instance->mutexInitialised, 1);
    // Locking proves the mutex works, beyond what the flag says. It is unlocked again before the
    // close, because a POSIX mutex must not be destroyed while it is held.
    EXPECT_EQ(pthread_mutex_lock(&instance->mutex), 0);
    EXPECT_EQ(pthread_mutex_unlock(&instance->mutex), 0);
    EXPECT_FALSE(instance->drawFrameNowBuffersMapped);
    EXPECT_EQ(instance->drawFrameNowBufferCount, 0u);
    EXPECT_EQ(instance->drawFrameNowBuffers, nullptr);
    // The frame output pipeline's state starts empty.
    const auto* first = reinterpret_cast<const uint8_t*>(&instance->outputWidth);
    // One past refcon, so the range takes in every byte from outputWidth to the end of refcon,
    // padding included. It depends on the declaration order in the record: a field added between
    // the two joins the check, and one placed outside them is not covered.
    const auto* last = reinterpret_cast<const uint8_t*>(&instance->refcon + 1);
    EXPECT_EQ(std::vector<uint8_t>(first, last), bytes(size_t(last - first), 0));
    EXPECT_EQ(instance->heldFrame.frameBuffer, 0u);
    EXPECT_EQ(instance->frameIdQueue, nullptr);
    EXPECT_FALSE(instance->proxy->isAppSandboxed());
    // Counted against the baseline, so one open instance must add exactly one connection.
    EXPECT_EQ(qmh::iokit::openConnectionCount(), baseline_.connections + 1);
    CloseDriverConnectionCore(instance);
    expectNothingLeft();
}

// One way to make an open fail. The injection is applied to the published card before the baseline
// is taken, and the name becomes the suffix of the generated test.
struct FailingStep {
    const char* name;
    std::function<void(qmh::pellorinsim::SimCard&)> inject;
};

class OpenFailure : public SimCardTest, public testing::WithParamInterface<FailingStep> {};

// Tries the open at two levels: creating the instance from a service, then the connect call that
// finds the card itself. The injected failure therefore has to outlast the first attempt.
TEST_P(OpenFailure, LeavesNothingBehind) {
    GetParam().inject(publish(0));
    takeBaseline();
    // Looked up after the baseline and not released by the test, so a handle still counted once
    // the creation has failed would show up in expectNothingLeft.
    const io_service_t service = firstCardService();
    ASSERT_NE(service, 0u);
    EXPECT_EQ(CreatePellorinInstanceWithDriverObject(service, kPellorinDriverClassName, 0),
              nullptr);
    expectNothingLeft();
    // A non-null start value that is not dereferenced here. Starting from null, the check below
    // could not tell whether the failed connect had cleared the pointer.
    PellorinInstanceRec* instance = reinterpret_cast<PellorinInstanceRec*>(uintptr_t{1});
    EXPECT_FALSE(ConnectToDriverCore(&instance, nullptr));
    EXPECT_EQ(instance, nullptr);
    expectNothingLeft();
}

// A refused open stops before there is a connection. The other cases fail with one already open,
// so there is more to give back.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailure,
    testing::Values(
        FailingStep{"OpenRefused", [](auto& c) { c.failOpen(kIOReturnExclusiveAccess); }},
        FailingStep{"StatusPageNotMapped",
                    [](auto& c) { c.failMap(kStatusPageMemoryType, kIOReturnNoMemory); }},
        FailingStep{"DescriptionRefused",
                    [](auto& c) {
                        c.failSelector(S::GetDeviceHardwareDescription, IOReturn(0xE00002D8u));
                    }},
        FailingStep{"DescriptionShort",
                    [](auto& c) {
                        // A short structure is not an error of the call itself, as
                        // AShortStructureReplyReportsItsSize shows, so the open has to compare
                        // sizes. 87 is one byte less than the 88 it needs.
                        qmh::pellorinsim::ScriptedReply reply;
                        reply.structure = bytes(87, 0x11);
                        c.scriptReply(S::GetDeviceHardwareDescription, reply);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages and descriptions the virtual card never produces, from a bare driver.
struct BareCase {
    const char* name;
    BareCardSetup setup;
    // The expected return of ConnectToDriverCore, which also decides whether there is an instance
    // to compare and close.
    bool opens;
};

// Does not derive from SimCardTest, so the test publishes its own service, compares its own
// Leftovers snapshots and terminates the service itself.
class BareCardOpen : public testing::TestWithParam<BareCase> {};

TEST_P(BareCardOpen, OpensOnlyAWholeValidPageAndDescription) {
    const BareCase& c = GetParam();
    auto published =
        qmh::iokit::publishService(kPellorinDriverClassName, {{"PellorinInstanceNumber", 0}},
                                   std::make_shared<BareCardService>(c.setup));
    // Taken once the service is published, so that the service counts on both sides of the
    // comparison.
    const Leftovers before = Leftovers::now();
    PellorinInstanceRec* instance = nullptr;
    EXPECT_EQ(ConnectToDriverCore(&instance, nullptr), c.opens);
    // The refused cases skip this block. That matters for DescriptionOf87Bytes, whose setup holds
    // one byte less than the 88 compared here.
    if (instance) {
        EXPECT_EQ(std::memcmp(&instance->hardwareDescription, c.setup.description.data(), 88), 0);
        CloseDriverConnectionCore(instance);
    }
    EXPECT_EQ(Leftovers::now(), before);
    published->terminate();
}

// Each refused case breaks one thing: the wrong signature comes with a large page and a full
// description, and the 87-byte description with a good page of 24 bytes.
INSTANTIATE_TEST_SUITE_P(
    Pages, BareCardOpen,
    testing::Values(
        BareCase{"Valid", {statusPageBytes(187, 20), bytes(88, 0x42)}, true},
        BareCase{"WrongSignature", {statusPageBytes(186, 4096), bytes(88, 0x42)}, false},
        BareCase{"PageUnder20Bytes", {statusPageBytes(187, 16), bytes(88, 0x42)}, false},
        BareCase{"DescriptionOf87Bytes", {statusPageBytes(187, 24), bytes(87, 0x42)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenClose, CloseGivesBackDrawNowBuffersAndDeviceEvents) {
    publish(0);
    takeBaseline();
    PellorinInstanceRec* instance = nullptr;
    ASSERT_TRUE(ConnectToDriverCore(&instance, nullptr));
    MapDrawFrameNowBuffersIntoClient(instance);
    EXPECT_EQ(instance->drawFrameNowBufferCount, 2u);
    // The callback is empty because just the registration matters here. Neither it nor the buffer
    // mapping is undone by the test, so both are left for the close to give back.
    ASSERT_EQ(instance->proxy->registerForDeviceEventNotifications(
                  [](CFMachPortRef, void*, CFIndex, void*) {}, nullptr),
              kIOReturnSuccess);
    CloseDriverConnectionCore(instance);
    expectNothingLeft();
}

TEST_F(OpenClose, CloseAfterTheCardWasUnpluggedStillGivesBackEverything) {
    qmh::pellorinsim::SimCard& card = publish(0);
    takeBaseline();
    PellorinInstanceRec* instance = nullptr;
    ASSERT_TRUE(ConnectToDriverCore(&instance, nullptr));
    MapDrawFrameNowBuffersIntoClient(instance);
    ASSERT_EQ(instance->proxy->registerForDeviceEventNotifications(
                  [](CFMachPortRef, void*, CFIndex, void*) {}, nullptr),
              kIOReturnSuccess);
    // Unplugged with buffers mapped and events registered, so the close has to release the
    // client's side without a working driver behind it.
    card.unplug();
    uint32_t count = 0;
    // Shows that the connection is really dead before the close. Any error will do, as the exact
    // code is not part of the rule.
    EXPECT_NE(GetDrawFrameNowSyncFrameCount(instance, &count), kIOReturnSuccess);
    CloseDriverConnectionCore(instance);
    expectNothingLeft();
}

// The native proxy's own rules, on a live connection.
class NativeProxy : public SimCardTest {
protected:
    // Opened in SetUp and closed in TearDown, so a test must neither close it nor replace it.
    PellorinInstanceRec* instance_ = nullptr;
    qmh::pellorinsim::SimCard* card_ = nullptr;
    void SetUp() override {
        card_ = &publish(0);
        ASSERT_TRUE(ConnectToDriverCore(&instance_, nullptr));
    }
    // Undoes the set-up in reverse: the connection is closed before the base fixture does its own
    // clean-up.
    void TearDown() override {
        CloseDriverConnectionCore(instance_);
        SimCardTest::TearDown();
    }
    // Makes the card answer a selector with exactly these scalars. The length of the list is the
    // reply's count, so a list that is too short or empty gives a mismatched reply.
    void script(CardSelector selector, std::vector<uint64_t> scalars) {
        qmh::pellorinsim::ScriptedReply reply;
        reply.scalars = std::move(scalars);
        card_->scriptReply(selector, reply);
    }
};

// The three replies hold one scalar where two are asked for, two where three are needed, and none
// where one is needed.
TEST_F(NativeProxy, AScalarReplyOfAnotherCountIsAnError) {
    script(S::GetDeviceInfo, {5});
    uint64_t values[2] = {0, 0};
    EXPECT_EQ(instance_->proxy->readScalar(selectorValue(S::GetDeviceInfo), values, 2),
              kIOReturnError);
    EXPECT_EQ(values[0], 5u);  // written, but not to be trusted
    script(S::GetDrawFrameNowSyncFrame, {1, 2});
    // Start values that show whether a wrapper writes on failure. Unlike the raw proxy call above,
    // which stored the 5 it received, this getter leaves its outputs alone, so the sum stays 231.
    uint32_t index = 77, width = 77, height = 77;
    EXPECT_EQ(GetDrawFrameNowSyncFrame(instance_, 32, 0, &index, &width, &height), kIOReturnError);
    EXPECT_EQ(index + width + height, 3u * 77);
    script(S::GetDrawFrameNowSyncFrameCount, {});
    uint32_t count = 9;
    EXPECT_EQ(GetDrawFrameNowSyncFrameCount(instance_, &count), kIOReturnError);
    // This getter clears its output on failure, turning the 9 into 0, so a caller sees no stale
    // count.
    EXPECT_EQ(count, 0u);
    card_->clearViolations();
}

TEST_F(NativeProxy, AShortStructureReplyReportsItsSize) {
    qmh::pellorinsim::ScriptedReply reply;
    reply.structure = bytes(40, 0x77);
    card_->scriptReply(S::GetDeviceHardwareDescription, reply);
    HardwareDescriptionRec description;
    std::memset(&description, 0, sizeof description);
    // Carries the room available in and the number of bytes received out. A short reply still
    // returns success, so callers must check this value themselves.
    size_t size = sizeof description;
    EXPECT_EQ(instance_->proxy->readStruct(selectorValue(S::GetDeviceHardwareDescription),
                                           &description, &size),
              kIOReturnSuccess);
    EXPECT_EQ(size, 40u);
    // Byte 39 is the last one received and byte 40 the first one left as memset made it, which
    // pins the end of the copy.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&description)[39], 0x77);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&description)[40], 0);
}

TEST_F(NativeProxy, NullPointersAreRefusedBeforeTheDriver) {
    // Drops the calls made by the open in SetUp, so that the empty list at the end speaks for the
    // refused calls alone.
    card_->clearCalls();
    IOKitServiceAccessProxy* p = instance_->proxy;
    size_t size = 4;
    uint64_t scalar = 0;
    // Hides the bytes() helper within this test.
    uint8_t bytes[4] = {};
    EXPECT_EQ(p->readScalar(selectorValue(S::GetDeviceInfo), static_cast<uint64_t*>(nullptr), 2),
              kIOReturnBadArgument);
    EXPECT_EQ(p->writeScalar(selectorValue(S::ReinitialiseHardware),
                             static_cast<const uint64_t*>(nullptr), 1),
              kIOReturnBadArgument);
    // Where a call takes several pointers, one is null at a time and the others are valid, so a
    // missing check on one cannot hide behind another.
    EXPECT_EQ(p->writeScalarReadScalar(selectorValue(S::GetDrawFrameNowSyncFrame), nullptr, 2,
                                       &scalar, 3),
              kIOReturnBadArgument);
    EXPECT_EQ(p->writeScalarReadScalar(selectorValue(S::GetDrawFrameNowSyncFrame), &scalar, 2,
                                       nullptr, 3),
              kIOReturnBadArgument);
    EXPECT_EQ(p->readStruct(selectorValue(S::GetDeviceHardwareDescription), nullptr, &size),
              kIOReturnBadArgument);
    EXPECT_EQ(p->readStruct(selectorValue(S::GetDeviceHardwareDescription), bytes, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(p->writeStruct(selectorValue(S::DrawFrameNow), nullptr, 168), kIOReturnBadArgument);
    EXPECT_EQ(p->writeStructReadStruct(selectorValue(S::ScheduleFrame), nullptr, 168, bytes, &size),
              kIOReturnBadArgument);
    EXPECT_EQ(p->writeStructReadStruct(selectorValue(S::ScheduleFrame), bytes, 4, nullptr, &size),
              kIOReturnBadArgument);
    EXPECT_EQ(p->writeStructReadStruct(selectorValue(S::ScheduleFrame), bytes, 4, bytes, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(p->writeScalarWriteStruct(selectorValue(S::Write1DVideoInputLookupTable), nullptr, 1,
                                        bytes, 4),
              kIOReturnBadArgument);
    EXPECT_EQ(p->writeScalarWriteStruct(selectorValue(S::Write1DVideoInputLookupTable), &scalar, 1,
                                        nullptr, 4),
              kIOReturnBadArgument);
    EXPECT_TRUE(card_->calls().empty());
}

TEST_F(NativeProxy, AFailedCallLeavesTheConnectionUsable) {
    // Limited to one call, so the same getter can succeed further down on the same connection.
    card_->failSelector(S::GetDefaultVideoOutputMode, IOReturn(0xE00002D8u), {.times = 1});
    uint32_t mode = 99;
    EXPECT_EQ(GetDefaultVideoOutputMode(instance_, &mode), IOReturn(0xE00002D8u));
    EXPECT_EQ(mode, 0u);
    // Writing 9 and reading it back shows that the connection still carries calls both ways after
    // the failure.
    EXPECT_EQ(SetDefaultVideoOutputMode(instance_, 9), kIOReturnSuccess);
    EXPECT_EQ(GetDefaultVideoOutputMode(instance_, &mode), kIOReturnSuccess);
    EXPECT_EQ(mode, 9u);
}

TEST_F(OpenClose, AProxyNeverOpenedStillReleasesItsService) {
    publish(0);
    takeBaseline();
    IOKitServiceAccessProxy* proxy =
        IOKitServiceAccessProxy::CreateIOKitProxyForDriver(firstCardService(), "x", 0);
    ASSERT_NE(proxy, nullptr);
    // With nothing registered, unregistering reports a failure, and the proxy can still be
    // released normally.
    EXPECT_EQ(proxy->unregisterDeviceEventNotifications(), KERN_FAILURE);
    proxy->ReleaseProxy();
    expectNothingLeft();

    // A proxy can be made for service 0; it is the open that fails. It still has to be released.
    IOKitServiceAccessProxy* empty = IOKitServiceAccessProxy::CreateIOKitProxyForDriver(0, "x", 0);
    EXPECT_EQ(empty->openDriverService(), KERN_FAILURE);
    IOKitServiceAccessProxy::ReleaseProxy(empty);
    expectNothingLeft();
}

TEST_F(OpenClose, RegisteringWithoutAConnectionUndoesEverything) {
    publish(0);
    takeBaseline();
    IOKitServiceAccessProxy* proxy =
        IOKitServiceAccessProxy::CreateIOKitProxyForDriver(firstCardService(), "x", 0);
    // The proxy was never opened, so registration has no connection to work with. Whatever it set
    // up before failing must be undone.
    EXPECT_NE(proxy->registerForDeviceEventNotifications(
                  [](CFMachPortRef, void*, CFIndex, void*) {}, nullptr),
              kIOReturnSuccess);
    // The downcast is not checked at run time, so it relies on the factory having made a native
    // proxy.
    EXPECT_FALSE(static_cast<NativeIOKitProxy*>(proxy)->notificationsRegistered());
    IOKitServiceAccessProxy::ReleaseProxy(proxy);
    expectNothingLeft();
}

}  // namespace
