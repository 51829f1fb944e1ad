// The call shapes the box driver functions are written in, after the card's driver calls.
// Each template names its method and checks at compile time that the method table gives it
// this shape, these scalar counts and types; a function is then one line.
//
// Common rules: a null box gives false and nothing is sent; scalars go as unsigned 64-bit
// values (unsigned arguments zero-extended, signed ones sign-extended, bool as 0 or 1); a call
// succeeds when the driver returns 0 and hands back exactly the method's number of scalars.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "converter/VantrelwoodDriver.h"
#include "hardware/DriverCalls.h"

namespace qmh::converter::calls {

template <BoxSelector Selector>
inline constexpr const CardMethodInfo& kMethod = boxMethod(Selector);

template <BoxSelector Selector>
constexpr bool hasShape(CallShape shape, unsigned scalarsIn, unsigned scalarsOut) {
    const CardMethodInfo& m = kMethod<Selector>;
    return m.described && m.shape == shape && m.scalarInputs == scalarsIn &&
           m.scalarOutputs == scalarsOut;
}

// Scalar types and their 64-bit form as the card's driver calls have them.
using driver_calls::scalar;
using driver_calls::scalarsAre;

// The scalar call itself.
bool callScalars(VantrelwoodInstanceRec* box, BoxSelector selector, const uint64_t* in,
                 uint32_t inCount, uint64_t* out, uint32_t outCount);
// The structure call with a 16-byte record of a caller address and a length.
bool callWithBuffer(VantrelwoodInstanceRec* box, BoxSelector selector, const void* data,
                    uint64_t length);

// Nothing either way.
template <BoxSelector Selector>
bool call(VantrelwoodInstanceRec* box) {
    static_assert(hasShape<Selector>(CallShape::call, 0, 0));
    return callScalars(box, Selector, nullptr, 0, nullptr, 0);
}

// The values in order, of the types the table gives.
template <BoxSelector Selector, class... T>
bool write(VantrelwoodInstanceRec* box, T... values) {
    static_assert(hasShape<Selector>(CallShape::writeScalar, sizeof...(T), 0));
    static_assert(scalarsAre<T...>(kMethod<Selector>.inputTypes),
                  "argument types differ from the method's");
    const std::array<uint64_t, sizeof...(T)> in = {scalar(values)...};
    return callScalars(box, Selector, in.data(), uint32_t(in.size()), nullptr, 0);
}

// Every output of a method without inputs, or of one that takes one id; nothing on failure.
template <BoxSelector Selector>
using Outputs = std::array<uint64_t, kMethod<Selector>.scalarOutputs>;

template <BoxSelector Selector>
std::optional<Outputs<Selector>> readAll(VantrelwoodInstanceRec* box) {
    static_assert(hasShape<Selector>(CallShape::readScalar, 0, kMethod<Selector>.scalarOutputs));
    Outputs<Selector> out{};
    if (!callScalars(box, Selector, nullptr, 0, out.data(), uint32_t(out.size()))) {
        return std::nullopt;
    }
    return out;
}

// One output as the caller holds it: the low 32 bits, or whether it is nonzero.
template <class T>
void store(uint64_t value, T* out) {
    static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, bool>);
    if constexpr (std::is_same_v<T, bool>) {
        *out = value != 0;
    } else {
        *out = static_cast<uint32_t>(value);
    }
}

// One output word, required; left alone when the call fails.
template <BoxSelector Selector, class T>
bool readOne(VantrelwoodInstanceRec* box, T* out) {
    static_assert(scalarsAre<uint32_t>(kMethod<Selector>.outputTypes));
    if (out == nullptr) {
        return false;
    }
    const auto values = readAll<Selector>(box);
    if (values) {
        store((*values)[0], out);
    }
    return values.has_value();
}

// One output word for the id given, required; left alone when the call fails.
template <BoxSelector Selector, class T>
bool readOneOf(VantrelwoodInstanceRec* box, uint32_t id, T* out) {
    static_assert(hasShape<Selector>(CallShape::writeScalarReadScalar, 1, 1));
    static_assert(scalarsAre<uint32_t>(kMethod<Selector>.inputTypes) &&
                  scalarsAre<uint32_t>(kMethod<Selector>.outputTypes));
    if (out == nullptr) {
        return false;
    }
    const uint64_t in = id;
    uint64_t value = 0;
    if (!callScalars(box, Selector, &in, 1, &value, 1)) {
        return false;
    }
    store(value, out);
    return true;
}

// Several outputs, each optional: on success each one that is not null gets its value
// converted, the others are skipped.
template <BoxSelector Selector, class Convert, class... Out>
bool readEach(VantrelwoodInstanceRec* box, Convert convert, Out*... outs) {
    static_assert(sizeof...(Out) == kMethod<Selector>.scalarOutputs);
    const auto values = readAll<Selector>(box);
    if (!values) {
        return false;
    }
    size_t i = 0;
    auto store = [&](auto* out) {
        if (out != nullptr) {
            *out = convert((*values)[i], i);
        }
        ++i;
    };
    (store(outs), ...);
    return true;
}

}  // namespace qmh::converter::calls
