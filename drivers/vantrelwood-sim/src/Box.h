// One virtual box: its connections, its lock, the contract check of every call, the dispatch
// of each method by name to the function area that answers it, and its state file.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BoxPart.h"
#include "FirmwareArea.h"
#include "FpgaArea.h"
#include "GammaArea.h"
#include "IdentityArea.h"
#include "LabelArea.h"
#include "TestLayer.h"
#include "WordArea.h"
#include "sim-core/Device.h"

namespace qmh::vantrelwoodsim {

class Box : public std::enable_shared_from_this<Box>, public qmh::simcore::Device<TestLayer> {
public:
    // A box for tests keeps a call log and takes scripted replies and faults.
    Box(BoxConfig config, bool forTests);
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const BoxConfig& config() const { return config_; }
    void setPublication(std::weak_ptr<qmh::iokit::PublishedService> publication);

    // Opens a connection of the current plug-in; `plugging` names it for the calls.
    IOReturn open(uint32_t type, uint64_t* plugging);
    // A connection of any plug-in was closed.
    void closed();
    IOReturn call(uint64_t plugging, MethodArgs& args);
    // Terminates the service; later calls answer kIOReturnNoDevice.
    void unplug();
    // Plugged in again: connections of earlier plug-ins stay dead. The caller publishes.
    void replugged();
    void powerCycle();
    // Lets a held firmware session go on.
    void releaseFirmware();

    const BoxConfig config_;   // first: the areas read it as they are made
    int openConnections_ = 0;  // of every plug-in

    // The function areas, each owning its state.
    IdentityArea identity;
    FpgaArea fpga;
    LabelArea label;
    WordArea words;
    GammaArea gamma;
    FirmwareArea firmware;

private:
    IOReturn run(MethodArgs& args);
    // Waits while the firmware hold stops a segment of the plug-in, without the box's lock so
    // that the program's other calls go on; an unplug (as at teardown) ends the wait.
    void waitAtHold(std::unique_lock<std::mutex>& lk, uint64_t plugging);
    void saveState() const;

    Routes routes_;
    uint64_t plugging_ = 1;
    std::weak_ptr<qmh::iokit::PublishedService> publication_;
    std::condition_variable holdChanged_;  // released, unplugged, session cut
};

}  // namespace qmh::vantrelwoodsim
