#pragma once
// The driver side of platform/iokit: what a simulated driver implements and how it appears
// in the registry. Modelled on a kernel driver: a driver publishes services (a class name and
// properties); a program finds them with IOServiceMatching/IOServiceGetMatchingServices,
// opens one with IOServiceOpen (which asks the service for a user client), and then talks to
// that user client with IOConnectCallMethod, IOConnectMapMemory and
// IOConnectSetNotificationPort. Drivers live in the calling process: addresses a caller puts
// in a structure (frame buffers, tables) are its own pointers, which the driver reads and
// writes directly, as a kernel driver maps the caller's memory.
//
//   class MyClient : public qmh::iokit::UserClient {
//       IOReturn externalMethod(std::uint32_t selector, ExternalMethodArguments& a) override;
//   };
//   class MyService : public qmh::iokit::Service {
//       IOReturn newUserClient(std::uint32_t type, std::shared_ptr<UserClient>& out) override {
//           if (type != 0) return kIOReturnBadArgument;
//           out = std::make_shared<MyClient>();
//           return kIOReturnSuccess;
//       }
//   };
//   auto published = qmh::iokit::publishService("com_example_Driver",
//                                               {{"InstanceNumber", 0}},
//                                               std::make_shared<MyService>());
//   ...
//   published->terminate();   // unplug: removal (general-interest) notifications go out
//
// Configuration. Programs do not publish drivers themselves: each program that talks to
// devices makes one call at the start of its main, setUpDevices({qmh::pellorinsim::driver(), ...}),
// which registers the simulated drivers it links and publishes the devices that the
// environment variable QMH_SIM_DEVICES names: a comma-separated list of `name` or
// `name:argument` entries, e.g. "pellorin,pellorin:model=4,vantrelwood:halvern". Each name is
// looked up among the registered drivers and its factory is called with the argument. When the
// variable is unset, the drivers' default entries are used, in the order given. An empty
// variable means no devices. Names without a driver are reported on standard error and
// skipped. A process that never calls it (every test program that does not ask) has no
// configured device.
//
// Threads. Any IOKit call may come from any thread, several at once, so a user client must be
// thread-safe as far as its callers use it concurrently. The layer never holds one of its
// locks while it calls into a driver, so a driver may call IOKit and publish or terminate
// services from its methods and from its own threads. One exception: closing a connection
// (IOServiceClose, or releasing its last name) waits for the calls in progress on it, so
// it must not be done from inside a call on that same connection.
//
// Events. A user client sends device events through the SendRight it got from
// registerNotificationPort: SendRight::send(id, body, size) queues one message (a
// mach_msg_header_t with msgh_id = id, then the body; at most runloop::kMaxMessageSize bytes
// in all) without blocking. A full queue answers MACH_SEND_TIMED_OUT and the event is lost,
// as with a kernel driver; a port the client destroyed answers MACH_SEND_INVALID_DEST.
// The client receives the message on its run loop (CFMachPort callback) or with mach_msg.
//
// Tests publish services themselves with publishService and end them with terminate();
// testing::ScopedRegistry (iokit/Testing.h) ends whatever a test left published.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "iokit/IOReturn.h"
#include "runloop/Port.h"

namespace qmh::iokit {

// The arguments of one method call, as the driver sees them.
struct ExternalMethodArguments {
    // Inputs: exactly what the caller passed (counts and sizes are the caller's).
    const std::uint64_t* scalarInput = nullptr;
    std::uint32_t scalarInputCount = 0;
    const void* structureInput = nullptr;
    std::size_t structureInputSize = 0;
    // Outputs. On entry the count/size is the room the caller gave (0 and maybe null
    // pointers when it asked for none); the driver writes at most that and sets the
    // count/size to what it produced. Scalar outputs go to a buffer of the layer (room for
    // kMaxScalarCount), so a driver cannot write past the caller's array. The structure
    // buffer is the caller's own memory.
    // The layer copies back at most the caller's count/size; a driver that reports more
    // makes the call fail with kIOReturnOverrun (the caller still gets the values that fit,
    // and its count/size says how many).
    std::uint64_t* scalarOutput = nullptr;
    std::uint32_t scalarOutputCount = 0;
    void* structureOutput = nullptr;
    std::size_t structureOutputSize = 0;
};

// Most scalars a call may carry in each direction.
inline constexpr std::uint32_t kMaxScalarCount = 16;

// Memory a driver lends to a client: a descriptor the layer maps shared (MAP_SHARED) and
// the size. The descriptor stays the driver's: the layer only maps it during the call. A
// descriptor below 0, a size of 0 or an offset off a page boundary fails the mapping with
// kIOReturnInternalError.
struct ClientMemory {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // page-aligned
};

// One open connection (what IOServiceOpen creates). Every method may be called from any
// thread. Methods with a default answer kIOReturnUnsupported (clientClose: success).
class UserClient {
public:
    virtual ~UserClient() = default;

    // One method call (IOConnectCallMethod and its forms).
    virtual IOReturn externalMethod(std::uint32_t selector, ExternalMethodArguments& arguments) = 0;

    // IOConnectMapMemory: hand out memory of `type`. `options` holds the caller's options on
    // entry; the driver may add kIOMapReadOnly. The layer unmaps what the client leaves
    // mapped when the connection closes.
    virtual IOReturn clientMemoryForType(std::uint32_t type, IOOptionBits& options,
                                         ClientMemory& memory);

    // IOConnectSetNotificationPort: from now on send events of `type` to `port` (a null
    // port: stop). The send right stays valid after the client destroys the port; sends then
    // fail with MACH_SEND_INVALID_DEST. Messages are a mach_msg_header_t and a body; use
    // SendRight::send(id, body, size).
    virtual IOReturn registerNotificationPort(std::shared_ptr<runloop::SendRight> port,
                                              std::uint32_t type, std::uint64_t refCon);

    // The connection is closing (IOServiceClose, or its last name released). Called once;
    // from now on no new call reaches this client, but calls already in progress on other
    // threads (externalMethod, clientMemoryForType, registerNotificationPort) may still be
    // running or about to enter: a driver with blocking methods wakes them here, and one that
    // keeps a port must not keep one registered after this. The layer then waits for those
    // calls to return and unmaps what the client left mapped.
    virtual IOReturn clientClose();
};

// A published service (the driver's IOService).
class Service {
public:
    virtual ~Service() = default;
    // IOServiceOpen(service, mach_task_self(), type, &connect). Set `client` and return
    // kIOReturnSuccess, or return an error (passed on to the caller, who gets no
    // connection). Never called for a terminated service.
    virtual IOReturn newUserClient(std::uint32_t type, std::shared_ptr<UserClient>& client) = 0;
};

// Registry properties: signed 32-bit numbers and strings.
using PropertyValue = std::variant<std::int32_t, std::string>;
using Properties = std::map<std::string, PropertyValue, std::less<>>;

// A service in the registry; returned by publishService. Dropping it does not unpublish.
class PublishedService {
public:
    virtual ~PublishedService() = default;
    // Takes the service out of the registry: later matching does not find it, IOServiceOpen
    // fails with kIOReturnNoDevice, and every general-interest notification registered on
    // it is sent kIOMessageServiceIsTerminated once. Open connections stay: their calls go
    // on reaching the user client, which decides what to answer. A second call does nothing.
    virtual void terminate() = 0;
    virtual bool terminated() const = 0;
    virtual const std::string& className() const = 0;
    virtual std::uint64_t entryID() const = 0;
};

// Adds a service to the registry. Matching yields services in publication order. Services
// published after a first-match notification was armed are delivered on its run loop.
// Null for an empty class name or a null service.
std::shared_ptr<PublishedService> publishService(std::string className, Properties properties,
                                                 std::shared_ptr<Service> service);

// --- Configuration -----------------------------------------------------------------------

using DriverFactory = std::function<void(std::string_view argument)>;

// A simulated driver a program links: its name in the device list, the factory that
// publishes one device from its argument, and its entry in the default list (empty: none).
struct SimulatedDriver {
    std::string name;
    DriverFactory factory;
    std::string defaultEntry;
};

// Registers the drivers and publishes the configured devices; once per process, later calls
// do nothing.
void setUpDevices(const std::vector<SimulatedDriver>& drivers);

// Parses a device list: entries separated by commas, blanks around them ignored, empty
// entries skipped; returns (name, argument) pairs.
std::vector<std::pair<std::string, std::string>> parseDeviceList(std::string_view list);

}  // namespace qmh::iokit
