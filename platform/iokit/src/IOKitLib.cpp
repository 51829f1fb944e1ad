/*
 * Implements the C calls of IOKit over in-process C++ objects, with one HandleTable turning the
 * integer names callers hold into shared objects. Services are found through the Registry and
 * handed out by iterators; opening one makes a Connection, through which method calls, memory
 * mappings and port registration reach the driver's UserClient. Notifications run the other way:
 * they post to the queue of an IONotificationPort, and the run loop source of that port wakes
 * deliver, which runs the callbacks. A matching dictionary is consumed by the call it is passed
 * to, while names returned to the caller are the caller's to release.
 */
#include "iokit/IOKitLib.h"

#include <cstring>
#include <new>

#include "Objects.h"
#include "runloop/Port.h"

using qmh::iokit::Connection;
using qmh::iokit::HandleTable;
using qmh::iokit::Kind;
using qmh::iokit::RegistryEntry;

namespace {

HandleTable& handles() {
    return HandleTable::instance();
}

// The kind test is what makes the unchecked static_pointer_cast below valid, so T and kind must
// always be passed as a matching pair. The result shares ownership, so the object outlives a
// release of its name on another thread while the caller still uses it.
template <class T>
std::shared_ptr<T> objectAs(io_object_t name, Kind kind) {
    auto o = handles().get(name);
    if (!o || o->kind() != kind) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}

// Can return IO_OBJECT_NULL when the table gives out no name; the reference passed in is then
// dropped, so an object with no other owner is destroyed on the spot.
io_object_t nameFor(std::shared_ptr<qmh::iokit::Object> o) {
    return handles().insert(std::move(o));
}

// The class a matching dictionary asks for, or empty.
std::string providerClass(CFDictionaryRef matching) {
    CFTypeRef value = CFDictionaryGetValue(matching, CFSTR("IOProviderClass"));
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return {};
    }
    return CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
}

// Returns a new CF object that the caller must release. Whatever is not a 32-bit integer is taken
// to be a string, so a further alternative added to PropertyValue would make std::get throw here.
CFTypeRef propertyObject(const qmh::iokit::PropertyValue& v) {
    if (auto* n = std::get_if<std::int32_t>(&v)) {
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, n);
    }
    return CFStringCreateWithCString(kCFAllocatorDefault, std::get<std::string>(v).c_str(),
                                     kCFStringEncodingUTF8);
}

}  // namespace

const mach_port_t kIOMasterPortDefault = qmh::runloop::kMasterPortName;

namespace qmh::iokit {
std::size_t liveObjectCount() {
    return HandleTable::instance().liveCount();
}
}  // namespace qmh::iokit

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
    if (masterPort == nullptr) {
        return kIOReturnBadArgument;
    }
    *masterPort = kIOMasterPortDefault;
    return KERN_SUCCESS;
}

// The table's own failure codes are not passed on: anything but KERN_SUCCESS becomes
// kIOReturnBadArgument.
kern_return_t IOObjectRelease(io_object_t object) {
    return handles().release(object) == KERN_SUCCESS ? kIOReturnSuccess : kIOReturnBadArgument;
}

kern_return_t IOObjectRetain(io_object_t object) {
    return handles().retain(object) == KERN_SUCCESS ? kIOReturnSuccess : kIOReturnBadArgument;
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className) {
    auto o = handles().get(object);
    if (!o || className == nullptr) {
        return kIOReturnBadArgument;
    }
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand.
    // The size has to come from the type io_name_t, because className is a parameter and sizeof on
    // it would give the size of a pointer.
    std::strncpy(className, o->ioClass(), sizeof(io_name_t) - 1);
    className[sizeof(io_name_t) - 1] = '\0';
    return kIOReturnSuccess;
}

bool IOObjectIsEqualTo(io_object_t object, io_object_t anObject) {
    auto a = handles().get(object);
    // Compares the objects behind the names, so two different names for one service are equal. The
    // test of a keeps two unknown names, which both look up as null, from counting as equal.
    return a && a == handles().get(anObject);
}

// The caller owns the returned dictionary until it passes it to IOServiceGetMatchingServices or
// IOServiceAddMatchingNotification, both of which release it.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 1, kCFTypeDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks);
    CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    CFDictionarySetValue(d, CFSTR("IOProviderClass"), value);
    // The dictionary's CFType callbacks have retained the value, so this drops only the reference
    // made by the create call above.
    CFRelease(value);
    return d;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    if (matching == nullptr || existing == nullptr) {
        CFRelease(matching);
        return kIOReturnBadArgument;
    }
    // The class name is copied into a std::string before the release, since the dictionary may
    // hold the last reference to the characters.
    std::string cls = providerClass(matching);
    CFRelease(matching);
    *existing = IO_OBJECT_NULL;
    if (cls.empty()) {
        return kIOReturnBadArgument;
    }
    // The iterator works on a snapshot taken here: services published later do not show up in it.
    // A class with no services still gives success, with an iterator whose first step returns
    // IO_OBJECT_NULL.
    auto it =
        std::make_shared<qmh::iokit::Iterator>(qmh::iokit::Registry::instance().matching(cls));
    *existing = nameFor(std::move(it));
    return *existing ? kIOReturnSuccess : kIOReturnNoResources;
}

// Accepts both a plain iterator and a match notification, which callers hold under the same
// io_iterator_t type. For a notification the calls have a side effect: going on until
// IO_OBJECT_NULL is what arms it for its next callback.
io_object_t IOIteratorNext(io_iterator_t iterator) {
    auto o = handles().get(iterator);
    if (!o) {
        return IO_OBJECT_NULL;
    }
    std::shared_ptr<RegistryEntry> entry;
    if (o->kind() == Kind::kIterator) {
        entry = static_cast<qmh::iokit::Iterator&>(*o).next();
    } else if (o->kind() == Kind::kMatchNotification) {
        entry = static_cast<qmh::iokit::MatchNotification&>(*o).next();
    }
    // The name is inserted for the caller, who has to release it after each step. A failed insert
    // looks the same as the end of the iteration.
    return entry ? nameFor(std::move(entry)) : IO_OBJECT_NULL;
}

void IOIteratorReset(io_iterator_t iterator) {
    // A match notification is left alone, because its entries are removed as they are handed out
    // and there is no earlier position to return to.
    if (auto it = objectAs<qmh::iokit::Iterator>(iterator, Kind::kIterator)) {
        it->reset();
    }
}

bool IOIteratorIsValid(io_iterator_t iterator) {
    auto o = handles().get(iterator);
    return o && (o->kind() == Kind::kIterator || o->kind() == Kind::kMatchNotification);
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFMutableDictionaryRef* properties, CFAllocatorRef,
                                                IOOptionBits) {
    auto e = objectAs<RegistryEntry>(entry, Kind::kService);
    if (!e || properties == nullptr) {
        return kIOReturnBadArgument;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, kCFTypeDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks);
    // Each key and value is created with one reference and retained again by the dictionary, so
    // both are released in the loop. The finished dictionary belongs to the caller.
    for (auto& [key, value] : e->properties()) {
        CFStringRef k =
            CFStringCreateWithCString(kCFAllocatorDefault, key.c_str(), kCFStringEncodingUTF8);
        CFTypeRef v = propertyObject(value);
        CFDictionarySetValue(d, k, v);
        CFRelease(k);
        CFRelease(v);
    }
    *properties = d;
    return kIOReturnSuccess;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits) {
    auto e = objectAs<RegistryEntry>(entry, Kind::kService);
    const char* k = CFStringGetCStringPtr(key, kCFStringEncodingUTF8);
    if (!e || k == nullptr) {
        return nullptr;
    }
    auto it = e->properties().find(std::string_view(k));
    // A property that is not there and an entry that is not a service both give null; otherwise
    // the caller gets a new object to release, not a view into the entry.
    return it == e->properties().end() ? nullptr : propertyObject(it->second);
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, std::uint64_t* entryID) {
    auto e = objectAs<RegistryEntry>(entry, Kind::kService);
    if (!e || entryID == nullptr) {
        return kIOReturnBadArgument;
    }
    *entryID = e->entryID();
    return kIOReturnSuccess;
}

kern_return_t IOServiceOpen(io_service_t service, task_t owningTask, std::uint32_t type,
                            io_connect_t* connect) {
    if (connect == nullptr) {
        return kIOReturnBadArgument;
    }
    *connect = IO_OBJECT_NULL;
    auto e = objectAs<RegistryEntry>(service, Kind::kService);
    // Only the calling process can own the connection, since the client and its mappings live in
    // this address space.
    if (!e || owningTask != mach_task_self()) {
        return kIOReturnBadArgument;
    }
    // A caller can still hold a name for a service that has gone away, because names and iterators
    // keep the entry alive. The flag is what stops a new client from being made on it.
    if (e->terminated()) {
        return kIOReturnNoDevice;
    }
    std::shared_ptr<qmh::iokit::UserClient> client;
    IOReturn r = e->driver().newUserClient(type, client);
    if (r != kIOReturnSuccess) {
        return r;
    }
    // Guards against a driver that reports success without filling in a client; Connection uses
    // its client without testing it.
    if (!client) {
        return kIOReturnError;
    }
    auto c = std::make_shared<Connection>(e, std::move(client));
    io_connect_t name = nameFor(c);
    if (name == IO_OBJECT_NULL) {
        return kIOReturnNoResources;  // `c` closes the client as it goes
    }
    *connect = name;
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    auto c = objectAs<Connection>(connect, Kind::kConnection);
    if (!c) {
        return kIOReturnBadArgument;
    }
    // Drops this function's own reference before the table closes the connection, so that it is
    // not the one keeping the object alive past the close.
    c.reset();
    if (!handles().close(connect)) {
        return kIOReturnNotOpen;
    }
    // Reached only if the close took effect. It gives up the caller's reference to the name, so a
    // successful IOServiceClose must not be followed by IOObjectRelease for that same reference.
    handles().release(connect);
    return kIOReturnSuccess;
}

namespace {

// Kept out of line so that callMethod, which is inlined into three public functions, carries a
// call instead of the copy itself. The count is in scalars, not bytes: n = 3 copies 24 bytes.
[[gnu::noinline]] void copyScalars(std::uint64_t* to, const std::uint64_t* from, std::uint32_t n) {
    std::memcpy(to, from, n * sizeof *from);
}

// The one method-call path; inlined into each public form.
[[gnu::always_inline]] inline kern_return_t callMethod(
    mach_port_t connection, std::uint32_t selector, const std::uint64_t* input,
    std::uint32_t inputCnt, const void* inputStruct, std::size_t inputStructCnt,
    std::uint64_t* output, std::uint32_t* outputCnt, void* outputStruct,
    std::size_t* outputStructCnt) {
    // The pin is a local, so it is held until after the driver's method has returned and the
    // results are copied.
    HandleTable::Pin pin = HandleTable::pin(connection);
    if (!pin || pin.fast() == nullptr) {  // only connections have a fast target
        return MACH_SEND_INVALID_DEST;
    }
    // The counts go both ways: on entry they give the room in the caller's buffers, on return the
    // amount written. A null count means no room, and the output buffer may then be null too.
    std::uint32_t scalarRoom = outputCnt ? *outputCnt : 0;
    std::size_t structRoom = outputStructCnt ? *outputStructCnt : 0;
    // A null buffer is refused only when its count says there is something in it. The limit on
    // scalarRoom also keeps the local array below large enough for whatever room is offered to the
    // driver.
    if ((inputCnt > 0 && input == nullptr) || (inputStructCnt > 0 && inputStruct == nullptr) ||
        (scalarRoom > 0 && output == nullptr) || (structRoom > 0 && outputStruct == nullptr) ||
        inputCnt > qmh::iokit::kMaxScalarCount || scalarRoom > qmh::iokit::kMaxScalarCount) {
        return kIOReturnBadArgument;
    }
    // Scalars come back through our own array, so whatever count the driver writes or claims,
    // the caller's array is written only up to its count.
    std::uint64_t scalars[qmh::iokit::kMaxScalarCount];
    qmh::iokit::ExternalMethodArguments args;
    args.scalarInput = inputCnt ? input : nullptr;
    args.scalarInputCount = inputCnt;
    args.structureInput = inputStructCnt ? inputStruct : nullptr;
    args.structureInputSize = inputStructCnt;
    args.scalarOutput = scalarRoom ? scalars : nullptr;
    args.scalarOutputCount = scalarRoom;
    // Unlike scalars, structure output goes straight into the caller's buffer with no copy in
    // between, so the driver has to respect structureOutputSize while writing.
    args.structureOutput = structRoom ? outputStruct : nullptr;
    args.structureOutputSize = structRoom;

    IOReturn r = static_cast<qmh::iokit::UserClient*>(pin.fast())->externalMethod(selector, args);

    // With room for 4 and a driver that reports 6, scalarsBack is 4: four values are copied, the
    // caller's count becomes 4 and a success turns into kIOReturnOverrun. With no room it is 0 and
    // output, possibly null, is not touched.
    std::uint32_t scalarsBack = std::min(args.scalarOutputCount, scalarRoom);
    if (scalarsBack == 1) {
        output[0] = scalars[0];  // the common case, kept free of a block copy's start-up cost
    } else if (scalarsBack > 1) {
        copyScalars(output, scalars, scalarsBack);
    }
    if (outputCnt != nullptr) {
        *outputCnt = scalarsBack;
    }
    if (outputStructCnt != nullptr) {
        *outputStructCnt = std::min(args.structureOutputSize, structRoom);
    }
    // The driver's own error takes precedence over the overrun. The counts above are written back
    // in either case, so they are also updated when the call fails.
    if (r == kIOReturnSuccess &&
        (args.scalarOutputCount > scalarRoom || args.structureOutputSize > structRoom)) {
        return kIOReturnOverrun;
    }
    return r;
}

}  // namespace

kern_return_t IOConnectCallMethod(mach_port_t connection, std::uint32_t selector,
                                  const std::uint64_t* input, std::uint32_t inputCnt,
                                  const void* inputStruct, std::size_t inputStructCnt,
                                  std::uint64_t* output, std::uint32_t* outputCnt,
                                  void* outputStruct, std::size_t* outputStructCnt) {
    return callMethod(connection, selector, input, inputCnt, inputStruct, inputStructCnt, output,
                      outputCnt, outputStruct, outputStructCnt);
}

kern_return_t IOConnectCallScalarMethod(mach_port_t connection, std::uint32_t selector,
                                        const std::uint64_t* input, std::uint32_t inputCnt,
                                        std::uint64_t* output, std::uint32_t* outputCnt) {
    // With no structure buffer the room for one is zero, so a driver that reports structure output
    // through this form gets its success changed to kIOReturnOverrun.
    return callMethod(connection, selector, input, inputCnt, nullptr, 0, output, outputCnt, nullptr,
                      nullptr);
}

kern_return_t IOConnectCallStructMethod(mach_port_t connection, std::uint32_t selector,
                                        const void* inputStruct, std::size_t inputStructCnt,
                                        void* outputStruct, std::size_t* outputStructCnt) {
    return callMethod(connection, selector, nullptr, 0, inputStruct, inputStructCnt, nullptr,
                      nullptr, outputStruct, outputStructCnt);
}

kern_return_t IOConnectMapMemory64(io_connect_t connect, std::uint32_t memoryType, task_t intoTask,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                   IOOptionBits options) {
    HandleTable::Pin pin = handles().pin(connect);
    // The kind has to be tested before the cast to Connection, as the pin alone accepts names of
    // other objects. The same test opens each of the connection calls below.
    if (!pin || pin.get()->kind() != Kind::kConnection) {
        return MACH_SEND_INVALID_DEST;
    }
    if (intoTask != mach_task_self()) {
        return kIOReturnBadArgument;
    }
    return static_cast<Connection*>(pin.get())->map(memoryType, atAddress, ofSize, options);
}

kern_return_t IOConnectUnmapMemory64(io_connect_t connect, std::uint32_t memoryType,
                                     task_t fromTask, mach_vm_address_t atAddress) {
    HandleTable::Pin pin = handles().pin(connect);
    if (!pin || pin.get()->kind() != Kind::kConnection) {
        return MACH_SEND_INVALID_DEST;
    }
    if (fromTask != mach_task_self()) {
        return kIOReturnBadArgument;
    }
    return static_cast<Connection*>(pin.get())->unmap(memoryType, atAddress);
}

int qmh::iokit::copyMappingDescriptor(io_connect_t connect, mach_vm_address_t address,
                                      std::uint64_t* offset) {
    HandleTable::Pin pin = handles().pin(connect);
    if (!pin || pin.get()->kind() != Kind::kConnection || offset == nullptr) {
        return -1;
    }
    // The descriptor is a duplicate that the caller must close; -1 stands for every failure,
    // including an address at which no mapping starts.
    return static_cast<Connection*>(pin.get())->copyDescriptor(address, offset);
}

kern_return_t IOConnectMapMemory(io_connect_t connect, std::uint32_t memoryType, task_t intoTask,
                                 vm_address_t* atAddress, vm_size_t* ofSize, IOOptionBits options) {
    if (atAddress == nullptr || ofSize == nullptr) {
        return kIOReturnBadArgument;
    }
    // The address is read as well as written, since it is the wanted place unless kIOMapAnywhere
    // is set. The size is output only, so it starts at zero. Neither of the caller's variables
    // changes on failure.
    mach_vm_address_t address = *atAddress;
    mach_vm_size_t size = 0;
    kern_return_t r = IOConnectMapMemory64(connect, memoryType, intoTask, &address, &size, options);
    if (r == kIOReturnSuccess) {
        *atAddress = static_cast<vm_address_t>(address);
        *ofSize = static_cast<vm_size_t>(size);
    }
    return r;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, std::uint32_t memoryType, task_t fromTask,
                                   vm_address_t atAddress) {
    return IOConnectUnmapMemory64(connect, memoryType, fromTask, atAddress);
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, std::uint32_t type,
                                           mach_port_t port, std::uintptr_t reference) {
    HandleTable::Pin pin = handles().pin(connect);
    if (!pin || pin.get()->kind() != Kind::kConnection) {
        return MACH_SEND_INVALID_DEST;
    }
    // MACH_PORT_NULL is not an error: the driver's client is called with an empty right, so it
    // must be ready for a null pointer. A name that stands for no port is refused before the
    // client hears of it.
    std::shared_ptr<qmh::runloop::SendRight> right;
    if (port != MACH_PORT_NULL) {
        auto p = qmh::runloop::portForName(port);
        if (!p) {
            return kIOReturnBadArgument;
        }
        right = std::make_shared<qmh::runloop::SendRight>(std::move(p));
    }
    return static_cast<Connection*>(pin.get())->client().registerNotificationPort(std::move(right),
                                                                                  type, reference);
}

// --- Notification ports ---

struct IONotificationPort {
    CFMachPortRef machPort = nullptr;
    CFRunLoopSourceRef source = nullptr;
    std::shared_ptr<qmh::iokit::NotificationQueue> queue;
};

namespace {

// A wake-up on the port: hand every queued delivery to its callback.
void deliver(CFMachPortRef, void*, CFIndex, void* info) {
    auto* notify = static_cast<IONotificationPort*>(info);
    // take() empties the queue in one step, so what is posted while the callbacks run is not part
    // of this loop but arrives with a wake-up of its own.
    for (const auto& item : notify->queue->take()) {
        // A notification released since it was queued is gone and stays silent.
        auto n = qmh::iokit::Notification::find(item.id);
        // The name is looked up again and compared with n because it may no longer be in the
        // table, or may stand for another object by now. A notification that has not been given
        // its name yet is skipped as well.
        if (!n || n->name() == IO_OBJECT_NULL || handles().get(n->name()) != n) {
            continue;
        }
        if (n->kind() == Kind::kMatchNotification) {
            auto& m = static_cast<qmh::iokit::MatchNotification&>(*n);
            if (m.callback() != nullptr) {
                // The callback gets the notification's own name as the iterator. It has to step
                // through it to the end, or no later match will wake it.
                m.callback()(m.refCon(), m.name());
            }
        } else if (n->kind() == Kind::kInterestNotification) {
            auto& i = static_cast<qmh::iokit::InterestNotification&>(*n);
            if (i.callback() != nullptr) {
                // The callee may release its own name for the service; ours keeps it valid.
                io_service_t service = nameFor(i.service());
                i.callback()(i.refCon(), service, item.messageType, nullptr);
                if (service != IO_OBJECT_NULL) {
                    handles().release(service);
                }
            }
        }
    }
}

}  // namespace

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
    auto* notify = new (std::nothrow) IONotificationPort;
    if (notify == nullptr) {
        return nullptr;
    }
    // The struct is handed to deliver as a bare pointer, with no retain or release functions, so
    // it must stay allocated until the port is invalidated.
    CFMachPortContext context{0, notify, nullptr, nullptr, nullptr};
    notify->machPort = CFMachPortCreate(kCFAllocatorDefault, deliver, &context, nullptr);
    if (notify->machPort != nullptr) {
        // The queue sends its wake-ups to the very port that machPort listens on, which is how a
        // post on any thread ends up in deliver on the run loop.
        if (auto port = qmh::runloop::portForName(CFMachPortGetPort(notify->machPort))) {
            notify->queue = std::make_shared<qmh::iokit::NotificationQueue>(std::move(port));
        }
        notify->source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, notify->machPort, 0);
    }
    // Whichever step failed, cleanup goes through the destroy function, which accepts a half-built
    // struct because its fields start out null.
    if (notify->machPort == nullptr || notify->source == nullptr || !notify->queue) {
        IONotificationPortDestroy(notify);
        return nullptr;
    }
    return notify;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
    return notify ? notify->source : nullptr;
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
    if (notify == nullptr) {
        return;
    }
    if (notify->source != nullptr) {
        // Invalidating comes before releasing because a run loop may hold its own reference to the
        // source; a release alone would leave it able to call deliver with the struct freed below.
        CFRunLoopSourceInvalidate(notify->source);
        CFRelease(notify->source);
    }
    if (notify->machPort != nullptr) {
        CFMachPortInvalidate(notify->machPort);  // destroys the port it owns
        CFRelease(notify->machPort);
    }
    // This drops only the struct's share of the queue. Notifications hold shares too, so they can
    // go on posting after the port is gone.
    delete notify;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const char* notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification) {
    std::string cls = matching ? providerClass(matching) : std::string();
    CFRelease(matching);
    if (notification != nullptr) {
        *notification = IO_OBJECT_NULL;
    }
    if (notifyPort == nullptr || notificationType == nullptr || notification == nullptr ||
        cls.empty()) {
        return kIOReturnBadArgument;
    }
    if (std::strcmp(notificationType, kIOFirstMatchNotification) != 0) {
        return kIOReturnUnsupported;
    }
    // The services already present are put into the notification by watch, so the caller finds
    // them by iterating the returned name at once, without waiting for a callback.
    auto n =
        qmh::iokit::Registry::instance().watch(std::move(cls), notifyPort->queue, callback, refCon);
    qmh::iokit::registerNotification(n);
    io_iterator_t name = nameFor(n);
    if (name == IO_OBJECT_NULL) {
        // Returning drops the last strong reference. The registry and the notification index hold
        // weak ones, so neither has to be undone here.
        return kIOReturnNoResources;
    }
    n->setName(name);
    *notification = name;
    return kIOReturnSuccess;
}

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort,
                                               io_service_t service, const char* interestType,
                                               IOServiceInterestCallback callback, void* refCon,
                                               io_object_t* notification) {
    if (notification != nullptr) {
        *notification = IO_OBJECT_NULL;
    }
    auto e = objectAs<RegistryEntry>(service, Kind::kService);
    if (notifyPort == nullptr || !e || interestType == nullptr || notification == nullptr) {
        return kIOReturnBadArgument;
    }
    if (std::strcmp(interestType, kIOGeneralInterest) != 0) {
        return kIOReturnUnsupported;
    }
    auto n =
        std::make_shared<qmh::iokit::InterestNotification>(e, notifyPort->queue, callback, refCon);
    qmh::iokit::registerNotification(n);
    io_object_t name = nameFor(n);
    if (name == IO_OBJECT_NULL) {
        return kIOReturnNoResources;
    }
    n->setName(name);
    *notification = name;
    // Has to come after setName: if the service is already terminated, addInterest reports that at
    // once, and deliver ignores a notification without a name.
    e->addInterest(n);
    return kIOReturnSuccess;
}
