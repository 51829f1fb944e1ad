#pragma once
// The Component Manager's look-up of installed compressors: entries of type, subtype
// (the codec), manufacturer and a name of at most 31 characters. The raw codecs need no
// encoder; they are here so that a movie's image description can name its compressor.

#include <cstdint>

#include "media/Movies.h"

struct QMHComponent;
using Component = const QMHComponent*;

struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;  // 0 matches any
    std::uint32_t componentFlags;
    std::uint32_t componentFlagsMask;
};

inline constexpr OSType kCompressorComponentType = qmh::media::Fcc("imco");
// The manufacturer code of this system's own compressors.
inline constexpr OSType kQMHComponentManufacturer = qmh::media::Fcc("qmhd");

// The next entry after aComponent (null: the first) that matches `looking`, or null.
// NOLINTNEXTLINE(readability-identifier-naming)
Component FindNextComponent(Component aComponent, const ComponentDescription* looking);
long countComponents(const ComponentDescription* looking);
// The entry's description, and its name as a length-prefixed string in componentName;
// the info and icon handles, when given, are emptied.
// NOLINTNEXTLINE(readability-identifier-naming)
OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon);

namespace qmh::media {

// Adds an entry for a compressor found at run time (the encoders' installer calls it). False
// when the name is longer than 31 characters, the table is full, or an entry of the same type,
// subtype and manufacturer is already there. Entries stay for the life of the process.
bool registerComponent(const ComponentDescription& description, const char* name);

}  // namespace qmh::media
