// What the output tests share: an allocator pair that records every buffer and fails on
// request, a virtual card opened with the caller's description, and a frame scheduled with
// every output the call fills.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "hardware/HardwareUserlandAccess.h"
#include "hardware/PellorinInstance.h"
#include "hardware/SignalSettings.h"
#include "output/FrameOutput.h"
#include "output/FrameSubmission.h"
#include "pellorin-sim/PellorinSim.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output::testing {

// Every buffer it gives is live until released through it; releasing anything else is a
// test failure. failAt = k makes the k-th allocation (counted from 1) fail; 0 never.
// misalignBy = n gives every buffer n bytes past a 16-byte boundary.
class RecordingAllocator {
public:
    ~RecordingAllocator() {
        for (auto& [buffer, b] : live_) {
            std::free(b.base);
        }
    }
    static void* allocate(int size, long refCon) { return of(refCon)->allocate(size); }
    static void release(void* buffer, long refCon) { of(refCon)->release(buffer); }
    long refCon() { return long(reinterpret_cast<intptr_t>(this)); }

    int failAt = 0;
    int misalignBy = 0;
    int allocations = 0;
    std::vector<int> sizes;  // of every allocation asked for, failed ones included

    size_t liveCount() const { return live_.size(); }
    bool isLive(const void* buffer) const { return live_.count(const_cast<void*>(buffer)) != 0; }
    int sizeOf(const void* buffer) const {
        auto it = live_.find(const_cast<void*>(buffer));
        return it == live_.end() ? -1 : it->second.size;
    }

private:
    static RecordingAllocator* of(long refCon) {
        return reinterpret_cast<RecordingAllocator*>(intptr_t(refCon));
    }
    void* allocate(int size) {
        ++allocations;
        sizes.push_back(size);
        if (allocations == failAt || size < 0) {
            return nullptr;
        }
        // Exactly the size asked for, so that the address sanitizer sees any write past it.
        void* base = std::malloc(size_t(size) + size_t(misalignBy));
        void* buffer = static_cast<uint8_t*>(base) + misalignBy;
        live_[buffer] = {size, base};
        return buffer;
    }
    void release(void* buffer) {
        auto it = live_.find(buffer);
        if (it == live_.end()) {
            ADD_FAILURE() << "released a buffer that is not live: " << buffer;
            return;
        }
        std::free(it->second.base);
        live_.erase(it);
    }
    struct Block {
        int size;
        void* base;  // as malloc gave it
    };
    std::map<void*, Block> live_;
};

// A caller's frame of seeded bytes in a buffer of exactly its rows, so that the address
// sanitizer catches any read past it.
struct Source {
    uint32_t format;
    uint32_t width, height, stride;
    std::vector<uint8_t> bytes;
    const uint8_t* data() const { return bytes.data(); }
};

inline Source makeSource(uint32_t format, uint32_t width, uint32_t height, unsigned seed) {
    const uint32_t stride = uint32_t(rowBytesForFormat(format, width));
    Source s{format, width, height, stride, std::vector<uint8_t>(size_t(stride) * height)};
    std::mt19937 rng(seed);
    for (uint8_t& b : s.bytes) {
        b = uint8_t(rng());
    }
    return s;
}

// The record of a caller's frame of `s` (other fields zero).
inline QuillmarshOutputFrameParamRec frameOf(const Source& s, uint8_t id = 1) {
    QuillmarshOutputFrameParamRec f{};
    f.frameBuffer = uint64_t(reinterpret_cast<uintptr_t>(s.data()));
    f.activeRowBytes = s.stride;
    f.rowBytes = s.stride;
    f.width = s.width;
    f.height = s.height;
    f.pixelFormat = s.format;
    f.frameID = id;
    return f;
}

// The record of `s` to be shown for one NTSC frame's time.
inline QuillmarshOutputFrameParamRec ntscFrameOf(const Source& s) {
    QuillmarshOutputFrameParamRec f = frameOf(s);
    f.displayTimeScale = 30000;
    f.displayDuration = 1001;
    return f;
}

// What ScheduleFrame answered for one frame, with all it hands back.
struct Scheduled {
    IOReturn status = kIOReturnError;
    QuillmarshOutputFrameParamRec work{};
    void* out = nullptr;
    uint32_t reply = 0;
    int indicator = -1;
};

inline Scheduled schedule(PellorinInstanceRec* instance, const QuillmarshOutputFrameParamRec& frame,
                          uint32_t* zeroOut = nullptr) {
    Scheduled s;
    s.status = ScheduleFrame(instance, &frame, 0, &s.reply, &s.work, &s.out, zeroOut, &s.indicator);
    return s;
}

// A published virtual card and the instance opened on it.
class OutputCardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qmh::pellorinsim::configuredCards().empty()); }

    // Publishes a card with this mode mask and these flags and opens it.
    void open(uint64_t modes = qmh::pellorinsim::kSDAndHDModes | (uint64_t(7) << 20),
              uint32_t flags = 0x302, uint32_t flags2 = 0, uint32_t flags3 = 0) {
        close();
        qmh::pellorinsim::CardConfig config;
        config.supportedDisplayModes = modes;
        config.hardwareFlags = flags;
        config.hardwareFlags2 = flags2;
        config.hardwareFlags3 = flags3;
        card_ = qmh::pellorinsim::publishCard(config);
        ASSERT_NE(card_, nullptr);
        ASSERT_TRUE(ConnectToDriverCore(&instance_, nullptr));
    }
    void setSetting(uint32_t setting) {
        ASSERT_EQ(SetVideoOutputDownconversionMode(instance_, setting), kIOReturnSuccess);
    }
    void close() {
        if (instance_ != nullptr) {
            CloseDriverConnectionCore(instance_);
            instance_ = nullptr;
        }
        if (card_) {
            for (const qmh::pellorinsim::Violation& v : card_->violations()) {
                ADD_FAILURE() << "selector " << v.selector << ": " << v.what;
            }
            card_->unplug();
            card_.reset();
        }
    }
    void TearDown() override { close(); }

    std::shared_ptr<qmh::pellorinsim::SimCard> card_;
    PellorinInstanceRec* instance_ = nullptr;
};

// A running output on a published card, frame buffers from a recording allocator (or the
// default one); at the end the output is turned off and no buffer may be left.
class RunningOutputTest : public OutputCardTest {
protected:
    void startOutput(uint32_t setting, uint32_t mode, uint32_t flags = 0x302, uint32_t flags2 = 0,
                     bool defaultAllocator = false) {
        open(qmh::pellorinsim::kSDAndHDModes | (uint64_t(7) << 20), flags, flags2);
        setSetting(setting);
        ASSERT_EQ(defaultAllocator
                      ? VideoOutputOn(instance_, mode, 0, nullptr, nullptr, 0, nullptr)
                      : VideoOutputOn(instance_, mode, 0, RecordingAllocator::allocate,
                                      RecordingAllocator::release, allocator_.refCon(), nullptr),
                  kIOReturnSuccess);
    }
    void TearDown() override {
        if (instance_ != nullptr) {
            EXPECT_EQ(VideoOutputOff(instance_), kIOReturnSuccess);
        }
        EXPECT_EQ(allocator_.liveCount(), 0u) << "buffers left behind";
        OutputCardTest::TearDown();
    }
    RecordingAllocator allocator_;
};

}  // namespace qmh::output::testing
