// Finishing a completed input frame in the caller's buffers: the second field merged in, the
// blanking ranges below the picture blacked out, lines replicated into the top of the picture.
// Works only through the addresses in the record, and never outside the lines it describes
// (the picture and its three segments).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware/DriverRecords.h"
#include "hardware/MulticamLineLayout.h"

// Writes the black of `pixelFormat` in 8-byte pairs; the last byteCount % 8 bytes and formats
// without a black are left.
// NOLINTNEXTLINE(readability-identifier-naming)
void BlackOutBuffer(void* buffer, size_t byteCount, uint32_t pixelFormat);

MulticamLineLayoutRec multicamLineLayoutFor(const CompletedInputFrameRec& record);

// Bytes of the frame buffer the record describes, or 0 when that does not fit in size_t.
size_t describedFrameBytes(const CompletedInputFrameRec& record);

// Copies every other picture line of the second-field buffer into the frame buffer, starting
// at line 1 when the second field holds the odd lines. Nothing without both buffers.
void mergeSecondField(const CompletedInputFrameRec& record);

// Blacks out the three segments' ranges, then copies the replication source lines into picture
// lines 0 to 2. Ranges and sources outside the described lines are cut or skipped.
void blackOutAndReplicateLines(const CompletedInputFrameRec& record);
