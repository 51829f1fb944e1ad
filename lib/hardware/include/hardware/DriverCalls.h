// The call shapes every driver function is written in. Each template names its method and
// checks at compile time that the method table gives that method this shape, these scalar
// counts and types, and these structure sizes; a wrapper is then one line.
//
// Common rules: a null instance or an instance without a proxy gives kIOReturnBadArgument and
// nothing is sent; scalars go as unsigned 64-bit values (unsigned arguments zero-extended,
// signed ones sign-extended, bool as 0 or 1); the result is the proxy's.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "hardware/CardMethods.h"
#include "hardware/PellorinInstance.h"

namespace driver_calls {

template <CardSelector Selector>
inline constexpr const CardMethodInfo& kMethod = cardMethod(Selector);

template <CardSelector Selector>
constexpr bool hasShape(CallShape shape, unsigned scalarsIn, unsigned scalarsOut) {
    const CardMethodInfo& m = kMethod<Selector>;
    return m.described && m.shape == shape && m.scalarInputs == scalarsIn &&
           m.scalarOutputs == scalarsOut;
}

// The C++ type a scalar of each table type is held in.
template <class T>
constexpr bool holdsScalar(ScalarType type) {
    switch (type) {
        case ScalarType::kBool:
            return std::is_same_v<T, bool>;
        case ScalarType::U8:
            return std::is_same_v<T, uint8_t>;
        case ScalarType::U32:
            return std::is_same_v<T, uint32_t>;
        case ScalarType::S32:
            return std::is_same_v<T, int32_t>;
        case ScalarType::U64:
            return std::is_same_v<T, uint64_t>;
    }
    return false;
}

// True when the types, in order, are those the table gives the scalars.
template <class... T>
constexpr bool scalarsAre(const ScalarTypes& types) {
    if (types.count != sizeof...(T)) {
        return false;
    }
    size_t i = 0;
    return (holdsScalar<T>(types.types[i++]) && ...);
}

template <CardSelector Selector, class... T>
inline constexpr bool kInputsAre = scalarsAre<T...>(kMethod<Selector>.inputTypes);
template <CardSelector Selector, class... T>
inline constexpr bool kOutputsAre = scalarsAre<T...>(kMethod<Selector>.outputTypes);

// Input scalars whose types the table gives, for WriteReadScalars and WriteScalarsAndRecord.
template <class... T>
struct TypedScalars {
    std::array<uint64_t, sizeof...(T)> values;
};

inline IOKitServiceAccessProxy* proxyOf(PellorinInstanceRec* instance) {
    return instance ? instance->proxy : nullptr;
}

// One argument as the 64-bit scalar the driver gets.
template <class T>
constexpr uint64_t scalar(T value) {
    static_assert(std::is_integral_v<T>, "scalars are integers");
    if constexpr (std::is_same_v<T, bool>) {
        return value ? 1 : 0;
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<uint64_t>(static_cast<int64_t>(value));
    } else {
        return static_cast<uint64_t>(value);
    }
}

template <class... T>
constexpr TypedScalars<T...> scalars(T... values) {
    return {{scalar(values)...}};
}

// A 64-bit value the driver hands over as two scalars: the first shifted left by 32, OR-ed
// with the whole second one.
constexpr uint64_t joinHalves(uint64_t high, uint64_t low) {
    return (high << 32) | low;
}

// Stores each scalar through its output pointer that is not null (the low bits that fit).
template <class... Out>
void storeScalars(const uint64_t* values, Out*... outs) {
    size_t i = 0;
    auto store = [&](auto* out) {
        if (out) {
            *out = static_cast<std::remove_pointer_t<decltype(out)>>(values[i]);
        }
        ++i;
    };
    (store(outs), ...);
}

// `call`: nothing either way.
template <CardSelector Selector>
IOReturn call(PellorinInstanceRec* instance) {
    static_assert(hasShape<Selector>(CallShape::call, 0, 0));
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->call(selectorValue(Selector)) : kIOReturnBadArgument;
}

// `writeScalar` n: the values in order.
template <CardSelector Selector, class... T>
IOReturn writeScalars(PellorinInstanceRec* instance, T... values) {
    static_assert(hasShape<Selector>(CallShape::writeScalar, sizeof...(T), 0));
    static_assert(kInputsAre<Selector, T...>, "argument types differ from the method's");
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    if (!proxy) {
        return kIOReturnBadArgument;
    }
    const auto in = scalars(values...).values;
    return proxy->writeScalar(selectorValue(Selector), in.data(), in.size());
}

// `writeScalar` 1 through the typed Boolean form: any non-zero byte is sent as 1.
template <CardSelector Selector>
IOReturn writeBoolean(PellorinInstanceRec* instance, unsigned char value) {
    static_assert(hasShape<Selector>(CallShape::writeScalar, 1, 0));
    static_assert(kInputsAre<Selector, bool>, "the method takes no bool");
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->writeScalar(selectorValue(Selector), value) : kIOReturnBadArgument;
}

// `readScalar` 1 in a typed form (bool, unsigned or Boolean): the output is required and is
// written after every call made, 0 after a failed one.
template <CardSelector Selector, class T>
IOReturn readOne(PellorinInstanceRec* instance, T* out) {
    static_assert(hasShape<Selector>(CallShape::readScalar, 0, 1));
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, unsigned> ||
                  std::is_same_v<T, unsigned char>);
    // The Boolean form (unsigned char) holds a bool.
    static_assert(
        kOutputsAre<Selector, std::conditional_t<std::is_same_v<T, unsigned char>, bool, T>>,
        "output type differs from the method's");
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->readScalar(selectorValue(Selector), out) : kIOReturnBadArgument;
}

// `readScalar` m: on success each output that is not null gets its value's low bits; after a
// failure the outputs are left alone.
template <CardSelector Selector, class... Out>
IOReturn readScalars(PellorinInstanceRec* instance, Out*... outs) {
    constexpr unsigned kCount = sizeof...(Out);
    static_assert(hasShape<Selector>(CallShape::readScalar, 0, kCount));
    static_assert(kOutputsAre<Selector, Out...>, "output types differ from the method's");
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    if (!proxy) {
        return kIOReturnBadArgument;
    }
    uint64_t values[kCount] = {};
    const IOReturn result = proxy->readScalar(selectorValue(Selector), values, kCount);
    if (result == kIOReturnSuccess) {
        storeScalars(values, outs...);
    }
    return result;
}

// `writeScalarReadScalar` 1, 1 in a typed form: the value zero-extended; the output as ReadOne.
template <CardSelector Selector, class T>
IOReturn writeReadOne(PellorinInstanceRec* instance, unsigned value, T* out) {
    static_assert(hasShape<Selector>(CallShape::writeScalarReadScalar, 1, 1));
    static_assert(kInputsAre<Selector, uint32_t>, "the method takes no u32");
    static_assert(
        kOutputsAre<Selector, std::conditional_t<std::is_same_v<T, unsigned char>, bool, T>>,
        "output type differs from the method's");
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->writeScalarReadScalar(selectorValue(Selector), value, out)
                 : kIOReturnBadArgument;
}

// `writeScalarReadScalar` n, m: `in` from Scalars(...); outputs as ReadScalars.
template <CardSelector Selector, class... In, class... Out>
IOReturn writeReadScalars(PellorinInstanceRec* instance, const TypedScalars<In...>& in,
                          Out*... outs) {
    constexpr unsigned kCount = sizeof...(Out);
    constexpr unsigned kIn = sizeof...(In);
    static_assert(hasShape<Selector>(CallShape::writeScalarReadScalar, kIn, kCount));
    static_assert(kInputsAre<Selector, In...>, "argument types differ from the method's");
    static_assert(kOutputsAre<Selector, Out...>, "output types differ from the method's");
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    if (!proxy) {
        return kIOReturnBadArgument;
    }
    uint64_t values[kCount] = {};
    const IOReturn result = proxy->writeScalarReadScalar(selectorValue(Selector), in.values.data(),
                                                         kIn, values, kCount);
    if (result == kIOReturnSuccess) {
        storeScalars(values, outs...);
    }
    return result;
}

// `readStruct` of the size the caller states: `*size` bytes asked; on return the size the
// driver wrote. A null `out` gives kIOReturnBadArgument from the proxy.
template <CardSelector Selector>
IOReturn readSized(PellorinInstanceRec* instance, void* out, size_t* size) {
    static_assert(hasShape<Selector>(CallShape::readStruct, 0, 0));
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->readStruct(selectorValue(Selector), out, size) : kIOReturnBadArgument;
}

// `readStruct` of a fixed size: asks for Size bytes; the size returned is not compared.
template <CardSelector Selector, size_t Size>
IOReturn readFixed(PellorinInstanceRec* instance, void* out) {
    static_assert(kMethod<Selector>.structOutput == fixedStruct(Size));
    size_t size = Size;
    return readSized<Selector>(instance, out, &size);
}

// `readStruct` of a fixed-size record, as ReadFixed.
template <CardSelector Selector, class T>
IOReturn readRecord(PellorinInstanceRec* instance, T* out) {
    return readFixed<Selector, sizeof(T)>(instance, out);
}

// `readStruct` of a count of Unit-byte items: `*count` items asked (required); on success
// `*count` is the number of whole items returned, after a failure it is left alone.
template <CardSelector Selector, size_t Unit>
IOReturn readCounted(PellorinInstanceRec* instance, void* out, uint32_t* count) {
    static_assert(kMethod<Selector>.structOutput.unit == Unit);
    if (!proxyOf(instance) || !count) {
        return kIOReturnBadArgument;
    }
    size_t size = size_t(*count) * Unit;
    const IOReturn status = readSized<Selector>(instance, out, &size);
    if (status == kIOReturnSuccess) {
        *count = static_cast<uint32_t>(size / Unit);
    }
    return status;
}

// `writeStruct` of the size the caller states. A null `in` gives kIOReturnBadArgument.
template <CardSelector Selector>
IOReturn writeSized(PellorinInstanceRec* instance, const void* in, size_t size) {
    static_assert(hasShape<Selector>(CallShape::writeStruct, 0, 0));
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->writeStruct(selectorValue(Selector), in, size) : kIOReturnBadArgument;
}

// `writeStruct` of a fixed-size record.
template <CardSelector Selector, class T>
IOReturn writeRecord(PellorinInstanceRec* instance, const T* in) {
    static_assert(kMethod<Selector>.structInput == fixedStruct(sizeof(T)));
    return writeSized<Selector>(instance, in, sizeof(T));
}

// `writeStructReadStruct` of the sizes the caller states: `inSize` bytes in, `*outSize` asked;
// on return `*outSize` is the size the driver wrote.
template <CardSelector Selector>
IOReturn writeReadSized(PellorinInstanceRec* instance, const void* in, size_t inSize, void* out,
                        size_t* outSize) {
    static_assert(hasShape<Selector>(CallShape::writeStructReadStruct, 0, 0));
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->writeStructReadStruct(selectorValue(Selector), in, inSize, out, outSize)
                 : kIOReturnBadArgument;
}

// `writeStructReadStruct` of fixed sizes: the record in, OutSize bytes asked into `out`; the
// size returned is not compared.
template <CardSelector Selector, size_t OutSize, class T>
IOReturn writeRecordReadBytes(PellorinInstanceRec* instance, const T* in, void* out) {
    static_assert(kMethod<Selector>.structInput == fixedStruct(sizeof(T)));
    static_assert(kMethod<Selector>.structOutput == fixedStruct(OutSize));
    size_t size = OutSize;
    return writeReadSized<Selector>(instance, in, sizeof(T), out, &size);
}

// `writeScalarWriteStruct` n with a fixed-size record.
template <CardSelector Selector, class... In, class T>
IOReturn writeScalarsAndRecord(PellorinInstanceRec* instance, const TypedScalars<In...>& in,
                               const T* record) {
    constexpr unsigned kIn = sizeof...(In);
    static_assert(hasShape<Selector>(CallShape::writeScalarWriteStruct, kIn, 0));
    static_assert(kInputsAre<Selector, In...>, "argument types differ from the method's");
    static_assert(kMethod<Selector>.structInput == fixedStruct(sizeof(T)));
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->writeScalarWriteStruct(selectorValue(Selector), in.values.data(), kIn,
                                                 record, sizeof(T))
                 : kIOReturnBadArgument;
}

}  // namespace driver_calls
