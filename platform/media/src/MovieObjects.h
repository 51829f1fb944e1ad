#pragma once
// The in-memory movie behind the Toolbox handles.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "media/Movies.h"

using Bytes = std::vector<std::uint8_t>;

struct QMHSampleTable {
    struct Reference {
        std::uint64_t offset;
        std::uint64_t size;
        TimeValue64 duration;  // of each sample
        std::int64_t count;
        QTSampleDescriptionID description;
    };
    std::atomic<long> refs{1};
    TimeScale scale = 0;
    std::vector<Bytes> descriptions;  // id n is descriptions[n - 1]
    std::vector<Reference> references;
    std::int64_t samples = 0;
};

struct QMHMedia {
    // One reference added to the media is one chunk of the file.
    struct Chunk {
        std::uint64_t offset;
        std::uint64_t size;
        TimeValue64 duration;  // of each sample
        std::int64_t count;
        std::uint32_t description;  // from 1
    };
    QMHTrack* track = nullptr;
    OSType type = 0;
    TimeScale scale = 0;
    std::vector<Bytes> descriptions;
    std::vector<Chunk> chunks;
    TimeValue64 duration = 0;
};

struct QMHTrack {
    struct Edit {
        TimeValue duration;   // movie time scale
        TimeValue mediaTime;  // media time scale; -1 for an empty edit
    };
    QMHMovie* movie = nullptr;
    std::uint32_t id = 0;
    Fixed width = 0;
    Fixed height = 0;
    std::int16_t volume = 0;
    std::unique_ptr<QMHMedia> media;
    std::vector<Edit> edits;
};

struct QMHMovie {
    std::string path;
    TimeScale scale = 600;
    std::uint32_t nextTrackId = 1;
    std::uint32_t created = 0;  // seconds since 1904
    std::vector<std::unique_ptr<QMHTrack>> tracks;
};

namespace qmh::media {
TimeValue trackDuration(const QMHTrack& track);
// Appends the movie atom; noErr or the reason it cannot be stored.
OSErr buildMovieAtom(const QMHMovie& movie, Bytes& out);
}  // namespace qmh::media
