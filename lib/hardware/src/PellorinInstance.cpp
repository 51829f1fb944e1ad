/*
 * Finds the driver's cards, opens them as instances, closes them again and watches for new
 * arrivals. An iterator yields services in rising instance number;
 * CreatePellorinInstanceWithDriverObject turns a service into an instance by creating a proxy,
 * opening the connection, mapping the status page and reading the hardware description. The
 * arrival notifier feeds services from IOKit into the same function and hands the results to a
 * callback. Records start zeroed and are filled in step by step, so the closing functions can also
 * clean up after a setup that stopped halfway.
 */
#include "hardware/PellorinInstance.h"

#include <new>

#include "hardware/CardMethods.h"
#include "hardware/HardwareUserlandAccess.h"

namespace {

// Bytes of the status page the library reads: signature, counter, time stamp and value.
constexpr DriverMemorySize kStatusPageBytesUsed = 20;

}  // namespace

PellorinIteratorRec* CreatePellorinIterator() {
    auto* iterator = new (std::nothrow) PellorinIteratorRec{};
    if (iterator) {
        // Starts below 0 because the search wants a number above the last one; a card numbered 0
        // would otherwise be skipped.
        iterator->lastInstanceNumber = -1;
    }
    return iterator;
}

// Only the position goes back to the start; the master port and the service iterator are kept for
// the next pass.
void ResetPellorinIterator(PellorinIteratorRec* iterator) {
    if (iterator) {
        iterator->lastInstanceNumber = -1;
    }
}

void ReleasePellorinIterator(PellorinIteratorRec* iterator) {
    if (!iterator) {
        return;
    }
    if (iterator->serviceIterator != 0) {
        IOObjectRelease(iterator->serviceIterator);
    }
    if (iterator->masterPort != 0) {
        mach_port_deallocate(mach_task_self(), iterator->masterPort);
    }
    delete iterator;
}

// Yields the next card by instance number, not in IOKit's order. For cards numbered 3, 0, 3, 1,
// successive calls give 0, 1 and the first 3, then false. On success the caller owns the reference
// in *outService; on false the outputs are not written.
bool PellorinIteratorNext(PellorinIteratorRec* iterator, io_service_t* outService,
                          const char** outClassName) {
    if (!iterator || !outService || !outClassName) {
        return false;
    }
    // The port and the service iterator are created on first use and kept in the record. A failed
    // attempt sets the field back to 0, so the next call tries again.
    if (iterator->masterPort == 0 &&
        IOMasterPort(MACH_PORT_NULL, &iterator->masterPort) != kIOReturnSuccess) {
        iterator->masterPort = 0;
        return false;
    }
    if (iterator->serviceIterator == 0) {
        CFMutableDictionaryRef matching = IOServiceMatching(kPellorinDriverClassName);
        if (!matching) {
            return false;
        }
        // IOServiceGetMatchingServices consumes the dictionary reference even when it fails, so
        // there is no release here.
        if (IOServiceGetMatchingServices(iterator->masterPort, matching,
                                         &iterator->serviceIterator) != kIOReturnSuccess) {
            iterator->serviceIterator = 0;
            return false;
        }
    }
    // Each call scans the full list again, since the next number may belong to a service that an
    // earlier scan passed over.
    IOIteratorReset(iterator->serviceIterator);

    // The lowest number above the last one; of equal numbers the first yielded wins. A flag
    // rather than a sentinel number, so that a card numbered INT32_MAX is found too.
    io_service_t best = 0;
    bool haveBest = false;
    int bestNumber = 0;
    while (io_service_t service = IOIteratorNext(iterator->serviceIterator)) {
        const int number = GetPellorinInstanceNumberForIOKitDriverObject(service);
        // Exactly one candidate is held at a time. The one it replaces and every rejected service
        // are released at once, so only the winner's reference leaves the loop.
        if (number > iterator->lastInstanceNumber && (!haveBest || number < bestNumber)) {
            if (haveBest) {
                IOObjectRelease(best);
            }
            best = service;
            bestNumber = number;
            haveBest = true;
        } else {
            IOObjectRelease(service);
        }
    }
    if (!haveBest) {
        return false;
    }
    // Advanced before the card is opened, so a card that fails to open is not offered again until
    // a reset.
    iterator->lastInstanceNumber = bestNumber;
    *outService = best;
    *outClassName = kPellorinDriverClassName;
    return true;
}

// Reads the number from the registry properties and does not take over the reference to
// driverObject. Any failure gives 0: no properties, no such key, a value that is not a number or
// one that does not convert. Callers cannot tell that from a card really numbered 0.
int GetPellorinInstanceNumberForIOKitDriverObject(io_service_t driverObject) {
    CFMutableDictionaryRef properties = nullptr;
    if (IORegistryEntryCreateCFProperties(driverObject, &properties, kCFAllocatorDefault, 0) !=
            kIOReturnSuccess ||
        !properties) {
        return 0;
    }
    int32_t number = 0;
    CFTypeRef value = CFDictionaryGetValue(properties, CFSTR("PellorinInstanceNumber"));
    if (value && CFGetTypeID(value) == CFNumberGetTypeID()) {
        // A separate local, because CFNumberGetValue may store an altered value and still return
        // false when the conversion loses information.
        int32_t read = 0;
        if (CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &read)) {
            number = read;
        }
    }
    // The value looked up above is borrowed from this dictionary, so it must not be used after
    // this release or be released itself.
    CFRelease(properties);
    return number;
}

// Opens the next card of the given iterator or, without one, the card with the lowest number
// through a temporary iterator. It tries one card per call: if that card fails to open, the result
// is false even when others are present.
bool ConnectToDriverCore(PellorinInstanceRec** out, PellorinIteratorRec* iterator) {
    if (!out) {
        return false;
    }
    *out = nullptr;
    PellorinIteratorRec* temporary = nullptr;
    if (!iterator) {
        temporary = CreatePellorinIterator();
        if (!temporary) {
            return false;
        }
        iterator = temporary;
    }
    io_service_t service = 0;
    const char* className = nullptr;
    if (PellorinIteratorNext(iterator, &service, &className)) {
        *out = CreatePellorinInstanceWithDriverObject(service, className,
                                                      iterator->lastInstanceNumber);
    }
    // Does nothing when the caller supplied the iterator, as temporary is then null. It has to
    // follow the creation above, which still reads lastInstanceNumber.
    ReleasePellorinIterator(temporary);
    return *out != nullptr;
}

// Reads the description at opening; anything shorter than the whole record is a failure.
static bool readWholeHardwareDescription(PellorinInstanceRec* instance) {
    constexpr CardSelector kSelector = CardSelector::GetDeviceHardwareDescription;
    // Checks at compile time that the method table describes this selector as a struct read of
    // exactly this record, since the call below goes to the proxy directly.
    static_assert(cardMethod(kSelector).shape == CallShape::readStruct);
    static_assert(cardMethod(kSelector).structOutput ==
                  fixedStruct(sizeof(HardwareDescriptionRec)));
    size_t size = sizeof(HardwareDescriptionRec);
    return instance->proxy->readStruct(selectorValue(kSelector), &instance->hardwareDescription,
                                       &size) == kIOReturnSuccess &&
           size == sizeof(HardwareDescriptionRec);
}

// Runs the opening steps in order and stops at the first failure without undoing anything. The
// caller must then pass the instance to CloseDriverConnectionCore, which releases what was
// reached.
static bool openInstance(PellorinInstanceRec* instance) {
    if (instance->proxy->openDriverService() != kIOReturnSuccess) {
        return false;
    }
    DriverMemoryAddress address = 0;
    DriverMemorySize size = 0;
    if (instance->proxy->mapDriverMemory(kStatusPageMemoryType, &address, &size, kMapAnywhere) !=
            kIOReturnSuccess ||
        address == 0) {
        return false;
    }
    // Stored before the page is checked, so a page that fails the check is still unmapped at
    // closing.
    instance->statusPage = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(address));
    instance->statusPageSize = size;
    // The size is tested first so that the signature is read only from a page large enough. The 20
    // bytes are five 32-bit words; a mapping of 16 bytes fails without being read.
    if (size < kStatusPageBytesUsed || loadStatusPageWord(instance, 0) != kStatusPageSignature) {
        return false;
    }
    if (!readWholeHardwareDescription(instance)) {
        return false;
    }
    if (pthread_mutex_init(&instance->mutex, nullptr) != 0) {
        return false;
    }
    // Tells the closing code that the mutex exists; destroying one that was never initialised is
    // undefined.
    instance->mutexInitialised = 1;
    return true;
}

// Takes over the caller's reference to driverObject in every outcome, so callers must not release
// it afterwards. Returns null when any step fails.
PellorinInstanceRec* CreatePellorinInstanceWithDriverObject(io_service_t driverObject,
                                                            const char* className,
                                                            int instanceNumber) {
    auto* instance = new (std::nothrow) PellorinInstanceRec{};
    if (!instance) {
        IOObjectRelease(driverObject);
        return nullptr;
    }
    instance->proxy =
        IOKitServiceAccessProxy::CreateIOKitProxyForDriver(driverObject, className, instanceNumber);
    if (!instance->proxy) {
        // Without a proxy nothing else holds the service, so it is released here. Once a proxy
        // exists, this function leaves the reference to it.
        IOObjectRelease(driverObject);
        CloseDriverConnectionCore(instance);
        return nullptr;
    }
    if (!openInstance(instance)) {
        CloseDriverConnectionCore(instance);
        return nullptr;
    }
    return instance;
}

// Accepts null and partly opened instances. The order matters: the output state and the
// unregistration come before the connection closes, and the proxy is given up only after its last
// use.
void CloseDriverConnectionCore(PellorinInstanceRec* instance) {
    if (!instance) {
        return;
    }
    // Runs first, while the proxy, the status page and the mutex are all still there for the
    // callback to use.
    if (instance->releaseOutputState) {
        instance->releaseOutputState(instance);
    }
    if (IOKitServiceAccessProxy* proxy = instance->proxy) {
        // Device events go first, while the connection that carries the unregistration is
        // still open.
        (void)proxy->unregisterDeviceEventNotifications();
        // Unmapping goes through the connection, so it has to come before closeDriverService.
        if (instance->statusPage) {
            (void)proxy->unmapDriverMemory(kStatusPageMemoryType,
                                           static_cast<DriverMemoryAddress>(
                                               reinterpret_cast<uintptr_t>(instance->statusPage)));
            instance->statusPage = nullptr;
        }
        (void)proxy->closeDriverService();
        IOKitServiceAccessProxy::ReleaseProxy(proxy);
        instance->proxy = nullptr;
    }
    // Both arrays may still be null here, which delete[] accepts.
    delete[] instance->drawFrameNowBuffers;
    delete[] instance->drawFrameNowBufferSizes;
    if (instance->mutexInitialised) {
        pthread_mutex_destroy(&instance->mutex);
    }
    delete instance;
}

// Arrival notifications.

PellorinArrivalNotifierRec* InstallPellorinNotificationCallback(const char* className,
                                                                PellorinAddedCallback callback) {
    auto* notifier = new (std::nothrow) PellorinArrivalNotifierRec{};
    if (!notifier) {
        return nullptr;
    }
    notifier->addedCallback = callback;
    notifier->className = className;
    if (IOMasterPort(MACH_PORT_NULL, &notifier->masterPort) != kIOReturnSuccess ||
        !CreateNotificationForService(notifier, &notifier->notification, className,
                                      &notifier->notificationIterator)) {
        // Removal copes with a half-built notifier, so both failures share this path.
        RemovePellorinNotificationCallback(notifier);
        return nullptr;
    }
    // Opens every card present now and arms the notification for later arrivals.
    Pellorin_DeviceAddedNotification(notifier, notifier->notificationIterator);
    return notifier;
}

bool CreateNotificationForService(PellorinArrivalNotifierRec* notifier,
                                  DeviceNotificationRef* notification, const char* className,
                                  io_iterator_t* outIterator) {
    // Fills the record before testing it, so on failure the caller's cleanup finds each piece that
    // was created. The notification port owns the run-loop source, which is why the source is
    // never released separately.
    notification->matchingDictionary = IOServiceMatching(className);
    notification->notificationPort = IONotificationPortCreate(notifier->masterPort);
    notification->runLoop = CFRunLoopGetCurrent();
    notification->runLoopSource =
        notification->notificationPort
            ? IONotificationPortGetRunLoopSource(notification->notificationPort)
            : nullptr;
    if (!notification->matchingDictionary || !notification->notificationPort ||
        !notification->runLoopSource || !notification->runLoop) {
        return false;
    }
    CFRunLoopAddSource(notification->runLoop, notification->runLoopSource, kCFRunLoopDefaultMode);
    // The registration consumes one reference; the record keeps the other.
    CFRetain(notification->matchingDictionary);
    return IOServiceAddMatchingNotification(
               notification->notificationPort, kIOFirstMatchNotification,
               notification->matchingDictionary, Pellorin_DeviceAddedNotification, notifier,
               outIterator) == kIOReturnSuccess;
}

// Called by IOKit on arrivals and once directly at installation. The iterator must be read to its
// end each time, because IOKit reports further arrivals only after it has been emptied.
void Pellorin_DeviceAddedNotification(void* refcon, io_iterator_t iterator) {
    auto* notifier = static_cast<PellorinArrivalNotifierRec*>(refcon);
    while (io_service_t service = IOIteratorNext(iterator)) {
        const int number = GetPellorinInstanceNumberForIOKitDriverObject(service);
        // This consumes the service reference, so the loop has no release. A card that fails to
        // open is skipped and the loop goes on.
        PellorinInstanceRec* instance =
            CreatePellorinInstanceWithDriverObject(service, notifier->className, number);
        if (instance) {
            if (notifier->addedCallback) {
                // Ownership of the instance passes to the callback's side, which has to close it
                // later. Without a callback nobody would hold it, so it is closed at once.
                notifier->addedCallback(instance);
            } else {
                CloseDriverConnectionCore(instance);
            }
        }
    }
}

void ReleaseNotificationForService(DeviceNotificationRef* notification) {
    // The source is taken off the loop before the port that owns it is destroyed.
    if (notification->runLoop && notification->runLoopSource) {
        CFRunLoopRemoveSource(notification->runLoop, notification->runLoopSource,
                              kCFRunLoopDefaultMode);
    }
    // Drops the record's own reference. If the setup stopped before the extra retain, this is the
    // only one.
    if (notification->matchingDictionary) {
        CFRelease(notification->matchingDictionary);
    }
    if (notification->notificationPort) {
        IONotificationPortDestroy(notification->notificationPort);
    }
    *notification = DeviceNotificationRef{};
}

// Takes down the notifier alone; instances already handed to the callback stay open. The master
// port goes last, after the notification port created from it.
void RemovePellorinNotificationCallback(PellorinArrivalNotifierRec* notifier) {
    if (!notifier) {
        return;
    }
    if (notifier->notificationIterator != 0) {
        IOObjectRelease(notifier->notificationIterator);
    }
    ReleaseNotificationForService(&notifier->notification);
    if (notifier->masterPort != 0) {
        mach_port_deallocate(mach_task_self(), notifier->masterPort);
    }
    delete notifier;
}
