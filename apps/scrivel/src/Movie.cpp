// The movie file: its creation, its tracks, finishing it and closing it.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Printer.h"
#include "diag/Diagnostics.h"
#include "media/Components.h"
#include "scrivel/Dvcpro.h"
#include "scrivel/Scrivel.h"

namespace QMH {

namespace {

// Samples start here. The bytes before it are left for the media data header, which
// WriteMovieHeader can write only once the end of the data is known.
constexpr uint64_t kMediaDataStart = 4096;
// The largest value of a signed 32-bit TimeScale; the setting itself is a long long and could hold
// more.
constexpr long long kMaxTimeScale = 0x7FFFFFFF;
// Width and height go into 16-bit fields of the image description.
constexpr int kMaxDimension = 65535;
// The sound description keeps the rate as 16.16 fixed point, with 16 bits for the whole part:
// 65535 << 16 still fits 32 bits, 65536 << 16 does not.
constexpr int kMaxAudioRate = 65535;

// The image description's fixed values: 72 dpi (16.16) each way, 24-bit colour, no colour
// table, and a compressor name of at most 31 characters after its length byte.
constexpr Fixed kResolution72Dpi = 0x00480000;
constexpr int16_t kDepthColour24 = 24;
constexpr int16_t kNoColourTable = -1;
constexpr size_t kMaxCompressorName = 31;

// The field count and detail of 'fiel': one field; two woven with the first line from the
// earlier field (upper first) or from the later one (lower first).
constexpr FieldInfoImageDescriptionExtension2 kProgressive{1, 0};
constexpr FieldInfoImageDescriptionExtension2 kUpperFieldFirst{2, 9};
constexpr FieldInfoImageDescriptionExtension2 kLowerFieldFirst{2, 14};

// Frames of these types are stored as they come: InitialiseVideoTrack asks for no encoding, and
// nameInstalledCompressor tries no session.
bool rawCodec(int codec) {
    using qmh::media::Fcc;
    const auto type = static_cast<uint32_t>(codec);
    return type == Fcc("2vuy") || type == Fcc("r210") || type == Fcc("v210");
}

// Shifting gives the same bytes on any processor: 0x00650002 becomes 00 65 00 02.
void putBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The extension atoms of a sound description, big-endian: 'wave' (with 'frma' 'in24' and
// 'enda' little-endian) for samples wider than 16 bits, then the stereo 'chan' layout.
size_t putSoundExtensions(uint8_t* p, bool wide) {
    using qmh::media::Fcc;
    // at is where 'chan' begins: 0, or 38 behind 'wave'. The caller must have room for 24 or 38 +
    // 24 = 62 bytes, since nothing is checked here.
    size_t at = 0;
    if (wide) {
        // An atom's size includes its own 8 bytes of size and type: 8 for 'wave' itself, 12 for
        // 'frma', 10 for 'enda' and 8 for the terminator make 38.
        putBE32(p, 38);
        putBE32(p + 4, Fcc("wave"));
        putBE32(p + 8, 12);
        putBE32(p + 12, Fcc("frma"));
        putBE32(p + 16, Fcc("in24"));
        putBE32(p + 20, 10);
        putBE32(p + 24, Fcc("enda"));
        p[28] = 0;
        p[29] = 1;
        // An atom of type 0 with nothing in it ends the list inside 'wave'.
        putBE32(p + 30, 8);
        putBE32(p + 34, 0);
        at = 38;
    }
    // 8 bytes of size and type, 4 of version and flags, then the layout tag, the channel bitmap
    // and the number of channel descriptions. The low half of the tag is the channel count, 2.
    putBE32(p + at, 24);
    putBE32(p + at + 4, Fcc("chan"));
    putBE32(p + at + 8, 0);
    putBE32(p + at + 12, 0x00650002);
    putBE32(p + at + 16, 0);
    putBE32(p + at + 20, 0);
    return at + 24;
}

}  // namespace

// Keeps the first loss: the exchange succeeds only while loss_ is 0, so later ones change nothing,
// even when several threads report at once. Stop returns the value and Clean resets it.
void Scrivel::noteLoss(long status) {
    long none = 0;
    loss_.compare_exchange_strong(none, status);
}

// Makes an empty movie and opens the file that will hold its data. filePath_ and the write offset
// are set last, after the other steps have succeeded.
long Scrivel::SetFilePath(const char* path) {
    if (recordingOpen()) {
        QMH_DIAG("A movie is already open: \"Begin\" ends it first");
        return EINVAL;
    }
    // Left by a path that failed after its data reference was made.
    if (mDataRef != nullptr) {
        DisposeHandle(mDataRef);
        mDataRef = nullptr;
        mDataRefType = 0;
    }
    // Null is what a path that is not valid UTF-8 gives, hence EINVAL.
    CFStringRef string = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
    if (string == nullptr) {
        QMH_DIAG("Failed to create CFString from path \"%s\"", path);
        return EINVAL;
    }
    OSErr made = QTNewDataReferenceFromFullPathCFString(string, kQTNativeDefaultPathStyle, 0,
                                                        &mDataRef, &mDataRefType);
    CFRelease(string);
    if (made != kNoErr) {
        QMH_DIAG("QTNewDataReferenceFromFullPathCFString returned %ld", static_cast<long>(made));
        return made == kParamErr ? EINVAL : made;
    }
    // Deletes a file already at that path. The flag against opening leaves the file to mFile,
    // which does the writing.
    OSErr created = CreateMovieStorage(mDataRef, mDataRefType, qmh::media::Fcc("TVOD"), 0,
                                       kCreateMovieFileDeleteCurFile | kCreateMovieFileDontOpenFile,
                                       nullptr, &mMovie);
    if (created != kNoErr) {
        QMH_DIAG("CreateMovieStorage returned %ld", static_cast<long>(created));
        return created;
    }
    // Track durations are counted in the movie's time scale, so FinaliseTrackSampleTables gets
    // video and sound lengths in the video's units and can compare them directly.
    SetMovieTimeScale(mMovie, static_cast<TimeScale>(mVideoTimescale));
    int error = mFile.open(path, true);
    if (error != 0) {
        QMH_DIAG("open returned %ld (%s)", static_cast<long>(error), std::strerror(error));
        return error;
    }
    error = mFile.turnCachingOff();
    if (error != 0) {
        QMH_DIAG("fcntl returned %ld (%s)", static_cast<long>(error), std::strerror(error));
        return error;
    }
    if (writeRunsDirect_) {
        // Where the file system takes none, the runs go through the cache.
        mFile.writeRunsDirect();
    }
    filePath_ = path;
    mWriteOffset = kMediaDataStart;
    return 0;
}

// Tests the settings without changing anything, so Prepare can refuse them before a track exists.
// Video values count only with the video track enabled, and audio values only with the first sound
// track enabled.
long Scrivel::checkSettings() const {
    bool sound = mAudioTracks[0].enabled;
    int tracks = 0;
    // Counts up to the first gap: with tracks 0, 1 and 3 enabled the result is 2. Prepare stops at
    // the same gap, so track 3 is not made.
    while (tracks < kAudioTrackCount && mAudioTracks[tracks].enabled) {
        ++tracks;
    }
    // Tested without video as well, because the movie itself runs on this scale.
    if (mVideoTimescale < 1 || mVideoTimescale > kMaxTimeScale) {
        QMH_DIAG("Video time scale %lld is outside 1 to %lld", mVideoTimescale, kMaxTimeScale);
        return EINVAL;
    }
    if (mVideoTrack.enabled) {
        if (mVideoDuration < 1) {
            QMH_DIAG("Video duration %lld is less than 1", mVideoDuration);
            return EINVAL;
        }
        if (mVideoWidth < 1 || mVideoWidth > kMaxDimension) {
            QMH_DIAG("Video width %d is outside 1 to %d", mVideoWidth, kMaxDimension);
            return EINVAL;
        }
        if (mVideoHeight < 1 || mVideoHeight > kMaxDimension) {
            QMH_DIAG("Video height %d is outside 1 to %d", mVideoHeight, kMaxDimension);
            return EINVAL;
        }
    }
    if (sound) {
        // InitialiseAudioTrack describes just these two sample sizes.
        if (mAudioType != 16 && mAudioType != 24) {
            QMH_DIAG("Audio type %d is neither 16 nor 24", mAudioType);
            return EINVAL;
        }
        if (mAudioRate < 1 || mAudioRate > kMaxAudioRate) {
            QMH_DIAG("Audio rate %d is outside 1 to %d", mAudioRate, kMaxAudioRate);
            return EINVAL;
        }
        // A sound track takes a stereo pair, so three tracks need at least 6 channels; more are
        // accepted.
        if (mAudioChannels < 2 * tracks) {
            QMH_DIAG("Audio channels %d are fewer than the %d of %d sound tracks", mAudioChannels,
                     2 * tracks, tracks);
            return EINVAL;
        }
    }
    return 0;
}

// Makes the enabled tracks and starts the recording. Tracks made before a failure stay in place,
// and a further call is then refused until Clean has removed them.
long Scrivel::Prepare() {
    bool made = mVideoTrack.track != nullptr;
    for (const track_t& track : mAudioTracks) {
        made = made || track.track != nullptr;
    }
    if (made || recordingOpen_) {
        QMH_DIAG("The tracks are already made: \"Begin\" ends the recording first");
        return EINVAL;
    }
    // Comes before anything is made, so after a refusal the settings can be corrected and Prepare
    // called again.
    long result = checkSettings();
    if (result != 0) {
        return result;
    }
    // Stays false for a recording without video; otherwise InitialiseVideoTrack decides it by the
    // codec type.
    bool encodeFrames = false;
    if (mVideoTrack.enabled) {
        result = InitialiseVideoTrack(&encodeFrames);
        if (result != 0) {
            QMH_DIAG("InitialiseVideoTrack returned %ld", result);
            return result;
        }
    }
    for (int i = 0; i < kAudioTrackCount && mAudioTracks[i].enabled; ++i) {
        result = InitialiseAudioTrack(i);
        if (result != 0) {
            QMH_DIAG("InitialiseAudioTrack returned %ld", result);
            return result;
        }
    }
    mWriteOffset = kMediaDataStart;
    result = startRecording(filePath_, encodeFrames);
    if (result != 0) {
        QMH_DIAG("StartRecording returned %ld", result);
    }
    return result;
}

// Fills t in the order track, media, sample table, since the media needs its track. A failure
// leaves the earlier ones in t for Clean to give up. The function argument is the name under which
// messages are logged.
long Scrivel::createTrackMedia(const char* function, track_t& t, Fixed width, Fixed height,
                               int16_t volume, OSType mediaType, TimeScale scale) {
    t.track = NewMovieTrack(mMovie, width, height, volume);
    if (t.track == nullptr) {
        long error = GetMoviesError();
        QMH_DIAG_AS(function, "NewMovieTrack returned %ld", error);
        // ENOMEM steps in when no error is on record, so that a null track is not reported as
        // success.
        return error != 0 ? error : ENOMEM;
    }
    t.media = NewTrackMedia(t.track, mediaType, scale, nullptr, 0);
    if (t.media == nullptr) {
        long error = GetMoviesError();
        QMH_DIAG_AS(function, "NewTrackMedia returned %ld", error);
        return error != 0 ? error : ENOMEM;
    }
    // Uses the media's own scale, so sample durations go into the table in the units of the media.
    OSStatus status = QTSampleTableCreateMutable(nullptr, scale, nullptr, &t.sampleTable);
    if (status != kNoErr) {
        QMH_DIAG_AS(function, "QTSampleTableCreateMutable returned %ld", static_cast<long>(status));
        return status;
    }
    return 0;
}

void Scrivel::fillImageDescription(ImageDescription& d) const {
    // Covers the fixed part only; attachImageExtensions adds to the description afterwards.
    d.idSize = sizeof(ImageDescription);
    d.cType = static_cast<CodecType>(mVideoCodecType);
    d.vendor = mVideoCodecVendor;
    d.spatialQuality = static_cast<CodecQ>(mVideoCodecQuality);
    // Values above 32767 keep their 16 bits though the field is signed: 40000 is stored as -25536,
    // which has the same bit pattern.
    d.width = static_cast<int16_t>(mVideoWidth);
    d.height = static_cast<int16_t>(mVideoHeight);
    d.hRes = kResolution72Dpi;
    d.vRes = kResolution72Dpi;
    d.frameCount = 1;
    d.depth = kDepthColour24;
    d.clutID = kNoColourTable;
}

// Takes the route of an installed compressor: puts its name into the description, turns the
// conversion library off for IssueEncode and, for types that need encoding, tries whether a
// session can be made.
long Scrivel::nameInstalledCompressor(Component compressor, ImageDescription& d) {
    // Starts empty; GetComponentInfo resizes it to fit the name.
    Handle name = NewHandle(0);
    if (name == nullptr) {
        QMH_DIAG_AS("InitialiseVideoTrack", "NewHandle(0) failed");
        return ENOMEM;
    }
    struct Disposer {
        Handle h;
        ~Disposer() { DisposeHandle(h); }
    } disposer{name};
    OSErr info = GetComponentInfo(compressor, nullptr, name, nullptr, nullptr);
    if (info != kNoErr) {
        QMH_DIAG_AS("InitialiseVideoTrack", "GetComponentInfo returned %ld",
                    static_cast<long>(info));
        return info;
    }
    // A length-prefixed name, cut to what the record holds.
    const Size nameSize = GetHandleSize(name);
    // The smallest of three lengths wins: the one the first byte claims, the bytes really behind
    // it, and 31. A first byte of 40 in a handle of 41 bytes gives min(40, 40, 31) = 31. An empty
    // handle gives 0 without its first byte being read.
    const size_t held = nameSize > 0 ? static_cast<size_t>(nameSize - 1) : 0;
    const size_t length =
        std::min({nameSize > 0 ? size_t{static_cast<unsigned char>((*name)[0])} : 0, held,
                  kMaxCompressorName});
    d.name[0] = static_cast<unsigned char>(length);
    std::memcpy(d.name + 1, *name + 1, length);
    mUsePixwright = false;
    // A size or codec that the encoder refuses thus fails during Prepare and not at the first
    // frame.
    return rawCodec(mVideoCodecType) ? 0 : checkEncoderSession();
}

// Takes the route of the conversion library and sets the flag that sends IssueEncode there. For
// "dvh5" only a width of 1920 will do: 1440 would narrow to 1080 pixels, too few for rows of 1440.
long Scrivel::nameDvcproRoute(const DvcproConversion& dvcpro, ImageDescription& d) {
    // Frames narrow by a fixed ratio: only the one width fills the converter's rows.
    if (mVideoWidth != dvcpro.sourceWidth) {
        QMH_DIAG_AS("InitialiseVideoTrack",
                    "Video width %d does not narrow to %d for codec type %s", mVideoWidth,
                    dvcpro.outputWidth, Util::Printer::Fcc(mVideoCodecType, 0));
        return EINVAL;
    }
    // The longest name in the table has 17 characters, well within the 31 the record holds, so it
    // is not cut.
    const size_t length = std::strlen(dvcpro.name);
    d.name[0] = static_cast<unsigned char>(length);
    std::memcpy(d.name + 1, dvcpro.name, length);
    // Replaces the vendor setting that fillImageDescription put there.
    d.vendor = static_cast<int32_t>(qmh::media::Fcc("appl"));
    mUsePixwright = true;
    return 0;
}

// Adds the pixel aspect ratio and field order behind the fixed part. The handle grows and its
// memory may move, so a reference to the description taken before this call must not be used after
// it.
long Scrivel::attachImageExtensions(ImageDescriptionHandle description) const {
    PixelAspectRatioImageDescriptionExtension pasp{static_cast<uint32_t>(mPixelAspectRatioX),
                                                   static_cast<uint32_t>(mPixelAspectRatioY)};
    OSStatus status = ICMImageDescriptionSetProperty(
        description, kQTPropertyClass_ImageDescription,
        kICMImageDescriptionPropertyID_PixelAspectRatio, sizeof pasp, &pasp);
    if (status != kNoErr) {
        QMH_DIAG_AS("InitialiseVideoTrack", "ICMImageDescriptionSetProperty returned %ld",
                    static_cast<long>(status));
        return status;
    }
    // Lower first is also what a value other than progressive and upper first ends up with.
    FieldInfoImageDescriptionExtension2 fiel = kLowerFieldFirst;
    if (mFieldDominance == kScrivelFieldDominanceProgressive) {
        fiel = kProgressive;
    } else if (mFieldDominance == kScrivelFieldDominanceUpperFirst) {
        fiel = kUpperFieldFirst;
    }
    status = ICMImageDescriptionSetProperty(description, kQTPropertyClass_ImageDescription,
                                            kICMImageDescriptionPropertyID_FieldInfo, sizeof fiel,
                                            &fiel);
    if (status != kNoErr) {
        QMH_DIAG_AS("InitialiseVideoTrack",
                    "ICMImageDescriptionSetProperty(Field Info) returned %ld",
                    static_cast<long>(status));
        return status;
    }
    return 0;
}

// Makes the video track, builds its image description and enters that in the sample table. The
// order matters: the fixed fields come first, then the route adds the name and may change the
// vendor, then the extensions follow, and the table receives the finished description.
// encodeFrames is set only once all of this has succeeded.
long Scrivel::InitialiseVideoTrack(bool* encodeFrames) {
    track_t& t = mVideoTrack;
    // Track sizes are 16.16 fixed point. The shift is done unsigned because 40000 << 16 is
    // 2621440000, more than a signed 32-bit number holds.
    long result =
        createTrackMedia(__func__, t, static_cast<Fixed>(static_cast<uint32_t>(mVideoWidth) << 16),
                         static_cast<Fixed>(static_cast<uint32_t>(mVideoHeight) << 16), 0,
                         kVideoMediaType, static_cast<TimeScale>(mVideoTimescale));
    if (result != 0) {
        return result;
    }
    Handle handle = NewHandleClear(sizeof(ImageDescription));
    if (handle == nullptr) {
        QMH_DIAG("NewHandleClear(%lu) failed",
                 static_cast<unsigned long>(sizeof(ImageDescription)));
        return ENOMEM;
    }
    // Disposes of the handle on each return from here on, also after the sample table has taken
    // the description.
    struct Disposer {
        Handle h;
        ~Disposer() { DisposeHandle(h); }
    } disposer{handle};
    auto description = reinterpret_cast<ImageDescriptionHandle>(handle);
    fillImageDescription(**description);

    // The compressor installed for the codec names the description; without one, the DVCPRO
    // HD types have the image-conversion library's route.
    ComponentDescription looking{kCompressorComponentType, static_cast<OSType>(mVideoCodecType),
                                 static_cast<OSType>(mVideoCodecVendor), 0, 0};
    Component compressor = FindNextComponent(nullptr, &looking);
    // The library is considered only if no compressor was found and it is loaded; an installed
    // compressor takes precedence.
    const DvcproConversion* dvcpro =
        compressor == nullptr && mPixwright != nullptr
            ? findDvcproConversion(static_cast<uint32_t>(mVideoCodecType))
            : nullptr;
    if (compressor == nullptr && dvcpro == nullptr) {
        QMH_DIAG("Compressor not found for codec type %s, vendor %s (mPixwright %p)",
                 Util::Printer::Fcc(mVideoCodecType, 0), Util::Printer::Fcc(mVideoCodecVendor, 0),
                 mPixwright);
        return ENOENT;
    }
    result = dvcpro != nullptr ? nameDvcproRoute(*dvcpro, **description)
                               : nameInstalledCompressor(compressor, **description);
    if (result != 0) {
        return result;
    }
    result = attachImageExtensions(description);
    if (result != 0) {
        return result;
    }
    // The ID handed back goes with each sample reference later and ties the sample to this
    // description.
    OSStatus status =
        QTSampleTableAddSampleDescription(t.sampleTable, handle, 0, &t.sampleDescriptionID);
    if (status != kNoErr) {
        QMH_DIAG("QTSampleTableAddSampleDescription returned %ld", static_cast<long>(status));
        return status;
    }
    *encodeFrames = !rawCodec(mVideoCodecType);
    // Sessions left from an earlier recording were made with its size and quality, and IssueEncode
    // would go on using them, since it looks only for the thread.
    if (*encodeFrames) {
        long locked = 0;
        Core::Lock lock(this, &locked);
        if (locked != 0) {
            QMH_DIAG("Lock returned %ld", locked);
            return locked;
        }
        releaseSessions();
    }
    return 0;
}

// Makes a session with the current size, codec and time scale and releases it again, to learn
// whether the encoder accepts them. Options are left at their defaults, so the quality setting is
// not tried.
long Scrivel::checkEncoderSession() const {
    // Nothing is encoded with it: the completion is never called.
    ICMEncodedFrameOutputRecord output{[](void*, ICMCompressionSessionRef, OSStatus,
                                          ICMEncodedFrameRef) -> OSStatus { return kNoErr; },
                                       nullptr, nullptr};
    ICMCompressionSessionRef session = nullptr;
    OSStatus status = ICMCompressionSessionCreate(
        nullptr, mVideoWidth, mVideoHeight, static_cast<CodecType>(mVideoCodecType),
        static_cast<TimeScale>(mVideoTimescale), nullptr, nullptr, &output, &session);
    if (status == kNoErr) {
        ICMCompressionSessionRelease(session);
        return 0;
    }
    QMH_DIAG("ICMCompressionSessionCreate returned %ld for %d x %d %s", static_cast<long>(status),
             mVideoWidth, mVideoHeight, Util::Printer::Fcc(mVideoCodecType, 0));
    // A size the codec refuses counts as a wrong setting and a missing codec as not found; other
    // codes pass through unchanged.
    if (status == kCodecSizeErr) {
        return EINVAL;
    }
    if (status == kNoCodecErr) {
        return ENOENT;
    }
    return status;
}

// The caller must hold the mutex, which guards both the map and the pass count. The count is
// tested again after each wait, because the end of one pass does not mean that none is left.
void Scrivel::releaseSessions() {
    // Only with no pass in flight: a worker may be inside its session with the mutex given up.
    while (passesInFlight_ > 0) {
        waitForPassEnd(-1);
    }
    for (auto& [thread, session] : mSessions) {
        ICMCompressionSessionRelease(session);
    }
    mSessions.clear();
}

// Makes one stereo sound track and enters its description in the sample table. Tracks are made
// from index 0 upwards without a gap, which FinaliseTrackSampleTables relies on.
long Scrivel::InitialiseAudioTrack(int index) {
    if (index < 0 || index >= kAudioTrackCount) {
        QMH_DIAG("Invalid audio track index %d", index);
        return EINVAL;
    }
    track_t& t = mAudioTracks[index];
    // Sound has no width or height. With the sample rate as time scale, one unit of media time is
    // one sample of each channel: 48000 units are a second at 48000 Hz.
    long result = createTrackMedia(__func__, t, 0, 0, kFullVolume, kSoundMediaType, mAudioRate);
    if (result != 0) {
        return result;
    }
    bool wide = mAudioType > 16;
    // The version 1 description takes 52 bytes; the extensions add 62 for 24-bit samples, 114 in
    // all, or 24 for 16-bit ones, 76 in all. The sum must match what putSoundExtensions writes, as
    // it writes without a check.
    unsigned long size = wide ? 114 : 76;
    auto description =
        reinterpret_cast<SoundDescriptionV1Handle>(NewHandleClear(static_cast<Size>(size)));
    if (description == nullptr) {
        QMH_DIAG("NewHandleClear(%lu) failed", size);
        return ENOMEM;
    }
    SoundDescriptionV1& d = **description;
    d.descSize = static_cast<int32_t>(size);
    // Both are little-endian: 'sowt' says so by itself, while 'in24' needs the 'enda' atom for it.
    d.dataFormat = qmh::media::Fcc(mAudioType == 24 ? "in24" : "sowt");
    d.dataRefIndex = 1;
    d.version = 1;
    d.numChannels = 2;
    // Stays at 16 for 24-bit samples too. The real width is in the byte counts below: 3 for a
    // packet and 6 for a frame of two channels at 24 bits, 2 and 4 at 16 bits.
    d.sampleSize = 16;
    d.compressionID = -1;
    d.sampleRate = static_cast<UnsignedFixed>(mAudioRate) << 16;
    d.samplesPerPacket = 1;
    d.bytesPerPacket = mAudioType / 8;
    d.bytesPerFrame = 2 * (mAudioType / 8);
    d.bytesPerSample = 2;
    putSoundExtensions(reinterpret_cast<uint8_t*>(*description) + sizeof(SoundDescriptionV1), wide);
    OSStatus status = QTSampleTableAddSampleDescription(
        t.sampleTable, reinterpret_cast<Handle>(description), 0, &t.sampleDescriptionID);
    // Comes before the status is tested, so success and failure both free the handle.
    DisposeHandle(reinterpret_cast<Handle>(description));
    if (status != kNoErr) {
        QMH_DIAG("QTSampleTableAddSampleDescription returned %ld", static_cast<long>(status));
        return status;
    }
    return 0;
}

// Turns the places collected in videoPlaced_ into sample references, in the order of the list. All
// frames last equally long: with a time scale of 30000 and a duration of 1001, each takes
// 1001/30000 of a second.
long Scrivel::referenceVideoSamples() {
    for (const PlacedSample& placed : videoPlaced_) {
        // After the duration come a display offset of 0, a count of one sample, and flags of 0,
        // which mark it as a sync sample.
        OSStatus status = QTSampleTableAddSampleReferences(
            mVideoTrack.sampleTable, static_cast<int64_t>(placed.offset), placed.size,
            recording_.videoDuration, 0, 1, 0, mVideoTrack.sampleDescriptionID, nullptr);
        if (status != kNoErr) {
            QMH_DIAG("QTSampleTableAddSampleReferences returned %ld", static_cast<long>(status));
            // Emptied on failure as well, so that no later call enters the same samples a second
            // time.
            videoPlaced_.clear();
            return status;
        }
    }
    videoPlaced_.clear();
    return 0;
}

// Moves the collected samples into the media and the media into the tracks. Video goes first,
// because its length is what the sound tracks are then cut to.
long Scrivel::FinaliseTrackSampleTables() {
    // Every track made goes into the movie, an empty one with its description and no samples.
    auto finish = [](track_t& t) -> long {
        int64_t samples = QTSampleTableGetNumberOfSamples(t.sampleTable);
        OSErr error = AddSampleTableToMedia(t.media, t.sampleTable, 1, samples, nullptr);
        if (error != kNoErr) {
            QMH_DIAG_AS("FinaliseTrackSampleTables", "AddSampleTableToMedia returned %ld",
                        static_cast<long>(error));
            return error;
        }
        if (samples == 0) {
            return 0;
        }
        // Appends at the track's present end, which is 0 for a new track, and plays the whole
        // media at normal speed.
        error = InsertMediaIntoTrack(t.track, GetTrackDuration(t.track), 0,
                                     GetMediaDisplayDuration(t.media), kFixed1);
        if (error != kNoErr) {
            QMH_DIAG_AS("FinaliseTrackSampleTables", "InsertMediaIntoTrack returned %ld",
                        static_cast<long>(error));
            return error;
        }
        return 0;
    };
    TimeValue videoLength = 0;
    if (mVideoTrack.sampleTable != nullptr) {
        long result = referenceVideoSamples();
        if (result != 0) {
            return result;
        }
        result = finish(mVideoTrack);
        if (result != 0) {
            return result;
        }
        videoLength = GetTrackDuration(mVideoTrack.track);
    }
    for (track_t& t : mAudioTracks) {
        if (t.sampleTable == nullptr) {
            // Tracks are made without gaps, so the first one without a table ends the list.
            break;
        }
        long result = finish(t);
        if (result != 0) {
            return result;
        }
        TimeValue duration = GetTrackDuration(t.track);
        // With 250 units of video and 260 of sound, the 10 units from 250 on are removed. Shorter
        // sound is left as it is, and without video nothing is cut.
        if (videoLength != 0 && duration > videoLength) {
            OSErr error = DeleteTrackSegment(t.track, videoLength, duration - videoLength);
            if (error != kNoErr) {
                QMH_DIAG("DeleteTrackSegment returned %ld", static_cast<long>(error));
                return error;
            }
        }
    }
    return 0;
}

// Completes the file around the media data already in it: the data header at the front, the movie
// atom directly behind the last sample. It must follow FinaliseTrackSampleTables, since the atom
// describes the tracks as they stand now.
long Scrivel::WriteMovieHeader() {
    Handle movieAtom = NewHandle(0);
    if (movieAtom == nullptr) {
        QMH_DIAG("NewHandle(0) failed");
        return ENOMEM;
    }
    struct Disposer {
        Handle h;
        ~Disposer() { DisposeHandle(h); }
    } disposer{movieAtom};
    OSErr error = PutMovieForDataRefIntoHandle(mMovie, mDataRef, mDataRefType, movieAtom);
    if (error != kNoErr) {
        QMH_DIAG("PutMovieForDataRefIntoHandle returned %ld", static_cast<long>(error));
        return error;
    }
    uint8_t header[16];
    // mWriteOffset is the end of the media data, which is final only when writing is over.
    qmh::media::makeMediaDataHeader(mWriteOffset, header);
    int written = mFile.writeChunk(0, header, sizeof header);
    if (written != 0) {
        QMH_DIAG("pwrite failed with %ld (%s)", static_cast<long>(written), std::strerror(written));
        return written;
    }
    auto size = static_cast<size_t>(GetHandleSize(movieAtom));
    written = mFile.writeChunk(mWriteOffset, *movieAtom, size);
    if (written != 0) {
        QMH_DIAG("pwrite failed with %ld (%s)", static_cast<long>(written), std::strerror(written));
        return written;
    }
    // Ends the file with the movie atom, so that no bytes remain behind it for a reader to take as
    // another atom.
    mFile.truncate(mWriteOffset + size);
    return 0;
}

// Ends the recording in a fixed order: complete the sessions' frames, wait for the queued packets,
// build the movie, clean up. With no recording open it returns 0 at once. Past that test Clean
// runs whatever failed before it, and its own result is not passed on.
long Scrivel::Stop() {
    if (!recordingOpen()) {
        return 0;
    }
    long result = 0;
    {
        // Completes each session's frames when no worker is inside one; none holds a frame
        // back, so there is nothing to flush while a pass runs.
        long status = 0;
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            result = status;
        } else {
            while (passesInFlight_ > 0 && !mSessions.empty()) {
                waitForPassEnd(-1);
            }
            for (auto& [thread, session] : mSessions) {
                // Asks for all pending frames, so that their packets have data before the wait for
                // the queue begins.
                OSStatus completed = ICMCompressionSessionCompleteFrames(session, true, 0, 0);
                if (completed != kNoErr) {
                    QMH_DIAG("ICMCompressionSessionCompleteFrames returned %ld",
                             static_cast<long>(completed));
                    result = completed;
                    break;
                }
            }
        }
    }
    if (result == 0) {
        result = WaitForQueuedPackets();
        if (result != 0) {
            QMH_DIAG("WaitForQueuedPackets returned %ld", result);
        }
    }
    // A wait that gave up on frames that never became ready still leaves no writer: what
    // was written is finished into a movie.
    if (waitDrained_ && mMovie != nullptr) {
        long finished = FinaliseTrackSampleTables();
        if (finished != 0) {
            QMH_DIAG("FinaliseTrackSampleTables returned %ld", finished);
        } else {
            // Written only if the sample tables went in; otherwise the atom would describe tracks
            // without their samples.
            finished = WriteMovieHeader();
            if (finished != 0) {
                QMH_DIAG("WriteMovieHeader returned %ld", finished);
            }
        }
        // A failure to complete or drain the frames came earlier and is kept; one from finishing
        // the movie counts only if there was none.
        if (result == 0) {
            result = finished;
        }
    }
    // The first loss of accepted frames or audio comes before what failed at the end.
    long lost = loss_.load();
    if (lost != 0) {
        result = lost;
    }
    // Must come after loss_ has been read, because Clean sets it back to 0.
    Clean();
    return result;
}

// Gives up what the recording holds and resets the state for the next SetFilePath. The null tests
// let it run on a movie that was only partly set up.
long Scrivel::Clean() {
    // The queues go first, before the file and the tracks are taken away.
    long result = cleanQueues();
    // Read before closing, for the message only.
    const int descriptor = mFile.descriptor();
    int closed = mFile.close();
    if (closed != 0) {
        QMH_DIAG("close(%d) returned %ld (%s)", descriptor, static_cast<long>(closed),
                 std::strerror(closed));
        // A failed close replaces the result of the queues, since it can mean that written data
        // did not reach the file.
        result = closed;
    }
    // Tracks and media belong to the movie, so they are given up before DisposeMovie ends them.
    for (track_t& track : mAudioTracks) {
        track.clean();
    }
    mVideoTrack.clean();
    if (mMovie != nullptr) {
        DisposeMovie(mMovie);
        mMovie = nullptr;
    }
    mDataRefType = 0;
    if (mDataRef != nullptr) {
        DisposeHandle(mDataRef);
        mDataRef = nullptr;
    }
    mWriteOffset = 0;
    // Places noted for this file would otherwise become samples of the next movie.
    videoPlaced_.clear();
    loss_ = 0;
    return result;
}

}  // namespace QMH
