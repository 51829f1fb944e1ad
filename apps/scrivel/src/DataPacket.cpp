/*
 * Allocates page-aligned frame buffers and implements the packet, which starts out with either a
 * handed-over frame or an offset into the spool. The size and address getters test in the same
 * order, encoded frame, converted data, then the original, so both speak of the same form of the
 * data.
 */
#include "scrivel/DataPacket.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace QMH {

FrameBuffer allocateFrame(uint64_t bytes) {
    constexpr size_t kPage = 4096;
    void* p = nullptr;
    // Sizes within a page of SIZE_MAX are refused before the cast; null reports this and a failed
    // allocation alike.
    if (bytes > SIZE_MAX - kPage || posix_memalign(&p, kPage, static_cast<size_t>(bytes)) != 0) {
        return nullptr;
    }
    return FrameBuffer(static_cast<uint8_t*>(p));
}

DataPacket::DataPacket(PooledFrame handedOver, uint64_t byteCount)
    : frame(std::move(handedOver)), bytes(byteCount) {}

DataPacket::DataPacket(uint64_t offset, uint64_t byteCount)
    : bytes(byteCount), spoolOffset(offset) {}

DataPacket::~DataPacket() = default;

uint64_t DataPacket::OutputDataSize() const {
    if (encodedFrame) {
        return encodedFrame->size();
    }
    if (convertedData) {
        return static_cast<uint64_t>(static_cast<int64_t>(convertedSize));
    }
    return bytes;
}

const void* DataPacket::OutputDataAddress() const {
    if (encodedFrame) {
        return encodedFrame->data();
    }
    if (convertedData) {
        return convertedData.get();
    }
    return frame.get();
}

void DataPacket::SetEncodedFrame(EncodedFrameRef frame) {
    encodedFrame = std::move(frame);
}

}  // namespace QMH
