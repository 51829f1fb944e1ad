// The movie atom: 'mvhd', then per track 'tkhd', 'edts'/'elst', 'mdia' ('mdhd', 'hdlr',
// 'minf' with the media header, the data handler, the self-reference and the sample table).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "MovieObjects.h"

namespace qmh::media {

namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

class AtomWriter {
public:
    explicit AtomWriter(Bytes& out) : mOut(out) {}

    void u8(std::uint8_t v) { mOut.push_back(v); }
    void u16(std::uint32_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint64_t v) {
        u16(static_cast<std::uint32_t>(v >> 16) & 0xFFFF);
        u16(static_cast<std::uint32_t>(v) & 0xFFFF);
    }
    void u64(std::uint64_t v) {
        u32(v >> 32);
        u32(v & kMax32);
    }
    // A 32- or 64-bit field by the atom's version.
    void time(bool wide, std::uint64_t v) { wide ? u64(v) : u32(v); }
    void zeros(std::size_t n) { mOut.insert(mOut.end(), n, 0); }
    void raw(const std::uint8_t* p, std::size_t n) { mOut.insert(mOut.end(), p, p + n); }
    void pascal(const char* text) {
        std::size_t n = std::strlen(text);
        u8(static_cast<std::uint8_t>(n));
        raw(reinterpret_cast<const std::uint8_t*>(text), n);
    }
    // The identity: 16.16 ones on the diagonal, then the 2.30 one of the last column.
    void matrix() {
        constexpr std::uint32_t kOne = 0x00010000;
        constexpr std::uint32_t kLastOne = 0x40000000;
        for (std::uint32_t v : {kOne, 0u, 0u, 0u, kOne, 0u, 0u, 0u, kLastOne}) {
            u32(v);
        }
    }

    // NOLINTNEXTLINE(readability-identifier-naming)
    std::size_t Begin(const char (&type)[5]) {
        std::size_t at = mOut.size();
        u32(0);
        u32(Fcc(type));
        return at;
    }
    std::size_t beginFull(const char (&type)[5], std::uint8_t version, std::uint32_t flags) {
        std::size_t at = Begin(type);
        u8(version);
        u8(static_cast<std::uint8_t>(flags >> 16));
        u16(flags & 0xFFFF);
        return at;
    }
    void end(std::size_t at) {
        std::uint64_t size = mOut.size() - at;
        for (int i = 0; i < 4; ++i) {
            mOut[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        }
    }
    std::size_t size() const { return mOut.size(); }

private:
    // NOLINTNEXTLINE(readability-identifier-naming)
    Bytes& mOut;
};

// Field widths of the description records, in order; a negative width is bytes kept as
// they are (the compressor name).
constexpr int kImageFields[] = {4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 2, -32, 2, 2};
constexpr int kSoundFields[] = {4, 4, 4, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4, 4, 4, 4, 4};
constexpr std::size_t kSoundV0Fields = 13;

// The record in big-endian order, its extension atoms as they are, and the entry's size in
// front: the record's own size field counts the extensions.
void writeDescription(AtomWriter& w, OSType mediaType, const Bytes& d) {
    const int* fields = kImageFields;
    std::size_t count = std::size(kImageFields);
    if (mediaType == kSoundMediaType) {
        std::int16_t version = 0;
        std::memcpy(&version, d.data() + offsetof(SoundDescription, version), sizeof version);
        fields = kSoundFields;
        count = version == 0 ? kSoundV0Fields : std::size(kSoundFields);
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int width = fields[i];
        if (width < 0) {
            w.raw(d.data() + at, static_cast<std::size_t>(-width));
            at += static_cast<std::size_t>(-width);
            continue;
        }
        std::uint32_t v = 0;
        if (width == 4) {
            std::memcpy(&v, d.data() + at, 4);
            w.u32(v);
        } else {
            std::uint16_t s = 0;
            std::memcpy(&s, d.data() + at, 2);
            w.u16(s);
        }
        at += static_cast<std::size_t>(width);
    }
    w.raw(d.data() + at, d.size() - at);
}

// Fixed-point values and flags the atoms hold.
constexpr std::uint32_t kRateOne = 0x00010000;     // 16.16
constexpr std::uint16_t kVolumeOne = 0x0100;       // 8.8
constexpr std::uint32_t kTrackFlags = 0xF;         // enabled, in movie, preview and poster
constexpr std::uint16_t kDitherCopy = 0x0040;      // video graphics mode
constexpr std::uint16_t kOpColour = 0x8000;        // each of its three components
constexpr std::uint32_t kDataInMovieFile = 1;      // an alias to the movie's own file
constexpr std::size_t kUnusedMovieTimes = 6 * 4;   // preview, poster, selection, current
constexpr std::size_t kReservedHeaderBytes = 10;   // after the movie's volume
constexpr std::size_t kReservedHandlerBytes = 12;  // manufacturer, flags, flags mask

std::uint64_t movieDuration(const QMHMovie& movie) {
    std::uint64_t duration = 0;
    for (const auto& track : movie.tracks) {
        duration = std::max<std::uint64_t>(duration, trackDuration(*track));
    }
    return duration;
}

// 'mvhd': times, the time scale and duration, rate, volume, matrix and the next track id.
// NOLINTNEXTLINE(readability-identifier-naming)
void WriteMovieHeader(AtomWriter& w, const QMHMovie& movie) {
    const std::uint64_t duration = movieDuration(movie);
    const bool wide = duration > kMax32;
    std::size_t mvhd = w.beginFull("mvhd", wide, 0);
    w.time(wide, movie.created);
    w.time(wide, movie.created);
    w.u32(static_cast<std::uint32_t>(movie.scale));
    w.time(wide, duration);
    w.u32(kRateOne);
    w.u16(kVolumeOne);
    w.zeros(kReservedHeaderBytes);
    w.matrix();
    w.zeros(kUnusedMovieTimes);
    w.u32(movie.nextTrackId);
    w.end(mvhd);
}

// 'tkhd': times, id, duration, layer and group, volume, matrix and size.
void writeTrackHeader(AtomWriter& w, const QMHTrack& track, std::uint64_t created) {
    const std::uint64_t duration = static_cast<std::uint64_t>(trackDuration(track));
    const bool wide = duration > kMax32;
    std::size_t tkhd = w.beginFull("tkhd", wide, kTrackFlags);
    w.time(wide, created);
    w.time(wide, created);
    w.u32(track.id);
    w.u32(0);  // reserved
    w.time(wide, duration);
    w.zeros(8);  // reserved
    w.u16(0);    // layer
    w.u16(0);    // alternate group
    w.u16(static_cast<std::uint16_t>(track.volume));
    w.u16(0);  // reserved
    w.matrix();
    w.u32(static_cast<std::uint32_t>(track.width));
    w.u32(static_cast<std::uint32_t>(track.height));
    w.end(tkhd);
}

// 'edts' with its 'elst': each edit's duration, media time and rate; nothing without edits.
void writeEdits(AtomWriter& w, const QMHTrack& track) {
    if (track.edits.empty()) {
        return;
    }
    std::size_t edts = w.Begin("edts");
    const bool wide = std::any_of(track.edits.begin(), track.edits.end(), [](auto& e) {
        return static_cast<std::uint64_t>(e.duration) > kMax32 || e.mediaTime > INT32_MAX;
    });
    std::size_t elst = w.beginFull("elst", wide, 0);
    w.u32(track.edits.size());
    for (const auto& edit : track.edits) {
        w.time(wide, static_cast<std::uint64_t>(edit.duration));
        w.time(wide, static_cast<std::uint64_t>(edit.mediaTime));
        w.u32(kRateOne);
    }
    w.end(elst);
    w.end(edts);
}

// 'mdhd': times, the media's time scale and duration, language and quality.
void writeMediaHeader(AtomWriter& w, const QMHMedia& media, std::uint64_t created) {
    const std::uint64_t duration = static_cast<std::uint64_t>(media.duration);
    const bool wide = duration > kMax32;
    std::size_t mdhd = w.beginFull("mdhd", wide, 0);
    w.time(wide, created);
    w.time(wide, created);
    w.u32(static_cast<std::uint32_t>(media.scale));
    w.time(wide, duration);
    w.u16(0);  // language
    w.u16(0);  // quality
    w.end(mdhd);
}

// 'hdlr': a handler's component type and subtype, and its name.
void writeHandler(AtomWriter& w, OSType type, OSType subtype, const char* name) {
    std::size_t hdlr = w.beginFull("hdlr", 0, 0);
    w.u32(type);
    w.u32(subtype);
    w.zeros(kReservedHandlerBytes);
    w.pascal(name);
    w.end(hdlr);
}

// 'vmhd' for video, 'smhd' for sound.
void writeMediaInformationHeader(AtomWriter& w, bool video) {
    if (video) {
        std::size_t vmhd = w.beginFull("vmhd", 0, 1);
        w.u16(kDitherCopy);
        w.u16(kOpColour);
        w.u16(kOpColour);
        w.u16(kOpColour);
        w.end(vmhd);
        return;
    }
    std::size_t smhd = w.beginFull("smhd", 0, 0);
    w.u16(0);  // balance
    w.u16(0);  // reserved
    w.end(smhd);
}

// 'dinf' with a 'dref' of one entry: the data are in the movie's own file.
void writeDataInformation(AtomWriter& w) {
    std::size_t dinf = w.Begin("dinf");
    std::size_t dref = w.beginFull("dref", 0, 0);
    w.u32(1);
    std::size_t alis = w.beginFull("alis", 0, kDataInMovieFile);
    w.end(alis);
    w.end(dref);
    w.end(dinf);
}

// 'stsd': every sample description of the media.
void writeSampleDescriptions(AtomWriter& w, const QMHMedia& media) {
    std::size_t stsd = w.beginFull("stsd", 0, 0);
    w.u32(media.descriptions.size());
    for (const auto& d : media.descriptions) {
        std::size_t entry = w.size();
        writeDescription(w, media.type, d);
        w.end(entry);
    }
    w.end(stsd);
}

// 'stts': runs of equal sample durations; a run's count is 32 bits.
void writeTimeToSample(AtomWriter& w, const QMHMedia& media) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (const auto& c : media.chunks) {
        std::uint64_t d = static_cast<std::uint64_t>(c.duration);
        std::uint64_t n = static_cast<std::uint64_t>(c.count);
        if (!runs.empty() && runs.back().second == d && runs.back().first < kMax32) {
            std::uint64_t room = kMax32 - runs.back().first;
            std::uint64_t add = std::min(room, n);
            runs.back().first += add;
            n -= add;
        }
        while (n > 0) {
            std::uint64_t add = std::min(kMax32, n);
            runs.push_back({add, d});
            n -= add;
        }
    }
    std::size_t stts = w.beginFull("stts", 0, 0);
    w.u32(runs.size());
    for (const auto& [count, duration] : runs) {
        w.u32(count);
        w.u32(duration);
    }
    w.end(stts);
}

// 'stsc': the first chunk of each run of chunks with the same sample count and description.
void writeSampleToChunk(AtomWriter& w, const QMHMedia& media) {
    std::vector<const QMHMedia::Chunk*> starts;
    for (const auto& c : media.chunks) {
        if (starts.empty() || starts.back()->count != c.count ||
            starts.back()->description != c.description) {
            starts.push_back(&c);
        }
    }
    std::size_t stsc = w.beginFull("stsc", 0, 0);
    w.u32(starts.size());
    for (const auto* c : starts) {
        w.u32(static_cast<std::uint64_t>(c - media.chunks.data()) + 1);
        w.u32(static_cast<std::uint64_t>(c->count));
        w.u32(c->description);
    }
    w.end(stsc);
}

// 'stsz': sound samples count one byte each here, their real size comes from the
// description; other media list each sample's size unless all are equal. False when a count
// or a size does not fit its 32 bits.
bool writeSampleSizes(AtomWriter& w, const QMHMedia& media, bool video) {
    std::uint64_t samples = 0;
    for (const auto& c : media.chunks) {
        samples += static_cast<std::uint64_t>(c.count);
    }
    if (samples > kMax32) {
        return false;
    }
    std::uint64_t common = video ? 0 : 1;
    if (video) {
        bool same = true;
        for (const auto& c : media.chunks) {
            std::uint64_t each = c.size / static_cast<std::uint64_t>(c.count);
            if (common == 0) {
                common = each;
            }
            same = same && each == common;
        }
        if (!same || common > kMax32) {
            common = 0;
        }
    }
    std::size_t stsz = w.beginFull("stsz", 0, 0);
    w.u32(common);
    w.u32(samples);
    if (common == 0) {
        for (const auto& c : media.chunks) {
            std::uint64_t each = c.size / static_cast<std::uint64_t>(c.count);
            if (each > kMax32) {
                return false;
            }
            for (std::int64_t k = 0; k < c.count; ++k) {
                w.u32(each);
            }
        }
    }
    w.end(stsz);
    return true;
}

// 'stco', or 'co64' when an offset needs 64 bits: each chunk's place in the file.
void writeChunkOffsets(AtomWriter& w, const QMHMedia& media) {
    const bool wide = std::any_of(media.chunks.begin(), media.chunks.end(),
                                  [](const auto& c) { return c.offset > kMax32; });
    std::size_t stco = wide ? w.beginFull("co64", 0, 0) : w.beginFull("stco", 0, 0);
    w.u32(media.chunks.size());
    for (const auto& c : media.chunks) {
        w.time(wide, c.offset);
    }
    w.end(stco);
}

// 'stbl': descriptions, timing, chunking, sizes and offsets of the media's samples.
bool writeSampleTable(AtomWriter& w, const QMHMedia& media, bool video) {
    std::size_t stbl = w.Begin("stbl");
    writeSampleDescriptions(w, media);
    writeTimeToSample(w, media);
    writeSampleToChunk(w, media);
    if (!writeSampleSizes(w, media, video)) {
        return false;
    }
    writeChunkOffsets(w, media);
    w.end(stbl);
    return true;
}

// 'mdia': the media header, its handler and 'minf' (media information header, data handler,
// data information and sample table).
bool writeMedia(AtomWriter& w, const QMHMedia& media, std::uint64_t created) {
    const bool video = media.type == kVideoMediaType;
    std::size_t mdia = w.Begin("mdia");
    writeMediaHeader(w, media, created);
    writeHandler(w, Fcc("mhlr"), media.type, video ? "Video Media Handler" : "Sound Media Handler");
    std::size_t minf = w.Begin("minf");
    writeMediaInformationHeader(w, video);
    writeHandler(w, Fcc("dhlr"), Fcc("alis"), "Alias Data Handler");
    writeDataInformation(w);
    if (!writeSampleTable(w, media, video)) {
        return false;
    }
    w.end(minf);
    w.end(mdia);
    return true;
}

// 'trak': header, edits and media.
bool writeTrack(AtomWriter& w, const QMHTrack& track, std::uint64_t created) {
    std::size_t trak = w.Begin("trak");
    writeTrackHeader(w, track, created);
    writeEdits(w, track);
    if (!writeMedia(w, *track.media, created)) {
        return false;
    }
    w.end(trak);
    return true;
}

}  // namespace

OSErr buildMovieAtom(const QMHMovie& movie, Bytes& out) {
    AtomWriter w(out);
    std::size_t moov = w.Begin("moov");
    WriteMovieHeader(w, movie);
    for (const auto& track : movie.tracks) {
        // A track without media or without a description has nothing a reader could use,
        // and a sample description atom with no entry makes some readers refuse the file.
        if (!track->media || track->media->descriptions.empty()) {
            continue;
        }
        if (!writeTrack(w, *track, movie.created)) {
            out.clear();
            return kParamErr;
        }
    }
    w.end(moov);
    if (out.size() > kMax32) {
        out.clear();
        return kParamErr;
    }
    return kNoErr;
}

}  // namespace qmh::media
