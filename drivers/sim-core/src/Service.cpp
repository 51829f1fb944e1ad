/*
 * Carries a user client's call into the simulated device and back, and looks up a published
 * service by class name.
 */
#include "sim-core/Service.h"

namespace qmh::simcore {

IOReturn forwardCall(uint32_t selector, qmh::iokit::ExternalMethodArguments& a,
                     const std::function<IOReturn(MethodArgs&)>& answer) {
    MethodArgs m{selector,
                 a.scalarInput,
                 a.scalarInputCount,
                 a.structureInput,
                 a.structureInputSize,
                 a.scalarOutput,
                 a.scalarOutputCount,
                 a.structureOutput,
                 a.structureOutputSize};
    const IOReturn status = answer(m);
    // Copied back whatever the status, so a failed call also reports its counts.
    a.scalarOutputCount = m.scalarOutCount;
    a.structureOutputSize = m.structOutSize;
    return status;
}

io_service_t firstService(const char* className) {
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &it) !=
        0) {
        return 0;
    }
    // The service has its own reference, so releasing the iterator leaves it valid; an empty
    // iterator gives 0.
    const io_service_t service = IOIteratorNext(it);
    IOObjectRelease(it);
    return service;
}

}  // namespace qmh::simcore
