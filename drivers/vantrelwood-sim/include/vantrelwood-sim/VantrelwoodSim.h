// The virtual converter box: a box driver in software behind platform/iokit.
//
// Programs get their boxes from the device list (see parseBoxOptions); tests publish boxes with
// publishBox and use the returned handle to read the call log, assert that no call broke the
// contract, script replies, inject faults, look at the words the box keeps and unplug it. Only
// boxes tests publish keep a call log and take scripted replies and faults.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/BoxMethods.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "sim-core/CallLog.h"
#include "sim-core/TestHandle.h"

namespace qmh::vantrelwoodsim {

// How many audio ports of each driver port type a box has.
struct PortCounts {
    uint32_t analogIn = 0;
    uint32_t analogOut = 0;
    uint32_t rcaOut = 0;
    uint32_t aesIn = 0;
    uint32_t aesOut = 0;
    friend bool operator==(const PortCounts&, const PortCounts&) = default;
};

// Ports of one type that the device list may give a box: every port is a word of its own.
inline constexpr uint32_t kMostPortsOfAType = 16;

// How the box decodes firmware sessions of the models that take a signal stream.
enum class FirmwareDecoding {
    kTrace,      // the whole JTAG trace
    kCountOnly,  // pulses, violations and segment sizes only: as fast as the stream goes
};

// What a box is made of. Every field has the value of the default box.
struct BoxConfig {
    VantrelwoodModelID model = kModelID_Vantrelwood;
    uint32_t interfaceVersion = 5;
    std::string label;  // empty: the factory label (all zero)
    bool fpgaRunning = true;
    uint32_t firmwareMajor = 1;
    uint32_t firmwareMinor = 0;
    bool firmwareSupported = true;
    // The version a good firmware session installs, reported (as supported) once the FPGA
    // loads it; none: the configured version with its second number one higher.
    std::optional<std::array<uint32_t, 2>> newFirmware;
    uint32_t usbProductID = 0;
    PortCounts ports;          // all zero: every port the model's numbering maps
    bool captureCard = false;  // misc word bit 1
    uint32_t temperature = 0;  // first thermal word
    uint32_t fpgaStartPolls = 0;
    uint32_t segmentDelayMs = 0;  // each firmware segment takes this long, as over real USB
    std::string firmwareDump;     // each session's bytes, and its trace in <path>.trace
    std::string firmwareExpect;   // the trace (raw models: image) that programs the FPGA
    std::string stateFile;        // rewritten after every change
    // Named pipe taking the lines "remove", "add", "power-cycle" (gone, then back as after
    // switching it off and on) and "release firmware".
    std::string controlPipe;
    // A firmware session stops before this segment (counted from 0) until released; the state
    // file says "firmware held <calls waiting>" meanwhile.
    std::optional<uint32_t> firmwareHold;
    FirmwareDecoding firmwareDecoding = FirmwareDecoding::kTrace;
};

// The audio ports a box of the configuration has.
PortCounts portsOf(const BoxConfig& config);

// Options of one box as the device list gives them after "vantrelwood:", separated by ':':
// model=<0-15|base|halvern|lumo|zavi|ostrell|zavi2|trennel>, version=, label=, fpga=on|off,
// fw=<a>.<b>, supported=0|1, fwnew=<a>.<b>, product=, ports=<ain>/<aout>/<rca>/<aesin>/<aesout>
// (each at most kMostPortsOfAType), capture, temp=, fpgastart=, fwdelay= (ms per segment), fwhold=
// (segments a session gets before the next waits for "release firmware" on the control pipe or
// ReleaseFirmware), fwdump=, fwexpect=, state=, control= (paths).
// Numbers are decimal or 0x-prefixed. Unknown keys and bad values fail.
struct ParseResult {
    BoxConfig box;
    std::string error;  // empty on success
};
ParseResult parseBoxOptions(std::string_view text);

// The label's size in bytes for a model: 64 for the Halvern family, 32 for the others.
uint32_t labelSize(VantrelwoodModelID model);

// The call log, violations, scripted replies and faults, as every simulated device has them.
using qmh::simcore::CallRecord;
using qmh::simcore::FaultUses;
using qmh::simcore::ScriptedReply;
using qmh::simcore::Violation;

// One firmware session as the box received it.
struct FirmwareSession {
    uint32_t beginFlags = 0;
    std::optional<uint32_t> endFlags;  // none while the session is open or was cut off
    std::vector<uint32_t> segments;    // sizes, in order
    std::vector<uint8_t> bytes;        // kept unless decoding counts only
    std::string trace;                 // signal-stream models: the JTAG trace once ended
    bool programmed = false;           // the session configured the FPGA
};

class Box;
class ControlPipe;

// Handle of one published box: the test API every simulated device has (call log,
// violations, scripted replies, faults of opens and calls) and the box's own. The box is
// unplugged when the handle is destroyed; connections still open then answer
// kIOReturnNoDevice.
class SimBox : public qmh::simcore::TestHandle<BoxSelector> {
public:
    // Publishes the box; with a control pipe configured, listens to it.
    explicit SimBox(std::shared_ptr<Box> box);
    ~SimBox();
    SimBox(const SimBox&) = delete;
    SimBox& operator=(const SimBox&) = delete;

    const BoxConfig& config() const;

    // Terminates the service: removal notifications go out, later calls answer
    // kIOReturnNoDevice.
    void unplug();
    // Unplugs the box once `calls` more calls have returned; clearFaults ends it too.
    void unplugAfterCalls(int calls);
    // Connections the program holds open, of this and earlier plug-ins.
    int openConnections() const;

    // Plugs an unplugged box in again: a new service with the box's state; connections
    // from before stay dead.
    void replug();
    // Power off and on: the FPGA loads what was programmed, the live gamma table becomes the
    // saved one, an open firmware session is lost.
    void powerCycle();
    // Unplugged, power-cycled and plugged in again: the program sees the box leave and come
    // back with its stored settings and the firmware it loaded.
    void switchOffAndOn();
    // Lets a firmware session held by firmwareHold go on, for good.
    void releaseFirmware();
    // Segment calls waiting at the hold.
    int heldSegments() const;

    // What the last call of a setter wrote (for setters with a port or output id, the one
    // for that id); empty when never written. Getters read the factory word until then.
    std::vector<uint64_t> word(BoxSelector setter, uint32_t id = 0) const;
    // The label's bytes as the box keeps them.
    std::vector<uint8_t> label() const;
    // The gamma table the box shows (live) or keeps over a power cycle (saved).
    std::vector<uint32_t> gammaTable(bool saved = false) const;
    std::vector<FirmwareSession> firmwareSessions() const;

private:
    void publish();

    std::shared_ptr<Box> box_;
    mutable std::mutex plugging_;  // publication_ and replugging
    std::shared_ptr<void> publication_;
    std::unique_ptr<ControlPipe> control_;
};

// Publishes a box in the service registry under the driver's class and returns its handle.
std::shared_ptr<SimBox> publishBox(const BoxConfig& config);

// The virtual box driver for qmh::iokit::setUpDevices: "vantrelwood" in the device list, no
// box unless configured.
qmh::iokit::SimulatedDriver driver();

// The boxes published from the device list by the program's set-up (none before it).
std::vector<std::shared_ptr<SimBox>> configuredBoxes();

}  // namespace qmh::vantrelwoodsim
