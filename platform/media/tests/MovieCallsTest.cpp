// The Toolbox calls around the movie atom: the media-data header, the compressor look-up,
// description properties, the file a movie is stored in, and edits.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "AtomParser.h"
#include "MovieMaker.h"
#include "testsupport/TempFolder.h"

namespace qmh::media::test {
namespace {

// A movie made anew at `path`, with its data reference; both are disposed with it.
class StoredMovie {
public:
    // GoogleTest's ASSERT macros return from the function and cannot stand in a constructor, so
    // failures are recorded with EXPECT and construction goes on. The tests therefore check get()
    // for null before they use the movie.
    explicit StoredMovie(const std::string& path) {
        CFStringRef string =
            CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        // Fills the handle and its type together. Later calls take them as a pair, so both are
        // kept.
        EXPECT_EQ(QTNewDataReferenceFromFullPathCFString(string, 0, 0, &dataRef_, &type_), kNoErr);
        CFRelease(string);
        EXPECT_EQ(CreateMovieStorage(dataRef_, type_, 0, 0, kCreateMovieFileDeleteCurFile, nullptr,
                                     &movie_),
                  kNoErr);
    }
    // The members start as null, so what a failed constructor never made is not disposed here. The
    // movie goes before the data reference it was created from.
    ~StoredMovie() {
        if (movie_ != nullptr) {
            DisposeMovie(movie_);
        }
        if (dataRef_ != nullptr) {
            DisposeHandle(dataRef_);
        }
    }
    // A copy would dispose the same movie and handle a second time.
    StoredMovie(const StoredMovie&) = delete;
    StoredMovie& operator=(const StoredMovie&) = delete;

    // The movie stays owned by this object: callers must not dispose it, nor use it after the
    // object is gone.
    Movie get() const { return movie_; }

    // The movie atom as it would be written for this file, parsed; false where either fails.
    bool atoms(std::vector<Atom>& roots) const {
        // The handle starts empty and the call fills it. `*atom` is read only after that call has
        // succeeded, as && ensures, because growing a handle may move its block. The handle is
        // disposed before the caller looks at `roots`, so the parsed atoms must not point into it.
        Handle atom = NewHandle(0);
        bool ok = PutMovieForDataRefIntoHandle(movie_, dataRef_, type_, atom) == kNoErr &&
                  parseAtoms(reinterpret_cast<std::uint8_t*>(*atom),
                             static_cast<std::size_t>(GetHandleSize(atom)), roots);
        DisposeHandle(atom);
        return ok;
    }

private:
    Handle dataRef_ = nullptr;
    OSType type_ = 0;
    Movie movie_ = nullptr;
};

// In the small form 'mdat' starts at 8, so its size is end - 8. That still fits for an end of 2^32
// + 7, where it is 0xFFFFFFFF. One byte more makes it 2^32, and the header turns into the wide
// form: a size word of 1, the type, then a 64-bit size counted from 0, so the words 1 and 8
// together are 2^32 + 8. Both forms take 16 bytes, so the data behind them need not move.
TEST(MediaDataHeader, TakesTheSmallFormWhileTheSizeFits32Bits) {
    struct Row {
        std::uint64_t end;
        std::uint32_t words[4];
    };
    const Row rows[] = {
        {4096 + 55296000, {8, Fcc("wide"), 4096 + 55296000 - 8, Fcc("mdat")}},
        {(1ull << 32) + 7, {8, Fcc("wide"), 0xFFFFFFFF, Fcc("mdat")}},
        {(1ull << 32) + 8, {1, Fcc("mdat"), 1, 8}},
        {(5ull << 32) + 4096, {1, Fcc("mdat"), 5, 4096}},
    };
    for (const Row& row : rows) {
        std::uint8_t header[16];
        makeMediaDataHeader(row.end, header);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(readBe(header + 4 * i, 4), row.words[i]) << row.end << " word " << i;
        }
    }
}

// A manufacturer of 0 in the search matches whoever made the component, while a manufacturer that
// is given has to match: 'v210' is found with the right one and not with 'appl'.
TEST(Components, FindsTheRawCompressorsByCodecAndManufacturer) {
    struct Row {
        OSType subtype;
        OSType manufacturer;
        const char* name;  // null: none found
    };
    const Row rows[] = {
        {Fcc("2vuy"), 0, "Uncompressed 8-bit 4:2:2"},
        {Fcc("v210"), kQMHComponentManufacturer, "Uncompressed 10-bit 4:2:2"},
        {Fcc("r210"), 0, "Uncompressed 10-bit RGB"},
        {Fcc("v210"), Fcc("appl"), nullptr},
        {Fcc("avc1"), 0, nullptr},
    };
    for (const Row& row : rows) {
        ComponentDescription looking{kCompressorComponentType, row.subtype, row.manufacturer, 0, 0};
        Component c = FindNextComponent(nullptr, &looking);
        if (row.name == nullptr) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr);
        // Searching on from the match finds nothing, so each codec is registered once.
        EXPECT_EQ(FindNextComponent(c, &looking), nullptr);
        ComponentDescription found{};
        Handle name = NewHandle(0);
        ASSERT_EQ(GetComponentInfo(c, &found, name, nullptr, nullptr), kNoErr);
        EXPECT_EQ(found.componentSubType, row.subtype);
        EXPECT_EQ(found.componentManufacturer, kQMHComponentManufacturer);
        // The name is a Pascal string, a length byte and then the characters without a terminator.
        // The handle must hold at least the length byte before it is read. "Uncompressed 10-bit
        // RGB" has 23 characters and so fills 24 bytes.
        ASSERT_GE(GetHandleSize(name), 1);
        EXPECT_EQ(std::string(*name + 1, static_cast<std::size_t>((*name)[0])), row.name);
        EXPECT_EQ(GetHandleSize(name), static_cast<Size>(std::strlen(row.name) + 1));
        DisposeHandle(name);
    }
    // With subtype and manufacturer both 0 only the component type selects, which leaves the three
    // raw compressors.
    ComponentDescription compressors{kCompressorComponentType, 0, 0, 0, 0};
    EXPECT_EQ(countComponents(&compressors), 3);
}

// Extensions sit behind the 86 bytes of the fixed description. Setting a type already present
// takes the old one out and appends the new one, so after 'pasp', 'fiel' and 'pasp' again the
// order is 'fiel', 'pasp', and the size has grown by one of each.
TEST(ImageDescriptionProperty, ReplacesAnExtensionOfTheSameType) {
    ImageDescriptionHandle desc =
        reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    PixelAspectRatioImageDescriptionExtension pasp{4, 3};
    FieldInfoImageDescriptionExtension2 fiel{2, 14};
    auto set = [&](ComponentPropertyID id, ByteCount size, const void* value) {
        return ICMImageDescriptionSetProperty(desc, kQTPropertyClass_ImageDescription, id, size,
                                              value);
    };
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_PixelAspectRatio, sizeof pasp, &pasp), kNoErr);
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_FieldInfo, sizeof fiel, &fiel), kNoErr);
    pasp = {40, 33};
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_PixelAspectRatio, sizeof pasp, &pasp), kNoErr);
    // A wrong size for a known property and a property that is not supported are both refused. The
    // size checked below shows that neither left bytes behind.
    EXPECT_EQ(set(kICMImageDescriptionPropertyID_FieldInfo, 1, &fiel), kParamErr);
    EXPECT_EQ(set(Fcc("colr"), sizeof fiel, &fiel), kParamErr);

    Handle h = reinterpret_cast<Handle>(desc);
    ASSERT_EQ(GetHandleSize(h), 86 + 10 + 16);
    // The description states its own length, which must follow the handle's size through each
    // change: 86 + 10 + 16 = 112.
    EXPECT_EQ((**desc).idSize, 86 + 10 + 16);
    std::vector<Atom> atoms;
    // Taken from the handle only now, after the last call that could resize it and so move its
    // block.
    const auto* ext = reinterpret_cast<const std::uint8_t*>(*h) + 86;
    ASSERT_TRUE(parseAtoms(ext, 26, atoms));
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_EQ(atoms[0].type, "fiel");
    // The field count 2 in the high byte and the detail 14 in the low one.
    EXPECT_EQ(readBe(atoms[0].payload.data(), 2), 0x020Eu);
    EXPECT_EQ(atoms[1].type, "pasp");
    EXPECT_EQ(readBe(atoms[1].payload.data(), 8), 40ull << 32 | 33);
    DisposeHandle(h);
}

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// fails for it too.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What CreateMovieStorage answers for what is at the path; what a link named stays as it was.
TEST(MovieStorage, MakesTheFileAnewWithoutFollowingALink) {
    qmh::testsupport::TempFolder dir;
    std::ofstream(dir.file("target")) << "keep";
    ASSERT_EQ(symlink((dir.file("target")).c_str(), (dir.file("link")).c_str()), 0);
    std::ofstream(dir.file("old")) << "old contents";
    ASSERT_EQ(mkdir((dir.file("folder")).c_str(), 0755), 0);

    std::ofstream(dir.file("kept")) << "kept";
    // Without the delete flag an existing file is an error and stays as it is, which the "kept"
    // row checks; a free path works either way, as "fresh" shows.
    const long anew = kCreateMovieFileDeleteCurFile | kCreateMovieFileDontOpenFile;
    struct Row {
        std::string path;
        long flags;
        OSErr status;
    };
    const Row rows[] = {
        {dir.file("link"), anew, kNoErr},
        {dir.file("old"), anew, kNoErr},
        {dir.file("new"), anew, kNoErr},
        {dir.file("folder"), anew, EISDIR},
        {dir.file("missing/movie.mov"), anew, ENOENT},
        {dir.file("kept"), kCreateMovieFileDontOpenFile, EEXIST},
        {dir.file("fresh"), kCreateMovieFileDontOpenFile, kNoErr},
    };
    for (const Row& row : rows) {
        CFStringRef path =
            CFStringCreateWithCString(nullptr, row.path.c_str(), kCFStringEncodingUTF8);
        Handle dataRef = nullptr;
        OSType type = 0;
        // Making the reference succeeds for all rows, even where the parent folder is missing. The
        // state of the path only matters to CreateMovieStorage.
        ASSERT_EQ(QTNewDataReferenceFromFullPathCFString(path, kQTNativeDefaultPathStyle, 0,
                                                         &dataRef, &type),
                  kNoErr);
        CFRelease(path);
        Movie movie = nullptr;
        EXPECT_EQ(CreateMovieStorage(dataRef, type, Fcc("TVOD"), 0, row.flags, nullptr, &movie),
                  row.status)
            << row.path;
        // A movie is handed out exactly when the call succeeds; in the failing rows the pointer
        // stays null and goes to DisposeMovie like that.
        EXPECT_EQ(movie != nullptr, row.status == kNoErr);
        if (row.status == kNoErr) {
            struct stat st {};
            // lstat looks at the path itself. stat would follow a link that was left in place and
            // report the regular file behind it, hiding the very mistake this test is for.
            ASSERT_EQ(lstat(row.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << row.path;
            EXPECT_EQ(st.st_size, 0) << row.path;
        }
        DisposeMovie(movie);
        DisposeHandle(dataRef);
    }
    // The link was replaced, not written through, so the file it named still has its contents.
    EXPECT_EQ(slurp(dir.file("target")), "keep");
    EXPECT_EQ(slurp(dir.file("kept")), "kept");

    // The byte 0xff occurs nowhere in UTF-8, so this path cannot become a string, and the call
    // must refuse it without making a handle.
    CFStringRef bad = CFStringCreateWithCString(nullptr, (dir.file("bad\xff.mov")).c_str(),
                                                kCFStringEncodingUTF8);
    Handle dataRef = nullptr;
    OSType type = 0;
    EXPECT_EQ(
        QTNewDataReferenceFromFullPathCFString(bad, kQTNativeDefaultPathStyle, 0, &dataRef, &type),
        kParamErr);
    EXPECT_EQ(dataRef, nullptr);
    CFRelease(bad);
}

TEST(MovieCalls, RefuseWhatTheyCannotHold) {
    // Track creation has no status to return; it gives null and leaves the reason to
    // GetMoviesError.
    EXPECT_EQ(NewMovieTrack(nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(GetMoviesError(), kInvalidMovie);
    QTMutableSampleTableRef table = nullptr;
    ASSERT_EQ(QTSampleTableCreateMutable(nullptr, 25, nullptr, &table), kNoErr);
    Handle desc = NewHandleClear(sizeof(ImageDescription));
    QTSampleDescriptionID id = 0;
    ASSERT_EQ(QTSampleTableAddSampleDescription(table, desc, 0, &id), kNoErr);
    DisposeHandle(desc);
    struct Row {
        std::int64_t offset;
        ByteCount size;
        TimeValue64 duration;
        std::int64_t count;
        QTSampleDescriptionID id;
    };
    // In order: a negative offset, no samples, a duration and then a count one past 32 bits, a
    // description number that was not handed out, 10 bytes that do not divide among 3 samples, and
    // a negative duration. Each row is otherwise valid, so only the value named can cause the
    // refusal.
    const Row refused[] = {
        {-1, 10, 1, 1, id}, {0, 10, 1, 0, id}, {0, 10, 1ll << 32, 1, id}, {0, 10, 1, 1ll << 32, id},
        {0, 10, 1, 1, 2},   {0, 10, 1, 3, id}, {0, 10, -1, 1, id},
    };
    for (const Row& r : refused) {
        EXPECT_EQ(QTSampleTableAddSampleReferences(table, r.offset, r.size, r.duration, 0, r.count,
                                                   0, r.id, nullptr),
                  kParamErr)
            << r.offset << " " << r.size << " " << r.duration << " " << r.count;
    }
    // A refused call adds nothing, not even a part of its samples.
    EXPECT_EQ(QTSampleTableGetNumberOfSamples(table), 0);
    QTSampleTableRelease(table);
}

// A track whose media never got a table, so no description, stays out of the movie atom.
TEST(MovieCalls, TrackWithoutDescriptionIsLeftOut) {
    qmh::testsupport::TempFolder dir;
    StoredMovie stored(dir.file("m.mov"));
    Movie movie = stored.get();
    ASSERT_NE(movie, nullptr);
    // Two ways to lack a description: this track has no media at all, the next one has media but
    // no sample table.
    Track bare = NewMovieTrack(movie, 0, 0, 0);
    ASSERT_NE(bare, nullptr);
    Track undescribed = NewMovieTrack(movie, 0, 0, kFullVolume);
    ASSERT_NE(NewTrackMedia(undescribed, kSoundMediaType, 48000, nullptr, 0), nullptr);
    std::vector<Atom> roots;
    ASSERT_TRUE(stored.atoms(roots));
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(childTypes(roots[0]), "mvhd");
}

// Deleting from the middle of an edit leaves the parts before and after, the latter starting
// later in the media by the deleted length.
TEST(MovieCalls, DeleteTrackSegmentSplitsTheEdit) {
    qmh::testsupport::TempFolder dir;
    TrackSet set{25, std::nullopt, {{16, 48000, 4096, 4 * 48000}}};
    StoredMovie stored(dir.file("m.mov"));
    Movie movie = stored.get();
    ASSERT_NE(movie, nullptr);
    // With 25 units a second the 4 seconds of sound last 100 units, whole numbers that are easy to
    // follow through the edits below.
    SetMovieTimeScale(movie, 25);
    Track track = NewMovieTrack(movie, 0, 0, kFullVolume);
    Media media = NewTrackMedia(track, kSoundMediaType, 48000, nullptr, 0);
    QTMutableSampleTableRef table = nullptr;
    ASSERT_EQ(QTSampleTableCreateMutable(nullptr, 48000, nullptr, &table), kNoErr);
    Handle desc = makeSoundDescription(set.sounds[0]);
    QTSampleDescriptionID id = 0;
    ASSERT_EQ(QTSampleTableAddSampleDescription(table, desc, 0, &id), kNoErr);
    DisposeHandle(desc);
    // The size is that of the whole run, 4 bytes for each 16-bit stereo sample: 192000 samples
    // make 768000 bytes.
    ASSERT_EQ(QTSampleTableAddSampleReferences(table, 4096, 4 * 48000 * 4, 1, 0, 4 * 48000, 0, id,
                                               nullptr),
              kNoErr);
    finish(track, table);
    // The table is released before the media is queried, so the media has to hold its own
    // reference to it.
    QTSampleTableRelease(table);
    EXPECT_EQ(GetMediaDisplayDuration(media), 4 * 48000);
    EXPECT_EQ(GetTrackDuration(track), 100);
    // A rate other than 1 and a range one sample longer than the media are refused. The duration
    // of 90 after the deletion shows that neither added an edit.
    EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, 10, kFixed1 / 2), kParamErr);
    EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, 4 * 48000 + 1, kFixed1), kParamErr);
    ASSERT_EQ(DeleteTrackSegment(track, 20, 10), kNoErr);
    EXPECT_EQ(GetTrackDuration(track), 90);
    EXPECT_EQ(getMovieDuration(movie), 90);

    std::vector<Atom> roots;
    ASSERT_TRUE(stored.atoms(roots));
    const Atom* elst = find(roots, "moov/trak/edts/elst");
    ASSERT_NE(elst, nullptr);
    // Version and flags, the entry count, then 12 bytes for each of the two edits.
    ASSERT_EQ(elst->payload.size(), 8u + 2 * 12);
    // The entry count, then duration, media start and rate of each edit. Units 20 to 30 are gone:
    // the first edit plays 20 from the media's start, the second the remaining 70 from unit 30,
    // which is 30 * 48000 / 25 = 57600 in media samples.
    const std::uint64_t expected[] = {2, 20, 0, 0x10000, 70, 30 * 48000 / 25, 0x10000};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(readBe(elst->payload.data() + 4 + 4 * i, 4), expected[i]) << i;
    }
}

}  // namespace
}  // namespace qmh::media::test
