// Property-list values: dictionary, array, string, integer, real, boolean, data and date.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qmh::plist {

class Value;

enum class Type { kDictionary, kArray, kString, kInteger, kReal, kBoolean, kData, kDate };

// Keys are compared as bytes; for UTF-8 this is code-point order, the order writers sort in.
using Dictionary = std::map<std::string, Value, std::less<>>;
using Array = std::vector<Value>;
using Data = std::vector<uint8_t>;

// An integer of the property-list range, -2^63 to 2^64 - 1.
class Integer {
public:
    constexpr Integer() = default;
    static constexpr Integer fromSigned(int64_t v) {
        return Integer(static_cast<uint64_t>(v), v < 0);
    }
    static constexpr Integer fromUnsigned(uint64_t v) { return Integer(v, false); }

    constexpr bool isNegative() const { return negative_; }
    // The value's low 64 bits in two's complement.
    constexpr uint64_t bits() const { return bits_; }
    std::optional<int64_t> toInt64() const;
    std::optional<uint64_t> toUInt64() const;

    friend constexpr bool operator==(const Integer&, const Integer&) = default;

private:
    constexpr Integer(uint64_t bits, bool negative) : bits_(bits), negative_(negative) {}
    uint64_t bits_ = 0;
    bool negative_ = false;
};

// A point in time, whole seconds since 1970-01-01 00:00:00 UTC (the XML format has no
// fractions).
struct Date {
    int64_t secondsSinceEpoch = 0;
    friend constexpr bool operator==(const Date&, const Date&) = default;
};

class Value {
public:
    // An empty dictionary.
    Value() : storage_(Dictionary{}) {}
    explicit Value(Dictionary v) : storage_(std::move(v)) {}
    explicit Value(Array v) : storage_(std::move(v)) {}
    explicit Value(std::string v) : storage_(std::move(v)) {}
    explicit Value(const char* v) : storage_(std::string(v)) {}
    explicit Value(Integer v) : storage_(v) {}
    explicit Value(double v) : storage_(v) {}
    explicit Value(Data v) : storage_(std::move(v)) {}
    explicit Value(Date v) : storage_(v) {}
    // Only a real bool: an int or a pointer must not become a boolean silently.
    template <typename B>
    requires std::is_same_v<B, bool>
    explicit Value(B v) : storage_(v) {}

    static Value integer(int64_t v) { return Value(Integer::fromSigned(v)); }

    Type type() const { return static_cast<Type>(storage_.index()); }

    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }
    Dictionary* asDictionary() { return std::get_if<Dictionary>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    Array* asArray() { return std::get_if<Array>(&storage_); }
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const Integer* asInteger() const { return std::get_if<Integer>(&storage_); }
    const double* asReal() const { return std::get_if<double>(&storage_); }
    const bool* asBoolean() const { return std::get_if<bool>(&storage_); }
    const Data* asData() const { return std::get_if<Data>(&storage_); }
    const Date* asDate() const { return std::get_if<Date>(&storage_); }

    // Dictionary lookup; null when this is no dictionary or the key is absent.
    const Value* find(std::string_view key) const;

    // Structural equality; reals compare by value, with every NaN equal to every NaN.
    friend bool operator==(const Value& a, const Value& b);

private:
    // Order matches Type.
    std::variant<Dictionary, Array, std::string, Integer, double, bool, Data, Date> storage_;
};

}  // namespace qmh::plist
