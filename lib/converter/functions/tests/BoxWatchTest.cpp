// The box watch against virtual boxes: who reaches the arrival callback and when, what is
// kept and what released, removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "RunUntil.h"
#include "converter/VantrelwoodDriver.h"
#include "iokit/Testing.h"
#include "runloop/CFRunLoop.h"
#include "runloop/RunLoop.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace {

using qmh::converter::test::runUntil;

// Passed as the refCon of both callbacks, so one object collects everything the watch reports. The
// pointers are borrowed: a box in kept still has to be released, while offered and removed serve
// only for counting and comparing.
struct Seen {
    bool refuse = false;
    std::vector<VantrelwoodInstanceRec*> offered;
    std::vector<VantrelwoodInstanceRec*> kept;
    std::vector<VantrelwoodInstanceRec*> removed;
};

void* added(void* instance, void* refCon) {
    auto* seen = static_cast<Seen*>(refCon);
    auto* box = static_cast<VantrelwoodInstanceRec*>(instance);
    // Recorded before the refusal, so a test can tell a box that was offered and refused from one
    // that never reached the callback.
    seen->offered.push_back(box);
    if (seen->refuse) {
        return nullptr;
    }
    seen->kept.push_back(box);
    return box;
}

void* removed(void* instance, void* refCon) {
    auto* seen = static_cast<Seen*>(refCon);
    auto* box = static_cast<VantrelwoodInstanceRec*>(instance);
    seen->removed.push_back(box);
    // Taking the box out of kept stops releaseAll from releasing a record whose removal has
    // already been reported.
    std::erase(seen->kept, box);
    return nullptr;
}

// The program's watch lives as long as the process; a test ends its own.
struct Watch {
    VantrelwoodNotificationRec rec{};
    ~Watch() {
        // The record starts zero-filled, so each check skips what an install never filled in.
        if (rec.deviceAddedNotificationIterator != 0) {
            IOObjectRelease(rec.deviceAddedNotificationIterator);
        }
        if (rec.notificationPort != nullptr) {
            IONotificationPortDestroy(rec.notificationPort);
        }
        if (rec.driverMatchingDictionary != nullptr) {
            CFRelease(rec.driverMatchingDictionary);
        }
    }
};

void releaseAll(Seen& seen) {
    for (VantrelwoodInstanceRec* box : seen.kept) {
        Vantrelwood_ReleaseInstanceHandle(box);
    }
    seen.kept.clear();
}

// What the watch itself holds: measured with no box present.
size_t watchOwnNames() {
    // A registry of its own, with no box published, keeps the measurement apart from the calling
    // test's objects.
    qmh::iokit::testing::ScopedRegistry registry;
    const size_t before = qmh::iokit::liveObjectCount();
    Watch watch;
    Seen seen;
    EXPECT_TRUE(Vantrelwood_InstallNotification(&watch.rec, &added, &seen, &removed, &seen));
    // The result is computed before watch is destroyed, so the difference counts what a live watch
    // holds.
    return qmh::iokit::liveObjectCount() - before;
}

TEST(BoxWatch, BoxesPresentAtInstall) {
    const size_t watchOwn = watchOwnNames();
    struct Case {
        const char* name;
        uint32_t version;
        bool failOpen;
        bool refuse;
        bool removalCallback;
        bool kept;
    };
    // Versions 4 and 6 stand on either side of 5, so the check must be for equality and not for a
    // minimum. Each later row changes one thing from the first, which is kept.
    const Case cases[] = {
        {"version 5", 5, false, false, true, true},
        {"version 4", 4, false, false, true, false},
        {"version 6", 6, false, false, true, false},
        {"failed open", 5, true, false, true, false},
        {"refusing callback", 5, false, true, true, false},
        {"no removal callback", 5, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmh::iokit::testing::ScopedRegistry registry;
        qmh::vantrelwoodsim::BoxConfig config;
        config.interfaceVersion = c.version;
        auto sim = qmh::vantrelwoodsim::publishBox(config);
        if (c.failOpen) {
            sim->failOpen(kIOReturnExclusiveAccess);
        }
        // Taken after the box is published, so its own objects are part of the baseline and only
        // what the watch and an opened box add shows up.
        const size_t names = qmh::iokit::liveObjectCount();
        const size_t connections = qmh::iokit::openConnectionCount();
        {
            Watch watch;
            Seen seen;
            seen.refuse = c.refuse;
            ASSERT_TRUE(Vantrelwood_InstallNotification(
                &watch.rec, &added, &seen, c.removalCallback ? &removed : nullptr, &seen));
            // Offered before the install returned, only when opened at version 5.
            EXPECT_EQ(seen.offered.size(), c.version == 5 && !c.failOpen ? 1u : 0u);
            ASSERT_EQ(seen.kept.size(), c.kept ? 1u : 0u);
            if (c.kept) {
                VantrelwoodInstanceRec* box = seen.kept[0];
                EXPECT_NE(box->connection, 0u);
                // Without a removal callback the box is still kept and opened, but no removal
                // notification is registered and the record does not point back to the watch.
                EXPECT_EQ(box->removalNotification != 0, c.removalCallback);
                EXPECT_EQ(box->notificationRec, c.removalCallback ? &watch.rec : nullptr);
                EXPECT_EQ(qmh::iokit::openConnectionCount(), connections + 1);
            } else {
                EXPECT_EQ(qmh::iokit::openConnectionCount(), connections);
                // A box that was not kept must leave nothing behind, neither a connection nor a
                // service reference: the count is the baseline plus the watch's own objects.
                EXPECT_EQ(qmh::iokit::liveObjectCount(), names + watchOwn);
            }
            // Kept boxes are released while the watch is still alive. Releasing one must not be
            // reported as a removal, so removed stays empty.
            releaseAll(seen);
            EXPECT_EQ(qmh::iokit::openConnectionCount(), connections);
            EXPECT_EQ(qmh::iokit::liveObjectCount(), names + watchOwn);
            EXPECT_TRUE(seen.removed.empty());
        }
        // The watch has left its scope by now, so its own objects must be gone as well.
        EXPECT_EQ(qmh::iokit::liveObjectCount(), names);
        EXPECT_TRUE(sim->violations().empty());
    }
}

TEST(BoxWatch, LaterArrivalsAndRemovalsThroughTheRunLoop) {
    const size_t watchOwn = watchOwnNames();
    qmh::iokit::testing::ScopedRegistry registry;
    // Unlike the test above, the baseline is taken before the box is published. The final count
    // therefore also requires that the unplugged box leaves no object behind.
    const size_t names = qmh::iokit::liveObjectCount();
    const size_t connections = qmh::iokit::openConnectionCount();
    Watch watch;
    Seen seen;
    ASSERT_TRUE(Vantrelwood_InstallNotification(&watch.rec, &added, &seen, &removed, &seen));
    EXPECT_TRUE(seen.offered.empty());
    auto sim = qmh::vantrelwoodsim::publishBox({});
    {
        // Held back while a modal scope runs the loop.
        qmh::runloop::ModalScope modal;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
        EXPECT_TRUE(seen.offered.empty());
    }
    // With the modal scope ended, the arrival that was held back must still be delivered, not
    // lost.
    ASSERT_TRUE(runUntil([&] { return seen.kept.size() == 1; }));
    VantrelwoodInstanceRec* box = seen.kept[0];

    // Another message changes nothing.
    Vantrelwood_DeviceRemovedNotification(box, box->service, 0xE0000020, nullptr);
    EXPECT_TRUE(seen.removed.empty());
    EXPECT_EQ(seen.kept.size(), 1u);

    // Unplugged: calls answer no device, the record stays valid until the removal arrives.
    sim->unplug();
    // 77 is a marker: a failed call must return false and leave the caller's variable untouched.
    uint32_t version = 77;
    EXPECT_FALSE(Vantrelwood_GetDriverInterfaceVersion(box, &version));
    EXPECT_EQ(version, 77u);
    ASSERT_TRUE(runUntil([&] { return !seen.removed.empty(); }));
    // The record may already be released here, so box is only compared as a pointer and not
    // dereferenced.
    EXPECT_EQ(seen.removed, std::vector<VantrelwoodInstanceRec*>{box});
    EXPECT_TRUE(seen.kept.empty());
    // Passing false keeps the loop running for the whole 0.05 seconds even after a source is
    // handled, so a second removal report would have time to show up.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
    EXPECT_EQ(seen.removed.size(), 1u);
    // The test makes no release call in this case, yet the connection and the objects must be gone
    // once the removal has been delivered.
    EXPECT_EQ(qmh::iokit::openConnectionCount(), connections);
    EXPECT_EQ(qmh::iokit::liveObjectCount(), names + watchOwn);
    EXPECT_TRUE(sim->violations().empty());
}

// A null record gives false and leaves version at 3, and releasing null must simply return.
TEST(BoxWatch, NullInstanceRecordMakesNoCall) {
    uint32_t version = 3;
    EXPECT_FALSE(Vantrelwood_GetDriverInterfaceVersion(nullptr, &version));
    EXPECT_EQ(version, 3u);
    Vantrelwood_ReleaseInstanceHandle(nullptr);
}

}  // namespace
