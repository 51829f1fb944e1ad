#pragma once
// The IOKit user-side calls, on this platform's in-process registry (see iokit/Driver.h for
// the driver side). Objects are 32-bit handles (names) with reference counts: every call
// that hands out an object gives the caller one reference, which IOObjectRelease returns;
// the same object always has the same name while the caller holds it. Names carry
// generation bits, so a released name is refused rather than reaching a newer object.
//
// Differences from the original platform:
// - Matching honours only the class name (IOServiceMatching); no subclass matching.
// - Registry properties are signed 32-bit numbers and strings.
// - Only kIOFirstMatchNotification and kIOGeneralInterest are delivered.
// - A method call on a name that is no live connection answers MACH_SEND_INVALID_DEST.
// - A driver that answers with more output scalars or structure bytes than the caller's
//   room fails the call with kIOReturnOverrun; nothing is written past the caller's room.

#include <cstddef>
#include <cstdint>

#include "iokit/IOReturn.h"
#include "runloop/CoreFoundation.h"

using io_object_t = mach_port_t;
using io_service_t = io_object_t;
using io_iterator_t = io_object_t;
using io_connect_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_name_t = char[128];
using mach_vm_address_t = std::uint64_t;
using mach_vm_size_t = std::uint64_t;
using vm_address_t = std::uintptr_t;
using vm_size_t = std::uintptr_t;

inline constexpr io_object_t IO_OBJECT_NULL = 0;

// The IOKit master port. Any name this returns may be given back with mach_port_deallocate.
extern const mach_port_t kIOMasterPortDefault;
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// --- Objects ---
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOObjectRetain(io_object_t object);
// The class name of a service (the driver class) or of another object ("IOIterator",
// "IOUserClient", "IOServiceNotification").
kern_return_t IOObjectGetClass(io_object_t object, io_name_t className);
bool IOObjectIsEqualTo(io_object_t object, io_object_t anObject);

// --- Matching and iteration ---
// {"IOProviderClass": name}; null for a null name.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// Consumes one reference of `matching` (also on failure). Yields the services of the class
// in publication order, as they were at the call.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The next object with one reference for the caller, or 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
void IOIteratorReset(io_iterator_t iterator);
bool IOIteratorIsValid(io_iterator_t iterator);

// --- Registry properties ---
// A new dictionary of the entry's properties: CFNumber (kCFNumberSInt32Type) and CFString
// values.
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
// One property (a new reference), or null when absent.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, std::uint64_t* entryID);

// --- Connections ---
// `owningTask` must be mach_task_self(). On failure *connect is 0.
kern_return_t IOServiceOpen(io_service_t service, task_t owningTask, std::uint32_t type,
                            io_connect_t* connect);
// Closes the connection (unmapping what is left mapped) and gives back the caller's
// reference to its name.
kern_return_t IOServiceClose(io_connect_t connect);
// Scalar and structure inputs go to the driver with the caller's exact counts. Output
// counts and sizes are in/out: room on entry, what was produced on return; null count or
// size pointers mean no room.
kern_return_t IOConnectCallMethod(mach_port_t connection, std::uint32_t selector,
                                  const std::uint64_t* input, std::uint32_t inputCnt,
                                  const void* inputStruct, std::size_t inputStructCnt,
                                  std::uint64_t* output, std::uint32_t* outputCnt,
                                  void* outputStruct, std::size_t* outputStructCnt);
kern_return_t IOConnectCallScalarMethod(mach_port_t connection, std::uint32_t selector,
                                        const std::uint64_t* input, std::uint32_t inputCnt,
                                        std::uint64_t* output, std::uint32_t* outputCnt);
kern_return_t IOConnectCallStructMethod(mach_port_t connection, std::uint32_t selector,
                                        const void* inputStruct, std::size_t inputStructCnt,
                                        void* outputStruct, std::size_t* outputStructCnt);
// Maps the driver's memory of `memoryType` shared into this task; without kIOMapAnywhere a
// non-zero *atAddress asks for that address. What is still mapped at close is unmapped.
kern_return_t IOConnectMapMemory64(io_connect_t connect, std::uint32_t memoryType, task_t intoTask,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                   IOOptionBits options);
kern_return_t IOConnectUnmapMemory64(io_connect_t connect, std::uint32_t memoryType,
                                     task_t fromTask, mach_vm_address_t atAddress);
kern_return_t IOConnectMapMemory(io_connect_t connect, std::uint32_t memoryType, task_t intoTask,
                                 vm_address_t* atAddress, vm_size_t* ofSize, IOOptionBits options);
kern_return_t IOConnectUnmapMemory(io_connect_t connect, std::uint32_t memoryType, task_t fromTask,
                                   vm_address_t atAddress);
// Hands the driver a send right to `port` (MACH_PORT_NULL: none) for events of `type`.
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, std::uint32_t type,
                                           mach_port_t port, std::uintptr_t reference);

// --- Notifications ---
struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;
using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);
using IOServiceInterestCallback = void (*)(void* refcon, io_service_t service,
                                           natural_t messageType, void* messageArgument);

inline constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";
inline constexpr const char* kIOGeneralInterest = "IOGeneralInterest";

// A port for notifications and its run-loop source. Callbacks run on the loop the source
// was added to, in the modes it was added in.
IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
// Owned by the notification port; do not release it.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
// Removes the source from its loops and frees the port; no callback of it runs afterwards.
// Notification objects made on it stay valid names until released, but never fire.
void IONotificationPortDestroy(IONotificationPortRef notify);

// Consumes one reference of `matching`. *notification is an iterator that first yields the
// services present now; draining it (IOIteratorNext until 0) arms the notification, and
// services published later are then delivered through `callback` on the port's run loop
// (the callback must drain the iterator again to re-arm). Releasing it ends the watch.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const char* notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification);
// Delivers kIOMessageServiceIsTerminated (argument null) once when the service terminates
// (at once if it has already). Releasing the notification object ends the watch.
kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort,
                                               io_service_t service, const char* interestType,
                                               IOServiceInterestCallback callback, void* refCon,
                                               io_object_t* notification);

namespace qmh::iokit {
// Names currently held by the caller (every kind), for leak tests.
std::size_t liveObjectCount();
// Mappings made with IOConnectMapMemory and not yet unmapped.
std::size_t liveMappingCount();
// Open connections.
std::size_t openConnectionCount();
// A new descriptor (the caller closes it) of the driver memory mapped at `address` by
// IOConnectMapMemory on `connect`, granting the mapping's access (read-only when it is), and
// the mapping's offset in that memory; -1 when there is no such mapping.
int copyMappingDescriptor(io_connect_t connect, mach_vm_address_t address, std::uint64_t* offset);
}  // namespace qmh::iokit
