// The typed view of one XPC dictionary that every message of the service protocol is built on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Refcounted.h"
#include "xpc/IOSurface.h"
#include "xpc/xpc.h"

class XPCMessage : public QMH::Core::Refcounted {
public:
    // Null: a new empty dictionary. A dictionary with `reply`: the reply dictionary of that
    // request (none when the request was sent without a reply context: every operation then
    // reads as empty and writes nothing). A dictionary alone: that dictionary, retained.
    explicit XPCMessage(xpc_object_t dictionary = nullptr, bool reply = false);
    ~XPCMessage() override;

    virtual void setValue(const char* key, std::uint64_t value);
    // Leaves `value` as it was when the key is missing; another type reads as 0.
    virtual void getValue(const char* key, std::uint64_t& value) const;
    virtual void setValue(const char* key, const char* value);
    // Always writes: the string, or null.
    virtual void getValue(const char* key, const char*& value) const;
    virtual void setValue(const char* key, bool value);
    virtual void getValue(const char* key, bool& value) const;
    virtual void setDataValue(const char* key, const void* bytes, std::size_t length);
    // The bytes inside the message (no copy) and their length; null for a missing key.
    virtual void getDataValue(const char* key, const void*& bytes, std::size_t& length) const;
    virtual void copyDataValue(const char* key, void* destination, std::size_t& length) const;
    virtual void setSharedMemory(const char* key, void* address, std::uint64_t size);
    // Maps the memory; the caller owns the mapping. Outputs untouched for a missing key.
    virtual void getSharedMemory(const char* key, void*& address, std::uint64_t& size) const;
    virtual void appendArrayElements(const char* key, const unsigned long long* values,
                                     std::size_t count);
    virtual bool getArrayElements(const char* key, unsigned long long* destination,
                                  std::size_t capacity);
    virtual std::size_t getArrayElementCount(const char* key);
    virtual void setValue(const char* key, IOSurfaceRef surface);
    // The looked-up surface with a reference for the caller (null when none can be had);
    // untouched for a missing key.
    virtual void getValue(const char* key, IOSurfaceRef& surface);
    virtual bool hasKey(const char* key) const;
    virtual void removeKey(const char* key);

    xpc_object_t getXPCDictionary() const { return dictionary_; }
    xpc_object_t getArray(const char* key, bool create);
    // NOLINTNEXTLINE(readability-identifier-naming)
    static XPCMessage* CreateFromXPCDictionary(xpc_object_t dictionary);

protected:
    xpc_object_t dictionary_ = nullptr;
};
