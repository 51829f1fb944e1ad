// What every function area of the virtual box shares: the arguments of the method call it
// answers, the helpers that check scalars and write replies, and the routes by method name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "converter/BoxMethods.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace VantrelwoodSim {

class Box;

// The arguments of one method call as the user-client layer hands them over. Output counts
// and sizes are the caller's capacity on entry and what the box answered on return.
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

// What a driver method sees while it runs (the box's lock is held).
struct Ctx {
    Box& box;
    MethodArgs& args;
    const CardMethodInfo& method;
    BoxSelector selector;
    uint32_t scalarsOut = 0;
    uint64_t structOut = 0;
    bool changed = false;  // the call changed what the box keeps
};

// Records that the call broke the contract.
void violate(Ctx& c, std::string what);
// Scalar `index` as a value of its type in the table; false (and a violation) when it is not.
bool scalarIn(Ctx& c, uint32_t index, uint64_t* out);
// Writes the answer into the caller's room, never past it; the counts say what was answered.
void reply(Ctx& c, std::initializer_list<uint64_t> values);
void reply(Ctx& c, std::span<const uint64_t> values);
void replyStruct(Ctx& c, const void* data, size_t size);

using Handler = std::function<IOReturn(Ctx&)>;

// The handler of each method, by name; methods nobody answers are unsupported.
class Routes {
public:
    template <class Part>
    void on(BoxSelector selector, Part* part, IOReturn (Part::*method)(Ctx&)) {
        handlers_[SelectorValue(selector)] = [part, method](Ctx& c) { return (part->*method)(c); };
    }
    const Handler& operator[](BoxSelector selector) const {
        return handlers_[SelectorValue(selector)];
    }

private:
    std::array<Handler, kBoxMethodCount> handlers_;
};

// Base of the function areas. Every member of an area runs with the box's lock held.
class BoxPart {
protected:
    explicit BoxPart(const BoxConfig& config) : config_(config) {}
    const BoxConfig& config_;
};

}  // namespace VantrelwoodSim
