// The value types and their accessors. Getters of the wrong type give 0, null or false.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Objects.h"

using namespace qmh::xpc;

// Creates the value objects behind xpc_object_t, reads and changes them, compares them and prints
// them. An object's type is the address of one of these constants, and accessors compare that
// address through as<T>() or asDictionary() before they cast. A create function returns a
// reference for the caller to release, containers add their own, and the pointers that getters
// return are borrowed from the object that holds them. The typed dictionary and array functions go
// through the plain set_value and get_value functions, so the checks on type, key and index live
// there.
const QMHXPCType qmh_xpc_type_dictionary{"dictionary"};
const QMHXPCType qmh_xpc_type_array{"array"};
const QMHXPCType qmh_xpc_type_uint64{"uint64"};
const QMHXPCType qmh_xpc_type_string{"string"};
const QMHXPCType qmh_xpc_type_bool{"bool"};
const QMHXPCType qmh_xpc_type_data{"data"};
const QMHXPCType qmh_xpc_type_shmem{"shmem"};
const QMHXPCType qmh_xpc_type_surface{"IOSurface"};
const QMHXPCType qmh_xpc_type_error{"error"};
const QMHXPCType qmh_xpc_type_connection{"connection"};

namespace {

template <class T, class... A>
QMHXPCObject* immortal(A&&... args) {
    auto* o = new T(std::forward<A>(args)...);
    o->immortal = true;
    return o;
}

}  // namespace

QMHXPCObject* const qmh_xpc_error_connection_invalid = immortal<Error>("Connection invalid");
QMHXPCObject* const qmh_xpc_error_connection_interrupted =
    immortal<Error>("Connection interrupted");
QMHXPCObject* const qmh_xpc_error_termination_imminent = immortal<Error>("Termination imminent");
QMHXPCObject* const qmh_xpc_bool_true = immortal<Bool>(true);
QMHXPCObject* const qmh_xpc_bool_false = immortal<Bool>(false);

xpc_object_t xpc_retain(xpc_object_t object) {
    if (object != nullptr) {
        object->retain();
    }
    return object;
}

void xpc_release(xpc_object_t object) {
    if (object != nullptr) {
        object->release();
    }
}

xpc_type_t xpc_get_type(xpc_object_t object) {
    return object ? object->type : nullptr;
}

namespace {

// Appends a readable form of o to out, recursing into containers. Children are indented by depth *
// 2 + 2 spaces and the closing brace by depth * 2: at depth 1 that is 4 and 2. Dictionary entries
// come out in key order, whatever order they were set in.
void describe(xpc_object_t o, std::string& out, int depth) {
    char buf[64];
    if (o == nullptr) {
        out += "<null>";
        return;
    }
    const std::string indent(static_cast<std::size_t>(depth) * 2 + 2, ' ');
    if (auto* d = asDictionary(o)) {
        out += "<dictionary> { count = " + std::to_string(d->entries.size()) + "\n";
        for (const auto& [k, v] : d->entries) {
            out += indent + "\"" + k + "\" => ";
            describe(v.get(), out, depth + 1);
            out += "\n";
        }
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "}";
    } else if (auto* a = as<Array>(o, XPC_TYPE_ARRAY)) {
        out += "<array> { count = " + std::to_string(a->items.size()) + "\n";
        for (std::size_t i = 0; i < a->items.size(); ++i) {
            out += indent + std::to_string(i) + ": ";
            describe(a->items[i].get(), out, depth + 1);
            out += "\n";
        }
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "}";
    } else if (auto* u = as<Uint64>(o, XPC_TYPE_UINT64)) {
        std::snprintf(buf, sizeof buf, "<uint64> %" PRIu64, u->value);
        out += buf;
    } else if (auto* s = as<String>(o, XPC_TYPE_STRING)) {
        out += "<string> \"" + s->text + "\"";
    } else if (auto* b = as<Bool>(o, XPC_TYPE_BOOL)) {
        out += b->value ? "<bool> true" : "<bool> false";
    } else if (auto* data = as<Data>(o, XPC_TYPE_DATA)) {
        out += "<data> { length = " + std::to_string(data->length) + " }";
    } else if (auto* m = as<Shmem>(o, XPC_TYPE_SHMEM)) {
        out += "<shmem> { length = " + std::to_string(m->size) + " }";
    } else if (auto* f = as<SurfaceObject>(o, XPC_TYPE_IOSURFACE)) {
        out += "<IOSurface> { alloc = " + std::to_string(f->allocSize) + " }";
    } else if (auto* e = as<Error>(o, XPC_TYPE_ERROR)) {
        out += "<error> { \"" + e->description + "\" }";
    } else {
        // A type with no branch above, such as a connection, is shown by its type name alone.
        out += "<";
        out += o->type->name;
        out += ">";
    }
}

}  // namespace

// The text comes from strdup, so the caller must free() it. A null object gives "<null>", not a
// null pointer.
char* xpc_copy_description(xpc_object_t object) {
    std::string text;
    describe(object, text, 0);
    return ::strdup(text.c_str());
}

// Deep comparison by content. The pointer test comes first, so two nulls are equal and so is an
// object with itself. The type test then lets the branches below cast b without checking it again.
bool xpc_equal(xpc_object_t a, xpc_object_t b) {
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr || a->type != b->type) {
        return false;
    }
    if (auto* d = asDictionary(a)) {
        auto* e = asDictionary(b);
        if (d->entries.size() != e->entries.size()) {
            return false;
        }
        // Both maps are sorted by key and have the same count, so walking them in step pairs equal
        // keys, and j needs no end test of its own. {a, b} against {a, c} stops at the second
        // pair.
        for (auto i = d->entries.begin(), j = e->entries.begin(); i != d->entries.end(); ++i, ++j) {
            if (i->first != j->first || !xpc_equal(i->second.get(), j->second.get())) {
                return false;
            }
        }
        return true;
    }
    if (auto* x = as<Array>(a, XPC_TYPE_ARRAY)) {
        auto* y = static_cast<Array*>(b);
        if (x->items.size() != y->items.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x->items.size(); ++i) {
            if (!xpc_equal(x->items[i].get(), y->items[i].get())) {
                return false;
            }
        }
        return true;
    }
    if (a->type == XPC_TYPE_UINT64) {
        return static_cast<Uint64*>(a)->value == static_cast<Uint64*>(b)->value;
    }
    if (a->type == XPC_TYPE_STRING) {
        return static_cast<String*>(a)->text == static_cast<String*>(b)->text;
    }
    if (a->type == XPC_TYPE_BOOL) {
        return static_cast<Bool*>(a)->value == static_cast<Bool*>(b)->value;
    }
    if (a->type == XPC_TYPE_DATA) {
        auto* x = static_cast<Data*>(a);
        auto* y = static_cast<Data*>(b);
        // Empty data may have a null bytes pointer, which must not reach memcmp, so length 0 is
        // settled first.
        return x->length == y->length &&
               (x->length == 0 || std::memcmp(x->bytes, y->bytes, x->length) == 0);
    }
    if (a->type == XPC_TYPE_SHMEM) {
        auto* x = static_cast<Shmem*>(a);
        auto* y = static_cast<Shmem*>(b);
        return x->size == y->size && x->offset == y->offset;
    }
    if (a->type == XPC_TYPE_IOSURFACE) {
        auto* x = static_cast<SurfaceObject*>(a);
        auto* y = static_cast<SurfaceObject*>(b);
        return x->allocSize == y->allocSize && x->width == y->width && x->height == y->height &&
               x->bytesPerRow == y->bytesPerRow && x->bytesPerElement == y->bytesPerElement &&
               x->pixelFormat == y->pixelFormat;
    }
    if (a->type == XPC_TYPE_ERROR) {
        return static_cast<Error*>(a)->description == static_cast<Error*>(b)->description;
    }
    // Types without a comparison, such as connections, are equal only when the pointers are the
    // same.
    return false;
}

xpc_object_t xpc_uint64_create(std::uint64_t value) {
    return new Uint64(value);
}

// A stored 0 and an object of the wrong type look the same here; a caller that must tell them
// apart checks xpc_get_type first.
std::uint64_t xpc_uint64_get_value(xpc_object_t object) {
    auto* u = as<Uint64>(object, XPC_TYPE_UINT64);
    return u ? u->value : 0;
}

xpc_object_t xpc_string_create(const char* text) {
    return text ? new String(text) : nullptr;
}

// The pointer goes into the object's own text and lasts only as long as the object does.
const char* xpc_string_get_string_ptr(xpc_object_t object) {
    auto* s = as<String>(object, XPC_TYPE_STRING);
    return s ? s->text.c_str() : nullptr;
}

// Hands out a shared immortal object without counting a reference. A caller may still release it
// like any other created value, since that does nothing.
xpc_object_t xpc_bool_create(bool value) {
    return value ? XPC_BOOL_TRUE : XPC_BOOL_FALSE;
}

bool xpc_bool_get_value(xpc_object_t object) {
    auto* b = as<Bool>(object, XPC_TYPE_BOOL);
    return b && b->value;
}

// Copies the bytes into the object. A null pointer or a zero length gives an empty data object,
// not null, so a null pointer with length 8 has length 0.
xpc_object_t xpc_data_create(const void* bytes, std::size_t length) {
    auto* d = new Data;
    if (bytes != nullptr && length > 0) {
        d->assign(static_cast<const std::uint8_t*>(bytes), length);
    }
    return d;
}

const void* xpc_data_get_bytes_ptr(xpc_object_t object) {
    auto* d = as<Data>(object, XPC_TYPE_DATA);
    return d && d->length > 0 ? d->bytes : nullptr;
}

std::size_t xpc_data_get_length(xpc_object_t object) {
    auto* d = as<Data>(object, XPC_TYPE_DATA);
    return d ? d->length : 0;
}

// Adds the pairs in order through xpc_dictionary_set_value, so its rules apply: a repeated key
// keeps the last value, a null key is skipped, and a null value removes an earlier entry of that
// key. The values are retained, so the caller keeps its own references.
xpc_object_t xpc_dictionary_create(const char* const* keys, const xpc_object_t* values,
                                   std::size_t count) {
    auto* d = new Dictionary;
    for (std::size_t i = 0; keys && values && i < count; ++i) {
        xpc_dictionary_set_value(d, keys[i], values[i]);
    }
    return d;
}

// Only a request that expects a reply gets one. The new dictionary carries the request's id in
// replyTo, which ties the answer to its question. Its own expectsReply stays false, so passing a
// reply in here gives null.
xpc_object_t xpc_dictionary_create_reply(xpc_object_t original) {
    auto* o = asDictionary(original);
    if (o == nullptr || !o->expectsReply) {
        return nullptr;
    }
    auto* d = new Dictionary;
    d->replyTo = o->requestId;
    return d;
}

void xpc_dictionary_set_value(xpc_object_t dictionary, const char* key, xpc_object_t value) {
    auto* d = asDictionary(dictionary);
    if (d == nullptr || key == nullptr) {
        return;
    }
    // A null value means removal. The map compares keys with std::less<>, so find() takes the
    // string_view without building a std::string.
    if (value == nullptr) {
        auto it = d->entries.find(std::string_view(key));
        if (it != d->entries.end()) {
            d->entries.erase(it);
        }
        return;
    }
    // Retains the new value before the old one is dropped: assignment swaps the references and the
    // temporary releases the old value. Setting the value that is already there is therefore fine.
    d->entries[key] = Ref::retain(value);
}

// Returns a borrowed reference. It may dangle once the entry is replaced or removed or the
// dictionary is freed, so a caller that keeps it longer must retain it.
xpc_object_t xpc_dictionary_get_value(xpc_object_t dictionary, const char* key) {
    auto* d = asDictionary(dictionary);
    if (d == nullptr || key == nullptr) {
        return nullptr;
    }
    auto it = d->entries.find(std::string_view(key));
    return it == d->entries.end() ? nullptr : it->second.get();
}

std::size_t xpc_dictionary_get_count(xpc_object_t dictionary) {
    auto* d = asDictionary(dictionary);
    return d ? d->entries.size() : 0;
}

// Visits entries in key order and stops at the first false from the applier. False also means "not
// a dictionary", while an empty dictionary gives true. The applier must not remove the entry it is
// being shown, as the loop still needs it to step on.
bool xpc_dictionary_apply(xpc_object_t dictionary, const xpc_dictionary_applier_t& applier) {
    auto* d = asDictionary(dictionary);
    if (d == nullptr) {
        return false;
    }
    for (const auto& [k, v] : d->entries) {
        if (!applier(k.c_str(), v.get())) {
            return false;
        }
    }
    return true;
}

namespace {

// For values made just for this call. The create call gives one reference and the dictionary adds
// a second; releasing the first leaves the dictionary as sole owner. If the dictionary or key was
// refused, the same release frees the value.
void setOwned(xpc_object_t dictionary, const char* key, xpc_object_t value) {
    xpc_dictionary_set_value(dictionary, key, value);
    xpc_release(value);
}

}  // namespace

void xpc_dictionary_set_uint64(xpc_object_t d, const char* key, std::uint64_t value) {
    setOwned(d, key, xpc_uint64_create(value));
}

std::uint64_t xpc_dictionary_get_uint64(xpc_object_t d, const char* key) {
    return xpc_uint64_get_value(xpc_dictionary_get_value(d, key));
}

void xpc_dictionary_set_string(xpc_object_t d, const char* key, const char* text) {
    // Null text leaves an existing entry as it was. Passed on, it would become a null value and
    // remove the entry.
    if (text != nullptr) {
        setOwned(d, key, xpc_string_create(text));
    }
}

const char* xpc_dictionary_get_string(xpc_object_t d, const char* key) {
    return xpc_string_get_string_ptr(xpc_dictionary_get_value(d, key));
}

void xpc_dictionary_set_bool(xpc_object_t d, const char* key, bool value) {
    // No release is needed, because the shared bool objects are not counted.
    xpc_dictionary_set_value(d, key, xpc_bool_create(value));
}

bool xpc_dictionary_get_bool(xpc_object_t d, const char* key) {
    return xpc_bool_get_value(xpc_dictionary_get_value(d, key));
}

void xpc_dictionary_set_data(xpc_object_t d, const char* key, const void* bytes,
                             std::size_t length) {
    setOwned(d, key, xpc_data_create(bytes, length));
}

const void* xpc_dictionary_get_data(xpc_object_t d, const char* key, std::size_t* length) {
    xpc_object_t v = xpc_dictionary_get_value(d, key);
    auto* data = as<Data>(v, XPC_TYPE_DATA);
    // The length is written on failure too, so the caller reads 0 and not an old value.
    if (length != nullptr) {
        *length = data ? data->length : 0;
    }
    if (data == nullptr) {
        return nullptr;
    }
    // Empty data still has an address, so that "present but empty" differs from "missing".
    static const std::uint8_t kEmpty = 0;
    return data->length == 0 ? &kEmpty : data->bytes;
}

xpc_object_t xpc_array_create(const xpc_object_t* objects, std::size_t count) {
    auto* a = new Array;
    for (std::size_t i = 0; objects && i < count; ++i) {
        // Nulls are left out and later items move up: {x, null, y} gives an array of 2 with y at
        // index 1.
        if (objects[i] != nullptr) {
            a->items.push_back(Ref::retain(objects[i]));
        }
    }
    return a;
}

void xpc_array_append_value(xpc_object_t array, xpc_object_t value) {
    xpc_array_set_value(array, XPC_ARRAY_APPEND, value);
}

void xpc_array_set_value(xpc_object_t array, std::size_t index, xpc_object_t value) {
    auto* a = as<Array>(array, XPC_TYPE_ARRAY);
    if (a == nullptr || value == nullptr) {
        return;
    }
    if (index == XPC_ARRAY_APPEND) {
        // Only the append marker makes the array grow. With 3 items, index 2 replaces the last
        // one, while index 3 is ignored and nothing is added.
        a->items.push_back(Ref::retain(value));
    } else if (index < a->items.size()) {
        a->items[index] = Ref::retain(value);
    }
}

std::size_t xpc_array_get_count(xpc_object_t array) {
    auto* a = as<Array>(array, XPC_TYPE_ARRAY);
    return a ? a->items.size() : 0;
}

// The result is borrowed from the array; an index past the end gives null.
xpc_object_t xpc_array_get_value(xpc_object_t array, std::size_t index) {
    auto* a = as<Array>(array, XPC_TYPE_ARRAY);
    return a && index < a->items.size() ? a->items[index].get() : nullptr;
}

void xpc_array_set_uint64(xpc_object_t array, std::size_t index, std::uint64_t value) {
    xpc_object_t v = xpc_uint64_create(value);
    xpc_array_set_value(array, index, v);
    // The array holds its own reference by now. If the index was out of range, this release frees
    // the number.
    xpc_release(v);
}

std::uint64_t xpc_array_get_uint64(xpc_object_t array, std::size_t index) {
    return xpc_uint64_get_value(xpc_array_get_value(array, index));
}

// Nothing here ends an idle service (its socket unit keeps or stops it), so there is nothing
// for an open transaction to hold off.
void xpc_transaction_begin() {}

void xpc_transaction_end() {}
