// The shared plumbing on its own: replies bounded by the caller's room, faults that spend
// themselves, the call log, scripted replies and the dispatch of a call by method name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim-core/Device.h"
#include "testsupport/TempFolder.h"

namespace qmh::simcore {
namespace {

using S = CardSelector;

// Routes hands its handlers a context type; this one adds nothing to Call.
struct Ctx : Call {};
using TestRoutes = Routes<CardSelector, Ctx, kCardMethodCount>;

// A call of `selector` with the given room for answers.
struct Fixture {
    // True gives the device its test layer, which the log, scripts and faults below depend on.
    Device<TestLayer> device{true};
    // args holds raw pointers into these vectors, so they must not be resized, and a copied
    // Fixture would still point at the original's buffers.
    std::vector<uint64_t> scalarIn;
    std::vector<uint64_t> scalarOut;
    std::vector<uint8_t> structOut;
    MethodArgs args;

    // The 0xEE filler marks slots that no answer has written, so a write past the answer shows up.
    Fixture(S selector, std::vector<uint64_t> in, uint32_t scalarRoom, size_t structRoom)
        : scalarIn(std::move(in)), scalarOut(scalarRoom, 0xEE), structOut(structRoom, 0xEE) {
        // No room is passed as a null pointer with a zero count, like a caller that wants no
        // answer of that kind.
        args = {selectorValue(selector),
                scalarIn.data(),
                uint32_t(scalarIn.size()),
                nullptr,
                0,
                scalarRoom ? scalarOut.data() : nullptr,
                scalarRoom,
                structRoom ? structOut.data() : nullptr,
                structRoom};
    }
    // Each call needs a fresh context, since the answered counts live in it, while the buffers
    // keep what earlier calls wrote.
    Ctx ctx() { return Ctx{{device, args, cardMethod(args.selector)}}; }
};

TEST(SimCore, RepliesNeverPassTheRoomAndCountWhatWasAnswered) {
    struct Row {
        uint32_t scalarRoom;
        size_t structRoom;
    };
    // The answer is three scalars and four bytes, so the rows give no room, one too little, an
    // exact fit and some to spare.
    for (const Row row : {Row{0, 0}, Row{2, 3}, Row{3, 4}, Row{5, 8}}) {
        SCOPED_TRACE(row.scalarRoom);
        Fixture f(S::GetDeviceInfo, {}, row.scalarRoom, row.structRoom);
        Ctx c = f.ctx();
        reply(c, {1, 2, 3});
        const uint8_t bytes[4] = {9, 8, 7, 6};
        replyStruct(c, bytes, sizeof bytes);
        // The scalar count is 3 in every row, even with no room, while the structure count stops
        // at the room.
        EXPECT_EQ(c.scalarsOut, 3u);
        EXPECT_EQ(c.structOut, std::min<size_t>(row.structRoom, 4));
        for (uint32_t i = 0; i < row.scalarRoom; ++i) {
            EXPECT_EQ(f.scalarOut[i], i < 3 ? i + 1 : 0xEEu);
        }
        for (size_t i = 0; i < row.structRoom; ++i) {
            EXPECT_EQ(f.structOut[i], i < 4 ? bytes[i] : 0xEE);
        }
    }
}

TEST(SimCore, FaultsPassTheirFirstUsesThenFailTheirTimesThenClear) {
    struct Row {
        FaultUses uses;
        std::vector<IOReturn> taken;
    };
    const IOReturn kFail = kIOReturnNoDevice;
    // Uses run past the failing ones to show what follows. With after 1 and times 1, the first use
    // lowers after to 0 and passes, the second fails and resets the fault, and the rest find
    // status 0.
    for (const Row& row : {
             Row{{.times = 1}, {kFail, 0, 0}},
             Row{{.times = 2}, {kFail, kFail, 0}},
             Row{{}, {kFail, kFail, kFail}},
             Row{{.after = 2}, {0, 0, kFail, kFail}},
             Row{{.after = 1, .times = 1}, {0, kFail, 0, 0}},
         }) {
        SCOPED_TRACE(testing::Message() << row.uses.after << " " << row.uses.times);
        Fault fault{kFail, row.uses};
        std::vector<IOReturn> taken;
        for (size_t i = 0; i < row.taken.size(); ++i) {
            taken.push_back(fault.take());
        }
        EXPECT_EQ(taken, row.taken);
    }
    EXPECT_EQ(Fault{}.take(), 0);
    // A spent fault leaves its map; one still waiting for its first uses stays.
    std::map<uint32_t, Fault> faults{{1, {kFail, {.times = 1}}}, {2, {kFail, {.after = 1}}}};
    EXPECT_EQ(takeFault(faults, 1), kFail);
    EXPECT_EQ(takeFault(faults, 2), 0);
    // A key without a fault answers 0 and gains no entry.
    EXPECT_EQ(takeFault(faults, 3), 0);
    EXPECT_EQ(faults.count(1), 0u);
    EXPECT_EQ(faults.count(2), 1u);
}

TEST(SimCore, CallsAreAnsweredByContractScriptHandlerOrNobody) {
    // The cases follow the order in which a call is decided: contract, injected fault, scripted
    // reply, handler, then unsupported.
    TestRoutes routes;
    struct Part {
        IOReturn info(Ctx& c) {
            reply(c, {4, 5});
            return kIOReturnSuccess;
        }
    } part;
    routes.on(S::GetDeviceInfo, &part, &Part::info);

    // The method's own shape reaches its handler; a method nobody answers is unsupported.
    Fixture own(S::GetDeviceInfo, {}, 2, 0);
    Ctx c = own.ctx();
    EXPECT_EQ(routes.answer(c, own.device.test_), kIOReturnSuccess);
    EXPECT_EQ(own.scalarOut, (std::vector<uint64_t>{4, 5}));
    // This call has the right shape, so the missing handler alone makes it unsupported and no
    // violation is recorded.
    Fixture unanswered(S::GetNumSupportedAudioChannels, {}, 1, 0);
    Ctx u = unanswered.ctx();
    EXPECT_EQ(routes.answer(u, unanswered.device.test_), kIOReturnUnsupported);
    EXPECT_TRUE(unanswered.device.violations().empty());

    // A shape the contract does not allow: refused and recorded under the method's name.
    Fixture wrong(S::GetDeviceInfo, {7}, 2, 0);
    Ctx w = wrong.ctx();
    EXPECT_EQ(routes.answer(w, wrong.device.test_), kIOReturnBadArgument);
    const std::vector<Violation> violations = wrong.device.violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].selector, selectorValue(S::GetDeviceInfo));
    // rfind from position 0 matches only at the start, which checks the method name that violate
    // puts in front.
    EXPECT_EQ(violations[0].what.rfind("GetDeviceInfo: ", 0), 0u) << violations[0].what;
    EXPECT_EQ(own.scalarOut, (std::vector<uint64_t>{4, 5}));

    // A scripted reply answers in the handler's place for its times, then the handler again.
    Fixture scripted(S::GetDeviceInfo, {}, 2, 0);
    ScriptedReply script;
    script.status = kIOReturnBusy;
    // Three values for a room of two: the count says 3, but only 8 and 9 are written.
    script.scalars = std::vector<uint64_t>{8, 9, 10};
    script.times = 1;
    scripted.device.scriptReply(selectorValue(S::GetDeviceInfo), script);
    Ctx s1 = scripted.ctx();
    EXPECT_EQ(routes.answer(s1, scripted.device.test_), kIOReturnBusy);
    EXPECT_EQ(s1.scalarsOut, 3u);
    EXPECT_EQ(scripted.scalarOut, (std::vector<uint64_t>{8, 9}));
    Ctx s2 = scripted.ctx();
    // The script had one use and is gone, so the handler overwrites 8 and 9 with 4 and 5.
    EXPECT_EQ(routes.answer(s2, scripted.device.test_), kIOReturnSuccess);
    EXPECT_EQ(scripted.scalarOut, (std::vector<uint64_t>{4, 5}));
    // An injected fault answers before the script, counting only calls that keep the
    // contract; clearing faults leaves the script.
    scripted.device.scriptReply(selectorValue(S::GetDeviceInfo), script);
    scripted.device.failSelector(selectorValue(S::GetDeviceInfo), kIOReturnNotReady,
                                 {.after = 1, .times = 1});
    // The call is refused before the fault is consulted, so the fault's one passing use is still
    // left for f1. The fixture is separate, but the test layer is the scripted device's.
    Fixture broken(S::GetDeviceInfo, {7}, 2, 0);
    Ctx b = broken.ctx();
    EXPECT_EQ(routes.answer(b, scripted.device.test_), kIOReturnBadArgument);
    Ctx f1 = scripted.ctx();
    EXPECT_EQ(routes.answer(f1, scripted.device.test_), kIOReturnBusy);  // the one use passed
    // f1 spent the script, so it is set again. The fault then answers f2 first and leaves this
    // script unused for f3.
    scripted.device.scriptReply(selectorValue(S::GetDeviceInfo), script);
    Ctx f2 = scripted.ctx();
    EXPECT_EQ(routes.answer(f2, scripted.device.test_), kIOReturnNotReady);
    // A fault gives only a status and writes no scalars.
    EXPECT_EQ(f2.scalarsOut, 0u);
    // With default uses this fault would fail every call, so the busy answer to f3 proves that it
    // was cleared and the script was not.
    scripted.device.failSelector(selectorValue(S::GetDeviceInfo), kIOReturnNotReady, {});
    scripted.device.clearFaults();
    Ctx f3 = scripted.ctx();
    EXPECT_EQ(routes.answer(f3, scripted.device.test_), kIOReturnBusy);
    // A device without a test layer takes no script.
    Device<TestLayer> configured(false);
    // Without a test layer the request is dropped and no layer is created for it.
    configured.scriptReply(selectorValue(S::GetDeviceInfo), script);
    EXPECT_EQ(configured.test_, nullptr);
}

TEST(SimCore, TheLogKeepsWhatWasWrittenIntoTheCallersRoom) {
    Fixture f(S::GetDeviceInfo, {}, 2, 0);
    const IOReturn result = f.device.logged(f.args, [&] {
        Ctx c = f.ctx();
        reply(c, {1, 2, 3});  // one more than the room
        // Raises the count to 3, as a user client's answer would. The log must still stop at the
        // two slots asked for, or it would read past the buffer.
        f.args.scalarOutCount = c.scalarsOut;
        return kIOReturnSuccess;
    });
    EXPECT_EQ(result, kIOReturnSuccess);
    const std::vector<CallRecord> calls = f.device.callsOf(selectorValue(S::GetDeviceInfo));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].scalarOutAsked, 2u);
    EXPECT_EQ(calls[0].scalarsOut, (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(f.device.callsOf(selectorValue(S::VideoOutputOn)).empty());
    f.device.clearCalls();
    EXPECT_TRUE(f.device.calls().empty());
}

TEST(SimCore, ViolationsGoToTheLogFileOneLineEach) {
    qmh::testsupport::TempFolder dir;
    const std::string path = (dir.path() / "violations").string();
    DeviceState device(path);
    {
        // addViolation takes no lock of its own. The guard must end before violations() below,
        // which locks m_ itself.
        std::lock_guard lk(device.m_);
        device.addViolation(3, "first");
        device.addViolation(12, "second");
    }
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each line is the selector, a space and the text, appended in call order; the same violations
    // also stay in memory.
    EXPECT_EQ(text, "3 first\n12 second\n");
    EXPECT_EQ(device.violations().size(), 2u);
}

}  // namespace
}  // namespace qmh::simcore
