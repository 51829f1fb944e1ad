// Movie, track and media objects, sample tables and image-description properties.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "MovieObjects.h"
#include "media/MovieFile.h"

namespace {

// One value per thread, so a caller reads the result of its own last call and not that of another
// thread. The sample table and image description functions answer their status directly and leave
// this one as it was.
thread_local OSErr gMoviesError = kNoErr;

OSErr set(OSErr status) {
    gMoviesError = status;
    return status;
}

// Signed 64-bit, so that comparing it with signed counts and durations does not turn a negative
// value into a huge unsigned one.
constexpr std::int64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Seconds since 1904-01-01, the file format's epoch; wraps as the 32-bit field does.
std::uint32_t macTimeNow() {
    // 66 years with 17 leap days are 24107 days; times 86400 seconds that gives 2082844800.
    constexpr std::uint64_t kEpochDelta = 2082844800;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)) + kEpochDelta);
}

// The handle holds the path without a terminating zero, so its size is the length. The handle must
// not be null; callers check that first.
std::string pathOf(Handle dataRef) {
    return std::string(*dataRef, static_cast<std::size_t>(GetHandleSize(dataRef)));
}

// value * to / from, rounded up; the scales are positive.
TimeValue rescale(TimeValue value, TimeScale from, TimeScale to) {
    // The 128-bit product cannot overflow, and a result too large for TimeValue stops at its
    // maximum. Rounding up keeps a positive length from becoming 0: 1001 units at 30000 are 20.02
    // units at 600 and become 21.
    __int128 scaled = (static_cast<__int128>(value) * to + from - 1) / from;
    return scaled > std::numeric_limits<TimeValue>::max() ? std::numeric_limits<TimeValue>::max()
                                                          : static_cast<TimeValue>(scaled);
}

bool isUtf8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        unsigned c = *p++;
        int more = 0;
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form. The bytes C0 80 decode to 0, which is under 0x80, and are refused.
        unsigned least = 0;
        if (c < 0x80) {
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, least = 0x80, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, least = 0x800, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, least = 0x10000, c &= 0x07;
        } else {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            // A string cut off inside a character ends here as well, since its terminating zero is
            // no continuation byte; the scan therefore never passes the end.
            if ((*p & 0xC0) != 0x80) {
                return false;
            }
            c = c << 6 | (*p & 0x3F);
        }
        // Also refuses surrogates and values beyond the last code point. E2 82 AC gives 0x20AC,
        // which is at least 0x800 and passes.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

TimeScale mediaScale(const QMHTrack& track) {
    // The fallback keeps the lookup valid for a track without media. Edits that point into media
    // do not outlast it, because DisposeTrackMedia clears them.
    return track.media ? track.media->scale : 1;
}

// Makes an edit boundary at movie time `at` (within the track) and answers the index of the
// edit that starts there.
std::size_t splitAt(QMHTrack& track, TimeValue at) {
    TimeValue start = 0;
    for (std::size_t i = 0; i < track.edits.size(); ++i) {
        QMHTrack::Edit& edit = track.edits[i];
        // Existing boundaries are reused, so no edit of length 0 is made and a second split at the
        // same time gives the same index.
        if (at == start) {
            return i;
        }
        if (at < start + edit.duration) {
            TimeValue head = at - start;
            QMHTrack::Edit tail{edit.duration - head, edit.mediaTime};
            // An empty edit stays empty in both halves, with its -1. Otherwise the tail starts
            // later in the media by the head's length, converted to media time and rounded down: a
            // head of 100 at movie scale 600 is 5000 units at media scale 30000.
            if (edit.mediaTime >= 0) {
                tail.mediaTime += static_cast<TimeValue>(static_cast<__int128>(head) *
                                                         mediaScale(track) / track.movie->scale);
            }
            // Set before the insert, which may move the edits and leave this reference dangling.
            edit.duration = head;
            track.edits.insert(track.edits.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
            return i + 1;
        }
        start += edit.duration;
    }
    // Reached when `at` is the track's end, so an insert at this index appends.
    return track.edits.size();
}

}  // namespace

namespace qmh::media {

TimeValue trackDuration(const QMHTrack& track) {
    TimeValue total = 0;
    for (const auto& edit : track.edits) {
        total += edit.duration;
    }
    return total;
}

// Fills the 16 bytes in front of the media data, where `end` counts from the start of this header.
// Both forms take the same 16 bytes, so the data's offsets do not depend on how large the file
// becomes and the header can be settled last.
void makeMediaDataHeader(std::uint64_t end, std::uint8_t out[16]) {
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        }
    };
    // The short form is an empty 8-byte atom followed by an mdat atom whose 32-bit size includes
    // its own 8-byte header: an end of 1016 gives 8 and 1008. It reaches up to an end of
    // 4294967303.
    if (end - 8 <= kMax32) {
        put32(0, 8);
        put32(4, Fcc("wide"));
        put32(8, static_cast<std::uint32_t>(end - 8));
        put32(12, Fcc("mdat"));
    } else {
        // A size of 1 says that the real size follows the type as a 64-bit number, here with its
        // high half first.
        put32(0, 1);
        put32(4, Fcc("mdat"));
        put32(8, static_cast<std::uint32_t>(end >> 32));
        put32(12, static_cast<std::uint32_t>(end));
    }
}

}  // namespace qmh::media

OSErr GetMoviesError() {
    return gMoviesError;
}

OSErr QTNewDataReferenceFromFullPathCFString(CFStringRef filePath, QTPathStyle, std::uint32_t,
                                             Handle* outDataRef, OSType* outDataRefType) {
    // Cleared before the other arguments are checked, so that a failed call does not leave an old
    // handle in the caller's variable.
    if (outDataRef != nullptr) {
        *outDataRef = nullptr;
    }
    const char* path = filePath ? CFStringGetCStringPtr(filePath, kCFStringEncodingUTF8) : nullptr;
    if (path == nullptr || *path == '\0' || !isUtf8(path) || outDataRef == nullptr ||
        outDataRefType == nullptr) {
        return set(kParamErr);
    }
    std::size_t length = std::strlen(path);
    // Sized for the bytes alone, with no terminating zero; pathOf depends on that. The new handle
    // goes to the caller.
    Handle h = NewHandle(static_cast<Size>(length));
    if (h == nullptr) {
        return set(kMemFullErr);
    }
    std::memcpy(*h, path, length);
    *outDataRef = h;
    *outDataRefType = kAliasDataHandlerSubType;
    return set(kNoErr);
}

OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType, ScriptCode,
                         long createMovieFileFlags, DataHandler* outDataHandler, Movie* newMovie) {
    if (outDataHandler != nullptr) {
        *outDataHandler = nullptr;
    }
    if (newMovie != nullptr) {
        *newMovie = nullptr;
    }
    if (dataRef == nullptr || dataRefType != kAliasDataHandlerSubType || newMovie == nullptr ||
        GetHandleSize(dataRef) == 0) {
        return set(kParamErr);
    }
    std::string path = pathOf(dataRef);
    // A zero byte inside the path would cut it short in c_str(), and the file created would not be
    // the one that movie->path names.
    if (path.find('\0') != std::string::npos) {
        return set(kParamErr);
    }
    // With the delete flag an existing file is replaced; without it an existing file makes the
    // call fail. The errno value is passed on as the result.
    int status = (createMovieFileFlags & kCreateMovieFileDeleteCurFile)
                     ? qmh::media::createFileAnew(path.c_str())
                     : qmh::media::createNewFile(path.c_str());
    if (status != 0) {
        return set(static_cast<OSErr>(status));
    }
    // The file exists by now, and the call succeeds with *newMovie left null.
    if (createMovieFileFlags & kCreateMovieFileDontCreateMovie) {
        return set(kNoErr);
    }
    auto* movie = new (std::nothrow) QMHMovie;
    if (movie == nullptr) {
        return set(kMemFullErr);
    }
    movie->path = std::move(path);
    movie->created = macTimeNow();
    *newMovie = movie;
    return set(kNoErr);
}

void DisposeMovie(Movie movie) {
    if (movie == nullptr) {
        set(kInvalidMovie);
        return;
    }
    // Tracks and their media are owned through the movie and go with it, so Track and Media values
    // taken from it are invalid afterwards.
    delete movie;
    set(kNoErr);
}

void SetMovieTimeScale(Movie movie, TimeScale timeScale) {
    if (movie == nullptr) {
        set(kInvalidMovie);
        return;
    }
    if (timeScale <= 0) {
        set(kParamErr);
        return;
    }
    // Edits keep their length in seconds.
    for (auto& track : movie->tracks) {
        // Only durations are in movie time; mediaTime counts in the media's own scale and stays.
        // Each edit is rounded up by itself, so a track can come out slightly longer than its
        // total converted at once.
        for (auto& edit : track->edits) {
            edit.duration = rescale(edit.duration, movie->scale, timeScale);
        }
    }
    movie->scale = timeScale;
    set(kNoErr);
}

TimeValue getMovieDuration(Movie movie) {
    if (movie == nullptr) {
        set(kInvalidMovie);
        return 0;
    }
    // Tracks play side by side, so the movie lasts as long as its longest track, and 0 without
    // tracks.
    TimeValue longest = 0;
    for (const auto& track : movie->tracks) {
        longest = std::max(longest, qmh::media::trackDuration(*track));
    }
    set(kNoErr);
    return longest;
}

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, std::int16_t trackVolume) {
    if (movie == nullptr) {
        set(kInvalidMovie);
        return nullptr;
    }
    auto track = std::unique_ptr<QMHTrack>(new (std::nothrow) QMHTrack);
    if (!track) {
        set(kMemFullErr);
        return nullptr;
    }
    track->movie = movie;
    // Ids only count up, so the id of a disposed track is not given to a later one.
    track->id = movie->nextTrackId++;
    track->width = width;
    track->height = height;
    track->volume = trackVolume;
    // The vector holds pointers, so a Track handed out earlier stays valid when the list grows.
    movie->tracks.push_back(std::move(track));
    set(kNoErr);
    return movie->tracks.back().get();
}

void DisposeMovieTrack(Track track) {
    if (track == nullptr) {
        set(kInvalidTrack);
        return;
    }
    auto& tracks = track->movie->tracks;
    // Finds the track by address and destroys it together with its media; the caller's pointer is
    // dangling after this.
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                [track](const auto& t) { return t.get() == track; }),
                 tracks.end());
    set(kNoErr);
}

TimeValue GetTrackDuration(Track track) {
    set(track ? kNoErr : kInvalidTrack);
    return track ? qmh::media::trackDuration(*track) : 0;
}

Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType) {
    if (track == nullptr) {
        set(kInvalidTrack);
        return nullptr;
    }
    // A track takes one media, which must be disposed of before another can be made. Only a null
    // data reference is accepted.
    if (track->media || dataRef != nullptr || timeScale <= 0 ||
        (mediaType != kVideoMediaType && mediaType != kSoundMediaType)) {
        set(kParamErr);
        return nullptr;
    }
    auto* media = new (std::nothrow) QMHMedia;
    if (media == nullptr) {
        set(kMemFullErr);
        return nullptr;
    }
    media->track = track;
    media->type = mediaType;
    media->scale = timeScale;
    track->media.reset(media);
    set(kNoErr);
    return media;
}

void DisposeTrackMedia(Media media) {
    if (media == nullptr) {
        set(kInvalidMedia);
        return;
    }
    // The track owns its media; its edits lose their meaning with it.
    QMHTrack* track = media->track;
    // Goes through the saved track pointer, because the media that held it is freed on the next
    // line.
    track->edits.clear();
    track->media.reset();
    set(kNoErr);
}

Media getTrackMedia(Track track) {
    set(track ? kNoErr : kInvalidTrack);
    return track ? track->media.get() : nullptr;
}

TimeValue64 GetMediaDisplayDuration(Media media) {
    set(media ? kNoErr : kInvalidMedia);
    return media ? media->duration : 0;
}

OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate) {
    if (track == nullptr) {
        return set(kInvalidTrack);
    }
    if (!track->media) {
        return set(kInvalidMedia);
    }
    // mediaTime is compared with the duration first, so the subtraction after it cannot go
    // negative. The segment must lie wholly within media already added by AddSampleTableToMedia.
    if (mediaRate != kFixed1 || trackStart < 0 || mediaTime < 0 || mediaDuration <= 0 ||
        mediaTime > track->media->duration || mediaDuration > track->media->duration - mediaTime) {
        return set(kParamErr);
    }
    TimeValue length = rescale(mediaDuration, track->media->scale, track->movie->scale);
    TimeValue end = qmh::media::trackDuration(*track);
    // A start beyond the track's end is reached by an empty edit that fills the gap. For a track
    // of 600 and a start of 900 it lasts 300, and the new edit then follows it.
    if (trackStart > end) {
        track->edits.push_back({trackStart - end, -1});
    }
    // Inserts and does not overwrite: whatever played from trackStart on moves later by `length`.
    std::size_t at = splitAt(*track, trackStart);
    track->edits.insert(track->edits.begin() + static_cast<std::ptrdiff_t>(at),
                        {length, mediaTime});
    return set(kNoErr);
}

OSErr DeleteTrackSegment(Track track, TimeValue startTime, TimeValue duration) {
    if (track == nullptr) {
        return set(kInvalidTrack);
    }
    TimeValue end = qmh::media::trackDuration(*track);
    if (startTime < 0 || duration < 0 || startTime > end) {
        return set(kParamErr);
    }
    // A duration that reaches past the end is cut to it; comparing with the remainder avoids
    // overflow in startTime + duration.
    TimeValue stop = duration > end - startTime ? end : startTime + duration;
    // The earlier boundary is made first. Splitting at `stop` afterwards only adds an edit behind
    // it, so `first` stays right; in the other order the second split could shift `last`. What
    // follows the removed part closes up, and a duration of 0 removes nothing.
    std::size_t first = splitAt(*track, startTime);
    std::size_t last = splitAt(*track, stop);
    track->edits.erase(track->edits.begin() + static_cast<std::ptrdiff_t>(first),
                       track->edits.begin() + static_cast<std::ptrdiff_t>(last));
    return set(kNoErr);
}

OSErr PutMovieForDataRefIntoHandle(Movie movie, Handle dataRef, OSType dataRefType,
                                   Handle publicMovie) {
    if (movie == nullptr) {
        return set(kInvalidMovie);
    }
    // The reference must hold byte for byte the path the movie was created with; another spelling
    // of the same file is refused.
    if (dataRef == nullptr || publicMovie == nullptr || dataRefType != kAliasDataHandlerSubType ||
        pathOf(dataRef) != movie->path) {
        return set(kParamErr);
    }
    Bytes atom;
    OSErr status = qmh::media::buildMovieAtom(*movie, atom);
    if (status != kNoErr) {
        return set(status);
    }
    setHandleSize(publicMovie, static_cast<Size>(atom.size()));
    if (memError() != kNoErr) {
        return set(memError());
    }
    // The handle is dereferenced only after the resize, which may have moved its block.
    std::memcpy(*publicMovie, atom.data(), atom.size());
    return set(kNoErr);
}

OSStatus QTSampleTableCreateMutable(CFAllocatorRef, TimeScale timescale, void*,
                                    QTMutableSampleTableRef* newSampleTable) {
    if (newSampleTable == nullptr || timescale <= 0) {
        return kParamErr;
    }
    auto* table = new (std::nothrow) QMHSampleTable;
    if (table == nullptr) {
        return kMemFullErr;
    }
    table->scale = timescale;
    *newSampleTable = table;
    return kNoErr;
}

void QTSampleTableRelease(QTSampleTableRef sampleTable) {
    // fetch_sub answers the count before the decrement, so 1 marks the last owner. The
    // acquire-release order makes what other threads did to the table visible before it is
    // deleted.
    if (sampleTable != nullptr &&
        const_cast<QMHSampleTable*>(sampleTable)->refs.fetch_sub(1, std::memory_order_acq_rel) ==
            1) {
        delete sampleTable;
    }
}

OSStatus QTSampleTableAddSampleDescription(QTMutableSampleTableRef sampleTable,
                                           SampleDescriptionHandle description,
                                           long mediaSampleDescriptionIndex,
                                           QTSampleDescriptionID* sampleDescriptionIDOut) {
    // Only an index of 0 is accepted, and 16 bytes are the least a description can have here; the
    // fuller check against the media type waits for AddSampleTableToMedia.
    if (sampleTable == nullptr || description == nullptr || mediaSampleDescriptionIndex != 0 ||
        GetHandleSize(description) < 16) {
        return kParamErr;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*description);
    // Keeps a copy of the bytes, so the caller may change or dispose of its handle. The id is the
    // new count, which makes the first one 1.
    sampleTable->descriptions.emplace_back(bytes, bytes + GetHandleSize(description));
    if (sampleDescriptionIDOut != nullptr) {
        *sampleDescriptionIDOut =
            static_cast<QTSampleDescriptionID>(sampleTable->descriptions.size());
    }
    return kNoErr;
}

OSStatus QTSampleTableAddSampleReferences(QTMutableSampleTableRef sampleTable,
                                          std::int64_t dataOffset, ByteCount dataSize,
                                          TimeValue64 decodeDuration, TimeValue64 displayOffset,
                                          std::int64_t numberOfSamples,
                                          MediaSampleFlags sampleFlags,
                                          QTSampleDescriptionID sampleDescriptionID,
                                          std::int64_t* newSampleNumOut) {
    // The atoms hold a sample count, a per-sample duration and a chunk's samples in 32 bits.
    if (sampleTable == nullptr || dataOffset < 0 || numberOfSamples < 1 ||
        numberOfSamples > kMax32 || decodeDuration < 0 || decodeDuration > kMax32 ||
        displayOffset != 0 || sampleFlags != 0 || sampleDescriptionID < 1 ||
        static_cast<std::size_t>(sampleDescriptionID) > sampleTable->descriptions.size() ||
        dataSize % static_cast<std::uint64_t>(numberOfSamples) != 0 ||
        dataSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                       static_cast<std::uint64_t>(dataOffset)) {
        return kParamErr;
    }
    // Adjacent references are not merged, since each one becomes a chunk. All samples of one have
    // the same size, as the division above demands: 3000 bytes in 10 samples are 300 each.
    sampleTable->references.push_back({static_cast<std::uint64_t>(dataOffset), dataSize,
                                       decodeDuration, numberOfSamples, sampleDescriptionID});
    if (newSampleNumOut != nullptr) {
        *newSampleNumOut = sampleTable->samples + 1;
    }
    // Raised after the first number is answered: with 100 samples present, the next reference
    // starts at sample 101.
    sampleTable->samples += numberOfSamples;
    return kNoErr;
}

std::int64_t QTSampleTableGetNumberOfSamples(QTSampleTableRef sampleTable) {
    return sampleTable ? sampleTable->samples : 0;
}

namespace {

// The record's size in a description of this media type, or 0 when it is not one.
std::size_t recordSize(OSType mediaType, const Bytes& description) {
    if (mediaType == kVideoMediaType) {
        return description.size() >= sizeof(ImageDescription) ? sizeof(ImageDescription) : 0;
    }
    if (description.size() < sizeof(SoundDescription)) {
        return 0;
    }
    std::int16_t version = 0;
    // Copied out because a byte vector gives no promise of alignment for the field. Versions other
    // than 0 and 1 yield 0 and are thereby refused.
    std::memcpy(&version, description.data() + offsetof(SoundDescription, version), sizeof version);
    std::size_t size = version == 0   ? sizeof(SoundDescription)
                       : version == 1 ? sizeof(SoundDescriptionV1)
                                      : 0;
    return description.size() >= size ? size : 0;
}

}  // namespace

OSErr AddSampleTableToMedia(Media media, QTSampleTableRef sampleTable, std::int64_t startSampleNum,
                            std::int64_t numberOfSamples, TimeValue64* sampleStartTimeOut) {
    if (media == nullptr) {
        return set(kInvalidMedia);
    }
    // Time scales must match because durations are taken over unconverted. The last test also
    // rejects a start more than one past the end, where the remainder is negative.
    if (sampleTable == nullptr || sampleTable->scale != media->scale || startSampleNum < 1 ||
        numberOfSamples < 0 || numberOfSamples > sampleTable->samples - (startSampleNum - 1)) {
        return set(kParamErr);
    }
    // Find the references that hold the range, which must start and end on their bounds.
    std::size_t first = 0;
    std::int64_t sample = 1;
    // For references of 10, 20 and 30 samples, a start of 11 stops at the second one; a start of
    // 15 runs on to 31 and is refused below.
    while (first < sampleTable->references.size() && sample < startSampleNum) {
        sample += sampleTable->references[first++].count;
    }
    if (numberOfSamples > 0 && sample != startSampleNum) {
        return set(kParamErr);
    }
    std::size_t last = first;
    std::int64_t taken = 0;
    // Cannot run past the references: from `first` on they hold at least numberOfSamples, by the
    // checks above. It can overshoot when the range ends inside a reference, which the next test
    // refuses.
    while (taken < numberOfSamples) {
        taken += sampleTable->references[last++].count;
    }
    if (taken != numberOfSamples) {
        return set(kParamErr);
    }
    // Every description comes along (an empty track keeps its own); an equal one already in
    // the media is shared.
    std::vector<std::uint32_t> index(sampleTable->descriptions.size());
    // New descriptions are collected aside, so a bad one later in the table returns an error with
    // the media still unchanged.
    std::vector<Bytes> added;
    for (std::size_t i = 0; i < sampleTable->descriptions.size(); ++i) {
        Bytes description = sampleTable->descriptions[i];
        if (recordSize(media->type, description) == 0) {
            return set(kParamErr);
        }
        // Set in the copy before comparing, so descriptions that differ in this field alone count
        // as equal. The table keeps its own value.
        std::int16_t dataRefIndex = 1;
        std::memcpy(description.data() + offsetof(ImageDescription, dataRefIndex), &dataRefIndex,
                    sizeof dataRefIndex);
        auto known = std::find(media->descriptions.begin(), media->descriptions.end(), description);
        auto fresh = std::find(added.begin(), added.end(), description);
        if (known != media->descriptions.end()) {
            // Turns a table id into the media's number, counted from 1. If the media has two
            // descriptions, the first new one becomes 3, and an equal one later in the table finds
            // it at position 0 and also gets 2 + 0 + 1 = 3.
            index[i] = static_cast<std::uint32_t>(known - media->descriptions.begin() + 1);
        } else if (fresh != added.end()) {
            index[i] = static_cast<std::uint32_t>(media->descriptions.size() +
                                                  (fresh - added.begin()) + 1);
        } else {
            added.push_back(std::move(description));
            index[i] = static_cast<std::uint32_t>(media->descriptions.size() + added.size());
        }
    }
    TimeValue64 start = media->duration;
    TimeValue64 duration = 0;
    for (std::size_t r = first; r < last; ++r) {
        const auto& ref = sampleTable->references[r];
        duration += ref.duration * ref.count;
    }
    // Room for all new chunks is taken before the first is added, so the loop below does not
    // reallocate.
    media->chunks.reserve(media->chunks.size() + (last - first));
    for (std::size_t r = first; r < last; ++r) {
        const auto& ref = sampleTable->references[r];
        media->chunks.push_back({ref.offset, ref.size, ref.duration, ref.count,
                                 index[static_cast<std::size_t>(ref.description - 1)]});
    }
    for (auto& description : added) {
        media->descriptions.push_back(std::move(description));
    }
    // New samples go after all that the media had, so the start answered is the old duration;
    // InsertMediaIntoTrack takes it as a media time.
    media->duration += duration;
    if (sampleStartTimeOut != nullptr) {
        *sampleStartTimeOut = start;
    }
    return set(kNoErr);
}

OSStatus ICMImageDescriptionSetProperty(ImageDescriptionHandle desc,
                                        ComponentPropertyClass propClass,
                                        ComponentPropertyID propID, ByteCount propValueSize,
                                        ConstComponentValuePtr propValueAddress) {
    Handle h = reinterpret_cast<Handle>(desc);
    if (h == nullptr || propValueAddress == nullptr ||
        propClass != kQTPropertyClass_ImageDescription ||
        GetHandleSize(h) < static_cast<Size>(sizeof(ImageDescription))) {
        return kParamErr;
    }
    std::uint8_t data[8];
    std::size_t dataSize = 0;
    if (propID == kICMImageDescriptionPropertyID_PixelAspectRatio &&
        propValueSize == sizeof(PixelAspectRatioImageDescriptionExtension)) {
        PixelAspectRatioImageDescriptionExtension value;
        std::memcpy(&value, propValueAddress, sizeof value);
        for (int i = 0; i < 4; ++i) {
            // Atoms store numbers with the high byte first, so the shifts run 24, 16, 8, 0
            // whatever the machine's own order.
            data[i] = static_cast<std::uint8_t>(value.hSpacing >> (24 - 8 * i));
            data[4 + i] = static_cast<std::uint8_t>(value.vSpacing >> (24 - 8 * i));
        }
        dataSize = 8;
    } else if (propID == kICMImageDescriptionPropertyID_FieldInfo &&
               propValueSize == sizeof(FieldInfoImageDescriptionExtension2)) {
        // These two values are single bytes and need no reordering.
        std::memcpy(data, propValueAddress, 2);
        dataSize = 2;
    } else {
        return kParamErr;
    }
    // Walk the extension atoms after the record; replace one of this type or append.
    auto be32 = [](const char* p) {
        // Each char passes through an unsigned byte first; a negative char would otherwise spread
        // ones over the upper bits.
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[0])) << 24 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[1])) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[2])) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[3]));
    };
    Size end = GetHandleSize(h);
    Size at = sizeof(ImageDescription);
    while (end - at >= 8) {
        std::uint32_t size = be32(*h + at);
        // A size under 8 could not cover its own header, and 0 would keep the loop in place; one
        // larger than the remainder would lead past the handle.
        if (size < 8 || size > static_cast<std::uint64_t>(end - at)) {
            return kParamErr;
        }
        if (be32(*h + at + 4) == propID) {
            // Closes the gap and leaves `at` where it is, as the next atom now starts there. Every
            // atom of this type goes, so exactly one remains after the append.
            std::memmove(*h + at, *h + at + size, static_cast<std::size_t>(end - at - size));
            end -= size;
            continue;
        }
        at += size;
    }
    // One to seven bytes left over are no atom, and an atom appended behind them could not be
    // found by this walk.
    if (at != end) {
        return kParamErr;
    }
    // 16 bytes for the pixel aspect ratio and 10 for the field info. The resize counts from the
    // reduced `end`, so replacing an atom of the same size leaves the handle's size as it was.
    Size atomSize = static_cast<Size>(8 + dataSize);
    setHandleSize(h, end + atomSize);
    if (memError() != kNoErr) {
        return memError();
    }
    std::uint8_t head[8];
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(atomSize) >> (24 - 8 * i));
        head[4 + i] = static_cast<std::uint8_t>(propID >> (24 - 8 * i));
    }
    // Uses *h anew, since the resize may have moved the block; idSize is then set to the same
    // total as the handle.
    std::memcpy(*h + end, head, 8);
    std::memcpy(*h + end + 8, data, dataSize);
    (**desc).idSize = static_cast<std::int32_t>(end + atomSize);
    return kNoErr;
}
