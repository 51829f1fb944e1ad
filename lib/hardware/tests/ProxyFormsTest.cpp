// The proxy's typed one-value forms, which every wrapper of one value goes through, and the
// draw-now mapping, against a recording proxy.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordingProxy.h"
#include "hardware/HardwareUserlandAccess.h"

using S = CardSelector;

namespace {

// One scripted answer with the status and the three values it must produce. The expected values
// differ because the conversions do: bool and unsigned char ask whether the whole 64-bit scalar is
// nonzero, while unsigned keeps its low 32 bits, so 0x100000000 gives true, 1 and 0.
struct ReadCase {
    const char* name;
    ScriptedAnswer answer;
    IOReturn status;
    bool asBool;
    unsigned asU32;
    unsigned char asBoolean;
};

// Runs every case through the six typed reading forms. A failed call must still leave a defined
// value, false or 0, in the output, so callers may read it without looking at the status.
TEST(ProxyTypedForms, ReadsStoreTheirValueAfterEveryCall) {
    const ReadCase cases[] = {
        {"bit 32 only", {0, {0x100000000}, {}, {}}, 0, true, 0, 1},
        {"byte 200", {0, {200}, {}, {}}, 0, true, 200, 1},
        {"zero", {0, {0}, {}, {}}, 0, false, 0, 0},
        {"refused", {kRefused, {}, {}, {}}, kRefused, false, 0, 0},
        // One scalar fewer than asked: the call fails, the value set before the call stays.
        {"short reply", {0, {}, 0u, {}}, kIOReturnError, false, 0, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProxy proxy;
        proxy.answer = c.answer;
        // Each output starts with a value that no case expects of it, so a form that returned
        // without storing anything would be caught.
        bool b = !c.asBool;
        unsigned u = 0xDEADBEEF;
        unsigned char boolean = 0x55;
        EXPECT_EQ(proxy.readScalar(40, &b), c.status);
        EXPECT_EQ(proxy.readScalar(41, &u), c.status);
        EXPECT_EQ(proxy.readScalar(42, &boolean), c.status);
        EXPECT_EQ(b, c.asBool);
        EXPECT_EQ(u, c.asU32);
        EXPECT_EQ(boolean, c.asBoolean);
        bool wb = !c.asBool;
        unsigned wu = 0xDEADBEEF;
        unsigned char wboolean = 0x55;
        // The input has all 32 bits set so that the check of call 3 below can tell zero extension
        // from sign extension.
        EXPECT_EQ(proxy.writeScalarReadScalar(43, 0xFFFFFFFFu, &wb), c.status);
        EXPECT_EQ(proxy.writeScalarReadScalar(44, 7u, &wu), c.status);
        EXPECT_EQ(proxy.writeScalarReadScalar(45, 8u, &wboolean), c.status);
        EXPECT_EQ(wb, c.asBool);
        EXPECT_EQ(wu, c.asU32);
        EXPECT_EQ(wboolean, c.asBoolean);
        // Each typed form is one counted call of one scalar.
        ASSERT_EQ(proxy.calls.size(), 6u);
        for (const RecordedCall& call : proxy.calls) {
            EXPECT_EQ(call.scalarsOutAsked, 1u);
        }
        // Calls 0 to 2 are the plain reads, so index 3 is the first write-and-read. A
        // sign-extended input would have been recorded as 0xFFFFFFFFFFFFFFFF.
        EXPECT_EQ(proxy.calls[3].scalarsIn, std::vector<uint64_t>{0xFFFFFFFF});
        EXPECT_EQ(proxy.calls[3].shape, CallShape::writeScalarReadScalar);
    }
}

// The casts choose the overload, since a bare nullptr would fit several of them. The empty call
// list at the end shows that a refused request never counts as a driver call.
TEST(ProxyTypedForms, NullOutputIsRefusedWithoutACall) {
    RecordingProxy proxy;
    EXPECT_EQ(proxy.readScalar(1, static_cast<bool*>(nullptr)), kIOReturnBadArgument);
    EXPECT_EQ(proxy.readScalar(1, static_cast<unsigned*>(nullptr)), kIOReturnBadArgument);
    EXPECT_EQ(proxy.readScalar(1, static_cast<unsigned char*>(nullptr)), kIOReturnBadArgument);
    EXPECT_EQ(proxy.writeScalarReadScalar(1, 1u, static_cast<bool*>(nullptr)),
              kIOReturnBadArgument);
    EXPECT_EQ(proxy.writeScalarReadScalar(1, 1u, static_cast<unsigned*>(nullptr)),
              kIOReturnBadArgument);
    EXPECT_EQ(proxy.writeScalarReadScalar(1, 1u, static_cast<unsigned char*>(nullptr)),
              kIOReturnBadArgument);
    EXPECT_TRUE(proxy.calls.empty());
}

// An unsigned char is sent as a flag, so 200 goes out as 1, while an unsigned goes out with its
// value unchanged.
TEST(ProxyTypedForms, WritesSendOneZeroExtendedScalar) {
    RecordingProxy proxy;
    EXPECT_EQ(proxy.writeScalar(1, static_cast<unsigned char>(200)), kIOReturnSuccess);
    EXPECT_EQ(proxy.writeScalar(2, static_cast<unsigned char>(0)), kIOReturnSuccess);
    EXPECT_EQ(proxy.writeScalar(3, true), kIOReturnSuccess);
    EXPECT_EQ(proxy.writeScalar(4, 0xFFFFFFFFu), kIOReturnSuccess);
    ASSERT_EQ(proxy.calls.size(), 4u);
    EXPECT_EQ(proxy.calls[0].scalarsIn, std::vector<uint64_t>{1});
    EXPECT_EQ(proxy.calls[1].scalarsIn, std::vector<uint64_t>{0});
    EXPECT_EQ(proxy.calls[2].scalarsIn, std::vector<uint64_t>{1});
    EXPECT_EQ(proxy.calls[3].scalarsIn, std::vector<uint64_t>{0xFFFFFFFF});
}

// There is nothing to compare here: the test passes when all three functions return normally for a
// null argument.
TEST(ProxyRelease, ReleasingNoProxyDoesNothing) {
    IOKitServiceAccessProxy::ReleaseProxy(nullptr);
    CloseDriverConnectionCore(nullptr);
    MapDrawFrameNowBuffersIntoClient(nullptr);
}

TEST(ProxyRelease, ReleaseDestroysThroughTheVirtualDestructor) {
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it.
    static int destroyed = 0;
    struct Counted : RecordingProxy {
        ~Counted() override { ++destroyed; }
    };
    // Held by its base type, so the count reaches 1 only if the deletion goes through a virtual
    // destructor.
    IOKitServiceAccessProxy* proxy = new Counted;
    EXPECT_FALSE(proxy->isAppSandboxed());
    IOKitServiceAccessProxy::ReleaseProxy(proxy);
    EXPECT_EQ(destroyed, 1);
}

// Joins an instance to a recording proxy that the fixture itself owns. The two arrays are
// allocated by the mapping function and stay with the instance, so they are freed here; delete[]
// on a null pointer does nothing.
struct DrawNowFixture : testing::Test {
    RecordingProxy proxy;
    PellorinInstanceRec instance{};
    void SetUp() override { instance.proxy = &proxy; }
    void TearDown() override {
        delete[] instance.drawFrameNowBuffers;
        delete[] instance.drawFrameNowBufferSizes;
    }
};

// The scripted scalar 3 is the buffer count, and buffer i is mapped as memory type 100 + i. The
// second call must find the work done: still one count request and three mappings.
TEST_F(DrawNowFixture, MapsEveryBufferOnceWithItsSize) {
    proxy.answer.scalars = {3};
    MapDrawFrameNowBuffersIntoClient(&instance);
    MapDrawFrameNowBuffersIntoClient(&instance);
    EXPECT_TRUE(instance.drawFrameNowBuffersMapped);
    ASSERT_EQ(instance.drawFrameNowBufferCount, 3u);
    EXPECT_EQ(proxy.mappedTypes, (std::vector<unsigned>{100, 101, 102}));
    for (unsigned i = 0; i < 3; ++i) {
        // The recording proxy derives the address from the type, so buffer 0 is at 0x640000 and a
        // buffer stored in the wrong slot would show.
        EXPECT_EQ(instance.drawFrameNowBuffers[i], 0x10000u * (100 + i));
        EXPECT_EQ(instance.drawFrameNowBufferSizes[i], 4096u);
    }
    ASSERT_EQ(proxy.calls.size(), 1u);
    EXPECT_EQ(proxy.calls[0].selector, int(selectorValue(S::GetDrawFrameNowSyncFrameCount)));
}

// Of four buffers the third fails: types 100 and 101 map, 102 is refused and 103 is never asked
// for. The count must then be 0, not 2.
TEST_F(DrawNowFixture, FailedMappingLeavesNoBuffersAndIsNotRetried) {
    proxy.answer.scalars = {4};
    proxy.failMapOfType = 102;
    MapDrawFrameNowBuffersIntoClient(&instance);
    EXPECT_EQ(instance.drawFrameNowBufferCount, 0u);
    EXPECT_EQ(proxy.mappedTypes, (std::vector<unsigned>{100, 101, 102}));
    // From here a mapping would succeed, so the unchanged totals below can only mean that the
    // second call did not try.
    proxy.failMapOfType.reset();
    MapDrawFrameNowBuffersIntoClient(&instance);
    EXPECT_EQ(instance.drawFrameNowBufferCount, 0u);
    EXPECT_EQ(proxy.mappedTypes.size(), 3u);
    EXPECT_EQ(proxy.calls.size(), 1u);
}

TEST_F(DrawNowFixture, FailedCountLeavesNoBuffers) {
    proxy.answer.status = kRefused;
    MapDrawFrameNowBuffersIntoClient(&instance);
    // The flag records that mapping was attempted, not that it worked; it is what a refused count
    // and a full mapping have in common.
    EXPECT_TRUE(instance.drawFrameNowBuffersMapped);
    EXPECT_EQ(instance.drawFrameNowBufferCount, 0u);
    EXPECT_TRUE(proxy.mappedTypes.empty());
}

}  // namespace
