// One driver method call as a simulated device answers it: its arguments, the checks of its
// scalars, the replies written into the caller's room, and the dispatch by method name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "hardware/CardMethods.h"
#include "iokit/IOReturn.h"

namespace qmh::simcore {

class DeviceState;

// The arguments of one method call as the user-client layer hands them over. Output counts
// and sizes are the caller's capacity on entry and what the device answered on return (the
// layer never copies more than the capacity).
struct MethodArgs {
    uint32_t selector = 0;
    const uint64_t* scalarIn = nullptr;
    uint32_t scalarInCount = 0;
    const void* structIn = nullptr;
    uint64_t structInSize = 0;
    uint64_t* scalarOut = nullptr;
    uint32_t scalarOutCount = 0;
    void* structOut = nullptr;
    uint64_t structOutSize = 0;
};

// What every driver method sees while it runs; a device's own context adds to it.
struct Call {
    DeviceState& device;
    MethodArgs& args;
    const CardMethodInfo& method;
    uint32_t scalarsOut = 0;  // what was answered, which may be more than the room
    uint64_t structOut = 0;
};

// What the call breaks of its method's contract, or empty.
std::string contractBreak(const Call& c);
// Records that the call broke the contract.
void violate(Call& c, std::string what);
// Scalar `index` when it is a value of `type`; false (and a violation) when it is not.
bool checkedScalar(Call& c, ScalarType type, uint32_t index, uint64_t* out);
// Writes the answer into the caller's room, never past it; the counts say what was answered.
void reply(Call& c, std::initializer_list<uint64_t> values);
void reply(Call& c, std::span<const uint64_t> values);
void replyStruct(Call& c, const void* data, size_t size);

// The handler of each method, by name; methods nobody answers are unsupported.
template <class Selector, class Ctx, size_t Count>
class Routes {
public:
    using Handler = std::function<IOReturn(Ctx&)>;

    template <class Part>
    void on(Selector selector, Part* part, IOReturn (Part::*method)(Ctx&)) {
        handlers_[selectorValue(selector)] = [part, method](Ctx& c) { return (part->*method)(c); };
    }

    // Answers a call of a method in the table: refused (and recorded) when its contract does
    // not allow it; else the test layer's scripted reply (none on a device without one), the
    // method's handler or kIOReturnUnsupported.
    template <class Test>
    IOReturn answer(Ctx& c, Test* test) const {
        if (std::string broken = contractBreak(c); !broken.empty()) {
            violate(c, std::move(broken));
            return kIOReturnBadArgument;
        }
        IOReturn result = kIOReturnSuccess;
        if (test != nullptr && test->scripted(c, &result)) {
            return result;
        }
        if (const Handler& handler = handlers_[c.args.selector]) {
            return handler(c);
        }
        return kIOReturnUnsupported;
    }

private:
    std::array<Handler, Count> handlers_;
};

}  // namespace qmh::simcore
