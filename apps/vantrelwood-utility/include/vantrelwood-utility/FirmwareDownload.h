// Sending a model's firmware file to a box: the bundle resource read whole, then begin, the
// program played into the signal buffer (or the raw image in segments), the final flush and
// end, with the progress in percent on the progress bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QProgressBar;
struct VantrelwoodInstanceRec;

// The bar UpdateProgressBar drives; the controller hands it over at launch.
extern QProgressBar* gProgressBar;
// The firmware layer's progress callback: a nonzero percent makes the bar determinate; the
// bar is redrawn at once and the window keeps answering while the main thread is busy.
// NOLINTNEXTLINE(readability-identifier-naming)
void UpdateProgressBar(int percent);

namespace qmh::vantrelwood {

inline constexpr size_t kFirmwareFileCount = 4;
// Resources of type "bin", by a model row's firmware file index.
// NOLINTNEXTLINE(readability-identifier-naming)
extern const char* const firmwareFileStrings[kFirmwareFileCount];

// Raw images go out in segments of at most this many bytes.
inline constexpr uint32_t kRawFirmwareSegment = 4096;
// The signal buffer a play records into.
inline constexpr uint32_t kSignalsBufferLength = 0x40000;

// The file's bytes; nothing when the index has no file, or the file is missing, unreadable,
// empty or too long for the firmware layer's 32-bit lengths.
std::optional<std::vector<uint8_t>> readFirmwareResource(uint64_t fileIndex);

enum class FirmwareSendResult {
    kSent,
    kBeginFailed,     // nothing sent, no end call
    kTransferFailed,  // a segment, the play, the flush or the end call failed
};

// Sends the file to the box the firmware layer targets (SetXsvfUsbInstance). The signal
// buffer is allocated when missing and freed at the end.
FirmwareSendResult sendFirmware(const std::vector<uint8_t>& file, bool xsvf);

}  // namespace qmh::vantrelwood
