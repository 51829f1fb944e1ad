/*
 * Answers from a selector's injected fault once its good calls are used up, otherwise leaves the
 * call to the shared layer.
 */
#include "TestLayer.h"

namespace VantrelwoodSim {

bool TestLayer::scripted(Ctx& c, IOReturn* result) {
    if (auto f = faults.find(c.selector); f != faults.end()) {
        if (f->second.goodCallsLeft > 0) {
            --f->second.goodCallsLeft;
        } else {
            *result = f->second.status;
            return true;
        }
    }
    return qmh::simcore::TestLayer::scripted(c, result);
}

}  // namespace VantrelwoodSim
