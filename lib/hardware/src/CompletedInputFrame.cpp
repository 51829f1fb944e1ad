/*
 * Finishes captured frames in memory. A frame is its picture lines followed directly by the lines
 * of its segments, all with the same row size. mergeSecondField weaves a second field into the
 * picture, and blackOutAndReplicateLines blackens segment lines and copies some to the top of the
 * frame. Both do nothing when describedFrameBytes gives 0.
 */
#include "hardware/CompletedInputFrame.h"

#include <algorithm>
#include <cstring>

#include "hardware/BlackPattern.h"

namespace {

uint8_t* addressOf(uint64_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// Picture and segment lines together: 1080 picture lines with segments of 4, 0 and 2 give 1086.
size_t describedLines(const CompletedInputFrameRec& r) {
    size_t lines = r.pictureLines;
    for (const CompletedInputSegment& s : r.segments) {
        lines += s.lineCount;
    }
    return lines;
}

// True when `lines` rows of the record's row bytes fit in size_t.
bool rowsFit(const CompletedInputFrameRec& r, size_t lines, size_t* bytes) {
    return !__builtin_mul_overflow(lines, size_t(r.rowBytes), bytes);
}

}  // namespace

void BlackOutBuffer(void* buffer, size_t byteCount, uint32_t pixelFormat) {
    fillBlack(buffer, byteCount, pixelFormat);
}

MulticamLineLayoutRec multicamLineLayoutFor(const CompletedInputFrameRec& r) {
    const uintptr_t below =
        static_cast<uintptr_t>(r.frameBuffer) + uintptr_t(r.pictureLines) * r.rowBytes;
    return {reinterpret_cast<void*>(below), r.rowBytes,
            r.segments[0].firstWord,        r.segments[0].lineCount,
            r.segments[1].firstWord,        r.segments[1].lineCount,
            r.segments[2].firstWord,        r.segments[2].lineCount};
}

size_t describedFrameBytes(const CompletedInputFrameRec& r) {
    size_t bytes = 0;
    // 0 stands for an empty frame as well as for a size that overflows size_t.
    return rowsFit(r, describedLines(r), &bytes) ? bytes : 0;
}

void mergeSecondField(const CompletedInputFrameRec& r) {
    uint8_t* destination = addressOf(r.frameBuffer);
    const uint8_t* source = addressOf(r.secondFieldBuffer);
    if (!destination || !source || describedFrameBytes(r) == 0) {
        return;
    }
    const size_t rowBytes = r.rowBytes;
    // With 6 picture lines the flag selects rows 1, 3 and 5; without it, rows 0, 2 and 4. Both
    // buffers use the same row offset.
    const size_t first = (r.frameFlags & CompletedInputFlagSecondFieldOdd) ? 1 : 0;
    const size_t count = r.pictureLines / 2;
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = (first + 2 * i) * rowBytes;
        std::memcpy(destination + offset, source + offset, rowBytes);
    }
}

void blackOutAndReplicateLines(const CompletedInputFrameRec& r) {
    uint8_t* frame = addressOf(r.frameBuffer);
    if (!frame || describedFrameBytes(r) == 0) {
        return;
    }
    const size_t rowBytes = r.rowBytes;
    const size_t lines = describedLines(r);
    const size_t belowPicture = r.pictureLines;

    size_t start = belowPicture;
    for (const CompletedInputSegment& s : r.segments) {
        if (s.blackOutLines != 0 && start < lines) {
            const size_t count = std::min<size_t>(s.blackOutLines, lines - start);
            BlackOutBuffer(frame + start * rowBytes, count * rowBytes, r.pixelFormat);
        }
        start += s.lineCount;
    }

    // Runs after the blackening, so a copied line carries its blackened content.
    for (size_t k = 0; k < 3; ++k) {
        const int16_t source = r.replicationSource[k];
        if (source < 0) {
            continue;
        }
        const size_t from = belowPicture + size_t(source);
        if (from >= lines || k >= lines) {
            continue;
        }
        // Source and target can be the same row when the picture has very few lines, which memcpy
        // does not allow.
        std::memmove(frame + k * rowBytes, frame + from * rowBytes, rowBytes);
    }
}
