// Finding the cards, opening one, and the record of an open card that every function of the
// driver access library and of the frame output pipeline takes first.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "hardware/CardDriver.h"
#include "hardware/HardwareDescription.h"
#include "hardware/IOKitServiceAccessProxy.h"
#include "hardware/OutputFrame.h"

// Walks the card services in ascending "PellorinInstanceNumber".
struct PellorinIteratorRec {
    mach_port_t masterPort;         // taken on the first PellorinIteratorNext
    io_iterator_t serviceIterator;  // the matched set, made on the first PellorinIteratorNext
    int lastInstanceNumber;         // number of the card returned last; -1 at the start
};

// Frame buffers of the frame output pipeline come from this pair (default malloc and free).
using OutputFrameAllocator = void* (*)(int size, long refCon);
using OutputFrameReleaser = void (*)(void* buffer, long refCon);

// One open card. Made zero-filled by CreatePellorinInstanceWithDriverObject and freed by
// CloseDriverConnectionCore.
struct PellorinInstanceRec {
    IOKitServiceAccessProxy* proxy;  // owned
    // The status page (driver memory type 2). The driver rewrites it while we read it: read
    // its words with LoadStatusPageWord.
    uint32_t* statusPage;
    DriverMemorySize statusPageSize;  // at least the 20 bytes read, once open

    // Draw-now buffers, filled once by MapDrawFrameNowBuffersIntoClient.
    bool drawFrameNowBuffersMapped;    // the mapping has been tried
    uint32_t drawFrameNowBufferCount;  // usable buffers; 0 before mapping and after a failure
    DriverMemoryAddress* drawFrameNowBuffers;   // owned; address of buffer i
    DriverMemorySize* drawFrameNowBufferSizes;  // owned; bytes of buffer i: never write more

    HardwareDescriptionRec hardwareDescription;  // read at opening, never refreshed

    // Output state of the frame output pipeline: zero here, filled when it turns output on.
    uint32_t outputWidth;
    uint32_t outputHeight;
    uint32_t outputConversionKind;  // an OutputConversionKind
    uint32_t converting;            // the card runs another mode than the one asked for
    uint32_t targetFrameRate;       // 16.16, the card's mode; 1 when no rescaling applies
    uint32_t requestedFrameRate;    // 16.16, the mode asked for; 1 likewise
    uint32_t rgbOutputOK;
    uint32_t r210OutputOK;
    OutputFrameAllocator allocator;
    OutputFrameReleaser releaser;
    long refcon;

    int mutexInitialised;   // 1 once `mutex` is initialised
    pthread_mutex_t mutex;  // the frame output pipeline's instance mutex

    QuillmarshOutputFrameParamRec heldFrame;  // frameBuffer 0: nothing held
    std::deque<uint8_t>* frameIdQueue;        // owned by the frame output pipeline
    // Set by the frame output pipeline while it holds memory in the record (a held frame, the
    // id queue); closing the card calls it first so that nothing is lost.
    void (*releaseOutputState)(PellorinInstanceRec* instance);
};

// Word `index` (offset 4 x index) of the status page, read atomically.
inline uint32_t loadStatusPageWord(const PellorinInstanceRec* instance, size_t index) {
    return std::atomic_ref<uint32_t>(instance->statusPage[index]).load(std::memory_order_acquire);
}

extern "C" {

PellorinIteratorRec* CreatePellorinIterator();
// Starts the order again over the same matched set.
void ResetPellorinIterator(PellorinIteratorRec* iterator);
void ReleasePellorinIterator(PellorinIteratorRec* iterator);
// The next card's service (one reference for the caller) and the driver class name.
bool PellorinIteratorNext(PellorinIteratorRec* iterator, io_service_t* outService,
                          const char** outClassName);

// Opens the next card of `iterator`, or without one the card with the lowest number.
bool ConnectToDriverCore(PellorinInstanceRec** out, PellorinIteratorRec* iterator);
// Opens the card behind `driverObject` (the caller's reference is taken over); null on any
// failure, with nothing left behind.
PellorinInstanceRec* CreatePellorinInstanceWithDriverObject(io_service_t driverObject,
                                                            const char* className,
                                                            int instanceNumber);
// Closes and frees an instance. Turns no output off: a caller that turned it on turns it off.
void CloseDriverConnectionCore(PellorinInstanceRec* instance);
// The service's "PellorinInstanceNumber", 0 when it has none.
int GetPellorinInstanceNumberForIOKitDriverObject(io_service_t driverObject);

// Arrival notifications: every card present at installation and every card that arrives
// later is opened and handed to the callback (which owns it) on the installing thread's run
// loop.
using PellorinAddedCallback = void (*)(PellorinInstanceRec* instance);

struct DeviceNotificationRef {
    CFMutableDictionaryRef matchingDictionary;
    IONotificationPortRef notificationPort;
    CFRunLoopSourceRef runLoopSource;  // owned by the notification port
    CFRunLoopRef runLoop;
};

struct PellorinArrivalNotifierRec {
    mach_port_t masterPort;
    PellorinAddedCallback addedCallback;
    const char* className;
    io_iterator_t notificationIterator;
    DeviceNotificationRef notification;
};

PellorinArrivalNotifierRec* InstallPellorinNotificationCallback(const char* className,
                                                                PellorinAddedCallback callback);
void RemovePellorinNotificationCallback(PellorinArrivalNotifierRec* notifier);
bool CreateNotificationForService(PellorinArrivalNotifierRec* notifier,
                                  DeviceNotificationRef* notification, const char* className,
                                  io_iterator_t* outIterator);
void Pellorin_DeviceAddedNotification(void* refcon, io_iterator_t iterator);
void ReleaseNotificationForService(DeviceNotificationRef* notification);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
