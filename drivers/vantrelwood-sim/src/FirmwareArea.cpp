/*
 * Runs a firmware update as a session and decides at its end whether the FPGA may load the result.
 * begin stops the FPGA, segment copies the caller's bytes to the recorder, the dump file and the
 * session as the model and options ask, and end passes the verdict of programs() to FpgaArea. The
 * newest entry of sessions_ is the one being written while open_ is set. A session that is cut
 * stays in the list without end flags.
 */
#include "FirmwareArea.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "GammaArea.h"
#include "Model.h"
#include "sim-memory/CallerMemory.h"

namespace qmh::vantrelwoodsim {
namespace {

// The largest segment: one full signal buffer.
constexpr uint64_t kMaxSegment = 262144;

// An unreadable file gives empty text. As the expected file it then matches no session, because a
// session that reaches the comparison has bytes or a trace that is not empty.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

// Keeps a reference to the FPGA area, which must outlive this one; Box declares fpga before
// firmware for that.
FirmwareArea::FirmwareArea(const BoxConfig& config, FpgaArea& fpga)
    : BoxPart(config),
      fpga_(fpga),
      recorder_(config.firmwareDecoding == FirmwareDecoding::kCountOnly
                    ? JtagRecorder::Mode::kCountOnly
                    : JtagRecorder::Mode::kTrace),
      hold_(config.firmwareHold),
      signalStream_(factsOf(config.model).signalStreamFirmware) {}

FirmwareArea::~FirmwareArea() {
    if (dump_ != nullptr) {
        std::fclose(dump_);
    }
}

void FirmwareArea::addRoutes(Routes& r) {
    r.on(BoxSelector::BeginFirmwareUpdate, this, &FirmwareArea::begin);
    r.on(BoxSelector::WriteFirmwareSegment, this, &FirmwareArea::segment);
    r.on(BoxSelector::EndFirmwareUpdate, this, &FirmwareArea::end);
}

IOReturn FirmwareArea::begin(Ctx& c) {
    uint64_t flags = 0;
    if (!scalarIn(c, 0, &flags)) {
        return kIOReturnBadArgument;
    }
    // A begin while a session is open ends that one as cut, which also closes its dump file before
    // the new one is opened.
    cut();
    sessions_.push_back({});
    sessions_.back().beginFlags = uint32_t(flags);
    open_ = true;
    recorder_.beginSession();
    fpga_.stopForProgramming();
    if (!config_.firmwareDump.empty()) {
        // Opening truncates, so the file holds the latest session only. If it cannot be opened,
        // dump_ is null and the session goes on without a dump.
        dump_ = std::fopen(config_.firmwareDump.c_str(), "wb");
    }
    c.changed = true;
    return kIOReturnSuccess;
}

IOReturn FirmwareArea::segment(Ctx& c) {
    if (!open()) {
        violate(c, "segment outside a firmware session");
        return kIOReturnNotOpen;
    }
    const CallerRange range = rangeOf(c);
    // Checked before the buffer is made, so a caller's length cannot ask for more than 262144
    // bytes.
    if (range.length == 0 || range.length > kMaxSegment) {
        violate(c, "segment of " + std::to_string(range.length) + " bytes");
        return kIOReturnBadArgument;
    }
    std::vector<uint8_t> bytes(range.length);
    // A failed copy returns before anything is recorded, so the session does not count the
    // segment.
    if (!qmh::simmemory::copyFromCaller(bytes.data(), range.address, bytes.size())) {
        return kIOReturnBadArgument;
    }
    if (config_.segmentDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(config_.segmentDelayMs));
    }
    FirmwareSession& session = sessions_.back();
    session.segments.push_back(uint32_t(bytes.size()));
    if (signalStream_) {
        recorder_.segment(bytes.data(), bytes.size());
    }
    if (dump_ != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), dump_);
    }
    // Without a signal stream, programs() compares these bytes, so they are always kept. A signal
    // stream is judged by its trace and keeps them only in trace decoding.
    if (!signalStream_ || config_.firmwareDecoding == FirmwareDecoding::kTrace) {
        session.bytes.insert(session.bytes.end(), bytes.begin(), bytes.end());
    }
    c.changed = true;
    return kIOReturnSuccess;
}

IOReturn FirmwareArea::end(Ctx& c) {
    uint64_t flags = 0;
    if (!scalarIn(c, 0, &flags)) {
        return kIOReturnBadArgument;
    }
    if (!open()) {
        violate(c, "end outside a firmware session");
        return kIOReturnNotOpen;
    }
    open_ = false;
    FirmwareSession& session = sessions_.back();
    session.endFlags = uint32_t(flags);
    if (signalStream_) {
        session.trace = recorder_.endSession().text();
    }
    if (dump_ != nullptr) {
        std::fclose(dump_);
        dump_ = nullptr;
        // The decoded trace goes beside the dump, under the same name with ".trace" added.
        if (signalStream_) {
            writeFile(config_.firmwareDump + ".trace", session.trace);
        }
    }
    // The trace must be stored by now, because programs() compares it with the expected file.
    session.programmed = programs(session);
    fpga_.programmed(session.programmed);
    c.changed = true;
    return kIOReturnSuccess;
}

// A session without segments or with a bad clock in its signal stream is refused. Without an
// expected file everything else is good; with one, the trace or the raw bytes must match it in
// full, length included.
bool FirmwareArea::programs(const FirmwareSession& session) const {
    if (session.segments.empty()) {
        return false;
    }
    if (signalStream_ && recorder_.trace().violations != 0) {
        return false;
    }
    if (config_.firmwareExpect.empty()) {
        return true;
    }
    const std::string expected = fileText(config_.firmwareExpect);
    // The file's text is made of char, which may be signed: without the cast a byte of 0xFF could
    // compare as 255 against -1.
    return signalStream_
               ? session.trace == expected
               : std::equal(session.bytes.begin(), session.bytes.end(), expected.begin(),
                            expected.end(), [](uint8_t a, char b) { return a == uint8_t(b); });
}

// Does nothing to the FPGA when no session is open, so a power cycle after a finished update keeps
// the new configuration.
void FirmwareArea::cut() {
    if (dump_ != nullptr) {
        std::fclose(dump_);
        dump_ = nullptr;
    }
    if (open_) {
        // Half a configuration is none.
        fpga_.programmed(false);
        open_ = false;
    }
}

bool FirmwareArea::holds() const {
    // With a hold of 2 the first two segments pass and the third must wait. The count starts again
    // with each session until release() removes the hold.
    return hold_ && open() && sessions_.back().segments.size() >= *hold_;
}

void FirmwareArea::describe(std::string& out) const {
    for (size_t i = 0; i < sessions_.size(); ++i) {
        const FirmwareSession& s = sessions_[i];
        out += "firmware " + std::to_string(i) + " begin " + std::to_string(s.beginFlags) +
               " end " +
               (s.endFlags                           ? std::to_string(*s.endFlags)
                : open_ && i + 1 == sessions_.size() ? std::string("open")
                                                     : std::string("cut")) +
               " programmed " + (s.programmed ? "1" : "0") + " segments";
        for (uint32_t size : s.segments) {
            out += ' ' + std::to_string(size);
        }
        out += '\n';
    }
    // Written only while calls wait, so a test can see that the hold has been reached.
    if (waiting > 0) {
        out += "firmware held " + std::to_string(waiting) + '\n';
    }
}

}  // namespace qmh::vantrelwoodsim
