/*
 * Drives the public IOKit calls against a fake driver and checks matching, names, properties,
 * opening, external methods, memory mapping, notification ports and closing. A typical test
 * publishes a FakeService through the fixture, finds it by class, opens it, and compares what the
 * caller gets with what the FakeClient recorded. The fixture notes the live object counts before a
 * test and compares them afterwards, so a test has to release the names and CF objects it obtains.
 * Some tests run calls, releases and closes on several threads to pin down the order in which a
 * connection ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "../src/HandleTable.h"
#include "FakeDriver.h"
#include "iokit/IOKitLib.h"
#include "iokit/Testing.h"
#include "testsupport/OpenFds.h"

namespace qmh::iokit {
namespace {

using testing::FakeClient;
using testing::FakeService;

// Every test has the registry to itself (ScopedRegistry), so the class names repeat.
std::string testClass(const char* suffix = "") {
    return std::string("TestService") + suffix;
}

// Each name returned carries a reference that the caller must release, or TearDown finds it left
// over. Only the iterator's own name is released here; the service names outlive it.
std::vector<io_service_t> matchAll(const std::string& cls) {
    io_iterator_t it = IO_OBJECT_NULL;
    EXPECT_EQ(
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(cls.c_str()), &it),
        kIOReturnSuccess);
    std::vector<io_service_t> out;
    while (io_service_t s = IOIteratorNext(it)) {
        out.push_back(s);
    }
    IOObjectRelease(it);
    return out;
}

// The signed 32-bit number of a property, read the way driver code reads it.
std::optional<std::int32_t> numberProperty(io_service_t s, const char* key) {
    CFMutableDictionaryRef props = nullptr;
    if (IORegistryEntryCreateCFProperties(s, &props, kCFAllocatorDefault, 0) != kIOReturnSuccess) {
        return std::nullopt;
    }
    std::optional<std::int32_t> result;
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(props, k);
    std::int32_t n = 0;
    // The type is checked before the cast because a property may hold a string instead. A missing
    // key, another type and a false from CFNumberGetValue all leave the result empty.
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n)) {
        result = n;
    }
    // The value is borrowed from props and not released on its own; the number has been copied out
    // by now, so props can go.
    CFRelease(k);
    CFRelease(props);
    return result;
}

// Looks for a mapping that starts exactly at the address. A line begins with a hexadecimal range,
// so from "7f00a000-7f00b000 rw-s" the part before the dash is compared; an address in the middle
// of a mapping is not found.
bool inProcMaps(std::uint64_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::uint64_t lo = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        if (lo == address) {
            return true;
        }
    }
    return false;
}

// Finds the mapping by its start address as inProcMaps does and returns the second field, for
// example "rw-s". With no such mapping the result is an empty string, which then fails a
// comparison with "rw" or "r-" instead of throwing.
std::string mapsPermissions(std::uint64_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == address) {
            return perms;
        }
    }
    return {};
}

// Gives each test a baseline and a leak check. The ScopedRegistry member is built before SetUp and
// destroyed after TearDown, so services published by a test do not reach the next one even when
// the test ends early.
class IOKitTest : public ::testing::Test {
protected:
    testing::ScopedRegistry registry_;
    void SetUp() override {
        // Names and CF objects are judged against the count at the start, so objects that already
        // existed do not matter. Mappings and connections have no baseline: TearDown expects
        // exactly zero of them.
        objects_ = liveObjectCount();
        cfObjects_ = qmh::cf::liveObjectCount();
    }
    void TearDown() override {
        // Some tests have terminated a service themselves by now, so terminate has to tolerate a
        // second call on the same service.
        for (auto& p : published_) {
            p->terminate();
        }
        EXPECT_EQ(liveObjectCount(), objects_) << "IOKit names left";
        EXPECT_EQ(qmh::cf::liveObjectCount(), cfObjects_) << "CF objects left";
        EXPECT_EQ(liveMappingCount(), 0u);
        EXPECT_EQ(openConnectionCount(), 0u);
    }
    // Keeps the published handle in publication order, so a test can reach its n-th service as
    // published_[n] and terminate it. The FakeService is returned for access to the client it
    // makes later.
    std::shared_ptr<FakeService> publish(const std::string& cls, Properties props = {},
                                         FakeClient::Handler handler = {}) {
        auto service = std::make_shared<FakeService>(std::move(handler));
        published_.push_back(publishService(cls, std::move(props), service));
        return service;
    }
    // Publishes one service and opens it.
    io_connect_t openOne(FakeClient::Handler handler, std::shared_ptr<FakeClient>* client) {
        auto service = publish(testClass(), {}, std::move(handler));
        auto found = matchAll(testClass());
        // Exactly one service of the class may be published at this point. With none, at(0) below
        // throws and ends the test instead of opening a name that does not exist.
        EXPECT_EQ(found.size(), 1u);
        io_connect_t c = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceOpen(found.at(0), mach_task_self(), 0, &c), kIOReturnSuccess);
        // The connection holds on to the service itself, so the service's name can go at once;
        // only the connection's name is left for the test to close or release.
        IOObjectRelease(found[0]);
        *client = service->last();
        return c;
    }

    // Index n is the n-th publish call of the running test, including services already terminated.
    std::vector<std::shared_ptr<PublishedService>> published_;
    std::size_t objects_ = 0;
    long cfObjects_ = 0;
};

// Checks that an iterator yields one class in the order of publication, can be walked again after
// a reset, and that later matching leaves out a terminated service.
TEST_F(IOKitTest, MatchingYieldsServicesInPublicationOrder) {
    const std::string cls = testClass();
    // Deliberately unsorted, so that a result ordered by number would fail the comparison.
    const std::int32_t numbers[] = {2, 0, -1, 1};
    for (std::int32_t n : numbers) {
        publish(cls, {{"InstanceNumber", n}});
    }
    // Its class name begins with the one being matched, so a comparison by prefix would let the 9
    // into the list.
    publish(testClass("_other"), {{"InstanceNumber", 9}});

    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(cls.c_str()), &it),
        kIOReturnSuccess);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::int32_t> seen;
        while (io_service_t s = IOIteratorNext(it)) {
            // 999 is none of the published numbers, so a missing property shows up as a mismatch
            // in the list.
            seen.push_back(numberProperty(s, "InstanceNumber").value_or(999));
            IOObjectRelease(s);
        }
        EXPECT_EQ(seen, std::vector<std::int32_t>(std::begin(numbers), std::end(numbers)));
        IOIteratorReset(it);  // the second pass walks the same set again
    }
    EXPECT_TRUE(IOIteratorIsValid(it));
    IOObjectRelease(it);

    EXPECT_EQ(matchAll(testClass("_none")).size(), 0u);
    // This is the service numbered 0, the second of the four; 3 of the class remain.
    published_[1]->terminate();
    auto rest = matchAll(cls);
    EXPECT_EQ(rest.size(), 3u);
    for (auto s : rest) {
        IOObjectRelease(s);
    }
    auto other = matchAll(testClass("_other"));
    ASSERT_EQ(other.size(), 1u);
    io_name_t name;
    ASSERT_EQ(IOObjectGetClass(other[0], name), kIOReturnSuccess);
    EXPECT_EQ(std::string(name), testClass("_other"));
    IOObjectRelease(other[0]);
}

// Checks that matching the same service twice gives one name with two references, and that the
// name dies with the second release and not the first.
TEST_F(IOKitTest, SameServiceSameNameAndReferenceCounts) {
    publish(testClass());
    auto a = matchAll(testClass());
    auto b = matchAll(testClass());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_TRUE(IOObjectIsEqualTo(a[0], b[0]));
    // Two matchings added one name and not two, as the count is of names and not of references.
    EXPECT_EQ(liveObjectCount(), objects_ + 1);
    EXPECT_EQ(IOObjectRelease(a[0]), kIOReturnSuccess);
    EXPECT_EQ(liveObjectCount(), objects_ + 1);  // the second reference holds it
    EXPECT_EQ(IOObjectRelease(b[0]), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(b[0]), kIOReturnBadArgument);  // stale now
    io_name_t name;
    EXPECT_EQ(IOObjectGetClass(b[0], name), kIOReturnBadArgument);
    // The freed slot comes back with another generation.
    auto c = matchAll(testClass());
    ASSERT_EQ(c.size(), 1u);
    // Both names refer to the same published service, so a difference here comes from the name
    // itself having been made anew.
    EXPECT_NE(c[0], a[0]);
    IOObjectRelease(c[0]);
}

// Generation bits only catch a stale name if its slot is not handed out again at once: a
// name kept past its release must stay dead through many open/release cycles.
TEST_F(IOKitTest, StaleNameStaysDeadThroughManyReuses) {
    // Publishing alone makes no name: the count is back at the baseline at the end of this test
    // although the service is still published.
    publish(testClass());
    auto first = matchAll(testClass());
    ASSERT_EQ(first.size(), 1u);
    const io_service_t stale = first[0];
    ASSERT_EQ(IOObjectRelease(stale), kIOReturnSuccess);
    // Each cycle makes a name for the service and drops it again, so the table keeps handing out
    // and taking back slots. The old value must neither reappear nor resolve in any of the 600
    // cycles.
    for (int cycle = 0; cycle < 600; ++cycle) {
        auto again = matchAll(testClass());
        ASSERT_EQ(again.size(), 1u);
        io_name_t name;
        ASSERT_NE(again[0], stale) << "cycle " << cycle;
        ASSERT_EQ(IOObjectGetClass(stale, name), kIOReturnBadArgument) << "cycle " << cycle;
        IOObjectRelease(again[0]);
    }
    EXPECT_EQ(liveObjectCount(), objects_);
}

// A last release racing a close must not free the name while the close still runs: the
// slot could be handed out again, and the closer would go on to close its new object.
TEST_F(IOKitTest, ReleaseDuringCloseLeavesTheNameToTheCloser) {
    // The closer thread is held inside clientClose by the hook while this thread releases the same
    // name. The release succeeds but frees nothing; the name goes only when the close finishes,
    // after which another release is refused.
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne({}, &client);
    std::promise<void> inClose;
    std::promise<void> finishClose;
    std::shared_future<void> finish = finishClose.get_future().share();
    // The hook is set before the closer thread starts, because the client reads it without a lock.
    // set_value throws when called twice, so the test also relies on clientClose running once.
    client->onClose = [&] {
        inClose.set_value();
        finish.wait();
    };
    std::thread closer([&] { IOServiceClose(c); });
    inClose.get_future().wait();
    // Taken while the close is known to be inside the driver, so the comparison after the release
    // cannot be blurred by the close finishing in between.
    const std::size_t during = liveObjectCount();
    EXPECT_EQ(IOObjectRelease(c), kIOReturnSuccess);
    EXPECT_EQ(liveObjectCount(), during) << "name freed while its close runs";
    finishClose.set_value();
    closer.join();
    // Only after the join is the outcome fixed: the closer has given the name back, and the value
    // is stale.
    EXPECT_EQ(IOObjectRelease(c), kIOReturnBadArgument);
}

TEST_F(IOKitTest, MatchingArgumentsAreChecked) {
    // A value other than null, so that the check below proves a failed call overwrites the result
    // with IO_OBJECT_NULL.
    io_iterator_t it = 123;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &it),
              kIOReturnBadArgument);
    CFMutableDictionaryRef empty =
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
    // The dictionary is not released here, and TearDown counts CF objects, so the matching call
    // has to consume its reference even when it refuses the dictionary.
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, empty, &it), kIOReturnBadArgument);
    EXPECT_EQ(it, IO_OBJECT_NULL);
    EXPECT_EQ(IOServiceMatching(nullptr), nullptr);
    // A value that no call returned must end an iteration like an exhausted iterator does.
    EXPECT_EQ(IOIteratorNext(0x5ABCDEF0), IO_OBJECT_NULL);
    mach_port_t master = 0;
    EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    EXPECT_NE(master, MACH_PORT_NULL);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), master), KERN_SUCCESS);  // as callers do
}

// Properties as driver code reads them: present, of another type, missing.
TEST_F(IOKitTest, PropertiesByTypeAndPresence) {
    publish(testClass(), {{"Number", -7}, {"Big", 2147483647}, {"Name", std::string("Card A")}});
    auto s = matchAll(testClass());
    ASSERT_EQ(s.size(), 1u);
    // A case with a text expects a CFString, and one with neither text nor number expects the
    // property to be absent. The number is compared in each case, so "Name" must give no number
    // although it is present.
    struct Case {
        const char* key;
        std::optional<std::int32_t> number;
        const char* text;
    };
    // -7 shows that the sign survives, and 2147483647 is the largest value a signed 32-bit number
    // can hold.
    const Case cases[] = {
        {"Number", -7, nullptr},
        {"Big", 2147483647, nullptr},
        {"Name", std::nullopt, "Card A"},  // a string where a number may be expected
        {"Missing", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(numberProperty(s[0], c.key), c.number);
        CFStringRef key =
            CFStringCreateWithCString(kCFAllocatorDefault, c.key, kCFStringEncodingUTF8);
        CFTypeRef v = IORegistryEntryCreateCFProperty(s[0], key, kCFAllocatorDefault, 0);
        if (c.text != nullptr) {
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(CFGetTypeID(v), CFStringGetTypeID());
            EXPECT_STREQ(CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8),
                         c.text);
        } else if (!c.number) {
            EXPECT_EQ(v, nullptr);
        }
        CFRelease(v);
        CFRelease(key);
    }
    std::uint64_t id = 0;
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(s[0], &id), kIOReturnSuccess);
    // The id read through the name must be the one the publisher sees, which ties the name to this
    // very service.
    EXPECT_EQ(id, published_[0]->entryID());
    CFMutableDictionaryRef props = nullptr;
    EXPECT_EQ(IORegistryEntryCreateCFProperties(0x5123, &props, kCFAllocatorDefault, 0),
              kIOReturnBadArgument);
    IOObjectRelease(s[0]);
}

// Checks the error for each way an open can fail, and that the connection comes back null each
// time a place for it was given.
TEST_F(IOKitTest, OpenFailures) {
    publish(testClass());
    auto s = matchAll(testClass());
    ASSERT_EQ(s.size(), 1u);
    // A live name of the wrong kind: it resolves in the table, so the open has to check what it
    // refers to and not only that it exists.
    io_iterator_t iterator = IO_OBJECT_NULL;
    IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(testClass().c_str()),
                                 &iterator);
    struct Case {
        const char* what;
        io_service_t service;
        task_t task;
        std::uint32_t type;
        IOReturn expected;
    };
    const Case cases[] = {
        {"null service", IO_OBJECT_NULL, mach_task_self(), 0, kIOReturnBadArgument},
        {"made-up name", 0x51234567, mach_task_self(), 0, kIOReturnBadArgument},
        {"not a service", iterator, mach_task_self(), 0, kIOReturnBadArgument},
        {"another task", s[0], mach_task_self() + 1, 0, kIOReturnBadArgument},
        {"type the driver refuses", s[0], mach_task_self(), 1, kIOReturnNotPrivileged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as 77 so that a result left untouched by the failed open would be noticed.
        io_connect_t connect = 77;
        EXPECT_EQ(IOServiceOpen(c.service, c.task, c.type, &connect), c.expected);
        EXPECT_EQ(connect, IO_OBJECT_NULL);
    }
    EXPECT_EQ(IOServiceOpen(s[0], mach_task_self(), 0, nullptr), kIOReturnBadArgument);
    // The name in s[0] is still referenced and valid, so opening it now reports a missing device
    // and not a bad argument.
    published_[0]->terminate();
    io_connect_t connect = 77;
    EXPECT_EQ(IOServiceOpen(s[0], mach_task_self(), 0, &connect), kIOReturnNoDevice);
    EXPECT_EQ(connect, IO_OBJECT_NULL);
    IOObjectRelease(iterator);
    IOObjectRelease(s[0]);
}

// Inputs reach the driver exactly; outputs never pass the caller's room.
TEST_F(IOKitTest, ScalarOutputCountsAreBoundedByTheCaller) {
    // The count handed back is the smaller of claimed and room, and a claim above the room turns
    // the driver's success into an overrun.
    struct Case {
        std::uint32_t room;      // caller's output count
        std::uint32_t produced;  // what the driver writes (within its room) and reports
        std::uint32_t claimed;   // count the driver reports
        IOReturn status;
        std::uint32_t countBack;
    };
    const Case cases[] = {
        {4, 3, 3, kIOReturnSuccess, 3},  // fewer than asked: the caller decides
        {4, 4, 4, kIOReturnSuccess, 4},
        {4, 4, 6, kIOReturnOverrun, 4},  // claims more than the room
        {0, 0, 1, kIOReturnOverrun, 0},
        {1, 1, 1, kIOReturnSuccess, 1},
    };
    // The handler sees the case through this pointer, which is moved on before each call. The
    // handler runs during the call, so the pointer still names the right case.
    const Case* current = nullptr;
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne(
        [&](std::uint32_t, ExternalMethodArguments& a) {
            EXPECT_EQ(a.scalarOutputCount, current->room);
            // The driver side stays within its room even where the case claims more. For room 4
            // and a claim of 6 it writes 100 to 103 and then reports 6.
            for (std::uint32_t i = 0; i < std::min(current->produced, a.scalarOutputCount); ++i) {
                a.scalarOutput[i] = 100 + i;
            }
            a.scalarOutputCount = current->claimed;
            return kIOReturnSuccess;
        },
        &client);
    for (const Case& k : cases) {
        current = &k;
        SCOPED_TRACE(::testing::Message() << k.room << "/" << k.claimed);
        // Eight slots are twice the largest room, and the fill pattern is not a value the driver
        // writes, so a stray write behind the caller's count is visible.
        std::uint64_t out[8];
        std::fill(std::begin(out), std::end(out), 0xEEEEEEEEEEEEEEEEull);
        std::uint32_t count = k.room;
        const std::uint64_t in[3] = {1, 0xFFFFFFFFFFFFFFFFull, 3};
        EXPECT_EQ(IOConnectCallScalarMethod(c, 9, in, 3, out, &count), k.status);
        EXPECT_EQ(count, k.countBack);
        // With room 4 and 3 produced, slots 0 to 2 hold 100 to 102 and slot 3 must still hold the
        // pattern. After an overrun the 4 values that fitted are delivered despite the error.
        for (std::uint32_t i = 0; i < 8; ++i) {
            if (i < k.countBack) {
                EXPECT_EQ(out[i], 100 + i);
            } else {
                EXPECT_EQ(out[i], 0xEEEEEEEEEEEEEEEEull)
                    << "written past the caller's count at " << i;
            }
        }
        auto last = client->calls().back();
        EXPECT_EQ(last.selector, 9u);
        // The middle input has all 64 bits set, so a cut to 32 bits on the way to the driver would
        // fail here.
        EXPECT_EQ(last.scalars, std::vector<std::uint64_t>(in, in + 3));
        EXPECT_TRUE(last.structure.empty());
    }
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
}

// The same rule as for scalars, counted in bytes: the size handed back never exceeds the caller's,
// and a larger claim gives an overrun.
TEST_F(IOKitTest, StructureOutputSizesAreBoundedByTheCaller) {
    struct Case {
        std::size_t room;
        std::size_t claimed;
        IOReturn status;
        std::size_t sizeBack;
    };
    const Case cases[] = {
        {16, 8, kIOReturnSuccess, 8},  // shorter reply, reported as such
        {16, 16, kIOReturnSuccess, 16},
        {16, 20, kIOReturnOverrun, 16},
        {0, 4, kIOReturnOverrun, 0},
    };
    const Case* current = nullptr;
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne(
        [&](std::uint32_t, ExternalMethodArguments& a) {
            EXPECT_EQ(a.structureOutputSize, current->room);
            // A case without room passes no buffer, so there is nothing to fill, yet the handler
            // still claims 4 bytes.
            if (a.structureOutput != nullptr) {
                std::memset(a.structureOutput, 0xAB,
                            std::min(current->claimed, a.structureOutputSize));
            }
            a.structureOutputSize = current->claimed;
            return kIOReturnSuccess;
        },
        &client);
    for (const Case& k : cases) {
        current = &k;
        SCOPED_TRACE(::testing::Message() << k.room << "/" << k.claimed);
        unsigned char out[32];
        std::memset(out, 0x11, sizeof out);
        std::size_t size = k.room;
        const char in[] = "request";
        // The input size counts the terminating zero, so 8 bytes are sent for "request".
        EXPECT_EQ(IOConnectCallStructMethod(c, 4, in, sizeof in, k.room ? out : nullptr, &size),
                  k.status);
        EXPECT_EQ(size, k.sizeBack);
        // Starts at the room and not at the reported size: for room 16 it checks bytes 16 to 31,
        // and for room 0 the whole array.
        for (std::size_t i = k.room; i < sizeof out; ++i) {
            ASSERT_EQ(out[i], 0x11) << "written past the caller's size at " << i;
        }
        auto last = client->calls().back();
        // Built with explicit lengths, so the zero byte at the end is compared as well.
        EXPECT_EQ(std::string(last.structure.begin(), last.structure.end()),
                  std::string(in, sizeof in));
    }
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
}

// Checks which calls are refused for their arguments and with which code, and that a closed
// connection refuses calls without troubling the driver.
TEST_F(IOKitTest, CallArgumentsAndClosedConnections) {
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne(
        [](std::uint32_t sel, ExternalMethodArguments&) {
            return sel == 1 ? kIOReturnDeviceError : kIOReturnSuccess;
        },
        &client);
    std::uint64_t scalars[17] = {};
    // Claims room for one output while the case below passes no array for it.
    std::uint32_t count = 1;
    struct Case {
        const char* what;
        IOReturn expected;
        std::function<IOReturn()> call;
    };
    // Bad counts and pointers on a valid connection give kIOReturnBadArgument, while a name that
    // is no connection gives MACH_SEND_INVALID_DEST. An error from the driver itself comes through
    // unchanged.
    const Case cases[] = {
        {"driver error passed on", kIOReturnDeviceError,
         [&] { return IOConnectCallScalarMethod(c, 1, nullptr, 0, nullptr, nullptr); }},
        {"no data at all", kIOReturnSuccess,
         [&] {
             return IOConnectCallMethod(c, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                        nullptr);
         }},
        {"input count without input", kIOReturnBadArgument,
         [&] { return IOConnectCallScalarMethod(c, 0, nullptr, 2, nullptr, nullptr); }},
        {"output room without output", kIOReturnBadArgument,
         [&] { return IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, &count); }},
        {"too many scalars", kIOReturnBadArgument,
         [&] { return IOConnectCallScalarMethod(c, 0, scalars, 17, nullptr, nullptr); }},
        {"structure size without structure", kIOReturnBadArgument,
         [&] { return IOConnectCallStructMethod(c, 0, nullptr, 8, nullptr, nullptr); }},
        {"null connection", MACH_SEND_INVALID_DEST,
         [&] { return IOConnectCallScalarMethod(0, 0, nullptr, 0, nullptr, nullptr); }},
        {"a service is no connection", MACH_SEND_INVALID_DEST,
         [&] { return IOConnectCallScalarMethod(0x50100001, 0, nullptr, 0, nullptr, nullptr); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.call(), k.expected);
    }
    // Counted after the table has run, so that only the attempts following the close are judged.
    std::size_t callsBefore = client->calls().size();
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    EXPECT_EQ(client->closeCount(), 1);
    // The closed name fails differently by call: an external method reports an invalid
    // destination, a second close a bad argument. Neither reaches the client, whose call and close
    // counts stay as they were.
    EXPECT_EQ(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr),
              MACH_SEND_INVALID_DEST);
    EXPECT_EQ(IOServiceClose(c), kIOReturnBadArgument);
    EXPECT_EQ(client->calls().size(), callsBefore);
    EXPECT_EQ(client->closeCount(), 1);
}

TEST_F(IOKitTest, ReleasingTheLastNameClosesTheConnection) {
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne({}, &client);
    EXPECT_EQ(openConnectionCount(), 1u);
    // The open gave one reference and this adds a second, so the first release only undoes the
    // retain and the driver must not see a close yet.
    EXPECT_EQ(IOObjectRetain(c), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(c), kIOReturnSuccess);
    EXPECT_EQ(client->closeCount(), 0);
    EXPECT_EQ(IOObjectRelease(c), kIOReturnSuccess);
    EXPECT_EQ(client->closeCount(), 1);
}

// Maps the driver's page three times, checks that the refused requests change nothing, then
// removes one mapping by hand and leaves two to the close.
TEST_F(IOKitTest, MappingAndUnmapping) {
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne({}, &client);
    mach_vm_address_t status = 0, readOnly = 0, extra = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(c, 2, mach_task_self(), &status, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(size, FakeClient::kPage);
    auto* words = reinterpret_cast<std::uint32_t*>(status);
    EXPECT_EQ(words[0], 187u);  // the driver's page, shared
    // Written through the caller's mapping and read through the driver's, then the other way
    // round, which shows that both are the same memory and not copies.
    words[1] = 0x1234;
    EXPECT_EQ(client->driverView()[1], 0x1234u);
    client->driverView()[2] = 99;
    EXPECT_EQ(words[2], 99u);
    EXPECT_TRUE(inProcMaps(status));
    EXPECT_EQ(mapsPermissions(status).substr(0, 2), "rw");

    ASSERT_EQ(IOConnectMapMemory64(c, 3, mach_task_self(), &readOnly, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(mapsPermissions(readOnly).substr(0, 2), "r-");  // the driver asked for read-only
    // The variant with vm_address_t takes its own types, so its result is kept apart and copied to
    // extra for the check after the close.
    vm_address_t narrow = 0;
    vm_size_t narrowSize = 0;
    ASSERT_EQ(IOConnectMapMemory(c, 2, mach_task_self(), &narrow, &narrowSize, kIOMapAnywhere),
              kIOReturnSuccess);
    extra = narrow;
    // Two of type 2 and one of type 3; each call adds a mapping of its own even for a type already
    // mapped.
    EXPECT_EQ(liveMappingCount(), 3u);

    struct Case {
        const char* what;
        IOReturn expected;
        std::function<IOReturn()> call;
    };
    // The two unmap cases show that address and type must both fit a recorded mapping: status was
    // mapped as type 2, so asking to unmap it as type 3 fails.
    const Case cases[] = {
        {"type the driver has not", kIOReturnBadArgument,
         [&] {
             mach_vm_address_t a = 0;
             mach_vm_size_t s = 0;
             return IOConnectMapMemory64(c, 9, mach_task_self(), &a, &s, kIOMapAnywhere);
         }},
        {"no address pointer", kIOReturnBadArgument,
         [&] {
             mach_vm_size_t s = 0;
             return IOConnectMapMemory64(c, 2, mach_task_self(), nullptr, &s, kIOMapAnywhere);
         }},
        {"another task", kIOReturnBadArgument,
         [&] {
             mach_vm_address_t a = 0;
             mach_vm_size_t s = 0;
             return IOConnectMapMemory64(c, 2, mach_task_self() + 1, &a, &s, kIOMapAnywhere);
         }},
        {"unmap an address never mapped", kIOReturnBadArgument,
         [&] { return IOConnectUnmapMemory64(c, 2, mach_task_self(), status + 4096 * 1000); }},
        {"unmap with the wrong type", kIOReturnBadArgument,
         [&] { return IOConnectUnmapMemory64(c, 3, mach_task_self(), status); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.call(), k.expected);
    }
    // Still 3, so no refused request left a mapping behind or took one away.
    EXPECT_EQ(liveMappingCount(), 3u);
    EXPECT_EQ(IOConnectUnmapMemory64(c, 2, mach_task_self(), status), kIOReturnSuccess);
    EXPECT_FALSE(inProcMaps(status));
    // The record went with the first unmap, so repeating it is refused and no other mapping is
    // touched: 3 minus 1 leaves 2.
    EXPECT_EQ(IOConnectUnmapMemory64(c, 2, mach_task_self(), status), kIOReturnBadArgument);
    EXPECT_EQ(liveMappingCount(), 2u);
    // Close with two mappings left: both go.
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    EXPECT_EQ(liveMappingCount(), 0u);
    EXPECT_FALSE(inProcMaps(readOnly));
    EXPECT_FALSE(inProcMaps(extra));
}

// The descriptor behind a mapping grants what the mapping grants, and goes with it.
TEST_F(IOKitTest, MappingDescriptorsKeepTheMappingsAccess) {
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne({}, &client);
    // Counted after the open, when the client already has its memory descriptor. The test keeps
    // the client alive to the end, so that descriptor is in both counts and only mapping
    // descriptors can make a difference.
    const std::size_t fds = qmh::testsupport::openFdCount();
    mach_vm_address_t writable = 0, readOnly = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(c, 2, mach_task_self(), &writable, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    ASSERT_EQ(IOConnectMapMemory64(c, 3, mach_task_self(), &readOnly, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    struct Case {
        mach_vm_address_t address;
        int access;  // -1: no descriptor
    };
    // The third address lies one page past the start of the writable mapping, which is only one
    // page long.
    const Case cases[] = {{writable, O_RDWR}, {readOnly, O_RDONLY}, {writable + 4096, -1}};
    for (const Case& k : cases) {
        // Starts as 99 so that the 0 expected below must have been written by the call.
        std::uint64_t offset = 99;
        const int fd = copyMappingDescriptor(c, k.address, &offset);
        if (k.access < 0) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        // A duplicate of the client's read-write descriptor would keep its access mode, so
        // O_RDONLY here means that the read-only mapping has a descriptor opened separately.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, k.access);
        EXPECT_EQ(offset, 0u);
        ::close(fd);
    }
    // The name after the connection's refers to no open connection; the null offset pointer is not
    // what makes this fail.
    EXPECT_EQ(copyMappingDescriptor(c + 1, writable, nullptr), -1);
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    EXPECT_EQ(qmh::testsupport::openFdCount(), fds);
}

// Checks that a fixed address already in use is turned down and that the mapping living there is
// unharmed.
TEST_F(IOKitTest, MappingAtARequestedAddress) {
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne({}, &client);
    mach_vm_address_t first = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(c, 2, mach_task_self(), &first, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    // Without kIOMapAnywhere an occupied address is refused, not replaced.
    mach_vm_address_t same = first;
    EXPECT_EQ(IOConnectMapMemory64(c, 2, mach_task_self(), &same, &size, 0), kIOReturnNoSpace);
    // The first mapping still shows the driver's word, so the refused request neither removed nor
    // covered it.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(first)[0], 187u);
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
}

// Stores the id and the body of a message. The size includes the header, so the body's length is
// the size minus the header's, which is 3 for "evt".
void recordEvent(CFMachPortRef, void* msg, CFIndex size, void* info) {
    auto* got = static_cast<std::vector<std::pair<mach_msg_id_t, std::string>>*>(info);
    auto* header = static_cast<mach_msg_header_t*>(msg);
    got->emplace_back(header->msgh_id,
                      std::string(static_cast<char*>(msg) + sizeof *header,
                                  static_cast<std::size_t>(size) - sizeof *header));
}

// Follows a port from the caller to the driver and a message back: the driver's send right is used
// directly and the message arrives through the run loop.
TEST_F(IOKitTest, NotificationPortReachesTheDriver) {
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne({}, &client);
    mach_port_t port = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    std::vector<std::pair<mach_msg_id_t, std::string>> got;
    // The info pointer hands the vector to recordEvent. No retain or release functions are given,
    // so the vector has to outlive the port.
    CFMachPortContext context{0, &got, nullptr, nullptr, nullptr};
    CFMachPortRef machPort =
        CFMachPortCreateWithPort(kCFAllocatorDefault, port, recordEvent, &context, nullptr);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);

    // A port name that was not allocated is refused; the valid one is set afterwards on the same
    // connection.
    EXPECT_EQ(IOConnectSetNotificationPort(c, 0, 0x3FFFFFFF, 0), kIOReturnBadArgument);
    ASSERT_EQ(IOConnectSetNotificationPort(c, 0, port, 0), kIOReturnSuccess);
    // A separate reference to the right, which lets the test go on sending after the client has
    // dropped its own.
    auto right = client->port();
    ASSERT_TRUE(right);
    EXPECT_EQ(right->send(12, "evt", 3), MACH_MSG_SUCCESS);
    // Waits at most one second and, as the last argument is true, returns once a source has been
    // handled.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(mach_msg_id_t{12}, std::string("evt")));

    // Setting a null port reaches the driver as an empty pointer and so takes the earlier right
    // away from it.
    ASSERT_EQ(IOConnectSetNotificationPort(c, 0, MACH_PORT_NULL, 0), kIOReturnSuccess);
    EXPECT_FALSE(client->port());
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    CFRelease(machPort);
    mach_port_deallocate(mach_task_self(), port);
    // A driver still holding the right after the port is gone fails to send, harmlessly.
    EXPECT_EQ(right->send(13, nullptr, 0), MACH_SEND_INVALID_DEST);
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
}

// Calls racing the end of a connection, by close or by release of its last name, with both
// kinds of pins: a call either reaches the driver before the end or is refused, and nothing
// reaches it afterwards (ASan catches a call into a destroyed connection).
TEST_F(IOKitTest, ConcurrentCallsAndClose) {
    struct Case {
        const char* what;
        bool fencePins;
        bool byRelease;
    };
    const Case cases[] = {
        {"fence pins, close", true, false},
        {"fence pins, release", true, true},
        {"counted pins, close", false, false},
        {"counted pins, release", false, true},
    };
    HandleTable& table = HandleTable::instance();
    // The handle table is shared by the whole process, so the setting is put back at the end for
    // the tests that follow.
    const bool fenceDefault = table.fencePins();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Changed only between cases, when the calling threads of the previous case have been
        // joined.
        table.setFencePinsForTesting(k.fencePins);
        for (int round = 0; round < 10; ++round) {
            std::shared_ptr<FakeClient> client;
            io_connect_t c = openOne(
                [](std::uint32_t, ExternalMethodArguments& a) {
                    // Doubling the input gives each call an answer that can be checked, so a reply
                    // that reached the wrong caller would show.
                    if (a.scalarOutputCount > 0) {
                        a.scalarOutput[0] = a.scalarInput[0] * 2;
                    }
                    return kIOReturnSuccess;
                },
                &client);
            std::atomic<bool> go{false};
            std::atomic<int> succeeded{0}, refused{0}, wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&, t] {
                    // Holds the threads back until all four exist, so that their calls overlap one
                    // another and the end of the connection.
                    while (!go) {
                        std::this_thread::yield();
                    }
                    for (std::uint64_t i = 0; i < 300; ++i) {
                        // The thread number shifts the inputs, so threads at the same step send
                        // different values: thread 2 at step 5 sends 7 and expects 14.
                        std::uint64_t in = i + static_cast<std::uint64_t>(t), out = 0;
                        std::uint32_t n = 1;
                        IOReturn r = IOConnectCallScalarMethod(c, 5, &in, 1, &out, &n);
                        if (r == kIOReturnSuccess) {
                            ++succeeded;
                            wrong += (out != in * 2 || n != 1);
                        } else if (r == MACH_SEND_INVALID_DEST) {
                            // The only permitted failure; any other code counts as wrong.
                            ++refused;
                        } else {
                            ++wrong;
                        }
                    }
                });
            }
            go = true;
            // Gives the threads time to get into their calls. The checks hold wherever the end
            // falls, because they count successes and refusals together.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            EXPECT_EQ(k.byRelease ? IOObjectRelease(c) : IOServiceClose(c), kIOReturnSuccess);
            // Every call that reached the driver has returned, and none starts any more.
            std::size_t reached = client->calls().size();
            for (auto& t : threads) {
                t.join();
            }
            // The count was taken as soon as the close or release returned, while threads may
            // still have been trying, so a call slipping through later would raise it.
            EXPECT_EQ(client->calls().size(), reached);
            // The client records a call on entry and the handler does not fail, so each recorded
            // call must have come back to its caller as a success.
            EXPECT_EQ(static_cast<std::size_t>(succeeded), reached);
            EXPECT_EQ(wrong, 0);
            // 4 threads make 300 calls each, and each one ends as a success or a refusal.
            EXPECT_EQ(succeeded + refused, 1200);
            EXPECT_EQ(client->closeCount(), 1);
            // openOne expects a single service of the class, so this round's service has to go
            // before the next round publishes its own.
            published_.back()->terminate();
        }
    }
    table.setFencePinsForTesting(fenceDefault);
}

// clientClose comes before the wait for calls in progress, so a driver can wake a call that
// blocks; the close then completes.
TEST_F(IOKitTest, CloseWakesABlockedCall) {
    // The mutex, the condition and the flag play the part of a driver's blocking wait, which only
    // the close hook ends.
    std::mutex m;
    std::condition_variable cv;
    bool aborted = false;
    std::atomic<bool> blocked{false};
    std::shared_ptr<FakeClient> client;
    io_connect_t c = openOne(
        [&](std::uint32_t, ExternalMethodArguments&) {
            std::unique_lock lock(m);
            // Set while holding the mutex, which is given up only inside the wait. The hook needs
            // the same mutex, so it cannot slip in between this line and the wait and have its
            // wake-up lost.
            blocked = true;
            cv.wait(lock, [&] { return aborted; });
            return kIOReturnAborted;
        },
        &client);
    // Set before the calling thread starts and before any close, since the client reads it without
    // a lock.
    client->onClose = [&] {
        std::lock_guard lock(m);
        aborted = true;
        cv.notify_all();
    };
    std::atomic<IOReturn> result{kIOReturnSuccess};
    std::thread caller(
        [&] { result = IOConnectCallScalarMethod(c, 3, nullptr, 0, nullptr, nullptr); });
    // The close must not start before the call is inside the driver, or the call would be refused
    // and would not come back as aborted.
    while (!blocked) {
        std::this_thread::yield();
    }
    // Returns only because the hook wakes the handler: if the layer waited for calls in progress
    // before telling the client, both threads would wait for each other.
    EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
    caller.join();
    // The blocked caller gets the driver's own code and not the error for an invalid connection,
    // as its call had begun before the close.
    EXPECT_EQ(result, kIOReturnAborted);
}

}  // namespace
}  // namespace qmh::iokit
