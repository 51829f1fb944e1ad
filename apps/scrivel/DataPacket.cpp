/*
 * Answers where a packet's output bytes lie and how many there are. An encoded frame comes before
 * converted data, and converted data before the original segment. Size and address test in that
 * same order, so the two answers describe the same bytes; a change to one needs the same change in
 * the other.
 */
#include "scrivel/DataPacket.h"

#include <utility>

namespace QMH {

DataPacket::DataPacket(std::unique_ptr<Core::SharedMemory> segment, uint64_t byteCount)
    : mapping(std::move(segment)), bytes(byteCount) {}

// There is no mapping here, so the output address is null until a frame or converted data is
// attached.
DataPacket::DataPacket(uint64_t offset, uint64_t byteCount)
    : bytes(byteCount), spoolOffset(offset) {}

DataPacket::~DataPacket() = default;

uint64_t DataPacket::OutputDataSize() const {
    if (encodedFrame) {
        return encodedFrame->Size();
    }
    if (convertedData) {
        return static_cast<uint64_t>(static_cast<int64_t>(convertedSize));
    }
    return bytes;
}

const void* DataPacket::OutputDataAddress() const {
    if (encodedFrame) {
        return encodedFrame->Data();
    }
    if (convertedData) {
        return convertedData.get();
    }
    return mapping ? mapping->Address() : nullptr;
}

void DataPacket::SetEncodedFrame(EncodedFrameRef frame) {
    encodedFrame = std::move(frame);
}

}  // namespace QMH
