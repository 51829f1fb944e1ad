// One virtual box: its connections, its lock, the contract check of every call and the
// dispatch of each method by name to the function area that answers it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BoxPart.h"
#include "IdentityArea.h"
#include "LabelArea.h"
#include "TestLayer.h"
#include "WordArea.h"

namespace VantrelwoodSim {

class Box : public std::enable_shared_from_this<Box> {
public:
    // A box for tests keeps a call log and takes scripted replies and faults.
    Box(BoxConfig config, bool forTests);
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const BoxConfig& config() const { return config_; }
    void setPublication(std::weak_ptr<qmh::iokit::PublishedService> publication) {
        publication_ = std::move(publication);
    }

    IOReturn open(uint32_t type);
    IOReturn call(MethodArgs& args);
    // Terminates the service; later calls answer kIOReturnNoDevice.
    void unplug();

    void addViolation(uint32_t selector, std::string what) {
        violations_.push_back({selector, std::move(what)});
    }

    const BoxConfig config_;  // first: the areas read it as they are made
    mutable std::mutex m_;
    bool unplugged_ = false;
    std::vector<Violation> violations_;
    std::unique_ptr<TestLayer> test_;  // null on configured boxes

    // The function areas, each owning its state.
    IdentityArea identity;
    LabelArea label;
    WordArea words;

private:
    IOReturn run(MethodArgs& args);

    Routes routes_;
    std::weak_ptr<qmh::iokit::PublishedService> publication_;
};

}  // namespace VantrelwoodSim
