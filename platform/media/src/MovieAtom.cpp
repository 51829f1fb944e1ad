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

    void U8(std::uint8_t v) { mOut.push_back(v); }
    void U16(std::uint32_t v) {
        U8(static_cast<std::uint8_t>(v >> 8));
        U8(static_cast<std::uint8_t>(v));
    }
    void U32(std::uint64_t v) {
        U16(static_cast<std::uint32_t>(v >> 16) & 0xFFFF);
        U16(static_cast<std::uint32_t>(v) & 0xFFFF);
    }
    void U64(std::uint64_t v) {
        U32(v >> 32);
        U32(v & kMax32);
    }
    // A 32- or 64-bit field by the atom's version.
    void Time(bool wide, std::uint64_t v) { wide ? U64(v) : U32(v); }
    void Zeros(std::size_t n) { mOut.insert(mOut.end(), n, 0); }
    void Raw(const std::uint8_t* p, std::size_t n) { mOut.insert(mOut.end(), p, p + n); }
    void Pascal(const char* text) {
        std::size_t n = std::strlen(text);
        U8(static_cast<std::uint8_t>(n));
        Raw(reinterpret_cast<const std::uint8_t*>(text), n);
    }
    void Matrix() {
        for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
            U32(v);
        }
    }

    std::size_t Begin(const char (&type)[5]) {
        std::size_t at = mOut.size();
        U32(0);
        U32(Fcc(type));
        return at;
    }
    std::size_t BeginFull(const char (&type)[5], std::uint8_t version, std::uint32_t flags) {
        std::size_t at = Begin(type);
        U8(version);
        U8(static_cast<std::uint8_t>(flags >> 16));
        U16(flags & 0xFFFF);
        return at;
    }
    void End(std::size_t at) {
        std::uint64_t size = mOut.size() - at;
        for (int i = 0; i < 4; ++i) {
            mOut[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        }
    }
    std::size_t Size() const { return mOut.size(); }

private:
    Bytes& mOut;
};

// Field widths of the description records, in order; a negative width is bytes kept as
// they are (the compressor name).
constexpr int kImageFields[] = {4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 2, -32, 2, 2};
constexpr int kSoundFields[] = {4, 4, 4, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4, 4, 4, 4, 4};
constexpr std::size_t kSoundV0Fields = 13;

// The record in big-endian order, its extension atoms as they are, and the entry's size in
// front: the record's own size field counts the extensions.
void WriteDescription(AtomWriter& w, OSType mediaType, const Bytes& d) {
    const int* fields = kImageFields;
    std::size_t count = std::size(kImageFields);
    if (mediaType == SoundMediaType) {
        std::int16_t version = 0;
        std::memcpy(&version, d.data() + offsetof(SoundDescription, version), sizeof version);
        fields = kSoundFields;
        count = version == 0 ? kSoundV0Fields : std::size(kSoundFields);
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int width = fields[i];
        if (width < 0) {
            w.Raw(d.data() + at, static_cast<std::size_t>(-width));
            at += static_cast<std::size_t>(-width);
            continue;
        }
        std::uint32_t v = 0;
        if (width == 4) {
            std::memcpy(&v, d.data() + at, 4);
            w.U32(v);
        } else {
            std::uint16_t s = 0;
            std::memcpy(&s, d.data() + at, 2);
            w.U16(s);
        }
        at += static_cast<std::size_t>(width);
    }
    w.Raw(d.data() + at, d.size() - at);
}

}  // namespace

OSErr BuildMovieAtom(const QMHMovie& movie, Bytes& out) {
    AtomWriter w(out);
    std::uint64_t movieDuration = 0;
    for (const auto& track : movie.tracks) {
        movieDuration = std::max<std::uint64_t>(movieDuration, TrackDuration(*track));
    }
    const std::uint64_t created = movie.created;

    std::size_t moov = w.Begin("moov");
    {
        bool wide = movieDuration > kMax32;
        std::size_t mvhd = w.BeginFull("mvhd", wide, 0);
        w.Time(wide, created);
        w.Time(wide, created);
        w.U32(static_cast<std::uint32_t>(movie.scale));
        w.Time(wide, movieDuration);
        w.U32(0x00010000);  // preferred rate 1.0
        w.U16(0x0100);      // preferred volume 1.0
        w.Zeros(10);
        w.Matrix();
        w.Zeros(6 * 4);  // preview, poster, selection and current times
        w.U32(movie.nextTrackId);
        w.End(mvhd);
    }

    for (const auto& trackPtr : movie.tracks) {
        const QMHTrack& track = *trackPtr;
        // A track without media or without a description has nothing a reader could use,
        // and a sample description atom with no entry makes some readers refuse the file.
        if (!track.media || track.media->descriptions.empty()) {
            continue;
        }
        const QMHMedia& media = *track.media;
        const bool video = media.type == VideoMediaType;
        const std::uint64_t trackDuration = static_cast<std::uint64_t>(TrackDuration(track));
        std::size_t trak = w.Begin("trak");

        bool wide = trackDuration > kMax32;
        std::size_t tkhd = w.BeginFull("tkhd", wide, 0xF);
        w.Time(wide, created);
        w.Time(wide, created);
        w.U32(track.id);
        w.U32(0);
        w.Time(wide, trackDuration);
        w.Zeros(8);
        w.U16(0);  // layer
        w.U16(0);  // alternate group
        w.U16(static_cast<std::uint16_t>(track.volume));
        w.U16(0);
        w.Matrix();
        w.U32(static_cast<std::uint32_t>(track.width));
        w.U32(static_cast<std::uint32_t>(track.height));
        w.End(tkhd);

        if (!track.edits.empty()) {
            std::size_t edts = w.Begin("edts");
            bool wideEdits = std::any_of(track.edits.begin(), track.edits.end(), [](auto& e) {
                return static_cast<std::uint64_t>(e.duration) > kMax32 || e.mediaTime > INT32_MAX;
            });
            std::size_t elst = w.BeginFull("elst", wideEdits, 0);
            w.U32(track.edits.size());
            for (const auto& edit : track.edits) {
                w.Time(wideEdits, static_cast<std::uint64_t>(edit.duration));
                w.Time(wideEdits, static_cast<std::uint64_t>(edit.mediaTime));
                w.U32(0x00010000);
            }
            w.End(elst);
            w.End(edts);
        }

        std::size_t mdia = w.Begin("mdia");
        {
            std::uint64_t duration = static_cast<std::uint64_t>(media.duration);
            bool wideMedia = duration > kMax32;
            std::size_t mdhd = w.BeginFull("mdhd", wideMedia, 0);
            w.Time(wideMedia, created);
            w.Time(wideMedia, created);
            w.U32(static_cast<std::uint32_t>(media.scale));
            w.Time(wideMedia, duration);
            w.U16(0);  // language
            w.U16(0);  // quality
            w.End(mdhd);
        }
        {
            std::size_t hdlr = w.BeginFull("hdlr", 0, 0);
            w.U32(Fcc("mhlr"));
            w.U32(media.type);
            w.Zeros(12);  // manufacturer, flags, flags mask
            w.Pascal(video ? "Video Media Handler" : "Sound Media Handler");
            w.End(hdlr);
        }
        std::size_t minf = w.Begin("minf");
        if (video) {
            std::size_t vmhd = w.BeginFull("vmhd", 0, 1);
            w.U16(0x0040);  // graphics mode: dither copy
            w.U16(0x8000);
            w.U16(0x8000);
            w.U16(0x8000);
            w.End(vmhd);
        } else {
            std::size_t smhd = w.BeginFull("smhd", 0, 0);
            w.U16(0);  // balance
            w.U16(0);
            w.End(smhd);
        }
        {
            std::size_t hdlr = w.BeginFull("hdlr", 0, 0);
            w.U32(Fcc("dhlr"));
            w.U32(Fcc("alis"));
            w.Zeros(12);
            w.Pascal("Alias Data Handler");
            w.End(hdlr);
        }
        {
            std::size_t dinf = w.Begin("dinf");
            std::size_t dref = w.BeginFull("dref", 0, 0);
            w.U32(1);
            std::size_t alis = w.BeginFull("alis", 0, 1);  // flags 1: the movie's own file
            w.End(alis);
            w.End(dref);
            w.End(dinf);
        }

        std::size_t stbl = w.Begin("stbl");
        {
            std::size_t stsd = w.BeginFull("stsd", 0, 0);
            w.U32(media.descriptions.size());
            for (const auto& d : media.descriptions) {
                std::size_t entry = w.Size();
                WriteDescription(w, media.type, d);
                w.End(entry);
            }
            w.End(stsd);
        }
        {
            // Runs of equal sample durations; a run's count is 32 bits.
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
            std::size_t stts = w.BeginFull("stts", 0, 0);
            w.U32(runs.size());
            for (const auto& [count, duration] : runs) {
                w.U32(count);
                w.U32(duration);
            }
            w.End(stts);
        }
        {
            std::vector<const QMHMedia::Chunk*> starts;
            for (const auto& c : media.chunks) {
                if (starts.empty() || starts.back()->count != c.count ||
                    starts.back()->description != c.description) {
                    starts.push_back(&c);
                }
            }
            std::size_t stsc = w.BeginFull("stsc", 0, 0);
            w.U32(starts.size());
            for (const auto* c : starts) {
                w.U32(static_cast<std::uint64_t>(c - media.chunks.data()) + 1);
                w.U32(static_cast<std::uint64_t>(c->count));
                w.U32(c->description);
            }
            w.End(stsc);
        }
        {
            std::uint64_t samples = 0;
            for (const auto& c : media.chunks) {
                samples += static_cast<std::uint64_t>(c.count);
            }
            if (samples > kMax32) {
                out.clear();
                return paramErr;
            }
            // Sound samples count one byte each here; their real size comes from the
            // description. Other media list each sample's size unless all are equal.
            std::uint64_t common = video ? 0 : 1;
            bool same = true;
            if (video) {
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
            std::size_t stsz = w.BeginFull("stsz", 0, 0);
            w.U32(common);
            w.U32(samples);
            if (common == 0) {
                for (const auto& c : media.chunks) {
                    std::uint64_t each = c.size / static_cast<std::uint64_t>(c.count);
                    if (each > kMax32) {
                        out.clear();
                        return paramErr;
                    }
                    for (std::int64_t k = 0; k < c.count; ++k) {
                        w.U32(each);
                    }
                }
            }
            w.End(stsz);
        }
        {
            bool wideOffsets = std::any_of(media.chunks.begin(), media.chunks.end(),
                                           [](const auto& c) { return c.offset > kMax32; });
            std::size_t stco = wideOffsets ? w.BeginFull("co64", 0, 0) : w.BeginFull("stco", 0, 0);
            w.U32(media.chunks.size());
            for (const auto& c : media.chunks) {
                w.Time(wideOffsets, c.offset);
            }
            w.End(stco);
        }
        w.End(stbl);
        w.End(minf);
        w.End(mdia);
        w.End(trak);
    }
    w.End(moov);
    if (out.size() > kMax32) {
        out.clear();
        return paramErr;
    }
    return noErr;
}

}  // namespace qmh::media
