// What belongs to one connection of a card, and caller memory the card cannot reach.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <thread>

#include "SimTestSupport.h"
#include "hardware/DriverRecords.h"
#include "hardware/PixelFormats.h"
#include "sim-memory/CallerMemory.h"

namespace qmh::pellorinsim::test {
namespace {

using namespace std::chrono_literals;

// A second connection to the same card.
io_connect_t openAnother() {
    io_connect_t connect = 0;
    const io_service_t service = firstCardService();
    IOServiceOpen(service, mach_task_self(), kPellorinUserClientType, &connect);
    IOObjectRelease(service);
    return connect;
}

std::vector<uint8_t> flushed(io_connect_t connect) {
    uint8_t ids[64];
    size_t size = sizeof ids;
    IOConnectCallMethod(connect, selectorValue(S::GetFlushedInputFrames), nullptr, 0, nullptr, 0,
                        nullptr, nullptr, ids, &size);
    return {ids, ids + size};
}

IOReturn provide(io_connect_t connect, const void* buffer, uint8_t id) {
    ProvideInputFrameParamRec rec{};
    rec.frameBuffer = reinterpret_cast<uint64_t>(buffer);
    rec.frameID = id;
    return IOConnectCallMethod(connect, selectorValue(S::ProvideFrameForVideoInput), nullptr, 0,
                               &rec, sizeof rec, nullptr, nullptr, nullptr, nullptr);
}

// Two programs may use the same input ids; input off gives back the caller's frames silently
// and reports the other program's as flushed to it alone.
TEST(Connections, InputFramesBelongToTheirConnection) {
    RawCard a;
    const io_connect_t b = openAnother();
    ASSERT_NE(b, 0u);
    std::vector<uint8_t> bufferA(720 * 2 * 486), bufferB(bufferA.size());
    ASSERT_EQ(provide(a.connect, bufferA.data(), 1), kIOReturnSuccess);
    ASSERT_EQ(provide(b, bufferB.data(), 1), kIOReturnSuccess);
    EXPECT_EQ(provide(b, bufferB.data(), 1), kIOReturnExclusiveAccess);
    ASSERT_EQ(a.callScalars(S::VideoInputOff, {}), kIOReturnSuccess);
    EXPECT_TRUE(flushed(a.connect).empty());
    EXPECT_EQ(flushed(b), (std::vector<uint8_t>{1}));
    IOServiceClose(b);
    expectNoViolations(*a.card);
}

// A connection's queued frames leave with it; another connection's stay.
TEST(Connections, QueuedFramesLeaveWithTheirConnection) {
    RawCard a;
    const io_connect_t b = openAnother();
    ASSERT_EQ(a.outputOn(9), kIOReturnSuccess);
    std::vector<uint8_t> frame(3840 * 1080);
    auto rec = frameRecord(frame.data(), qmhFormat8BitYUV, 1920, 1080, 3840);
    rec.displayTimeScale = 30000;
    rec.displayDuration = 1001;
    uint8_t reply[4];
    size_t size = sizeof reply;
    ASSERT_EQ(IOConnectCallMethod(b, selectorValue(S::ScheduleFrame), nullptr, 0, &rec, sizeof rec,
                                  nullptr, nullptr, reply, &size),
              kIOReturnSuccess);
    size = sizeof reply;
    ASSERT_EQ(a.callStruct(S::ScheduleFrame, &rec, sizeof rec, reply, &size), kIOReturnSuccess);
    EXPECT_EQ(a.card->output().queuedFrames, 2u);
    // Closing b takes its frame off the card; a's stays.
    IOServiceClose(b);
    EXPECT_EQ(a.card->output().queuedFrames, 1u);
    expectNoViolations(*a.card);
}

// Caller memory the card cannot reach fails the copy, with or without process_vm calls.
class BadPages : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { qmh::simmemory::useProcessVmCalls(GetParam()); }
    void TearDown() override { qmh::simmemory::useProcessVmCalls(true); }
};

TEST_P(BadPages, CopiesFailInsteadOfFaulting) {
    const size_t page = 4096;
    auto* region = static_cast<uint8_t*>(
        ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    ::mprotect(region + page, page, PROT_NONE);
    ::mprotect(region + 2 * page, page, PROT_READ);
    uint8_t local[64] = {};
    EXPECT_TRUE(qmh::simmemory::copyFromCaller(local, uint64_t(uintptr_t(region)), 64));
    EXPECT_FALSE(qmh::simmemory::copyFromCaller(local, uint64_t(uintptr_t(region + page)), 64));
    EXPECT_FALSE(
        qmh::simmemory::copyFromCaller(local, uint64_t(uintptr_t(region + page - 32)), 64));
    EXPECT_TRUE(qmh::simmemory::copyToCaller(uint64_t(uintptr_t(region)), local, 64));
    EXPECT_FALSE(qmh::simmemory::copyToCaller(uint64_t(uintptr_t(region + 2 * page)), local, 64));
    EXPECT_TRUE(qmh::simmemory::copyFromCaller(local, uint64_t(uintptr_t(region + 2 * page)), 64));
    // Rows: one row on the guard page fails the whole frame.
    std::vector<uint8_t> rows(3 * 64);
    EXPECT_FALSE(
        qmh::simmemory::copyRowsFromCaller(rows.data(), uint64_t(uintptr_t(region)), page, 64, 3));

    // The card answers a draw-now frame it cannot read with an error, not a crash.
    RawCard raw;
    ASSERT_EQ(raw.outputOn(0), kIOReturnSuccess);
    auto rec = frameRecord(region + page, qmhFormat8BitYUV, 16, 2, 32);
    EXPECT_EQ(raw.callStruct(S::DrawFrameNow, &rec, sizeof rec), kIOReturnVMError);
    ::munmap(region, 3 * page);
}

INSTANTIATE_TEST_SUITE_P(ProcessVmCalls, BadPages, ::testing::Bool());

}  // namespace
}  // namespace qmh::pellorinsim::test
