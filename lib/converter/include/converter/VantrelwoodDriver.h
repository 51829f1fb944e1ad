// The box driver interface: finding the boxes, hearing of arrivals and removals on the run
// loop of the thread that installs the watch, opening a box and the driver's methods, one
// function each, every one taking the opened box first.
#pragma once

#include <cstdint>

#include "converter/BoxMethods.h"
#include "iokit/IOKitLib.h"

// Arrival: non-null keeps the instance (the callee releases it with
// Vantrelwood_ReleaseInstanceHandle), null refuses it. Removal: the result is ignored.
using VantrelwoodDeviceCallback = void* (*)(void* instance, void* refCon);

// The box watch: one per program, zero-filled by its owner before the first use.
struct VantrelwoodNotificationRec {
    mach_port_t masterPort;
    CFMutableDictionaryRef driverMatchingDictionary;
    IONotificationPortRef notificationPort;
    io_iterator_t deviceAddedNotificationIterator;
    VantrelwoodDeviceCallback deviceAddedCallback;
    void* deviceAddedCallbackRefCon;
    VantrelwoodDeviceCallback deviceRemovedCallback;
    void* deviceRemovedCallbackRefCon;
    bool finishedEnumerating;
};

// One opened box.
struct VantrelwoodInstanceRec {
    io_service_t service;
    io_connect_t connection;
    io_object_t removalNotification;
    VantrelwoodNotificationRec* notificationRec;
};

extern "C" {

bool Vantrelwood_InitialiseNotification(VantrelwoodNotificationRec* watch);
bool Vantrelwood_InstallNotification(VantrelwoodNotificationRec* watch,
                                     VantrelwoodDeviceCallback added, void* addedRefCon,
                                     VantrelwoodDeviceCallback removed, void* removedRefCon);
void Vantrelwood_DeviceAddedNotification(void* watch, io_iterator_t iterator);
bool Vantrelwood_ConnectToDriverInstance(VantrelwoodNotificationRec* watch,
                                         VantrelwoodInstanceRec* box);
void Vantrelwood_ReleaseInstanceHandle(VantrelwoodInstanceRec* box);
void Vantrelwood_DeviceRemovedNotification(void* box, io_service_t service, natural_t messageType,
                                           void* messageArgument);

bool Vantrelwood_GetDriverInterfaceVersion(VantrelwoodInstanceRec* box, uint32_t* version);

}  // extern "C"
