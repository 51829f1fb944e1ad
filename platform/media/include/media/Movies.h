#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)
// The QuickTime Movie Toolbox and Image Compression Manager calls the recording server makes
// to build a movie file, on our own writer of the QuickTime file format (no media library).
// A movie, its tracks, one media per track, mutable sample tables and sample descriptions
// live in memory; PutMovieForDataRefIntoHandle turns them into the movie atom, and the
// caller writes the media data and that atom into the file itself.
//
// Differences from the original platform:
// - Time values are 64-bit throughout (TimeValue is TimeValue64); time scales are 32-bit
//   and positive.
// - A media's data is always in the movie's own file: NewTrackMedia takes no data
//   reference, and the movie atom names the file by one self-reference.
// - Sample references carry no display offset and no sample flags (every sample is a sync
//   sample); AddSampleTableToMedia takes whole references in the media's time scale, and
//   with no samples it still carries the table's descriptions to the media, so that an
//   empty track keeps its description.
// - Adding a table to a media sets each description's data reference index to 1, the
//   media's one data reference.
// - A track edit covers its media at rate 1.0 only; a media duration that is no whole number
//   of movie ticks is rounded up to the next tick.
// - A track whose media got no sample description (no AddSampleTableToMedia) is left out
//   of the movie atom.
// - The data-reference call refuses a path that is not valid UTF-8 (paramErr).
// - Objects are not locked: the caller lets one thread at a time use a movie and what
//   belongs to it (the recorder's one writer). GetMoviesError and MemError are per thread.
// - CreateMovieStorage and the data-reference call answer an errno value (positive) for a
//   failure of the file system; other failures are the Toolbox's negative codes.
// - A description handle holds its record in this machine's byte order followed by its
//   extension atoms in big-endian order (as QuickTime keeps it); the movie atom stores the
//   record big-endian. Video records are ImageDescription, sound records SoundDescription
//   version 0 or SoundDescriptionV1.

#include <cstdint>

#include "runloop/CFBase.h"

using OSErr = std::int16_t;
using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using FourCharCode = std::uint32_t;
using CodecType = std::uint32_t;
using CodecQ = std::uint32_t;
using Fixed = std::int32_t;
using UnsignedFixed = std::uint32_t;
using ScriptCode = std::int16_t;
using TimeScale = std::int32_t;
using TimeValue = std::int64_t;
using TimeValue64 = std::int64_t;
using Size = long;
using ByteCount = unsigned long;
using Handle = char**;
using QTPathStyle = std::uint32_t;
using QTSampleDescriptionID = std::int32_t;
using MediaSampleFlags = std::uint32_t;
using ComponentPropertyClass = std::uint32_t;
using ComponentPropertyID = std::uint32_t;
using ConstComponentValuePtr = const void*;
using DataHandler = void*;

namespace qmh::media {
constexpr std::uint32_t Fcc(const char (&code)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
}  // namespace qmh::media

inline constexpr OSErr kNoErr = 0;
inline constexpr OSErr kParamErr = -50;
inline constexpr OSErr kMemFullErr = -108;
inline constexpr OSErr kNilHandleErr = -109;
inline constexpr OSErr kInvalidMedia = -2008;
inline constexpr OSErr kInvalidTrack = -2009;
inline constexpr OSErr kInvalidMovie = -2010;
inline constexpr OSErr kInvalidDuration = -2014;

inline constexpr OSType kVideoMediaType = qmh::media::Fcc("vide");
inline constexpr OSType kSoundMediaType = qmh::media::Fcc("soun");
inline constexpr OSType kAliasDataHandlerSubType = qmh::media::Fcc("alis");
inline constexpr QTPathStyle kQTNativeDefaultPathStyle = static_cast<QTPathStyle>(-1);
inline constexpr QTPathStyle kQTPOSIXPathStyle = 0;
inline constexpr long kCreateMovieFileDeleteCurFile = 1L << 31;
inline constexpr long kCreateMovieFileDontCreateMovie = 1L << 30;
inline constexpr long kCreateMovieFileDontOpenFile = 1L << 29;
inline constexpr Fixed kFixed1 = 0x00010000;
inline constexpr std::int16_t kFullVolume = 0x0100;
inline constexpr ComponentPropertyClass kQTPropertyClass_ImageDescription = qmh::media::Fcc("idsc");
inline constexpr ComponentPropertyID kICMImageDescriptionPropertyID_PixelAspectRatio =
    qmh::media::Fcc("pasp");
inline constexpr ComponentPropertyID kICMImageDescriptionPropertyID_FieldInfo =
    qmh::media::Fcc("fiel");

#pragma pack(push, 2)
struct ImageDescription {
    std::int32_t idSize;
    CodecType cType;
    std::int32_t resvd1;
    std::int16_t resvd2;
    std::int16_t dataRefIndex;
    std::int16_t version;
    std::int16_t revisionLevel;
    std::int32_t vendor;
    CodecQ temporalQuality;
    CodecQ spatialQuality;
    std::int16_t width;
    std::int16_t height;
    Fixed hRes;
    Fixed vRes;
    std::int32_t dataSize;
    std::int16_t frameCount;
    unsigned char name[32];  // length byte and up to 31 characters
    std::int16_t depth;
    std::int16_t clutID;
};
struct SoundDescription {
    std::int32_t descSize;
    OSType dataFormat;
    std::int32_t resvd1;
    std::int16_t resvd2;
    std::int16_t dataRefIndex;
    std::int16_t version;
    std::int16_t revlevel;
    std::int32_t vendor;
    std::int16_t numChannels;
    std::int16_t sampleSize;
    std::int16_t compressionID;
    std::int16_t packetSize;
    UnsignedFixed sampleRate;
};
// Version 1 is version 0 with four fields after it.
struct SoundDescriptionV1 : SoundDescription {
    std::int32_t samplesPerPacket;
    std::int32_t bytesPerPacket;
    std::int32_t bytesPerFrame;
    std::int32_t bytesPerSample;
};
#pragma pack(pop)
static_assert(sizeof(ImageDescription) == 86);
static_assert(sizeof(SoundDescription) == 36);
static_assert(sizeof(SoundDescriptionV1) == 52);

// Values of the 'pasp' and 'fiel' properties, in this machine's byte order.
struct PixelAspectRatioImageDescriptionExtension {
    std::uint32_t hSpacing;
    std::uint32_t vSpacing;
};
struct FieldInfoImageDescriptionExtension2 {
    std::uint8_t fields;
    std::uint8_t detail;
};

using ImageDescriptionHandle = ImageDescription**;
using SampleDescriptionHandle = Handle;
using SoundDescriptionV1Handle = SoundDescriptionV1**;

struct QMHMovie;
struct QMHTrack;
struct QMHMedia;
struct QMHSampleTable;
using Movie = QMHMovie*;
using Track = QMHTrack*;
using Media = QMHMedia*;
using QTSampleTableRef = const QMHSampleTable*;
using QTMutableSampleTableRef = QMHSampleTable*;

// --- Memory: relocatable blocks, each its own size ---
Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Keeps the first bytes; new bytes are zero. Failure: MemError() tells why.
void setHandleSize(Handle h, Size size);
OSErr memError();

// --- Movies ---
// The error of the last Movie Toolbox call on this thread.
OSErr GetMoviesError();

// An alias data reference for a full path; the path must be a valid UTF-8 text.
OSErr QTNewDataReferenceFromFullPathCFString(CFStringRef filePath, QTPathStyle pathStyle,
                                             std::uint32_t flags, Handle* outDataRef,
                                             OSType* outDataRefType);
// With createMovieFileDeleteCurFile what is at the path is removed (a link itself, never what
// it names) and an empty file made; without it the file must not exist yet. The file is not
// kept open. outDataHandler, when given, receives null.
OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, ScriptCode scriptTag,
                         long createMovieFileFlags, DataHandler* outDataHandler, Movie* newMovie);
void DisposeMovie(Movie movie);
void SetMovieTimeScale(Movie movie, TimeScale timeScale);
TimeValue getMovieDuration(Movie movie);

// width and height are kept as 32-bit patterns, so that sizes up to 65535 (0xFFFF0000)
// pass through.
Track NewMovieTrack(Movie movie, Fixed width, Fixed height, std::int16_t trackVolume);
// Also disposes the track's media.
void DisposeMovieTrack(Track track);
TimeValue GetTrackDuration(Track track);

// dataRef must be null: the media data is in the movie's own file.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef,
                    OSType dataRefType);
void DisposeTrackMedia(Media media);
Media getTrackMedia(Track track);
TimeValue64 GetMediaDisplayDuration(Media media);

// trackStart and the edit's length are in the movie's time scale, mediaTime and
// mediaDuration in the media's.
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate);
OSErr DeleteTrackSegment(Track track, TimeValue startTime, TimeValue duration);

// The movie atom ('moov') of the movie into publicMovie; dataRef must name the movie's own
// file.
OSErr PutMovieForDataRefIntoHandle(Movie movie, Handle dataRef, OSType dataRefType,
                                   Handle publicMovie);

// --- Sample tables ---
OSStatus QTSampleTableCreateMutable(CFAllocatorRef allocator, TimeScale timescale, void* reserved,
                                    QTMutableSampleTableRef* newSampleTable);
void QTSampleTableRelease(QTSampleTableRef sampleTable);
// mediaSampleDescriptionIndex 0 adds a new description; ids count from 1.
OSStatus QTSampleTableAddSampleDescription(QTMutableSampleTableRef sampleTable,
                                           SampleDescriptionHandle description,
                                           long mediaSampleDescriptionIndex,
                                           QTSampleDescriptionID* sampleDescriptionIDOut);
OSStatus QTSampleTableAddSampleReferences(QTMutableSampleTableRef sampleTable,
                                          std::int64_t dataOffset, ByteCount dataSize,
                                          TimeValue64 decodeDuration, TimeValue64 displayOffset,
                                          std::int64_t numberOfSamples,
                                          MediaSampleFlags sampleFlags,
                                          QTSampleDescriptionID sampleDescriptionID,
                                          std::int64_t* newSampleNumOut);
std::int64_t QTSampleTableGetNumberOfSamples(QTSampleTableRef sampleTable);
// Samples startSampleNum .. startSampleNum + numberOfSamples - 1 (from 1), on reference
// boundaries; sampleStartTimeOut gets the media time of the first.
OSErr AddSampleTableToMedia(Media media, QTSampleTableRef sampleTable, std::int64_t startSampleNum,
                            std::int64_t numberOfSamples, TimeValue64* sampleStartTimeOut);

// --- Image descriptions ---
// 'pasp' and 'fiel' of class 'idsc': stored as extension atoms after the record, replacing
// one of the same type; idSize and the handle grow with them.
OSStatus ICMImageDescriptionSetProperty(ImageDescriptionHandle desc,
                                        ComponentPropertyClass propClass,
                                        ComponentPropertyID propID, ByteCount propValueSize,
                                        ConstComponentValuePtr propValueAddress);

namespace qmh::media {

// The 16 bytes at offset 0 of a movie file whose media data ends at `end` (at least 16):
// an 8-byte 'wide' atom and a 32-bit 'mdat' header from offset 8 while end - 8 fits 32
// bits, else a 64-bit 'mdat' header from offset 0.
void makeMediaDataHeader(std::uint64_t end, std::uint8_t out[16]);

}  // namespace qmh::media
// NOLINTEND(readability-identifier-naming)
