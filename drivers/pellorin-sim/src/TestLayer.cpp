/*
 * Answers a memory map with its injected fault's status and drops the entry once that status is 0.
 */
#include "TestLayer.h"

namespace qmh::pellorinsim {

IOReturn TestLayer::takeMapFault(uint32_t memoryType) {
    auto it = mapFaults.find(memoryType);
    if (it == mapFaults.end()) {
        return 0;
    }
    const IOReturn status = it->second.take();
    if (it->second.status == 0) {
        mapFaults.erase(it);
    }
    return status;
}

}  // namespace qmh::pellorinsim
