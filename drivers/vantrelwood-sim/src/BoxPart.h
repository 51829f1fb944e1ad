// What every function area of the virtual box shares: the method call it answers (the shared
// call plumbing with the box's own context) and the check of its scalars.
#pragma once

#include <cstdint>

#include "converter/BoxMethods.h"
#include "sim-core/Call.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::vantrelwoodsim {

class Box;

using qmh::simcore::MethodArgs;
using qmh::simcore::reply;
using qmh::simcore::replyStruct;
using qmh::simcore::violate;

// What a driver method of the box sees while it runs (the box's lock is held).
struct Ctx : qmh::simcore::Call {
    Box& box;
    BoxSelector selector;
    bool changed = false;  // the call changed what the box keeps
};

// Scalar `index` as a value of its type in the table; false (and a violation) when it is not.
inline bool scalarIn(Ctx& c, uint32_t index, uint64_t* out) {
    return qmh::simcore::checkedScalar(c, c.method.inputTypes.types[index], index, out);
}

using Routes = qmh::simcore::Routes<BoxSelector, Ctx, kBoxMethodCount>;

// Base of the function areas. Every member of an area runs with the box's lock held.
class BoxPart {
protected:
    explicit BoxPart(const BoxConfig& config) : config_(config) {}
    const BoxConfig& config_;
};

}  // namespace qmh::vantrelwoodsim
