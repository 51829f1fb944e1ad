/*
 * Implements reference-counted strings, numbers and dictionaries in the CF style. A create
 * function returns an object holding one reference for the caller; CFRetain and CFRelease change
 * that count through the common Object header, and the last release deletes the object through its
 * virtual destructor. Dictionaries hold a reference to each key and value, while lookups lend
 * pointers without retaining. Only the table of string constants has a lock, so threads that share
 * a dictionary being changed must synchronize themselves.
 */
#include "runloop/CFBase.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runloop/CFObject.h"

namespace qmh::cf {
namespace {
std::atomic<long> gLiveObjects{0};
}

Object::Object(CFTypeID type, bool tracked) : type_(type), tracked_(tracked) {
    if (tracked_) {
        gLiveObjects.fetch_add(1, std::memory_order_relaxed);
    }
}

Object::~Object() {
    if (tracked_) {
        gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
    }
}

void Object::release() {
    if (immortal_) {
        return;
    }
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes done by other threads before their own releases
    // visible to the destructor.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

long liveObjectCount() {
    return gLiveObjects.load(std::memory_order_relaxed);
}

}  // namespace qmh::cf

using qmh::cf::Object;

struct QMHCFString : Object {
    explicit QMHCFString(std::string t, bool tracked = true)
        : Object(qmh::cf::kStringTypeID, tracked), text(std::move(t)) {}
    std::string text;
};

struct QMHCFNumber : Object {
    explicit QMHCFNumber(std::int64_t v) : Object(qmh::cf::kNumberTypeID, true), value(v) {}
    std::int64_t value;
};

struct QMHCFDictionary : Object {
    QMHCFDictionary() : Object(qmh::cf::kDictionaryTypeID, true) {}
    ~QMHCFDictionary() override {
        for (auto& [k, v] : items) {
            CFRelease(k);
            CFRelease(v);
        }
    }
    std::vector<std::pair<CFStringRef, CFTypeRef>> items;

    // Compares keys by text, so two string objects with equal text are the same key. A missing,
    // null or non-string key gives items.size(): with two entries a hit is 0 or 1 and a miss is 2.
    std::size_t indexOf(CFTypeRef key) const {
        if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) {
            return items.size();
        }
        const auto& text = static_cast<const QMHCFString*>(key)->text;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].first->text == text) {
                return i;
            }
        }
        return items.size();
    }
};

CFTypeRef CFRetain(CFTypeRef ref) {
    if (ref != nullptr) {
        qmh::cf::object(ref)->retain();
    }
    return ref;
}

void CFRelease(CFTypeRef ref) {
    if (ref != nullptr) {
        qmh::cf::object(ref)->release();
    }
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
    return ref ? qmh::cf::object(ref)->retainCount() : 0;
}

CFTypeID CFGetTypeID(CFTypeRef ref) {
    return ref ? qmh::cf::object(ref)->type() : 0;
}

CFTypeID CFStringGetTypeID() {
    return qmh::cf::kStringTypeID;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding) {
    if (text == nullptr) {
        return nullptr;
    }
    return new QMHCFString(text);
}

// The terminator needs room too: "abc" fits a buffer of 4 but not of 3. A refused call leaves the
// buffer untouched.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding) {
    if (string == nullptr || buffer == nullptr || bufferSize <= 0 ||
        string->text.size() >= static_cast<std::size_t>(bufferSize)) {
        return false;
    }
    std::memcpy(buffer, string->text.c_str(), string->text.size() + 1);
    return true;
}

// The pointer is borrowed from the string object and must not be used after that object is gone.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding) {
    return string ? string->text.c_str() : nullptr;
}

CFStringRef QMHCFStringConstant(const char* text) {
    static std::mutex mutex;
    // Never deleted, so the constants remain usable while static objects are being destroyed at
    // exit. Equal text gives the same object on every call.
    static auto* constants = new std::unordered_map<std::string, QMHCFString*>;
    std::lock_guard lock(mutex);
    auto& slot = (*constants)[text];
    if (slot == nullptr) {
        slot = new QMHCFString(text, false);
        slot->makeImmortal();
    }
    return slot;
}

CFTypeID CFNumberGetTypeID() {
    return qmh::cf::kNumberTypeID;
}

// 32-bit input is widened with its sign to the 64-bit stored value; a type outside the cases gives
// null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (value == nullptr) {
        return nullptr;
    }
    std::int64_t v;
    switch (type) {
        case kCFNumberSInt32Type:
        case kCFNumberIntType: {
            std::int32_t x;
            std::memcpy(&x, value, sizeof x);
            v = x;
            break;
        }
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
            std::memcpy(&v, value, sizeof v);
            break;
        default:
            return nullptr;
    }
    return new QMHCFNumber(v);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    if (number == nullptr || value == nullptr) {
        return false;
    }
    switch (type) {
        case kCFNumberSInt32Type:
        case kCFNumberIntType: {
            // The narrowed value is written even when it does not fit, and the result tells the
            // difference: 4294967297 stores 1 and returns false.
            auto x = static_cast<std::int32_t>(number->value);
            std::memcpy(value, &x, sizeof x);
            return x == number->value;
        }
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
            std::memcpy(value, &number->value, sizeof number->value);
            return true;
        default:
            return false;
    }
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const void*,
                                                 const void*) {
    return new QMHCFDictionary;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
    return d ? static_cast<CFIndex>(d->items.size()) : 0;
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef d, CFTypeRef key) {
    if (d == nullptr) {
        return nullptr;
    }
    std::size_t i = d->indexOf(key);
    return i < d->items.size() ? d->items[i].second : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef d, CFTypeRef key) {
    return d != nullptr && d->indexOf(key) < d->items.size();
}

void CFDictionarySetValue(CFMutableDictionaryRef d, CFTypeRef key, CFTypeRef value) {
    if (d == nullptr || key == nullptr || value == nullptr ||
        CFGetTypeID(key) != CFStringGetTypeID()) {
        return;
    }
    // Retained before the old value is released: storing the same object again could otherwise
    // free it when the dictionary holds its only reference. On replacement the first key object
    // stays and the new one is not retained.
    CFRetain(value);
    std::size_t i = d->indexOf(key);
    if (i < d->items.size()) {
        CFRelease(d->items[i].second);
        d->items[i].second = value;
        return;
    }
    d->items.emplace_back(static_cast<CFStringRef>(CFRetain(key)), value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef d, CFTypeRef key) {
    if (d == nullptr) {
        return;
    }
    std::size_t i = d->indexOf(key);
    if (i < d->items.size()) {
        // The vector holds bare pointers, so erasing an entry does not give back its references;
        // they are released here first.
        CFRelease(d->items[i].first);
        CFRelease(d->items[i].second);
        d->items.erase(d->items.begin() + static_cast<std::ptrdiff_t>(i));
    }
}
