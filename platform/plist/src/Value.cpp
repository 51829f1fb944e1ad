/*
 * Gives checked conversions of integers, key lookup and equality for property-list values. An
 * integer is 64 raw bits plus a sign flag, so the same bits can mean -1 or 2^64 - 1, and both
 * conversions look at the flag first.
 */
#include "plist/Value.h"

#include <cmath>
#include <limits>

namespace qmh::plist {

std::optional<int64_t> Integer::toInt64() const {
    if (negative_)
        return static_cast<int64_t>(bits_);
    if (bits_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return static_cast<int64_t>(bits_);
}

std::optional<uint64_t> Integer::toUInt64() const {
    if (negative_)
        return std::nullopt;
    return bits_;
}

const Value* Value::find(std::string_view key) const {
    const Dictionary* dict = asDictionary();
    if (dict == nullptr)
        return nullptr;
    const auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
    if (a.type() != b.type())
        return false;
    // NaN counts as equal to NaN, so a value holding one still equals its copy, also inside
    // arrays.
    if (a.type() == Type::kReal) {
        const double x = *a.asReal(), y = *b.asReal();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a.storage_ == b.storage_;
}

}  // namespace qmh::plist
