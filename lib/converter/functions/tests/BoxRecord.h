// A box's instance record as the driver functions take it, for the tests, fuzzers and
// benchmarks of every layer above: found among the published boxes, opened, and released
// with the record.
#pragma once

#include <cstdlib>
#include <memory>

#include "converter/BoxMethods.h"
#include "converter/VantrelwoodDriver.h"
#include "iokit/IOKitLib.h"

namespace qmh::converter::testing {

struct ReleaseBoxRecord {
    void operator()(VantrelwoodInstanceRec* box) const { Vantrelwood_ReleaseInstanceHandle(box); }
};
using BoxRecord = std::unique_ptr<VantrelwoodInstanceRec, ReleaseBoxRecord>;

enum class WhichBox { kFirst, kLast };

// The record of the first (or last) published box, not opened; its service is 0 when no box
// is published.
inline BoxRecord findBox(WhichBox which = WhichBox::kFirst) {
    BoxRecord box(
        static_cast<VantrelwoodInstanceRec*>(std::calloc(1, sizeof(VantrelwoodInstanceRec))));
    io_iterator_t it = 0;
    IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kBoxServiceClass), &it);
    while (const io_service_t service = IOIteratorNext(it)) {
        if (box->service != 0) {
            IOObjectRelease(box->service);
        }
        box->service = service;
        if (which == WhichBox::kFirst) {
            break;
        }
    }
    IOObjectRelease(it);
    return box;
}

// The record with its user client opened directly; its connection is 0 when the box refused.
inline BoxRecord openBox(WhichBox which = WhichBox::kFirst) {
    BoxRecord box = findBox(which);
    IOServiceOpen(box->service, mach_task_self(), kBoxUserClientType, &box->connection);
    return box;
}

// The record opened as the box watch opens one (the interface version checked, no removal
// notification); false when the watch would have refused the box.
inline bool connectAsWatch(VantrelwoodInstanceRec* box) {
    VantrelwoodNotificationRec watch{};
    return Vantrelwood_ConnectToDriverInstance(&watch, box);
}

}  // namespace qmh::converter::testing
