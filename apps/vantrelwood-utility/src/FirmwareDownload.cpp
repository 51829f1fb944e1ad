/*
 * Reads firmware images from the resources and sends them to the box between a begin and an end
 * call. An XSVF file is run through the player, whose input and signal buffers are globals set up
 * for one play; other images go out as raw segments. Both ways send through writeSegment and
 * record a failure in gXsvfDownloadError, which sendFirmware turns into its result. The globals
 * allow one download at a time.
 */
#include "vantrelwood-utility/FirmwareDownload.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>

#include "converter/VantrelwoodDriver.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"
#include "ui/Resources.h"

// May be null, and then progress is not shown.
QProgressBar* gProgressBar = nullptr;

void UpdateProgressBar(int percent) {
    if (gProgressBar == nullptr) {
        return;
    }
    // At 0 the range is left alone, so a bar set to the busy display, range 0 to 0, keeps it until
    // the first real percentage.
    if (percent != 0) {
        gProgressBar->setRange(0, 100);
    }
    gProgressBar->setValue(percent);
    gProgressBar->repaint();
    // The main thread is busy sending: let the window repaint and answer the window manager,
    // while user input waits and the run loop holds box callbacks and timers.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

namespace qmh::vantrelwood {

const char* const firmwareFileStrings[kFirmwareFileCount] = {"Tessara", "Morvane", "Quellin",
                                                             "Brastow"};

// Gives no value for an index out of range, a file that cannot be opened, an empty one, a short
// read, or a size beyond 32 bits, the width in which playProgram passes the length on.
std::optional<std::vector<uint8_t>> readFirmwareResource(uint64_t fileIndex) {
    if (fileIndex >= kFirmwareFileCount) {
        return std::nullopt;
    }
    std::ifstream in(ui::pathForResource(firmwareFileStrings[fileIndex], "bin"),
                     std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    // The file was opened at its end, so the position is the size; a failed tellg gives -1 and is
    // caught by the next check.
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return std::nullopt;
    }
    return bytes;
}

namespace {

bool writeSegment(const uint8_t* bytes, uint32_t length) {
    const converter::FirmwareSegmentWriter write = converter::currentFirmwareSegmentWriter();
    return write(XsvfUsbInstance(), bytes, length);
}

// The player's signal buffer for one play: provided empty, taken back after it.
class PlaySignalsBuffer {
public:
    // The memory is left uninitialised; the offset of 0 marks that none of it is filled yet.
    PlaySignalsBuffer() : bytes_(std::make_unique_for_overwrite<uint8_t[]>(kSignalsBufferLength)) {
        gSignalsBuffer = bytes_.get();
        gSignalsBufferLength = kSignalsBufferLength;
        gSignalsBufferOffset = 0;
    }
    ~PlaySignalsBuffer() {
        gSignalsBuffer = nullptr;
        gSignalsBufferLength = 0;
        gSignalsBufferOffset = 0;
    }
    PlaySignalsBuffer(const PlaySignalsBuffer&) = delete;
    PlaySignalsBuffer& operator=(const PlaySignalsBuffer&) = delete;

private:
    std::unique_ptr<uint8_t[]> bytes_;
};

void playProgram(const std::vector<uint8_t>& file) {
    // The player's pointer is not const, hence the cast. The file's bytes must stay in place until
    // xsvfExecute returns.
    gXSVFDataBuffer = const_cast<uint8_t*>(file.data());
    gXSVFDataLength = static_cast<uint32_t>(file.size());
    gXSVFDataOffset = 0;
    const PlaySignalsBuffer signalBuffer;
    xsvfExecute();
    // The player sends full buffers itself and completes a half byte; the rest goes here.
    if (gSignalsBufferOffset > 0) {
        // signalBuffer must still exist here: its destructor takes the memory away when the
        // function ends.
        if (!writeSegment(gSignalsBuffer, gSignalsBufferOffset)) {
            gXsvfDownloadError = 1;
        }
        gSignalsBufferOffset = 0;
    }
    gXSVFDataBuffer = nullptr;
    gXSVFDataLength = 0;
    gXSVFDataOffset = 0;
}

void writeRawImage(const std::vector<uint8_t>& file) {
    const uint64_t length = file.size();
    uint64_t sent = 0;
    uint32_t lastPercent = 0;
    while (sent < length) {
        // The last segment may be shorter: with two and a half segments to send, the third pass
        // takes the remaining half.
        const auto segment =
            static_cast<uint32_t>(std::min<uint64_t>(length - sent, kRawFirmwareSegment));
        if (!writeSegment(file.data() + sent, segment)) {
            gXsvfDownloadError = 1;
            return;
        }
        sent += segment;
        // 64 bits: sent x 100 leaves 32 bits from 42,949,673 bytes on.
        const auto percent = static_cast<uint32_t>(sent * 100 / length);
        // Many small segments can fall on the same percentage; the bar is redrawn only when the
        // number changes.
        if (percent != lastPercent) {
            UpdateProgressBar(static_cast<int>(percent));
            lastPercent = percent;
        }
    }
}

}  // namespace

FirmwareSendResult sendFirmware(const std::vector<uint8_t>& file, bool xsvf) {
    VantrelwoodInstanceRec* box = XsvfUsbInstance();
    FirmwareSendResult result = FirmwareSendResult::kBeginFailed;
    if (Vantrelwood_BeginFirmwareUpdate(box, 1)) {
        if (xsvf) {
            playProgram(file);
        } else {
            writeRawImage(file);
        }
        // Called after a failed transfer too, so each successful begin has its end. Success needs
        // both a true result here and no recorded error.
        const bool ended = Vantrelwood_EndFirmwareUpdate(box, 1);
        result = ended && gXsvfDownloadError == 0 ? FirmwareSendResult::kSent
                                                  : FirmwareSendResult::kTransferFailed;
    }
    return result;
}

}  // namespace qmh::vantrelwood
