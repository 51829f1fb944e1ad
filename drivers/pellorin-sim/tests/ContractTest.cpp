// The contract itself: every selector of the method table through a raw connection, with the
// shape the table gives and with shapes it does not allow; the call log, scripted replies,
// injected faults and unplugging.
#include <algorithm>
#include <string>

#include "SimTestSupport.h"

using S = CardSelector;

namespace qmh::pellorinsim::test {
namespace {

using qmh::simcore::testing::callWithShape;
using qmh::simcore::testing::Shape;

// A call of the method's own shape: zero scalars and zero-filled structures of its smallest
// allowed size (or 8 bytes of output room for the variable ones).
Shape ownShape(const CardMethodInfo& m) {
    size_t out = m.structOutput.min;
    if (!m.structOutput.fixed() && m.structOutput.max >= 8) {
        out = 8;
    }
    return {m.scalarInputs, m.scalarOutputs, m.structInput.min, out};
}

bool isShapeViolation(const Violation& v) {
    return v.what.find("call with") != std::string::npos ||
           v.what.find("no client may call") != std::string::npos;
}

TEST(Contract, EverySelectorTakesItsOwnShapeAndNoOther) {
    RawCard raw;
    ASSERT_NE(raw.connect, 0u);
    for (const CardMethodInfo& m : kCardMethods) {
        SCOPED_TRACE(std::string(m.name));
        raw.card->clearViolations();
        const Shape own = ownShape(m);
        callWithShape(raw.connect, m.selector, own);
        const std::vector<Violation> violations = raw.card->violations();
        const bool shapeViolated =
            std::any_of(violations.begin(), violations.end(), isShapeViolation);
        // Methods no client calls have no known shape: every call of them is refused.
        EXPECT_EQ(shapeViolated, !m.described);

        // One scalar more, one structure byte more: refused and recorded, nothing done.
        Shape wrongScalars = own;
        ++wrongScalars.scalarsIn;
        Shape wrongStruct = own;
        wrongStruct.structIn += m.structInput.unit;
        for (const Shape& wrong : {wrongScalars, wrongStruct}) {
            if (wrong.structIn > 0 && m.structInput.allows(wrong.structIn) &&
                wrong.scalarsIn == m.scalarInputs) {
                continue;  // a variable structure that takes one more unit
            }
            raw.card->clearViolations();
            EXPECT_EQ(callWithShape(raw.connect, m.selector, wrong), kIOReturnBadArgument);
            ASSERT_EQ(raw.card->violations().size(), 1u);
            EXPECT_TRUE(isShapeViolation(raw.card->violations()[0]));
        }
    }
    raw.card->clearViolations();
    EXPECT_EQ(callWithShape(raw.connect, kCardMethodCount, {}), kIOReturnBadArgument);
    EXPECT_EQ(raw.card->violations().size(), 1u);
}

TEST(Contract, ScalarWidthsAreChecked) {
    RawCard raw;
    // A signed delta zero-extended instead of sign-extended is not what the contract sends.
    EXPECT_EQ(raw.callScalars(S::SetCompositeAnalogueOutputGainDelta, {0xFFFFFFFEu, 3}),
              kIOReturnBadArgument);
    ASSERT_EQ(raw.card->violations().size(), 1u);
    raw.card->clearViolations();
    EXPECT_EQ(raw.callScalars(S::SetCompositeAnalogueOutputGainDelta, {0xFFFFFFFFFFFFFFFEu, 3}),
              kIOReturnSuccess);
    std::vector<uint64_t> out;
    EXPECT_EQ(raw.callScalars(S::GetCompositeAnalogueOutputGainDelta, {}, &out, 2),
              kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{0xFFFFFFFFFFFFFFFEu, 3}));
    // A bool is 0 or 1; a u32 has no high bits.
    EXPECT_EQ(raw.callScalars(S::SetHDTVPulldownOnOutput, {2}), kIOReturnBadArgument);
    EXPECT_EQ(raw.callScalars(S::SetAudioInputSource, {uint64_t(1) << 32}), kIOReturnBadArgument);
    EXPECT_EQ(raw.card->violations().size(), 2u);
}

TEST(Contract, CallLogHoldsWhatCrossedTheInterface) {
    RawCard raw;
    raw.card->clearCalls();
    std::vector<uint64_t> out;
    ASSERT_EQ(raw.callScalars(S::GetDeviceInfo, {}, &out, 2), kIOReturnSuccess);
    const uint8_t notification[24] = {1, 2, 3};
    ASSERT_EQ(raw.callStruct(S::PostAPINotification, notification, sizeof notification),
              kIOReturnSuccess);
    const std::vector<CallRecord> calls = raw.card->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].selector, selectorValue(S::GetDeviceInfo));
    EXPECT_EQ(calls[0].scalarOutAsked, 2u);
    EXPECT_EQ(calls[0].scalarsOut, (std::vector<uint64_t>{0, raw.card->config().deviceId}));
    EXPECT_EQ(calls[1].selector, selectorValue(S::PostAPINotification));
    EXPECT_EQ(calls[1].structIn, std::vector<uint8_t>(notification, notification + 24));
    EXPECT_EQ(raw.card->callsOf(S::PostAPINotification).size(), 1u);
    expectNoViolations(*raw.card);
}

TEST(Contract, ScriptedRepliesReplaceTheAnswer) {
    RawCard raw;
    // Fewer scalars than asked: the caller sees the count the card gave.
    raw.card->scriptReply(S::GetDeviceInfo, {kIOReturnSuccess, std::vector<uint64_t>{7}, {}, 1});
    std::vector<uint64_t> out;
    EXPECT_EQ(raw.callScalars(S::GetDeviceInfo, {}, &out, 2), kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{7}));
    // Used once: the card answers for itself again.
    EXPECT_EQ(raw.callScalars(S::GetDeviceInfo, {}, &out, 2), kIOReturnSuccess);
    EXPECT_EQ(out.size(), 2u);
    // A short description.
    raw.card->scriptReply(S::GetDeviceHardwareDescription,
                          {kIOReturnSuccess, {}, std::vector<uint8_t>(40, 0xAB), 0});
    uint8_t description[88] = {};
    size_t size = sizeof description;
    EXPECT_EQ(raw.callStruct(S::GetDeviceHardwareDescription, nullptr, 0, description, &size),
              kIOReturnSuccess);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(description[39], 0xAB);
    EXPECT_EQ(description[40], 0);
    // A status of its own.
    raw.card->failSelector(S::GetDeviceBusyState, kIOReturnBusy);
    EXPECT_EQ(raw.callScalars(S::GetDeviceBusyState, {}, &out, 1), kIOReturnBusy);
    EXPECT_EQ(raw.callScalars(S::GetDeviceBusyState, {}, &out, 1), kIOReturnBusy);
    raw.card->clearFaults();
    EXPECT_EQ(raw.callScalars(S::GetDeviceBusyState, {}, &out, 1), kIOReturnSuccess);
    expectNoViolations(*raw.card);
}

TEST(Contract, InjectedOpenAndMapFailures) {
    RawCard raw;
    raw.card->failMap(kStatusPageMemoryType, kIOReturnNoMemory, {.times = 1});
    EXPECT_EQ(raw.mapMemory(kStatusPageMemoryType), nullptr);
    EXPECT_NE(raw.mapMemory(kStatusPageMemoryType), nullptr);
    EXPECT_EQ(raw.mapMemory(kDrawFrameNowBufferMemoryTypeBase + 2), nullptr);  // two buffers
    raw.card->failOpen(kIOReturnExclusiveAccess, {.times = 1});
    const io_service_t service = firstCardService();
    io_connect_t second = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &second), kIOReturnExclusiveAccess);
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &second), kIOReturnSuccess);
    IOServiceClose(second);
    IOObjectRelease(service);
}

TEST(Contract, UnpluggedCardAnswersNoDevice) {
    RawCard raw;
    ASSERT_EQ(raw.outputOn(9), kIOReturnSuccess);
    raw.card->unplug();
    EXPECT_TRUE(raw.card->isUnplugged());
    std::vector<uint64_t> out;
    EXPECT_EQ(raw.callScalars(S::GetDeviceInfo, {}, &out, 2), kIOReturnNoDevice);
    EXPECT_FALSE(raw.card->output().on);
    EXPECT_EQ(firstCardService(), 0u);
}

}  // namespace
}  // namespace qmh::pellorinsim::test
