// Video output: on and off, the status page it ticks, draw-now buffers and frames shown at
// once, the last picture shown and its dump.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CardPart.h"
#include "DriverMemory.h"
#include "hardware/OutputFrame.h"

namespace qmh::pellorinsim {

class OutputArea : CardPart {
public:
    explicit OutputArea(Card& card);
    // Makes the status page and the draw-now buffers; false when memory cannot be had.
    bool init(uint32_t pageValue);
    void addRoutes(Routes& routes);

    bool on() const { return outputOn_; }
    uint32_t mode() const { return outputMode_; }
    uint64_t interrupts() const { return interrupts_; }
    uint64_t framesShown() const { return framesShown_; }
    const std::optional<StoredFrame>& shown() const { return shown_; }
    void fill(OutputState& state) const;
    // The status page or a draw-now buffer by memory type; null for another type.
    const DriverMemory* memory(uint32_t type) const;

    // Checks a frame record against the running output; a refused frame answers the status.
    IOReturn checkOutputFrame(Ctx& c, const QuillmarshOutputFrameParamRec& rec, bool scheduled);
    bool readPicture(const QuillmarshOutputFrameParamRec& rec, StoredFrame* out);
    void show(StoredFrame frame);

    // One output interrupt on the status page.
    void interrupt();
    // Saves the dump when it is due (at most four times a second) or `now`.
    void saveDumpLocked();
    void saveDumpIfDue();
    void forget(Connection& connection);
    void unplug();

private:
    IOReturn outputOn(Ctx& c);
    IOReturn outputOff(Ctx& c);
    IOReturn drawFrameNow(Ctx& c);
    IOReturn drawNowCount(Ctx& c);
    IOReturn drawNowGet(Ctx& c);
    IOReturn drawNowComplete(Ctx& c);
    IOReturn waitPreview(Ctx& c);
    IOReturn defaultOutputMode(Ctx& c);

    DriverMemory statusPage_;
    std::vector<std::unique_ptr<DriverMemory>> drawNowBuffers_;
    uint32_t drawNowNext_ = 0;
    int drawNowPending_ = -1;
    Connection* drawNowOwner_ = nullptr;  // the connection the pending buffer was handed to
    uint32_t drawNowFormat_ = 0, drawNowFlags_ = 0;

    bool outputOn_ = false;
    uint32_t outputMode_ = 0, outputFlags_ = 0;
    uint64_t interrupts_ = 0;
    std::optional<StoredFrame> shown_;
    bool dumpDirty_ = false;
    uint64_t lastDumpNs_ = 0;
    uint64_t framesShown_ = 0;
};

}  // namespace qmh::pellorinsim
