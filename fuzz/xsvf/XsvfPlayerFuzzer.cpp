// Any bytes played as an XSVF program into a box whose segment writes fail once 64 MiB have
// gone out, so every run ends. Checks: every recorded nibble is a valid clock, every play
// leaves whole bytes, and a program that ends inside a command plays none of that command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "PlayerBuffers.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"
#include "vantrelwood-sim/JtagRecorder.h"

namespace {

constexpr uint64_t kBoxLimit = 64ull << 20;

struct Outcome {
    int error = 0;
    int64_t commands = 0;
    bool boxFailed = false;
    uint64_t bytes = 0;
    uint64_t hash = 1469598103934665603ull;
    uint64_t violations = 0;
};

Outcome* gOutcome = nullptr;
qmh::vantrelwoodsim::JtagRecorder gBox(qmh::vantrelwoodsim::JtagRecorder::Mode::kCountOnly);

void take(const uint8_t* bytes, uint32_t length) {
    // A word at a time: long waits send tens of MiB.
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        gOutcome->hash = (gOutcome->hash ^ word) * 1099511628211ull;
    }
    for (; i < length; ++i) {
        gOutcome->hash = (gOutcome->hash ^ bytes[i]) * 1099511628211ull;
    }
    gOutcome->bytes += length;
    gBox.segment(bytes, length);
}

bool writeSegment(VantrelwoodInstanceRec*, const uint8_t* bytes, uint32_t length) {
    if (gOutcome->bytes + length > kBoxLimit) {
        gOutcome->boxFailed = true;
        return false;
    }
    take(bytes, length);
    return true;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

Outcome play(const uint8_t* data, size_t size) {
    static int box = 0;
    static std::vector<uint8_t> signals(262144);
    static auto info = std::make_unique<SXsvfInfo>();
    std::vector<uint8_t> program(data, data + size);
    Outcome outcome;
    gOutcome = &outcome;
    gBox.beginSession();
    qmh::converter::setFirmwareSegmentWriter(writeSegment);
    SetXsvfUsbInstance(reinterpret_cast<VantrelwoodInstanceRec*>(&box));
    gXsvfDownloadError = 0;
    const qmh::converter::testing::PlayerBuffers buffers(program, signals);
    outcome.error = qmh::converter::playXsvf(info.get());
    outcome.commands = info->lCommandCount;
    check(outputtingHighNibble == 1);
    check(outcome.error == 0 || gXsvfDownloadError == 1);
    if (gSignalsBufferOffset > 0) {
        take(gSignalsBuffer, gSignalsBufferOffset);
        gSignalsBufferOffset = 0;
    }
    outcome.violations = gBox.endSession().violations;
    gOutcome = nullptr;
    return outcome;
}

bool sameStream(const Outcome& a, const Outcome& b) {
    return a.bytes == b.bytes && a.hash == b.hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Outcome full = play(data, size);
    check(full.violations == 0);
    if (full.error != XSVF_ERROR_UNKNOWN || full.boxFailed || full.commands == 0) {
        return 0;
    }
    // The program ended before XCOMPLETE. Either its last command was whole, and one more
    // byte (XCOMPLETE) changes nothing but the error, or it was cut, and the play equals one
    // of the program cut before that command.
    std::vector<uint8_t> completed(data, data + size);
    completed.push_back(XCOMPLETE);
    const Outcome withEnd = play(completed.data(), completed.size());
    if (withEnd.error == XSVF_ERROR_NONE && sameStream(withEnd, full)) {
        return 0;
    }
    size_t low = 0;      // the last command starts at or after `low`...
    size_t high = size;  // ...and before `high`
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (play(data, middle).commands < full.commands) {
            low = middle;
        } else {
            high = middle;
        }
    }
    check(sameStream(play(data, low), full));
    return 0;
}
