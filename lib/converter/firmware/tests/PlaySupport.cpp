#include "PlaySupport.h"

#include <cstring>
#include <memory>

#include "PlayerBuffers.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"

namespace qmh::converter::test {

namespace {

// Stands for the box: only its address travels with the segments.
struct BoxToken {
    int unused = 0;
} gBox;

VantrelwoodInstanceRec* boxAddress() {
    return reinterpret_cast<VantrelwoodInstanceRec*>(&gBox);
}

struct Capture {
    qmh::vantrelwoodsim::JtagRecorder recorder;
    std::vector<uint8_t> stream;     // what the box received
    std::vector<uint32_t> attempts;  // sizes of every write, failed ones included
    int failAt = -1;
}* gCapture = nullptr;

bool writeSegment(VantrelwoodInstanceRec* box, const uint8_t* bytes, uint32_t length) {
    const int index = static_cast<int>(gCapture->attempts.size());
    gCapture->attempts.push_back(length);
    if (box != boxAddress() || index == gCapture->failAt) {
        return false;
    }
    gCapture->stream.insert(gCapture->stream.end(), bytes, bytes + length);
    gCapture->recorder.segment(bytes, length);
    return true;
}

}  // namespace

PlayResult play(const std::vector<uint8_t>& program, const PlayOptions& options) {
    Capture capture;
    capture.failAt = options.failSegment;
    gCapture = &capture;
    setFirmwareSegmentWriter(writeSegment);
    capture.recorder.beginSession();

    std::vector<uint8_t> programCopy(program);
    std::vector<uint8_t> signals(options.bufferLength);
    gXsvfDownloadError = 0;
    SetXsvfUsbInstance(options.withBox ? boxAddress() : nullptr);
    const testing::PlayerBuffers buffers(programCopy, signals);

    // Leftovers of an earlier play, in the record (lengths of 6939 bytes) and the signal
    // state: the play must not depend on them.
    auto info = std::make_unique<SXsvfInfo>();
    std::memset(info.get(), 0x1B, sizeof *info);
    outputtingHighNibble = 0;
    currentSignalState = 0xA;

    PlayResult result;
    result.error = playXsvf(info.get());
    result.segments = capture.attempts;
    result.leftForFlush = gSignalsBufferOffset;
    result.highNibblePhase = outputtingHighNibble;
    result.programRead = gXSVFDataOffset;
    // The application's flush of the last, partial buffer.
    if (gSignalsBufferOffset > 0) {
        if (!writeSegment(XsvfUsbInstance(), gSignalsBuffer, gSignalsBufferOffset)) {
            gXsvfDownloadError = 1;
        }
        gSignalsBufferOffset = 0;
    }
    result.flag = gXsvfDownloadError;
    result.stream = capture.stream;
    result.trace = capture.recorder.endSession();
    gCapture = nullptr;
    setFirmwareSegmentWriter(nullptr);
    return result;
}

std::string eventsAndEnd(const qmh::vantrelwoodsim::JtagTrace& trace) {
    std::string text;
    for (const auto& event : trace.events) {
        text += event + '\n';
    }
    return text + "END " + qmh::vantrelwoodsim::tapStateName(trace.finalState) + '\n';
}

}  // namespace qmh::converter::test
