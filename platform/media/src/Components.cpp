/*
 * Holds a process-wide table of components and answers searches, counts and information requests
 * over it. A Component is the address of its table entry, so a search resumes one entry after the
 * previous hit. The table is built with the raw entries on first use; registerComponent adds to it
 * under a mutex, and searches see a new entry once the count includes it.
 */
#include "media/Components.h"

#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

using qmh::media::Fcc;

struct QMHComponent {
    ComponentDescription description;
    char name[32];
};

namespace {

constexpr QMHComponent kRawComponents[] = {
    {{kCompressorComponentType, Fcc("2vuy"), kQMHComponentManufacturer, 0, 0},
     "Uncompressed 8-bit 4:2:2"},
    {{kCompressorComponentType, Fcc("v210"), kQMHComponentManufacturer, 0, 0},
     "Uncompressed 10-bit 4:2:2"},
    {{kCompressorComponentType, Fcc("r210"), kQMHComponentManufacturer, 0, 0},
     "Uncompressed 10-bit RGB"},
};

// One table: the raw entries first, then those registered at run time. Entries are only ever
// appended, each complete before the count that publishes it, so readers take no lock.
constexpr std::size_t kCapacity = 32;
// The array has a fixed size because growing it would move the entries and leave callers'
// Component pointers dangling. The three raw entries leave room for 29 more.
struct Table {
    std::array<QMHComponent, kCapacity> entries{};
    std::atomic<std::size_t> count{0};
    std::mutex appending;

    Table() {
        for (const QMHComponent& c : kRawComponents) {
            entries[count.load(std::memory_order_relaxed)] = c;
            count.fetch_add(1, std::memory_order_release);
        }
    }
    const QMHComponent* begin() const { return entries.data(); }
    // Pairs with the release store in registerComponent. Another call may return a later end, so a
    // loop should take it once.
    const QMHComponent* end() const {
        return entries.data() + count.load(std::memory_order_acquire);
    }
};

Table& components() {
    static Table table;
    return table;
}

// A zero type, subtype or manufacturer in want matches anything. Flags are compared only where
// want's mask has a bit: have 5, want 1 and mask 3 match, since the differing bit 4 is outside the
// mask. The mask in have plays no part.
bool matches(const ComponentDescription& have, const ComponentDescription& want) {
    return (want.componentType == 0 || want.componentType == have.componentType) &&
           (want.componentSubType == 0 || want.componentSubType == have.componentSubType) &&
           (want.componentManufacturer == 0 ||
            want.componentManufacturer == have.componentManufacturer) &&
           ((have.componentFlags ^ want.componentFlags) & want.componentFlagsMask) == 0;
}

}  // namespace

Component FindNextComponent(Component aComponent, const ComponentDescription* looking) {
    const Table& table = components();
    const QMHComponent* end = table.end();
    const QMHComponent* it = aComponent ? aComponent + 1 : table.begin();
    // Resuming after the last entry gives it == end, which passes here and finds nothing in the
    // loop.
    if (it < table.begin() || it > end) {
        return nullptr;
    }
    for (; it != end; ++it) {
        if (looking == nullptr || matches(it->description, *looking)) {
            return it;
        }
    }
    return nullptr;
}

long countComponents(const ComponentDescription* looking) {
    long count = 0;
    for (Component c = FindNextComponent(nullptr, looking); c; c = FindNextComponent(c, looking)) {
        ++count;
    }
    return count;
}

OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon) {
    // A null component also fails here, as it lies below the table.
    if (aComponent < components().begin() || aComponent >= components().end()) {
        return kParamErr;
    }
    if (cd != nullptr) {
        *cd = aComponent->description;
    }
    if (componentName != nullptr) {
        // The name goes out as a Pascal string, a length byte and then the characters without a
        // terminator: "Uncompressed 10-bit RGB" has 23 characters and makes a 24-byte handle.
        // Resizing can move the data, so the handle is dereferenced only afterwards.
        std::size_t n = std::strlen(aComponent->name);
        setHandleSize(componentName, static_cast<Size>(n + 1));
        if (memError() != kNoErr) {
            return memError();
        }
        (*componentName)[0] = static_cast<char>(n);
        std::memcpy(*componentName + 1, aComponent->name, n);
    }
    for (Handle h : {componentInfo, componentIcon}) {
        if (h != nullptr) {
            setHandleSize(h, 0);
        }
    }
    return kNoErr;
}

namespace qmh::media {

bool registerComponent(const ComponentDescription& description, const char* name) {
    // 31 characters and the terminator fill the 32-byte name field.
    if (name == nullptr || std::strlen(name) > 31) {
        return false;
    }
    Table& table = components();
    std::lock_guard lock(table.appending);
    const std::size_t n = table.count.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
        const ComponentDescription& have = table.entries[i].description;
        // Flags are not compared, so an entry differing only in its flags is refused as a
        // duplicate.
        if (have.componentType == description.componentType &&
            have.componentSubType == description.componentSubType &&
            have.componentManufacturer == description.componentManufacturer) {
            return false;
        }
    }
    if (n == kCapacity) {
        return false;
    }
    QMHComponent& entry = table.entries[n];
    entry.description = description;
    std::memcpy(entry.name, name, std::strlen(name) + 1);
    table.count.store(n + 1, std::memory_order_release);
    return true;
}

}  // namespace qmh::media
