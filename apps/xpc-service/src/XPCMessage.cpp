/*
 * Gives typed access to an XPC dictionary, on which the message holds one reference until it is
 * destroyed. Values go in through setters that leave ownership with the dictionary, so objects
 * created here are released once stored. Getters treat a missing key in two ways: integers,
 * booleans, shared memory and surfaces leave the caller's variable as it was, while strings and
 * raw data pointers become null. Strings and raw data are borrowed from the dictionary, but mapped
 * memory and surfaces belong to the caller.
 */
#include "xpc-service/XPCMessage.h"

#include <algorithm>
#include <cstring>

#include "diag/Diagnostics.h"

XPCMessage::XPCMessage(xpc_object_t dictionary, bool reply) {
    if (dictionary == nullptr) {
        dictionary_ = xpc_dictionary_create(nullptr, nullptr, 0);
    } else if (reply) {
        // A request sent without a reply context has no reply: the message stays empty.
        dictionary_ = xpc_dictionary_create_reply(dictionary);
    } else {
        dictionary_ = xpc_retain(dictionary);
    }
}

XPCMessage::~XPCMessage() {
    xpc_release(dictionary_);
}

XPCMessage* XPCMessage::CreateFromXPCDictionary(xpc_object_t dictionary) {
    return new XPCMessage(dictionary);
}

bool XPCMessage::hasKey(const char* key) const {
    return xpc_dictionary_get_value(dictionary_, key) != nullptr;
}

void XPCMessage::removeKey(const char* key) {
    // Storing null under a key is how XPC deletes the entry.
    xpc_dictionary_set_value(dictionary_, key, nullptr);
}

void XPCMessage::setValue(const char* key, std::uint64_t value) {
    xpc_dictionary_set_uint64(dictionary_, key, value);
}

// XPC returns 0 for a missing key, which looks like a stored 0. Checking first lets callers preset
// a default that survives when the key is absent.
void XPCMessage::getValue(const char* key, std::uint64_t& value) const {
    if (hasKey(key)) {
        value = xpc_dictionary_get_uint64(dictionary_, key);
    }
}

void XPCMessage::setValue(const char* key, const char* value) {
    xpc_dictionary_set_string(dictionary_, key, value);
}

// The string lives inside the dictionary, so it must not be freed or used after the entry is
// replaced or the dictionary is gone.
void XPCMessage::getValue(const char* key, const char*& value) const {
    value = xpc_dictionary_get_string(dictionary_, key);
}

void XPCMessage::setValue(const char* key, bool value) {
    xpc_dictionary_set_bool(dictionary_, key, value);
}

void XPCMessage::getValue(const char* key, bool& value) const {
    if (hasKey(key)) {
        value = xpc_dictionary_get_bool(dictionary_, key);
    }
}

void XPCMessage::setDataValue(const char* key, const void* bytes, std::size_t length) {
    // Null bytes force the length to 0, so XPC is never asked to read from a null pointer.
    xpc_dictionary_set_data(dictionary_, key, bytes, bytes != nullptr ? length : 0);
}

void XPCMessage::getDataValue(const char* key, const void*& bytes, std::size_t& length) const {
    bytes = xpc_dictionary_get_data(dictionary_, key, &length);
}

// On entry length is the capacity of destination, on return the number of bytes that fitted. With
// a capacity of 16, a stored value of 10 bytes gives 10, while one of 24 is cut to 16 and logged.
// A missing key changes neither argument, so an unchanged length does not prove a copy took place.
void XPCMessage::copyDataValue(const char* key, void* destination, std::size_t& length) const {
    std::size_t stored = 0;
    const void* bytes = xpc_dictionary_get_data(dictionary_, key, &stored);
    if (bytes == nullptr) {
        return;
    }
    const std::size_t n = std::min(length, stored);
    if (n > 0 && destination != nullptr) {
        std::memcpy(destination, bytes, n);
    }
    if (stored > length) {
        QMH_DIAG("Received more bytes (%lu) than can be copied (%lu)",
                 static_cast<unsigned long>(stored), static_cast<unsigned long>(length));
    }
    length = n;
}

void XPCMessage::setSharedMemory(const char* key, void* address, std::uint64_t size) {
    xpc_object_t shmem = xpc_shmem_create(address, static_cast<std::size_t>(size));
    if (shmem != nullptr) {
        xpc_dictionary_set_value(dictionary_, key, shmem);
        xpc_release(shmem);
    }
}

// The mapping is new and belongs to the caller, who must unmap it. If mapping fails, size is 0.
void XPCMessage::getSharedMemory(const char* key, void*& address, std::uint64_t& size) const {
    xpc_object_t shmem = xpc_dictionary_get_value(dictionary_, key);
    if (shmem == nullptr) {
        return;
    }
    void* region = nullptr;
    size = xpc_shmem_map(shmem, &region);
    address = region;
    if (size == 0) {
        QMH_DIAG("xpc_shmem_map failed");
    }
}

// Returns a borrowed array. An existing value of another type gives null even with create set, so
// it is not overwritten.
xpc_object_t XPCMessage::getArray(const char* key, bool create) {
    xpc_object_t value = xpc_dictionary_get_value(dictionary_, key);
    if (value == nullptr && create && dictionary_ != nullptr) {
        xpc_object_t array = xpc_array_create(nullptr, 0);
        xpc_dictionary_set_value(dictionary_, key, array);
        xpc_release(array);
        return array;  // the dictionary holds it
    }
    return xpc_get_type(value) == XPC_TYPE_ARRAY ? value : nullptr;
}

// Adds to an array already stored under the key. Because the array is created before the loop, a
// count of 0 still leaves an empty array in the message.
void XPCMessage::appendArrayElements(const char* key, const unsigned long long* values,
                                     std::size_t count) {
    xpc_object_t array = getArray(key, true);
    for (std::size_t i = 0; array != nullptr && values != nullptr && i < count; ++i) {
        xpc_array_set_uint64(array, XPC_ARRAY_APPEND, values[i]);
    }
}

// False can follow a partial copy: with 5 elements and a capacity of 3, three are written before
// the call fails. An empty array succeeds and writes nothing.
bool XPCMessage::getArrayElements(const char* key, unsigned long long* destination,
                                  std::size_t capacity) {
    xpc_object_t array = getArray(key, false);
    if (array == nullptr) {
        return false;
    }
    const std::size_t count = xpc_array_get_count(array);
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= capacity) {
            return false;
        }
        destination[i] = xpc_array_get_uint64(array, i);
    }
    return true;
}

std::size_t XPCMessage::getArrayElementCount(const char* key) {
    return xpc_array_get_count(getArray(key, false));
}

void XPCMessage::setValue(const char* key, IOSurfaceRef surface) {
    xpc_object_t object = IOSurfaceCreateXPCObject(surface);
    if (object != nullptr) {
        xpc_dictionary_set_value(dictionary_, key, object);
        xpc_release(object);
    }
}

// The lookup returns a surface reference that the caller must release.
void XPCMessage::getValue(const char* key, IOSurfaceRef& surface) {
    xpc_object_t object = xpc_dictionary_get_value(dictionary_, key);
    if (object != nullptr) {
        surface = IOSurfaceLookupFromXPCObject(object);
    }
}
