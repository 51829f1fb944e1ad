// State that answers like a card: settings read back, lookup tables, keying, blocking waits
// released by events and by their abort, device events.
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "../src/Card.h"
#include "../src/SettingsArea.h"
#include "SimTestSupport.h"
#include "hardware/PixelFormats.h"
#include "runloop/Port.h"
#include "testsupport/PollUntil.h"

using S = CardSelector;

namespace qmh::pellorinsim::test {
namespace {

using namespace std::chrono_literals;
using qmh::testsupport::pollUntil;

// A value of the type that differs per method and per position.
uint64_t sample(ScalarType type, uint32_t selector, uint32_t i) {
    // The values are picked so that a wrong width or sign shows. Selector 12 at position 1 gives
    // -121 as S32, sign-extended to 0xFFFFFFFFFFFFFF87, and 0x80000079 as U32, whose top bit must
    // not be extended. A U64 has bits set in its upper half, which a 32-bit path would lose. A U8
    // wraps: selector 30 at position 0 gives 300 & 0xFF = 44.
    switch (type) {
        case ScalarType::kBool:
            return (selector + i) % 2;
        case ScalarType::U8:
            return (selector * 10 + i) & 0xFF;
        case ScalarType::S32:
            return uint64_t(-int64_t(selector * 10 + i));
        case ScalarType::U32:
            return 0x80000000u + selector * 10 + i;
        case ScalarType::U64:
            return 0x123456789ABCDEF0u + i;
    }
    return 0;
}

TEST(State, SettingsWrittenAreReadBack) {
    RawCard raw;
    int checked = 0;
    int zeros = 0;
    for (const SettingRow& row : settingRows()) {
        // Only a row with both methods can make the round trip; a setting that lacks either is
        // passed over.
        if (!row.setter || !row.getter) {
            continue;
        }
        const CardMethodInfo& setter = cardMethod(*row.setter);
        SCOPED_TRACE(setter.name);
        std::vector<uint64_t> values;
        // Count and types come from the method table, so a setter with several scalars gets a
        // different position number for each.
        for (uint32_t i = 0; i < setter.scalarInputs; ++i) {
            values.push_back(sample(setter.inputTypes.types[i], setter.selector, i));
            // The comparison adds 1 for each zero sent, for example a bool whose selector plus
            // position is even.
            zeros += values.back() == 0;
        }
        ASSERT_EQ(raw.callScalars(*row.setter, values), kIOReturnSuccess);
        std::vector<uint64_t> out;
        // The getter is asked for as many values as the setter took, so the two vectors can be
        // compared whole.
        ASSERT_EQ(raw.callScalars(*row.getter, {}, &out, setter.scalarInputs), kIOReturnSuccess);
        EXPECT_EQ(out, values);
        // Looks at the card's own record as well, so a setter and getter that agree with each
        // other but store under another key would still fail.
        EXPECT_EQ(raw.card->setting(*row.setter), values);
        ++checked;
    }
    // Both values of every bool setting travel.
    EXPECT_GT(zeros, 5);
    // Without a lower bound the loop would pass on a table that had lost its setter and getter
    // pairs.
    EXPECT_GT(checked, 40);
    // The compare-style getters: is this the value that was set?
    std::vector<uint64_t> out;
    // This getter takes a format as input and answers 1 or 0. With 3 set, asking for 3 gives 1 and
    // asking for 4 gives 0.
    ASSERT_EQ(raw.callScalars(S::SetAnalogueVideoOutputFormat, {3}), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::GetAnalogueVideoOutputFormat, {3}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{1}));
    ASSERT_EQ(raw.callScalars(S::GetAnalogueVideoOutputFormat, {4}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{0}));
    // The default output mode must be one the card has.
    EXPECT_EQ(raw.callScalars(S::SetDefaultVideoOutputMode, {26}), IOReturn(0xE00002E6u));
    // The refused 26 above is an error status but not a violation, since the check at the end
    // still expects none.
    ASSERT_EQ(raw.callScalars(S::SetDefaultVideoOutputMode, {17}), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::GetDefaultVideoOutputMode, {}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{17}));
    expectNoViolations(*raw.card);
}

// A setting another area stored with fewer values than its getter answers reads back with
// the rest zero, not the defaults and never past what was stored.
TEST(State, ShortStoredSettingsReadBackZeroFilled) {
    // One setter and getter pair, with the values put in the store and the longer list the getter
    // must answer.
    struct Row {
        S setter, getter;
        std::vector<uint64_t> stored, read;
    };
    const Row rows[] = {
        {S::SetCaptureVANCLines, S::GetCaptureVANCLines, {7}, {7, 0, 0}},
        {S::SetAnalogAudioInputScale, S::GetAnalogAudioInputScale, {5, 6}, {5, 6, 0, 0}},
    };
    // Built directly instead of through publishCard, so the test can reach the settings store and
    // the mutex, which a connection through IOKit does not offer.
    auto card = std::make_shared<Card>(CardConfig{}, false);
    std::shared_ptr<Connection> connection;
    ASSERT_EQ(card->open(kPellorinUserClientType, &connection), kIOReturnSuccess);
    for (const Row& row : rows) {
        SCOPED_TRACE(cardMethod(row.getter).name);
        {
            // The block ends the lock before card->call below, so the call runs with m_ free.
            std::lock_guard lk(card->m_);
            card->settings.store(row.setter, row.stored);
        }
        // Starts with all bits set, so a zero found afterwards was written by the call and is not
        // left over from the buffer.
        std::vector<uint64_t> out(row.read.size(), ~uint64_t(0));
        MethodArgs args;
        args.selector = selectorValue(row.getter);
        args.scalarOut = out.data();
        // The count goes in as the room in out and comes back as the number answered. It must stay
        // at the getter's full width, 3 for the first row, although one value was stored.
        args.scalarOutCount = uint32_t(out.size());
        ASSERT_EQ(card->call(*connection, args), kIOReturnSuccess);
        EXPECT_EQ(args.scalarOutCount, row.read.size());
        EXPECT_EQ(out, row.read);
    }
    card->close(*connection);
}

TEST(State, LookupTablesRoundTrip) {
    RawCard raw;
    std::vector<uint16_t> tables[3];
    uint64_t addresses[3];
    for (int t = 0; t < 3; ++t) {
        tables[t].resize(1024);
        for (int e = 0; e < 1024; ++e) {
            // A falling ramp cannot be mistaken for the identity ramp, and adding t keeps the
            // three channels apart: entry 0 is 1023, 1024 and 1025, so swapped channels would
            // show.
            tables[t][e] = uint16_t(1023 - e + t);
        }
        addresses[t] = reinterpret_cast<uint64_t>(tables[t].data());
    }
    const uint64_t enable = 1;
    // The struct input holds just the three addresses, 24 bytes, and the enable flag travels as a
    // scalar. The card reaches the entries through the addresses, so the vectors must stay alive
    // and unmoved during the call.
    ASSERT_EQ(
        IOConnectCallMethod(raw.connect, selectorValue(S::Write1DVideoOutputLookupTable), &enable,
                            1, addresses, sizeof addresses, nullptr, nullptr, nullptr, nullptr),
        kIOReturnSuccess);
    std::vector<uint16_t> back[3];
    uint64_t backAddresses[3];
    for (int t = 0; t < 3; ++t) {
        back[t].assign(1024, 0);
        backAddresses[t] = reinterpret_cast<uint64_t>(back[t].data());
    }
    // On a read the flag comes back as the struct output, while the entries are written straight
    // into the back vectors through their addresses.
    uint64_t enabled = 0;
    size_t size = sizeof enabled;
    ASSERT_EQ(raw.callStruct(S::Read1DVideoOutputLookupTable, backAddresses, sizeof backAddresses,
                             &enabled, &size),
              kIOReturnSuccess);
    EXPECT_EQ(enabled, 1u);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(back[t], tables[t]);
    }
    // The input table was never written: the identity ramp, disabled.
    ASSERT_EQ(raw.callStruct(S::Read1DVideoInputLookupTable, backAddresses, sizeof backAddresses,
                             &enabled, &size),
              kIOReturnSuccess);
    EXPECT_EQ(enabled, 0u);
    // The back vectors still held the output table, where entry 700 of channel 0 is 1023 - 700 =
    // 323. Finding 700 therefore proves that this read wrote its own data.
    EXPECT_EQ(back[0][700], 700);
    expectNoViolations(*raw.card);
}

// Each part's address is checked on a write and a read: only the cube's shaper may be 0, and
// memory the caller cannot lend is refused, each a violation of its own.
TEST(State, LookupTablePartsChecked) {
    // Not 0, so it gets past the check for a missing address, but it lies in the lowest page,
    // where the process has no memory.
    constexpr uint64_t kUnmapped = 16;
    // Room for a cube of 17 points a side with three 16-bit values each, 29478 bytes, and for one
    // channel of 1024 16-bit entries. One channel buffer can serve for several parts because the
    // contents are not compared here.
    std::vector<uint8_t> cube(17 * 17 * 17 * 3 * 2), channel(2048);
    const uint64_t c = reinterpret_cast<uint64_t>(cube.data());
    const uint64_t t = reinterpret_cast<uint64_t>(channel.data());
    // One call with its addresses, the status it must return and the ending of the violation it
    // must record. Rows for the cube's methods leave the third address at 0, and it is not passed.
    struct Case {
        const char* name;
        S method;
        uint64_t addresses[3];
        IOReturn status;
        const char* violation;  // null: none
    };
    const Case cases[] = {
        {"1D write, a channel at 0",
         S::Write1DVideoOutputLookupTable,
         {t, t, 0},
         kIOReturnBadArgument,
         "table address 0"},
        {"1D write, unreadable",
         S::Write1DVideoInputLookupTable,
         {t, kUnmapped, t},
         kIOReturnVMError,
         "table not readable"},
        {"3D write, no shaper",
         S::Write3DVideoOutputLookupTable,
         {c, 0, 0},
         kIOReturnSuccess,
         nullptr},
        {"3D write, the cube at 0",
         S::Write3DVideoOutputLookupTable,
         {0, t, 0},
         kIOReturnBadArgument,
         "table address 0"},
        {"1D read, a channel at 0",
         S::Read1DVideoInputLookupTable,
         {0, t, t},
         kIOReturnBadArgument,
         "table address 0"},
        {"1D read, unwritable",
         S::Read1DVideoOutputLookupTable,
         {t, t, kUnmapped},
         kIOReturnVMError,
         "table not writable"},
        {"3D read, no shaper",
         S::Read3DVideoOutputLookupTable,
         {c, 0, 0},
         kIOReturnSuccess,
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new card for each case keeps violations from earlier cases out of the count below.
        RawCard raw;
        const uint64_t enable = 1;
        const bool reads = k.method == S::Read1DVideoInputLookupTable ||
                           k.method == S::Read1DVideoOutputLookupTable ||
                           k.method == S::Read3DVideoOutputLookupTable;
        // The cube's methods take two addresses, the 1D tables' three.
        const bool cubeMethod = k.method == S::Write3DVideoOutputLookupTable ||
                                k.method == S::Read3DVideoOutputLookupTable;
        // 16 bytes for the cube's methods and 24 for the 1D tables', so the size passed matches
        // the number of addresses the method takes.
        const size_t bytes = (cubeMethod ? 2 : 3) * sizeof(uint64_t);
        uint64_t enabled = 0;
        size_t size = sizeof enabled;
        // Reads return the enable flag as struct output and writes take it as a scalar input,
        // hence the two ways of calling.
        const IOReturn status =
            reads ? raw.callStruct(k.method, k.addresses, bytes, &enabled, &size)
                  : IOConnectCallMethod(raw.connect, selectorValue(k.method), &enable, 1,
                                        k.addresses, bytes, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(status, k.status);
        if (k.violation == nullptr) {
            expectNoViolations(*raw.card);
        } else {
            // Must be an ASSERT, since the next line indexes the first violation and an empty list
            // has none.
            ASSERT_EQ(raw.card->violations().size(), 1u);
            const std::string what = raw.card->violations()[0].what;  // after the method's name
            EXPECT_TRUE(what.ends_with(std::string(": ") + k.violation)) << what;
        }
    }
}

TEST(State, KeyingFollowsTheCardsKeyers) {
    CardConfig internalOnly;
    // With these flags the card takes SetAlphaBlendModeOn with 0 and refuses it with 1.
    internalOnly.hardwareFlags = 0x100;
    RawCard raw(internalOnly);
    EXPECT_EQ(raw.callScalars(S::SetAlphaBlendModeOn, {1}), kIOReturnUnsupported);
    // A refused call must leave the blend state as it was.
    EXPECT_FALSE(raw.card->blend().on);
    ASSERT_EQ(raw.callScalars(S::SetAlphaBlendModeOn, {0}), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::SetGlobalAlphaLevel, {200}), kIOReturnSuccess);
    EXPECT_TRUE(raw.card->blend().on);
    EXPECT_EQ(raw.card->blend().level, 200u);
    // A ramp over two frames is complete after the output has ticked twice.
    ASSERT_EQ(raw.outputOn(19), kIOReturnSuccess);
    // The output is already running when the ramp is asked for. Waiting for three interrupts
    // instead of two leaves room for one that came before the ramp began.
    ASSERT_EQ(raw.callScalars(S::PerformBlendRampUp, {2}), kIOReturnSuccess);
    ASSERT_TRUE(raw.card->waitForInterrupts(3));
    EXPECT_EQ(raw.card->blend().mix, 65536u);
    // A ramp over 0 frames takes effect within the call, so the mix is read with no wait in
    // between. It runs from 0 to 65536, the full value checked above.
    ASSERT_EQ(raw.callScalars(S::PerformBlendRampDown, {0}), kIOReturnSuccess);
    EXPECT_EQ(raw.card->blend().mix, 0u);
    ASSERT_EQ(raw.callScalars(S::SetAutoBlendSettings, {0, 0, 0, 0}), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::SetAlphaBlendModeOff, {}), kIOReturnSuccess);
    EXPECT_FALSE(raw.card->blend().on);
    expectNoViolations(*raw.card);
}

// Blocks the calling thread until an event in the mask comes or the wait is ended. Tests that have
// to act in the meantime run it through std::async. *events is meaningful only when the status is
// success.
IOReturn waitForEvents(io_connect_t connect, uint32_t mask, uint64_t* events) {
    const uint64_t in = mask;
    uint32_t count = 1;
    return IOConnectCallScalarMethod(connect, selectorValue(S::WaitForNotificationEvents), &in, 1,
                                     events, &count);
}

TEST(State, BlockingWaitsEndByEventAndByAbort) {
    RawCard raw;
    // The count rises once the other thread is really waiting. Without this step a close or unplug
    // could come before the wait and the test would no longer show a blocked wait being released.
    const auto untilOneWaits = [&] {
        EXPECT_TRUE(pollUntil([&] { return raw.card->eventWaiters() == 1; }));
    };
    // Released by an output interrupt.
    ASSERT_EQ(raw.outputOn(19), kIOReturnSuccess);
    uint64_t events = 0;
    // The mask holds a second bit, yet only the interrupt's comes back: the answer is what
    // happened, not what was asked for.
    EXPECT_EQ(waitForEvents(raw.connect, kEventVideoOutputInterrupt | 0x100, &events),
              kIOReturnSuccess);
    EXPECT_EQ(events, kEventVideoOutputInterrupt);
    ASSERT_EQ(raw.callScalars(S::WaitForVideoOutputPreviewEvent, {}),
              kIOReturnSuccess);  // the next preview interrupt
    ASSERT_EQ(raw.callScalars(S::VideoOutputOff, {}), kIOReturnSuccess);
    EXPECT_EQ(raw.callScalars(S::WaitForVideoOutputPreviewEvent, {}),
              IOReturn(0xE00002D8u));  // output off: nothing to wait for

    // Released by the abort method from another thread, with the same mask.
    auto waiter = std::async(std::launch::async, [&] {
        uint64_t e = 0;
        return waitForEvents(raw.connect, kEventSerialData, &e);
    });
    untilOneWaits();
    // The output is off and nothing here raises the serial event, so the thread must still be
    // blocked; a wait that returned early would show here.
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(raw.callScalars(S::AbortWaitForNotificationEvents, {kEventSerialData}),
              kIOReturnSuccess);
    EXPECT_EQ(waiter.get(), kIOReturnAborted);

    // Released by closing the connection it waits on.
    io_connect_t second = 0;
    const io_service_t service = firstCardService();
    // A second connection to the same card, so closing it leaves raw.connect open for the unplug
    // step below.
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &second), kIOReturnSuccess);
    IOObjectRelease(service);
    auto closed = std::async(std::launch::async, [&] {
        uint64_t e = 0;
        return waitForEvents(second, kEventSerialData, &e);
    });
    untilOneWaits();
    // The close goes through while a call on that connection is still blocked, and that call then
    // returns as aborted.
    EXPECT_EQ(IOServiceClose(second), kIOReturnSuccess);
    EXPECT_EQ(closed.get(), kIOReturnAborted);

    // Released by unplugging.
    auto orphan = std::async(std::launch::async, [&] {
        uint64_t e = 0;
        return waitForEvents(raw.connect, kEventSerialData, &e);
    });
    untilOneWaits();
    raw.card->unplug();
    // Unplugging gives a different status from an abort or a close, so a caller can tell that the
    // card has gone.
    EXPECT_EQ(orphan.get(), kIOReturnNoDevice);
    expectNoViolations(*raw.card);
}

// A frame that completes, played or flushed, releases a wait for the completion event.
TEST(State, PlaybackCompletionsReleaseAWaitForTheirEvent) {
    RawCard raw;
    ASSERT_EQ(raw.outputOn(18), kIOReturnSuccess);  // 1280x720 at 59.94
    // Two bytes a pixel make rows of 2560 bytes. The frame record carries only the address, so the
    // picture is declared out here to outlive both scheduled frames.
    std::vector<uint8_t> picture(2560 * 720, 0x10);
    const auto schedule = [&](uint8_t id, uint64_t time) {
        QuillmarshOutputFrameParamRec rec =
            frameRecord(picture.data(), qmhFormat8BitYUV, 1280, 720, 2560);
        rec.displayTime = time;
        // In units of 1/60000 second, 1001 is one frame at 59.94 frames a second, which matches
        // the output mode.
        rec.displayDuration = 1001;
        rec.displayTimeScale = 60000;
        rec.frameID = id;
        uint32_t reply = 0;
        size_t size = sizeof reply;
        return raw.callStruct(S::ScheduleFrame, &rec, sizeof rec, &reply, &size);
    };
    // Waits from before `act` until the event comes; a hang guard, not a timing.
    const auto completionAfter = [&](const std::function<void()>& act) {
        // Written by the waiting thread and read here only after get(), which orders the two
        // accesses.
        uint64_t events = 0;
        auto waiter = std::async(std::launch::async, [&] {
            return waitForEvents(raw.connect, kEventPlaybackFrameCompleted, &events);
        });
        // The wait must be in place before act runs, so that the completion act causes is what
        // releases it. EXPECT is used because ASSERT needs a function that returns void, and this
        // one returns the events.
        EXPECT_TRUE(pollUntil([&] { return raw.card->eventWaiters() == 1; }));
        act();
        if (waiter.wait_for(60s) != std::future_status::ready) {
            // Ends a wait that got no event, since get() would otherwise block for good. The abort
            // status then fails the check below.
            raw.callScalars(S::AbortWaitForNotificationEvents, {kEventPlaybackFrameCompleted});
        }
        EXPECT_EQ(waiter.get(), kIOReturnSuccess);
        return events;
    };
    // Queued before playback starts, at time 0, so starting is what lets this frame play and
    // complete.
    ASSERT_EQ(schedule(1, 0), kIOReturnSuccess);
    ScheduledPlaybackStartRec start{};
    start.field = kStartAtAnyField;
    EXPECT_EQ(completionAfter([&] {
                  ASSERT_EQ(raw.callStruct(S::StartScheduledPlayback, &start, sizeof start),
                            kIOReturnSuccess);
              }),
              kEventPlaybackFrameCompleted);
    // Due 1000000 / 60000, about 16.7 seconds, into playback. It is still queued when the stop
    // comes, so it completes by being flushed, not played.
    ASSERT_EQ(schedule(2, 1000000), kIOReturnSuccess);
    std::vector<uint64_t> at;  // stopped at once (-1)
    EXPECT_EQ(completionAfter([&] {
                  ASSERT_EQ(raw.callScalars(S::StopScheduledPlayback,
                                            {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFu}, &at, 2),
                            kIOReturnSuccess);
              }),
              kEventPlaybackFrameCompleted);
    CompletedPlaybackEntry entries[4];
    // Goes in as the room for four entries and comes back as the bytes filled, 4 for the two
    // entries read below.
    size_t size = sizeof entries;
    ASSERT_EQ(raw.callStruct(S::GetCompletedPlaybackFrames, nullptr, 0, entries, &size),
              kIOReturnSuccess);
    ASSERT_EQ(size, 4u);
    // Completions are listed in the order they happened, with the played frame ahead of the
    // flushed one.
    EXPECT_EQ(entries[0].frameID, 1);
    EXPECT_EQ(entries[0].result, kFramePlayed);
    EXPECT_EQ(entries[1].frameID, 2);
    EXPECT_EQ(entries[1].result, kFrameFlushed);
    expectNoViolations(*raw.card);
}

// An abort sent before any wait is kept for the next wait of its own connection, not for
// another program's.
TEST(State, EarlyAbortStaysWithItsConnection) {
    RawCard raw;
    // The running output keeps raising interrupts, so a wait for them succeeds unless an abort
    // ends it first.
    ASSERT_EQ(raw.outputOn(19), kIOReturnSuccess);
    io_connect_t other = 0;
    const io_service_t service = firstCardService();
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &other), kIOReturnSuccess);
    IOObjectRelease(service);
    const uint64_t mask = kEventVideoOutputInterrupt;
    // Nothing waits on this connection yet, so the abort has to be kept.
    ASSERT_EQ(IOConnectCallScalarMethod(other, selectorValue(S::AbortWaitForNotificationEvents),
                                        &mask, 1, nullptr, nullptr),
              kIOReturnSuccess);
    uint64_t events = 0;
    // Run before the other connection's wait, while the abort is still pending: a card that kept
    // aborts for all its connections together would fail here.
    EXPECT_EQ(waitForEvents(raw.connect, kEventVideoOutputInterrupt, &events), kIOReturnSuccess);
    EXPECT_EQ(events, kEventVideoOutputInterrupt);
    // The kept abort ends this wait even though interrupts go on arriving.
    EXPECT_EQ(waitForEvents(other, kEventVideoOutputInterrupt, &events), kIOReturnAborted);
    // One left unused dies with its connection.
    ASSERT_EQ(IOConnectCallScalarMethod(other, selectorValue(S::AbortWaitForNotificationEvents),
                                        &mask, 1, nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(other), kIOReturnSuccess);
    // Had the unused abort outlived its connection, this wait could have picked it up.
    EXPECT_EQ(waitForEvents(raw.connect, kEventVideoOutputInterrupt, &events), kIOReturnSuccess);
    expectNoViolations(*raw.card);
}

// An abort ends only the waits of the connection that sends it.
TEST(State, AbortEndsOnlyItsOwnConnectionsWaits) {
    RawCard raw;
    io_connect_t other = 0;
    const io_service_t service = firstCardService();
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &other), kIOReturnSuccess);
    IOObjectRelease(service);
    // Both threads wait for the same event, so the mask cannot tell them apart and only the
    // connection decides which one the abort ends. The output stays off and nothing here raises
    // the event.
    auto mine = std::async(std::launch::async, [&] {
        uint64_t e = 0;
        return waitForEvents(raw.connect, kEventSerialData, &e);
    });
    auto theirs = std::async(std::launch::async, [&] {
        uint64_t e = 0;
        return waitForEvents(other, kEventSerialData, &e);
    });
    // Both waits must have begun before the abort is sent, or the check that one of them survives
    // would prove nothing.
    while (raw.card->eventWaiters() != 2) {
        std::this_thread::sleep_for(1ms);
    }
    const uint64_t mask = kEventSerialData;
    ASSERT_EQ(IOConnectCallScalarMethod(other, selectorValue(S::AbortWaitForNotificationEvents),
                                        &mask, 1, nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(theirs.get(), kIOReturnAborted);
    // Read after theirs.get(), when that wait has returned, so the one left in the count is raw's.
    EXPECT_EQ(raw.card->eventWaiters(), 1u);
    EXPECT_EQ(mine.wait_for(0ms), std::future_status::timeout);
    // The remaining wait has to be released too: the future from std::async would otherwise block
    // in get() or in its destructor.
    ASSERT_EQ(raw.callScalars(S::AbortWaitForNotificationEvents, {kEventSerialData}),
              kIOReturnSuccess);
    EXPECT_EQ(mine.get(), kIOReturnAborted);
    EXPECT_EQ(IOServiceClose(other), kIOReturnSuccess);
    expectNoViolations(*raw.card);
}

TEST(State, DeviceEventsReachTheRegisteredPort) {
    RawCard raw;
    mach_port_name_t name = 0;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name), 0);
    // Gives the test a way to receive on the port that the card is told about by name.
    std::shared_ptr<qmh::runloop::Port> port = qmh::runloop::portForName(name);
    ASSERT_EQ(IOConnectSetNotificationPort(raw.connect, 0, name, 0), kIOReturnSuccess);
    raw.card->sendDeviceEvent(kDeviceEventTest, 0xCAFE);
    uint8_t message[256] = {};
    size_t size = 0;
    ASSERT_EQ(port->receiveWaiting(message, sizeof message, &size, -1), 0);
    // The two fields read below end at byte 32, inside this minimum, so both copies take bytes
    // that were received.
    EXPECT_GE(size, 36u);
    EXPECT_LE(size, kDeviceNotificationMaxSize);
    uint32_t type = 0, argument = 0;
    // The Mach message header takes the first 24 bytes; the event type follows it and the argument
    // comes 4 bytes later. memcpy avoids reading integers through a pointer into a byte array.
    std::memcpy(&type, message + 24, 4);
    std::memcpy(&argument, message + 28, 4);
    EXPECT_EQ(type, kDeviceEventTest);
    EXPECT_EQ(argument, 0xCAFEu);
    // No port: nothing is sent, nothing fails.
    ASSERT_EQ(IOConnectSetNotificationPort(raw.connect, 0, MACH_PORT_NULL, 0), kIOReturnSuccess);
    raw.card->sendDeviceEvent(kDeviceEventTest, 1);
    // A result other than 0 means that no message came, so the event sent after the port was
    // cleared did not reach the old port.
    EXPECT_NE(port->receiveWaiting(message, sizeof message, &size, 50), 0);
    mach_port_deallocate(mach_task_self(), name);
}

}  // namespace
}  // namespace qmh::pellorinsim::test
