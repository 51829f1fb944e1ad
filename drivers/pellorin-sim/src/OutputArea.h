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

namespace PellorinSim {

class OutputArea : CardPart {
public:
    explicit OutputArea(Card& card);
    // Makes the status page and the draw-now buffers; false when memory cannot be had.
    bool Init(uint32_t pageValue);
    void Register(Routes& routes);

    bool on() const { return outputOn_; }
    uint32_t mode() const { return outputMode_; }
    uint64_t interrupts() const { return interrupts_; }
    uint64_t framesShown() const { return framesShown_; }
    const std::optional<StoredFrame>& shown() const { return shown_; }
    void Fill(OutputState& state) const;
    // The status page or a draw-now buffer by memory type; null for another type.
    const DriverMemory* Memory(uint32_t type) const;

    // Checks a frame record against the running output; a refused frame answers the status.
    IOReturn CheckOutputFrame(Ctx& c, const QuillmarshOutputFrameParamRec& rec, bool scheduled);
    bool ReadPicture(const QuillmarshOutputFrameParamRec& rec, StoredFrame* out);
    void Show(StoredFrame frame);

    // One output interrupt on the status page.
    void Interrupt();
    // Saves the dump when it is due (at most four times a second) or `now`.
    void SaveDumpLocked();
    void SaveDumpIfDue();
    void Forget(Connection& connection);
    void Unplug();

private:
    IOReturn OutputOn(Ctx& c);
    IOReturn OutputOff(Ctx& c);
    IOReturn DrawFrameNow(Ctx& c);
    IOReturn DrawNowCount(Ctx& c);
    IOReturn DrawNowGet(Ctx& c);
    IOReturn DrawNowComplete(Ctx& c);
    IOReturn WaitPreview(Ctx& c);
    IOReturn DefaultOutputMode(Ctx& c);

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

}  // namespace PellorinSim
