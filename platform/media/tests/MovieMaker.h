// Builds movies through the Toolbox calls the way the recording server does, for the tests:
// a track set in, the movie atom (and, when asked, the whole file) out.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "media/Components.h"
#include "media/MovieFile.h"
#include "media/Movies.h"

namespace qmh::media::test {

using Bytes = std::vector<std::uint8_t>;

// Each byte range becomes one video sample, in the order given. The ranges may lie in the file in
// any order.
struct Frame {
    std::uint64_t offset;
    std::uint64_t size;
};

// frameDuration counts units of TrackSet::scale, because the video media is created with that
// scale: at scale 25, a duration of 1 gives 25 frames a second.
struct VideoSpec {
    OSType codec;
    int width;
    int height;
    int fieldDominance;  // 0 progressive, 1 upper first, else lower first
    std::uint32_t paspX;
    std::uint32_t paspY;
    TimeValue64 frameDuration;
    std::vector<Frame> frames;
};

// One contiguous stereo block starting at offset. The media's time scale is the sample rate, so
// each stereo sample frame lasts one unit.
struct SoundSpec {
    int bits;  // 16 or 24
    int rate;
    std::uint64_t offset;
    std::int64_t samples;  // stereo sample frames; 0 for none
};

struct TrackSet {
    TimeScale scale;
    std::optional<VideoSpec> video;
    std::vector<SoundSpec> sounds;
};

// Appends the low `width` bytes of v, most significant first, and drops higher bits: putBe(out,
// 38, 4) appends 00 00 00 26 in hex.
inline void putBe(Bytes& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// The caller owns the returned handle and must dispose of it. The fixed fields are filled in
// before the two extensions are set through the handle, since a handle's block may move when it
// grows and `d` points straight into it.
inline Handle makeImageDescription(const VideoSpec& v) {
    ImageDescriptionHandle desc =
        reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    ImageDescription& d = **desc;
    d.idSize = sizeof(ImageDescription);
    d.cType = v.codec;
    d.vendor = static_cast<std::int32_t>(kQMHComponentManufacturer);
    d.width = static_cast<std::int16_t>(v.width);
    d.height = static_cast<std::int16_t>(v.height);
    // Resolution is 16.16 fixed point, so 0x0048 in the upper half means 72 pixels per inch.
    d.hRes = d.vRes = 0x00480000;
    d.frameCount = 1;
    d.depth = 24;
    d.clutID = -1;
    // Zero fields match anything, so the first compressor registered for this codec supplies the
    // name. It arrives as a Pascal string, length byte first, and is copied with that byte.
    ComponentDescription looking{kCompressorComponentType, v.codec, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &looking);
    Handle name = NewHandle(0);
    EXPECT_EQ(GetComponentInfo(c, nullptr, name, nullptr, nullptr), kNoErr);
    std::memcpy(d.name, *name, static_cast<std::size_t>(GetHandleSize(name)));
    DisposeHandle(name);
    PixelAspectRatioImageDescriptionExtension pasp{v.paspX, v.paspY};
    EXPECT_EQ(ICMImageDescriptionSetProperty(desc, kQTPropertyClass_ImageDescription,
                                             kICMImageDescriptionPropertyID_PixelAspectRatio,
                                             sizeof pasp, &pasp),
              kNoErr);
    // The first number is the fields per frame, the second their order. Dominance 0 keeps {1, 0},
    // 1 gives {2, 9}, and any other value, such as 2 or -1, gives {2, 14}.
    FieldInfoImageDescriptionExtension2 fiel{1, 0};
    if (v.fieldDominance == 1) {
        fiel = {2, 9};
    } else if (v.fieldDominance != 0) {
        fiel = {2, 14};
    }
    EXPECT_EQ(ICMImageDescriptionSetProperty(desc, kQTPropertyClass_ImageDescription,
                                             kICMImageDescriptionPropertyID_FieldInfo, sizeof fiel,
                                             &fiel),
              kNoErr);
    return reinterpret_cast<Handle>(desc);
}

inline Handle makeSoundDescription(const SoundSpec& s) {
    // The version 1 structure takes 52 bytes and the channel atom 24, making 76; 24-bit sound adds
    // a 38-byte wave atom, making 114. The check before the copy holds this sum to what was really
    // built, so a change to an atom must change the size here too.
    Size size = s.bits > 16 ? 114 : 76;
    Handle h = NewHandleClear(size);
    auto& d = **reinterpret_cast<SoundDescriptionV1Handle>(h);
    d.descSize = static_cast<std::int32_t>(size);
    d.dataFormat = s.bits == 24 ? Fcc("in24") : Fcc("sowt");
    d.dataRefIndex = 1;
    d.version = 1;
    d.numChannels = 2;
    // This stays 16 for 24-bit sound as well. The real width shows in the packet and frame sizes
    // below: 3 and 6 bytes for 24 bits, 2 and 4 for 16.
    d.sampleSize = 16;
    d.compressionID = -1;
    // The rate is 16.16 fixed point, so it must stay below 65536. The cast comes before the shift
    // because 48000 becomes 0xBB800000, too large for a signed 32-bit value.
    d.sampleRate = static_cast<UnsignedFixed>(s.rate) << 16;
    d.samplesPerPacket = 1;
    d.bytesPerPacket = s.bits / 8;
    d.bytesPerFrame = 2 * (s.bits / 8);
    d.bytesPerSample = 2;
    Bytes ext;
    if (s.bits > 16) {
        // Atom sizes include their own 8-byte headers: 8 for wave itself, 12 for frma, 10 for enda
        // and 8 for the terminator add up to 38. The 1 in enda marks the samples as little-endian.
        putBe(ext, 38, 4), putBe(ext, Fcc("wave"), 4);
        putBe(ext, 12, 4), putBe(ext, Fcc("frma"), 4), putBe(ext, Fcc("in24"), 4);
        putBe(ext, 10, 4), putBe(ext, Fcc("enda"), 4), putBe(ext, 1, 2);
        putBe(ext, 8, 4), putBe(ext, 0, 4);
    }
    // The 24 bytes are the header, version and flags, the layout tag, the channel bitmap and a
    // count of zero channel descriptions. The tag's low 16 bits give the channel count, 2.
    putBe(ext, 24, 4), putBe(ext, Fcc("chan"), 4), putBe(ext, 0, 4);
    putBe(ext, 0x00650002, 4), putBe(ext, 0, 4), putBe(ext, 0, 4);
    EXPECT_EQ(sizeof(SoundDescriptionV1) + ext.size(), static_cast<std::size_t>(size));
    std::memcpy(*h + sizeof(SoundDescriptionV1), ext.data(), ext.size());
    return h;
}

// The movie atom is only returned here; a test that wants a whole file has to place it at `end`
// itself.
struct Made {
    Bytes moov;
    std::uint64_t end = 0;  // where the media data ends: the movie atom's place
};

// The track's media gets its table's descriptions even when it holds no samples.
inline void finish(Track track, QTMutableSampleTableRef table) {
    // The ASSERT macros return from the enclosing function, which must therefore be void. A
    // failure here ends only this helper, and makeMovie carries on with the next track.
    Media media = getTrackMedia(track);
    std::int64_t n = QTSampleTableGetNumberOfSamples(table);
    ASSERT_EQ(AddSampleTableToMedia(media, table, 1, n, nullptr), kNoErr);
    // An empty table has no media time to insert, so the track keeps a duration of 0. Otherwise
    // the whole media goes in at the track's end, at normal speed.
    if (n > 0) {
        ASSERT_EQ(InsertMediaIntoTrack(track, GetTrackDuration(track), 0,
                                       GetMediaDisplayDuration(media), kFixed1),
                  kNoErr);
    }
}

// Builds the movie for `set` at `path` (the file is made anew, left with nothing written).
inline Made makeMovie(const TrackSet& set, const std::string& path) {
    Made made;
    CFStringRef string = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    EXPECT_EQ(QTNewDataReferenceFromFullPathCFString(string, kQTNativeDefaultPathStyle, 0, &dataRef,
                                                     &dataRefType),
              kNoErr);
    CFRelease(string);
    Movie movie = nullptr;
    EXPECT_EQ(CreateMovieStorage(dataRef, dataRefType, Fcc("TVOD"), 0,
                                 kCreateMovieFileDeleteCurFile | kCreateMovieFileDontOpenFile,
                                 nullptr, &movie),
              kNoErr);
    SetMovieTimeScale(movie, set.scale);
    // Media never ends below 4096, so a set without samples still gets this as the movie atom's
    // place.
    made.end = 4096;

    TimeValue videoLength = 0;
    if (set.video) {
        const VideoSpec& v = *set.video;
        // Track dimensions are 16.16 fixed point, hence the shifts: a width of 1920 becomes
        // 0x07800000.
        Track track = NewMovieTrack(movie, v.width << 16, v.height << 16, 0);
        EXPECT_NE(NewTrackMedia(track, kVideoMediaType, set.scale, nullptr, 0), nullptr);
        QTMutableSampleTableRef table = nullptr;
        EXPECT_EQ(QTSampleTableCreateMutable(nullptr, set.scale, nullptr, &table), kNoErr);
        Handle desc = makeImageDescription(v);
        QTSampleDescriptionID id = 0;
        EXPECT_EQ(QTSampleTableAddSampleDescription(table, desc, 0, &id), kNoErr);
        DisposeHandle(desc);
        for (const Frame& f : v.frames) {
            EXPECT_EQ(
                QTSampleTableAddSampleReferences(table, static_cast<std::int64_t>(f.offset), f.size,
                                                 v.frameDuration, 0, 1, 0, id, nullptr),
                kNoErr);
            // The furthest end is kept rather than the last one, as frames and sound blocks need
            // not follow each other in the file.
            made.end = std::max(made.end, f.offset + f.size);
        }
        finish(track, table);
        QTSampleTableRelease(table);
        // Read only after finish(), because the track has no duration until its media is inserted.
        videoLength = GetTrackDuration(track);
    }
    for (const SoundSpec& s : set.sounds) {
        Track track = NewMovieTrack(movie, 0, 0, kFullVolume);
        EXPECT_NE(NewTrackMedia(track, kSoundMediaType, s.rate, nullptr, 0), nullptr);
        QTMutableSampleTableRef table = nullptr;
        EXPECT_EQ(QTSampleTableCreateMutable(nullptr, s.rate, nullptr, &table), kNoErr);
        Handle desc = makeSoundDescription(s);
        QTSampleDescriptionID id = 0;
        EXPECT_EQ(QTSampleTableAddSampleDescription(table, desc, 0, &id), kNoErr);
        DisposeHandle(desc);
        if (s.samples > 0) {
            // Two channels of bits / 8 bytes each: 48000 sample frames of 24-bit sound take 288000
            // bytes.
            std::uint64_t bytes = static_cast<std::uint64_t>(s.samples) * 2 * (s.bits / 8);
            EXPECT_EQ(QTSampleTableAddSampleReferences(table, static_cast<std::int64_t>(s.offset),
                                                       bytes, 1, 0, s.samples, 0, id, nullptr),
                      kNoErr);
            made.end = std::max(made.end, s.offset + bytes);
        }
        finish(track, table);
        QTSampleTableRelease(table);
        // Sound running past the picture is cut to the picture's length, in movie time units. At
        // scale 25, 50 one-unit frames give 50, and 97920 samples at 48000 Hz give 51, so one unit
        // is removed from position 50. The cut edits the track, not the media, so made.end still
        // covers all the sound bytes. With no video or no frames, nothing is cut.
        if (videoLength != 0 && GetTrackDuration(track) > videoLength) {
            EXPECT_EQ(DeleteTrackSegment(track, videoLength, GetTrackDuration(track) - videoLength),
                      kNoErr);
        }
    }
    Handle atom = NewHandle(0);
    EXPECT_EQ(PutMovieForDataRefIntoHandle(movie, dataRef, dataRefType, atom), kNoErr);
    // The bytes are copied out before the handle that holds them is disposed of.
    made.moov.assign(*atom, *atom + GetHandleSize(atom));
    DisposeHandle(atom);
    DisposeMovie(movie);
    DisposeHandle(dataRef);
    return made;
}

}  // namespace qmh::media::test
