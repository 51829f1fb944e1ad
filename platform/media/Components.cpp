/*
 * Answers component look-ups from a fixed table built at compile time. A Component is a pointer
 * straight into that table, so walking the entries is pointer arithmetic and nothing is allocated
 * or released. The search, the count and the info call all rest on this.
 */
#include "media/Components.h"

#include <cstring>
#include <iterator>

using qmh::media::Fcc;

struct QMHComponent {
    ComponentDescription description;
    const char* name;
};

namespace {

constexpr QMHComponent kComponents[] = {
    {{compressorComponentType, Fcc("2vuy"), kQMHComponentManufacturer, 0, 0},
     "Uncompressed 8-bit 4:2:2"},
    {{compressorComponentType, Fcc("v210"), kQMHComponentManufacturer, 0, 0},
     "Uncompressed 10-bit 4:2:2"},
    {{compressorComponentType, Fcc("r210"), kQMHComponentManufacturer, 0, 0},
     "Uncompressed 10-bit RGB"},
};

constexpr bool NameFits() {
    for (const auto& c : kComponents) {
        // The length must fit the single length byte and 31 characters of an image description's
        // 32-byte name field.
        if (std::char_traits<char>::length(c.name) > 31) {
            return false;
        }
    }
    return true;
}
static_assert(NameFits(), "a component name holds at most 31 characters");

// Zero type, subtype or manufacturer matches anything. Flags are compared only in bits the mask
// selects: with mask 1, have 4 and want 0 match, since (4 ^ 0) & 1 is 0.
bool Matches(const ComponentDescription& have, const ComponentDescription& want) {
    return (want.componentType == 0 || want.componentType == have.componentType) &&
           (want.componentSubType == 0 || want.componentSubType == have.componentSubType) &&
           (want.componentManufacturer == 0 ||
            want.componentManufacturer == have.componentManufacturer) &&
           ((have.componentFlags ^ want.componentFlags) & want.componentFlagsMask) == 0;
}

}  // namespace

Component FindNextComponent(Component aComponent, const ComponentDescription* looking) {
    const QMHComponent* it = aComponent ? aComponent + 1 : std::begin(kComponents);
    // One past the end is allowed here: stepping on from the last entry lands there, and the loop
    // then yields null.
    if (it < std::begin(kComponents) || it > std::end(kComponents)) {
        return nullptr;
    }
    for (; it != std::end(kComponents); ++it) {
        if (looking == nullptr || Matches(it->description, *looking)) {
            return it;
        }
    }
    return nullptr;
}

long CountComponents(const ComponentDescription* looking) {
    long count = 0;
    for (Component c = FindNextComponent(nullptr, looking); c; c = FindNextComponent(c, looking)) {
        ++count;
    }
    return count;
}

OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon) {
    if (aComponent < std::begin(kComponents) || aComponent >= std::end(kComponents)) {
        return paramErr;
    }
    if (cd != nullptr) {
        *cd = aComponent->description;
    }
    if (componentName != nullptr) {
        std::size_t n = std::strlen(aComponent->name);
        // One extra byte holds the length, with no terminator: a 23-character name takes 24 bytes.
        // If resizing fails, cd has already been filled.
        SetHandleSize(componentName, static_cast<Size>(n + 1));
        if (MemError() != noErr) {
            return MemError();
        }
        (*componentName)[0] = static_cast<char>(n);
        std::memcpy(*componentName + 1, aComponent->name, n);
    }
    for (Handle h : {componentInfo, componentIcon}) {
        if (h != nullptr) {
            SetHandleSize(h, 0);
        }
    }
    return noErr;
}
