/*
 * Exercises IOKit-style service notifications against a fake registry, with the test thread
 * running its own run loop for short spells to deliver queued messages. Arrivals come through an
 * iterator that has to be drained before it reports again; removals come through a separate
 * interest notification for one service. Watch and Removal record what their callbacks receive,
 * and their address is the refcon, so they must stay in place while registered. The fixture
 * publishes the services and compares object, port and descriptor counts before and after, so a
 * handle that a test forgets to release fails that test.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "FakeDriver.h"
#include "iokit/IOKitLib.h"
#include "iokit/Testing.h"
#include "runloop/RunLoop.h"
#include "testsupport/OpenFds.h"

namespace qmh::iokit {
namespace {

using testing::FakeService;

// Every test has the registry to itself (ScopedRegistry), so the class name repeats.
std::string testClass() {
    return "NotifiedService";
}

// The false argument keeps the loop going until the time is up instead of returning after the
// first handled source, so one call can run several callbacks. With 0 seconds it makes a single
// pass over what is already pending.
void runFor(double seconds) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

// A watch as the arrival code builds it: port, source on this thread's loop, first-match
// notification drained once at installation.
struct Watch {
    IONotificationPortRef port = nullptr;
    io_iterator_t iterator = IO_OBJECT_NULL;
    std::vector<std::string> arrived;  // the "Name" property of each arrival
    // When false, the callback only counts and leaves the services in the iterator, so a test can
    // see what an undrained iterator does.
    bool drainInCallback = true;
    int callbacks = 0;
    // Recorded on each callback so that a test can tell the watching thread from the publishing
    // one.
    std::thread::id callbackThread;

    // Static because the API takes a plain function pointer; the Watch travels in refcon. The
    // iterator passed in is the one that install() received, so draining it here also arms the
    // next callback.
    static void added(void* refcon, io_iterator_t it) {
        auto* w = static_cast<Watch*>(refcon);
        ++w->callbacks;
        w->callbackThread = std::this_thread::get_id();
        if (w->drainInCallback) {
            w->drain(it);
        }
    }
    // Runs until IOIteratorNext returns 0. Reaching that end matters: it is what arms the
    // notification for later arrivals, so stopping early would leave the watch silent. Names are
    // appended, so arrived keeps the order across several drains.
    void drain(io_iterator_t it) {
        while (io_service_t s = IOIteratorNext(it)) {
            CFStringRef key = CFSTR("Name");
            // A Create call hands over a reference, as does IOIteratorNext, so the property and
            // the service are both released within the same pass of the loop.
            CFTypeRef v = IORegistryEntryCreateCFProperty(s, key, kCFAllocatorDefault, 0);
            arrived.push_back(
                v ? CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8)
                  : "?");
            CFRelease(v);
            IOObjectRelease(s);
        }
    }
    // Returns void because the ASSERT_ macros need it; a failed assertion leaves install() but not
    // the calling test.
    void install(const std::string& cls) {
        port = IONotificationPortCreate(kIOMasterPortDefault);
        ASSERT_NE(port, nullptr);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                                   IOServiceMatching(cls.c_str()), added, this,
                                                   &iterator),
                  kIOReturnSuccess);
        // Called directly, not through added(), so services already present land in arrived while
        // callbacks stays at 0. It also arms the iterator for what comes next.
        drain(iterator);
    }
    // Must run on the thread that called install(), since the source is taken off the current
    // loop. Null fields are skipped and then reset, so it also works after a test has already
    // released the iterator or destroyed the port itself.
    void remove() {
        if (iterator)
            IOObjectRelease(iterator);
        if (port) {
            // The source is obtained from the port, so it leaves the loop before the port is
            // destroyed.
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                                  kCFRunLoopDefaultMode);
            IONotificationPortDestroy(port);
        }
        iterator = IO_OBJECT_NULL;
        port = nullptr;
    }
};

class NotificationTest : public ::testing::Test {
protected:
    // Declared first, so it is constructed before published_ and destroyed after it.
    testing::ScopedRegistry registry_;
    void SetUp() override {
        // The loop is fetched before the counts are taken, so anything it holds for this thread is
        // part of the baseline and does not look like a leak.
        CFRunLoopGetCurrent();
        runFor(0);  // let earlier tests' leftovers pass
        fds_ = testsupport::openFdCount();
        objects_ = liveObjectCount();
        cfObjects_ = qmh::cf::liveObjectCount();
        ports_ = runloop::livePortCount();
    }
    // Terminating comes first, then a short run of the loop so that messages still queued can be
    // handled and let go; only then are the counts comparable with those from SetUp.
    void TearDown() override {
        for (auto& p : published_) {
            p->terminate();
        }
        published_.clear();
        runFor(0.01);
        EXPECT_EQ(liveObjectCount(), objects_);
        EXPECT_EQ(qmh::cf::liveObjectCount(), cfObjects_);
        EXPECT_EQ(runloop::livePortCount(), ports_);
        EXPECT_EQ(testsupport::openFdCount(), fds_);
    }
    // Keeps a reference in published_ so that TearDown can terminate the service. The vector has
    // no lock: a test that publishes from another thread joins it before going on. Without a
    // service argument a default FakeService is used.
    std::shared_ptr<PublishedService> publish(const std::string& name,
                                              std::shared_ptr<Service> s = nullptr) {
        auto p =
            publishService(testClass(), {{"Name", name}}, s ? s : std::make_shared<FakeService>());
        published_.push_back(p);
        return p;
    }
    std::vector<std::shared_ptr<PublishedService>> published_;
    std::size_t fds_ = 0, objects_ = 0, ports_ = 0;
    long cfObjects_ = 0;
};

TEST_F(NotificationTest, PresentServicesFirstThenArrivalsOnTheRunLoop) {
    publish("a");
    publish("b");
    Watch w;
    w.install(testClass());
    EXPECT_EQ(w.arrived, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w.callbacks, 0);

    // Two arrivals before the loop runs share one callback, because the iterator is armed once and
    // the drain then collects both: 2 names become 4, with callbacks at 1.
    publish("c");
    publish("d");
    EXPECT_EQ(w.arrived.size(), 2u);  // nothing before the loop runs
    runFor(0.05);
    EXPECT_EQ(w.arrived, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(w.callbacks, 1);  // one wake-up carries both
    w.remove();
}

TEST_F(NotificationTest, AnUndrainedIteratorIsNotArmed) {
    Watch w;
    w.drainInCallback = false;
    w.port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(w.port),
                       kCFRunLoopDefaultMode);
    // One service is published before the registration and one after it. Both wait in the
    // iterator, and a single drain returns them in publishing order.
    publish("early");
    ASSERT_EQ(IOServiceAddMatchingNotification(w.port, kIOFirstMatchNotification,
                                               IOServiceMatching(testClass().c_str()), Watch::added,
                                               &w, &w.iterator),
              kIOReturnSuccess);
    publish("before-drain");
    runFor(0.02);
    EXPECT_EQ(w.callbacks, 0);  // not armed yet
    w.drain(w.iterator);
    EXPECT_EQ(w.arrived, (std::vector<std::string>{"early", "before-drain"}));
    publish("later");
    publish("later2");
    runFor(0.02);
    EXPECT_EQ(w.callbacks, 1);  // armed by the drain; the callback did not drain
    publish("even-later");
    runFor(0.02);
    EXPECT_EQ(w.callbacks, 1);
    // The undrained callback left later and later2 in place, and even-later joined them without a
    // second callback: 2 names from the first drain plus 3 now make 5.
    w.drain(w.iterator);
    EXPECT_EQ(w.arrived.size(), 5u);
    w.remove();
}

TEST_F(NotificationTest, ArrivalFromAnotherThreadRunsOnTheWatchingThread) {
    Watch w;
    w.install(testClass());
    // Joined before the loop runs, so the arrival is already queued and the thread is gone when
    // the callback fires.
    std::thread([&] { publish("x"); }).join();
    runFor(0.05);
    EXPECT_EQ(w.arrived, (std::vector<std::string>{"x"}));
    EXPECT_EQ(w.callbackThread, std::this_thread::get_id());
    w.remove();
}

TEST_F(NotificationTest, ModalScopeHoldsArrivals) {
    Watch w;
    w.install(testClass());
    {
        // The loop does run inside the scope, in the same default mode as the source, yet nothing
        // is delivered. The arrival is held and not dropped: it comes through once the scope has
        // ended.
        runloop::ModalScope modal;
        publish("during-alert");
        runFor(0.02);
        EXPECT_TRUE(w.arrived.empty());
    }
    runFor(0.05);
    EXPECT_EQ(w.arrived, (std::vector<std::string>{"during-alert"}));
    w.remove();
}

TEST_F(NotificationTest, ReleasedWatchAndDestroyedPortStaySilent) {
    struct Case {
        const char* what;
        bool releaseIterator;
        bool destroyPort;
    };
    const Case cases[] = {{"iterator released", true, false}, {"port destroyed", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Watch for each case. The service from the first case is still published in the
        // second, so install() finds it in its own drain; that is why the check below is on
        // callbacks and not on arrived.
        Watch w;
        w.install(testClass());
        publish(c.what);  // a message is queued now
        if (c.releaseIterator) {
            IOObjectRelease(w.iterator);
            w.iterator = IO_OBJECT_NULL;
        }
        if (c.destroyPort) {
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(w.port),
                                  kCFRunLoopDefaultMode);
            IONotificationPortDestroy(w.port);
            w.port = nullptr;
        }
        runFor(0.02);
        EXPECT_EQ(w.callbacks, 0);
        // Cleans up whichever half the case left alive: the port in the first, the iterator in the
        // second.
        w.remove();
    }
}

// Records removal messages for one service.
struct Removal {
    int calls = 0;
    natural_t message = 0;
    io_service_t service = IO_OBJECT_NULL;
    bool releaseInCallback = false;
    // Points at the caller's handle variable, so the callback can release the handle and null it
    // for the caller. It must be set whenever releaseInCallback is true.
    io_object_t* notification = nullptr;

    static void removed(void* refcon, io_service_t service, natural_t type, void*) {
        auto* r = static_cast<Removal*>(refcon);
        ++r->calls;
        r->message = type;
        r->service = service;
        if (r->releaseInCallback) {
            // Letting go of a notification from inside its own callback is allowed, and a real
            // watcher does it when its service disappears.
            IOObjectRelease(*r->notification);
            *r->notification = IO_OBJECT_NULL;
        }
    }
};

TEST_F(NotificationTest, RemovalIsDeliveredOnce) {
    auto published = publish("box");
    io_iterator_t it;
    IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(testClass().c_str()), &it);
    io_service_t service = IOIteratorNext(it);
    // The service handle has its own reference and stays usable after the iterator is released.
    IOObjectRelease(it);
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    Removal r;
    io_object_t notification = IO_OBJECT_NULL;
    r.notification = &notification;
    r.releaseInCallback = true;
    // An unknown interest type is refused as unsupported; the same arguments with the general
    // interest then succeed.
    EXPECT_EQ(IOServiceAddInterestNotification(port, service, "IOBusyInterest", Removal::removed,
                                               &r, &notification),
              kIOReturnUnsupported);
    ASSERT_EQ(IOServiceAddInterestNotification(port, service, kIOGeneralInterest, Removal::removed,
                                               &r, &notification),
              kIOReturnSuccess);
    // Registering on a live service sends nothing by itself.
    runFor(0.02);
    EXPECT_EQ(r.calls, 0);
    published->terminate();
    published->terminate();
    runFor(0.05);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.message, kIOMessageServiceIsTerminated);
    EXPECT_EQ(r.service, service);  // the caller's own name for it
    EXPECT_EQ(notification, IO_OBJECT_NULL);
    IOObjectRelease(service);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                          kCFRunLoopDefaultMode);
    IONotificationPortDestroy(port);
}

TEST_F(NotificationTest, RemovalCases) {
    struct Case {
        const char* what;
        bool terminateFirst;     // register on a service already gone
        bool releaseBeforeLoop;  // the watcher lets go before the message is handled
        int expectedCalls;
    };
    // Registering on a service that is already gone still succeeds and still brings one message,
    // and the second terminate() below adds none. Releasing the notification cancels a message
    // that is already queued, hence 0 in the last case.
    const Case cases[] = {
        {"terminated later", false, false, 1},
        {"already terminated", true, false, 1},
        {"released before delivery", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto published = publish(c.what);
        io_iterator_t it;
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(testClass().c_str()),
                                     &it);
        io_service_t service = IOIteratorNext(it);
        IOObjectRelease(it);
        ASSERT_NE(service, IO_OBJECT_NULL);
        if (c.terminateFirst) {
            published->terminate();
        }
        IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        Removal r;
        io_object_t notification = IO_OBJECT_NULL;
        ASSERT_EQ(IOServiceAddInterestNotification(port, service, kIOGeneralInterest,
                                                   Removal::removed, &r, &notification),
                  kIOReturnSuccess);
        published->terminate();
        if (c.releaseBeforeLoop) {
            IOObjectRelease(notification);
            // Nulled so that the cleanup below does not release it a second time.
            notification = IO_OBJECT_NULL;
        }
        runFor(0.03);
        EXPECT_EQ(r.calls, c.expectedCalls);
        if (notification)
            IOObjectRelease(notification);
        IOObjectRelease(service);
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                              kCFRunLoopDefaultMode);
        IONotificationPortDestroy(port);
        // This service is already terminated, so TearDown has no need of it; the local pointer
        // drops the test's last reference at the end of the pass.
        published_.pop_back();
    }
}

// Far more removals at once than a socket buffer holds messages: every one arrives, once.
TEST_F(NotificationTest, ABurstOfRemovalsLosesNone) {
    constexpr int kServices = 2000;
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    // Sized up front because the addresses of the elements are handed out as refcon and output
    // slots; growing the vector later would move them.
    std::vector<Removal> removals(kServices);
    std::vector<io_object_t> notifications(kServices);
    std::vector<io_service_t> services;
    for (int i = 0; i < kServices; ++i) {
        publish(std::to_string(i));
    }
    io_iterator_t it;
    IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(testClass().c_str()), &it);
    while (io_service_t s = IOIteratorNext(it)) {
        services.push_back(s);
    }
    IOObjectRelease(it);
    ASSERT_EQ(services.size(), static_cast<std::size_t>(kServices));
    for (int i = 0; i < kServices; ++i) {
        ASSERT_EQ(
            IOServiceAddInterestNotification(port, services[i], kIOGeneralInterest,
                                             Removal::removed, &removals[i], &notifications[i]),
            kIOReturnSuccess);
    }
    // Joined before the loop runs, so nothing is read while the 2000 terminations are being sent.
    std::thread([&] {
        for (auto& p : published_) {
            p->terminate();
        }
    }).join();
    runFor(0.1);
    for (int i = 0; i < kServices; ++i) {
        ASSERT_EQ(removals[i].calls, 1) << i;
        // The same index ties each record to its service, so this also catches a message delivered
        // to the wrong watcher.
        EXPECT_EQ(removals[i].service, services[i]);
        IOObjectRelease(notifications[i]);
        IOObjectRelease(services[i]);
    }
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                          kCFRunLoopDefaultMode);
    IONotificationPortDestroy(port);
}

// A box watch of the shape the converter layer builds: open on arrival, check the interface
// version (selector 0 answers 5), watch for removal, release on removal.
TEST_F(NotificationTest, ArrivalOpenVersionCheckAndRemoval) {
    struct Box {
        io_service_t service = 0;
        io_connect_t connection = 0;
        io_object_t removal = 0;
    };
    struct App {
        IONotificationPortRef port = nullptr;
        std::vector<Box*> boxes;
    };
    // Builds a handler that answers selector 0 with v when the caller has room for a scalar, and
    // reports success for other selectors without writing anything.
    static auto version = [](std::uint64_t v) {
        return [v](std::uint32_t sel, ExternalMethodArguments& a) {
            if (sel == 0 && a.scalarOutputCount >= 1) {
                a.scalarOutput[0] = v;
                a.scalarOutputCount = 1;
            }
            return kIOReturnSuccess;
        };
    };
    // Also used for a Box that is only partly set up, so each handle is tested first. A refused
    // version, for instance, has a connection and a service but no removal notification yet.
    static auto release = [](Box* b) {
        if (b->removal)
            IOObjectRelease(b->removal);
        if (b->connection)
            IOServiceClose(b->connection);
        if (b->service)
            IOObjectRelease(b->service);
        delete b;
    };
    // These lambdas are static so that they can call one another without captures; a lambda with
    // captures would not convert to the function pointer the API wants.
    static auto removedCallback = [](void* refcon, io_service_t, natural_t type, void*) {
        if (type != kIOMessageServiceIsTerminated)
            return;
        release(static_cast<Box*>(refcon));
    };
    static auto addedCallback = [](void* refcon, io_iterator_t it) {
        auto* app = static_cast<App*>(refcon);
        while (io_service_t s = IOIteratorNext(it)) {
            auto* b = new Box{s, 0, 0};
            std::uint64_t v = 0;
            // Goes in as the room available in v and comes back as the number of values written.
            std::uint32_t n = 1;
            if (IOServiceOpen(s, mach_task_self(), 0, &b->connection) != kIOReturnSuccess ||
                IOConnectCallScalarMethod(b->connection, 0, nullptr, 0, &v, &n) !=
                    kIOReturnSuccess ||
                n != 1 || v != 5) {
                release(b);
                continue;
            }
            IOServiceAddInterestNotification(app->port, s, kIOGeneralInterest, removedCallback, b,
                                             &b->removal);
            // The list is only used for its size: release() deletes a Box without taking its
            // pointer out.
            app->boxes.push_back(b);
        }
    };
    App app;
    auto good = publish("good", std::make_shared<FakeService>(version(5)));
    publish("old", std::make_shared<FakeService>(version(4)));
    app.port = IONotificationPortCreate(kIOMasterPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(app.port),
                       kCFRunLoopDefaultMode);
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceAddMatchingNotification(app.port, kIOFirstMatchNotification,
                                               IOServiceMatching(testClass().c_str()),
                                               addedCallback, &app, &it),
              kIOReturnSuccess);
    // The first drain is done by hand with the same callback, which handles the two services
    // already present and arms the iterator. The one answering 5 is kept; the one answering 4 is
    // closed again, leaving 1 box and 1 connection.
    addedCallback(&app, it);
    EXPECT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(openConnectionCount(), 1u);
    auto late = publish("late", std::make_shared<FakeService>(version(5)));
    runFor(0.05);
    EXPECT_EQ(app.boxes.size(), 2u);
    EXPECT_EQ(openConnectionCount(), 2u);
    // Each removal callback closes its own connection, so the count goes from 2 to 0 with no
    // cleanup by the test.
    good->terminate();
    late->terminate();
    runFor(0.05);
    EXPECT_EQ(openConnectionCount(), 0u);
    IOObjectRelease(it);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(app.port),
                          kCFRunLoopDefaultMode);
    IONotificationPortDestroy(app.port);
}

TEST_F(NotificationTest, BadArguments) {
    // Starts at a non-null value so that the check below proves a failed call resets its output; n
    // further down does the same.
    io_iterator_t it = 5;
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    EXPECT_EQ(IOServiceAddMatchingNotification(nullptr, kIOFirstMatchNotification,
                                               IOServiceMatching("X"), Watch::added, nullptr, &it),
              kIOReturnBadArgument);
    EXPECT_EQ(it, IO_OBJECT_NULL);
    EXPECT_EQ(IOServiceAddMatchingNotification(port, "IOServiceTerminate", IOServiceMatching("X"),
                                               Watch::added, nullptr, &it),
              kIOReturnUnsupported);
    io_object_t n = 5;
    EXPECT_EQ(IOServiceAddInterestNotification(port, 0x51111111, kIOGeneralInterest, nullptr,
                                               nullptr, &n),
              kIOReturnBadArgument);
    EXPECT_EQ(n, IO_OBJECT_NULL);
    IONotificationPortDestroy(port);
    // Destroying a null port has to be harmless; the test passes here simply by returning.
    IONotificationPortDestroy(nullptr);
}

}  // namespace
}  // namespace qmh::iokit
