// One queued video frame or audio block and what becomes of it: a frame is copied out of its
// segment when it is handed over and kept until it is written; an audio block lives in the
// recording's audio spool.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "scrivel/FramePool.h"

namespace QMH {

// A compressed frame as an encoder session hands it over; shared by whoever still needs it.
class EncodedFrame {
public:
    virtual ~EncodedFrame() = default;
    virtual const void* data() const = 0;
    virtual uint64_t size() const = 0;
};
using EncodedFrameRef = std::shared_ptr<const EncodedFrame>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using FrameBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;
// A page-aligned buffer of `bytes`, uninitialised; null when there is no memory for it.
FrameBuffer allocateFrame(uint64_t bytes);

class DataPacket {
public:
    // A frame taken out of its segment, bytes long.
    DataPacket(PooledFrame frame, uint64_t bytes);
    // An audio block copied into the audio spool at spoolOffset.
    DataPacket(uint64_t spoolOffset, uint64_t bytes);
    ~DataPacket();
    DataPacket(const DataPacket&) = delete;
    DataPacket& operator=(const DataPacket&) = delete;

    // The encoded frame, else the converted data, else the bytes handed over.
    // NOLINTNEXTLINE(readability-identifier-naming)
    uint64_t OutputDataSize() const;
    // By the same precedence; null for an audio block, whose bytes are in the spool.
    // NOLINTNEXTLINE(readability-identifier-naming)
    const void* OutputDataAddress() const;
    // Replaces the frame held (null allowed).
    // NOLINTNEXTLINE(readability-identifier-naming)
    void SetEncodedFrame(EncodedFrameRef frame);

    // The frame as handed over; null for an audio block.
    PooledFrame frame;
    uint64_t bytes;
    bool issued = false;
    EncodedFrameRef encodedFrame;
    FrameBuffer convertedData;
    int convertedSize = 0;
    // Its encoding failed: the writer drops it instead of waiting for it.
    bool failed = false;
    // Its encode call has not returned: the encoder may still use it, even after delivering
    // its frame, so the writer may take it into a run but touches it only once the call is over.
    bool encoding = false;
    uint64_t spoolOffset = 0;
};

}  // namespace QMH
