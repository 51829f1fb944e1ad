/*
 * A scope remembers the next entry id and, when it ends, terminates the services published from
 * that id on; counting goes through the public matching calls.
 */
#include "iokit/Testing.h"

#include "Objects.h"
#include "iokit/IOKitLib.h"

namespace qmh::iokit::testing {

ScopedRegistry::ScopedRegistry() : first_(Registry::instance().nextEntryID()) {}

ScopedRegistry::~ScopedRegistry() {
    Registry::instance().terminateFrom(first_);
}

int countServices(const char* className) {
    io_iterator_t it = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &it) !=
        kIOReturnSuccess) {
        // -1 sets a failed lookup apart from a class without services.
        return -1;
    }
    int count = 0;
    while (io_service_t s = IOIteratorNext(it)) {
        ++count;
        IOObjectRelease(s);
    }
    IOObjectRelease(it);
    return count;
}

}  // namespace qmh::iokit::testing
