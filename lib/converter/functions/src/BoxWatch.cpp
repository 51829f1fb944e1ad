// The box watch: arrivals through the first-match notification, removals through each box's
// general-interest notification, both on the run loop of the thread that installed it.
#include <cstdlib>

#include "converter/VantrelwoodDriver.h"
#include "runloop/CFRunLoop.h"

using qmh::converter::kBoxInterfaceVersion;
using qmh::converter::kBoxRemovedMessage;
using qmh::converter::kBoxServiceClass;
using qmh::converter::kBoxUserClientType;

extern "C" {

// Fills only the fields that are still empty, so a repeated call keeps the port and dictionary it
// finds. This works only on a record zero-filled before its first use.
bool Vantrelwood_InitialiseNotification(VantrelwoodNotificationRec* watch) {
    if (watch->masterPort == 0 &&
        IOMasterPort(MACH_PORT_NULL, &watch->masterPort) != kIOReturnSuccess) {
        // Back to 0, so that the next call asks for the port again.
        watch->masterPort = 0;
        return false;
    }
    if (watch->driverMatchingDictionary == nullptr) {
        watch->driverMatchingDictionary = IOServiceMatching(kBoxServiceClass);
    }
    // Without a matching dictionary nothing can be watched.
    return watch->driverMatchingDictionary != nullptr;
}

bool Vantrelwood_InstallNotification(VantrelwoodNotificationRec* watch,
                                     VantrelwoodDeviceCallback added, void* addedRefCon,
                                     VantrelwoodDeviceCallback removed, void* removedRefCon) {
    if (!Vantrelwood_InitialiseNotification(watch)) {
        return false;
    }
    // Stored before the registration, because boxes already present are reported before this
    // function returns, through these same fields.
    watch->deviceAddedCallback = added;
    watch->deviceAddedCallbackRefCon = addedRefCon;
    watch->deviceRemovedCallback = removed;
    watch->deviceRemovedCallbackRefCon = removedRefCon;
    watch->notificationPort = IONotificationPortCreate(watch->masterPort);
    if (watch->notificationPort == nullptr) {
        return false;
    }
    CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(watch->notificationPort);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    if (source == nullptr || loop == nullptr) {
        return false;
    }
    // Notifications arrive only while this thread runs its loop in the default mode.
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    // The registration consumes a reference; the watch keeps its own.
    CFRetain(watch->driverMatchingDictionary);
    // The watch itself is the refCon, so it must stay at the same address for as long as the
    // notification can fire.
    if (IOServiceAddMatchingNotification(
            watch->notificationPort, kIOFirstMatchNotification, watch->driverMatchingDictionary,
            &Vantrelwood_DeviceAddedNotification, watch,
            &watch->deviceAddedNotificationIterator) != kIOReturnSuccess) {
        return false;
    }
    // Reports the boxes present now and arms the notification.
    Vantrelwood_DeviceAddedNotification(watch, watch->deviceAddedNotificationIterator);
    return true;
}

// Empties the iterator, which IOKit requires before it reports further arrivals. A box that fails
// is therefore skipped, and the loop goes on to the next.
void Vantrelwood_DeviceAddedNotification(void* refCon, io_iterator_t iterator) {
    auto* watch = static_cast<VantrelwoodNotificationRec*>(refCon);
    while (io_service_t service = IOIteratorNext(iterator)) {
        auto* box =
            static_cast<VantrelwoodInstanceRec*>(std::calloc(1, sizeof(VantrelwoodInstanceRec)));
        if (box == nullptr) {
            IOObjectRelease(service);
            continue;
        }
        // From here the record owns the service reference, and releasing the record releases both.
        box->service = service;
        // The box is opened before the callback sees it. A failed connection, a missing callback
        // or a null result all lead to the release below.
        if (Vantrelwood_ConnectToDriverInstance(watch, box) && watch->deviceAddedCallback &&
            watch->deviceAddedCallback(box, watch->deviceAddedCallbackRefCon) != nullptr) {
            continue;  // the callee owns it
        }
        Vantrelwood_ReleaseInstanceHandle(box);
    }
}

// False can leave the connection open, as on a version mismatch; the caller still has to release
// the record, which closes it.
bool Vantrelwood_ConnectToDriverInstance(VantrelwoodNotificationRec* watch,
                                         VantrelwoodInstanceRec* box) {
    if (IOServiceOpen(box->service, mach_task_self(), kBoxUserClientType, &box->connection) !=
        kIOReturnSuccess) {
        // Zero tells Vantrelwood_ReleaseInstanceHandle that there is no connection to close.
        box->connection = 0;
        return false;
    }
    uint32_t version = 0;
    // The version must match exactly: a newer driver is refused just like an older one.
    if (!Vantrelwood_GetDriverInterfaceVersion(box, &version) || version != kBoxInterfaceVersion) {
        return false;
    }
    // With no removal callback the notification port is not touched, so a zero-filled watch is
    // enough to open a box.
    if (watch->deviceRemovedCallback != nullptr) {
        box->notificationRec = watch;
        // A box whose removal cannot be watched is still usable.
        IOServiceAddInterestNotification(watch->notificationPort, box->service, kIOGeneralInterest,
                                         &Vantrelwood_DeviceRemovedNotification, box,
                                         &box->removalNotification);
    }
    return true;
}

// Accepts a partly opened record: fields still 0 are skipped, which relies on the record having
// been zero-filled. The removal notification goes first because its refCon is the record freed at
// the end.
void Vantrelwood_ReleaseInstanceHandle(VantrelwoodInstanceRec* box) {
    if (box == nullptr) {
        return;
    }
    if (box->removalNotification != 0) {
        IOObjectRelease(box->removalNotification);
    }
    if (box->connection != 0) {
        IOServiceClose(box->connection);
    }
    if (box->service != 0) {
        IOObjectRelease(box->service);
    }
    std::free(box);
}

void Vantrelwood_DeviceRemovedNotification(void* refCon, io_service_t, natural_t messageType,
                                           void*) {
    auto* box = static_cast<VantrelwoodInstanceRec*>(refCon);
    // General interest also delivers other messages about the service; those leave the box open.
    if (messageType != kBoxRemovedMessage) {
        return;
    }
    VantrelwoodNotificationRec* watch = box->notificationRec;
    if (watch == nullptr || watch->deviceRemovedCallback == nullptr) {
        return;
    }
    // The record is still whole during the callback and freed right after it, so the callback must
    // drop its pointer and not release the box itself.
    watch->deviceRemovedCallback(box, watch->deviceRemovedCallbackRefCon);
    Vantrelwood_ReleaseInstanceHandle(box);
}

}  // extern "C"
