// Compression sessions: the registry entries, the completion inside the encode call, the
// quality rules, the refusals, and sessions of several threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "EncodeSupport.h"
#include "testsupport/TempFolder.h"

namespace qmh::media::test {
namespace {

// One row of the registry check. `type` goes through code(), so it must hold four characters, and
// a trailing space as in "dvc " is part of the code; `name` is the text the registry must return,
// byte for byte.
struct Entry {
    const char* type;
    const char* name;
};
// The number of rows feeds the expected total in the install test, so a new encoder needs its row
// here or that count fails.
constexpr Entry kEntries[] = {
    {"apco", "Apple ProRes 422 Proxy"},
    {"apcs", "Apple ProRes 422 LT"},
    {"apcn", "Apple ProRes 422"},
    {"apch", "Apple ProRes 422 HQ"},
    {"AVdn", "Avid DNxHR"},
    {"jpeg", "Photo - JPEG"},
    {"dvc ", "DV - NTSC"},
    {"dvcp", "DV - PAL"},
    {"dv5n", "DVCPRO50 - NTSC"},
    {"dv5p", "DVCPRO50 - PAL"},
};

// Packs four characters with the first in the highest byte: "apco" is 61 70 63 6F and gives
// 0x6170636F. The step through uint8_t keeps a character above 0x7F from being sign-extended over
// the higher bytes. The length is not checked, so the text must have four characters.
OSType code(const char* text) {
    return OSType(std::uint8_t(text[0])) << 24 | OSType(std::uint8_t(text[1])) << 16 |
           OSType(std::uint8_t(text[2])) << 8 | OSType(std::uint8_t(text[3]));
}

TEST(EncodeSession, InstallRegistersEveryEncoderOnceBesideTheRawEntries) {
    installEncoders();
    // The repeated call must change nothing; a second set of entries would raise the total and
    // give each type a second match.
    installEncoders();
    ComponentDescription any{kCompressorComponentType, 0, 0, 0, 0};
    // Ten rows in the table and three further compressors make 13. The v210 entry looked up at the
    // end is one of those three.
    EXPECT_EQ(countComponents(&any), 3 + long(std::size(kEntries)));
    for (const Entry& e : kEntries) {
        SCOPED_TRACE(e.type);
        ComponentDescription looking{kCompressorComponentType, code(e.type), 0, 0, 0};
        Component c = FindNextComponent(nullptr, &looking);
        ASSERT_NE(c, nullptr);
        // Searching on from the first match must come back empty, which shows that this type has a
        // single entry.
        EXPECT_EQ(FindNextComponent(c, &looking), nullptr);
        ComponentDescription found{};
        // The handle starts with no bytes, so the call has to size it for the name it writes.
        Handle name = NewHandle(0);
        ASSERT_EQ(GetComponentInfo(c, &found, name, nullptr, nullptr), kNoErr);
        EXPECT_EQ(found.componentManufacturer, kQMHComponentManufacturer);
        // The name is a Pascal string, a length byte followed by the characters with no
        // terminator: "DV - PAL" is stored as 8 and then eight characters, hence the start at +1.
        EXPECT_EQ(std::string(*name + 1, std::size_t((*name)[0])), e.name);
        DisposeHandle(name);
    }
    ComponentDescription raw{kCompressorComponentType, code("v210"), 0, 0, 0};
    EXPECT_NE(FindNextComponent(nullptr, &raw), nullptr);
}

// CollectingSession switches asynchronous completion on, so a frame could be delivered late. The
// size check straight after each encode shows that it is not: after call k the list must already
// hold k + 1 frames.
TEST(EncodeSession, EachFrameCompletesInsideItsEncodeCallAndOutlivesTheSession) {
    std::vector<Picture> pictures;
    // Only the addresses matter, as distinct markers that must come back with their frames; the
    // values are never read.
    int refCons[3];
    std::vector<ICMEncodedFrameRef> kept;
    {
        CollectingSession s;
        ASSERT_EQ(s.create(code("apcn"), 640, 360, 30000, kCodecNormalQuality), kNoErr);
        for (int k = 0; k < 3; ++k) {
            pictures.push_back(makePicture(640, 360, k));
            ASSERT_EQ(s.encode(pictures.back(), &refCons[k]), kNoErr);
            ASSERT_EQ(s.frames().size(), std::size_t(k + 1));
            EXPECT_EQ(s.frames()[k].refCon, &refCons[k]);
            // A floor well above zero, so that the empty entry which a failed completion records
            // cannot pass for a frame.
            EXPECT_GT(s.frames()[k].bytes.size(), 1000u);
        }
        // With all three frames already delivered there is nothing left to finish, so the call
        // succeeds and the list stays at three.
        EXPECT_EQ(ICMCompressionSessionCompleteFrames(s.session(), 1, 0, 0), kNoErr);
        EXPECT_EQ(s.frames().size(), 3u);
        // The session object gives up its own references when it goes out of scope. The extra one
        // taken here keeps each frame alive beyond that and is given back after the comparison
        // below.
        for (ICMEncodedFrameRef f : s.kept()) {
            kept.push_back(ICMEncodedFrameRetain(f));
        }
        // Different pictures, different frames: the planar frame is refilled each time.
        EXPECT_NE(s.frames()[0].bytes, s.frames()[1].bytes);
    }
    // The session is gone; the frames still hold their data.
    CollectingSession again;
    // Same type, size, scale and quality as before, so encoding the same pictures again has to
    // give the same bytes. That makes this session the reference for the frames kept from the
    // first one.
    ASSERT_EQ(again.create(code("apcn"), 640, 360, 30000, kCodecNormalQuality), kNoErr);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(again.encode(pictures[k], nullptr), kNoErr);
        const std::uint8_t* data = ICMEncodedFrameGetDataPtr(kept[k]);
        // The bytes are copied into a vector for the comparison before the release, because the
        // data pointer is good only while the frame is held.
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + ICMEncodedFrameGetDataSize(kept[k])),
                  again.frames()[k].bytes);
        ICMEncodedFrameRelease(kept[k]);
    }
}

// Higher quality, smaller quantiser, more bytes: 31, 16, 9, 2 and 1 for the five settings.
TEST(EncodeSession, JpegQualityPicksTheQuantiser) {
    const Picture picture = makePicture(640, 480, 0);
    std::size_t previous = 0;
    // The order matters: the settings run from lowest to highest, and each result is compared with
    // the one before it.
    for (CodecQ q : {kCodecMinQuality, kCodecLowQuality, kCodecNormalQuality, kCodecMaxQuality,
                     kCodecLosslessQuality}) {
        SCOPED_TRACE(q);
        CollectingSession s;
        ASSERT_EQ(s.create(code("jpeg"), 640, 480, 25, q), kNoErr);
        ASSERT_EQ(s.encode(picture, nullptr), kNoErr);
        ASSERT_EQ(s.frames().size(), 1u);
        // Each step must add more than a tenth: after 50000 bytes the next frame needs more than
        // 55000. On the first pass `previous` is 0, so any frame that is not empty will do.
        EXPECT_GT(s.frames()[0].bytes.size(), previous * 11 / 10);
        previous = s.frames()[0].bytes.size();
    }
}

// Output of stderr while `run` runs, through a file of the test's own.
template <typename Run>
std::string stderrOf(Run run) {
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("stderr");
    // Text still buffered from before belongs to the real stderr and has to leave before the
    // descriptor is switched.
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* file = std::fopen(path.c_str(), "w+");
    // Redirecting descriptor 2 itself, not just the C stream, also catches output that a library
    // writes straight to the descriptor.
    dup2(fileno(file), 2);
    run();
    // Flushed while descriptor 2 still points at the file; after the switch back, buffered text
    // would reach the console and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 and `file` share one file position, which the writes have left at the end, so
    // reading has to go back to the start first.
    std::rewind(file);
    // `c` is an int so that a byte 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text += char(c);
    }
    std::fclose(file);
    return text;
}

TEST(EncodeSession, RefusalsAnswerTheirStatusAndLibavStaysSilent) {
    struct Case {
        const char* what;
        const char* type;
        int width;
        int height;
        TimeScale scale;
        OSStatus expected;
    };
    // Each row is refused for one reason: no encoder for the type, a size the format does not
    // take, or a zero time scale. The two DV rows show that the size is checked against the type:
    // 720x576 is refused for "dvc " here, while other tests open "dvcp" at that same size.
    const Case cases[] = {
        {"type without encoder", "XXXX", 1920, 1080, 25, kNoCodecErr},
        {"raw type", "2vuy", 1920, 1080, 25, kNoCodecErr},
        {"DV at HD size", "dvcp", 1920, 1080, 25, kCodecSizeErr},
        {"NTSC DV at PAL size", "dvc ", 720, 576, 25, kCodecSizeErr},
        {"DNxHR below its smallest size", "AVdn", 2, 2, 25, kCodecSizeErr},
        {"no width", "apch", 0, 1080, 25, kCodecSizeErr},
        {"no time scale", "apch", 1920, 1080, 0, kParamErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The session is created and destroyed inside the captured run, so lines printed during
        // teardown would be caught as well.
        std::string said = stderrOf([&] {
            CollectingSession s;
            EXPECT_EQ(s.create(code(c.type), c.width, c.height, c.scale, kCodecNormalQuality),
                      c.expected);
            EXPECT_EQ(s.session(), nullptr);
        });
        EXPECT_EQ(said, "");
    }

    // A non-null starting value that is never dereferenced: finding null afterwards proves that
    // the failed call cleared the output itself.
    ICMCompressionSessionRef session = reinterpret_cast<ICMCompressionSessionRef>(1);
    EXPECT_EQ(ICMCompressionSessionCreate(nullptr, 720, 576, code("dvcp"), 25, nullptr, nullptr,
                                          nullptr, &session),
              kParamErr);
    EXPECT_EQ(session, nullptr);
    // A record is present this time but its callback is null, which must be refused just like a
    // missing record.
    ICMEncodedFrameOutputRecord noCallback{nullptr, nullptr, nullptr};
    EXPECT_EQ(ICMCompressionSessionCreate(nullptr, 720, 576, code("dvcp"), 25, nullptr, nullptr,
                                          &noCallback, &session),
              kParamErr);
    EXPECT_EQ(ICMCompressionSessionCompleteFrames(nullptr, 1, 0, 0), kParamErr);
}

TEST(EncodeSession, OptionsTakeQualityAndAsyncOnly) {
    ICMCompressionSessionOptionsRef options = nullptr;
    ASSERT_EQ(ICMCompressionSessionOptionsCreate(nullptr, &options), kNoErr);
    const CodecQ q = kCodecMaxQuality;
    const Boolean yes = 1;
    struct Case {
        ComponentPropertyClass cls;
        ComponentPropertyID id;
        ByteCount size;
        const void* value;
        OSStatus expected;
    };
    // The first two rows are the accepted pairs with their exact sizes, 4 bytes for quality and 1
    // for the flag. Each later row spoils one thing: the size, the property, the class or the
    // value pointer. The flag row of size 4 passes `q`, so four readable bytes stand behind the
    // pointer.
    const Case cases[] = {
        {kQTPropertyClass_ICMCompressionSessionOptions,
         kICMCompressionSessionOptionsPropertyID_Quality, 4, &q, kNoErr},
        {kQTPropertyClass_ICMCompressionSessionOptions,
         kICMCompressionSessionOptionsPropertyID_AllowAsyncCompletion, 1, &yes, kNoErr},
        {kQTPropertyClass_ICMCompressionSessionOptions,
         kICMCompressionSessionOptionsPropertyID_Quality, 2, &q, kParamErr},
        {kQTPropertyClass_ICMCompressionSessionOptions,
         kICMCompressionSessionOptionsPropertyID_AllowAsyncCompletion, 4, &q, kParamErr},
        {kQTPropertyClass_ICMCompressionSessionOptions, code("dura"), 4, &q, kParamErr},
        {kQTPropertyClass_ImageDescription, kICMCompressionSessionOptionsPropertyID_Quality, 4, &q,
         kParamErr},
        {kQTPropertyClass_ICMCompressionSessionOptions,
         kICMCompressionSessionOptionsPropertyID_Quality, 4, nullptr, kParamErr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ICMCompressionSessionOptionsSetProperty(options, c.cls, c.id, c.size, c.value),
                  c.expected);
    }
    // Everything but the options object is valid here, so the status can only come from the null
    // reference.
    EXPECT_EQ(ICMCompressionSessionOptionsSetProperty(
                  nullptr, kQTPropertyClass_ICMCompressionSessionOptions,
                  kICMCompressionSessionOptionsPropertyID_Quality, 4, &q),
              kParamErr);
    ICMCompressionSessionOptionsRelease(options);
}

TEST(EncodeSession, FramesThatDoNotFitTheSessionAreRefusedUnread) {
    CollectingSession s;
    ASSERT_EQ(s.create(code("dvcp"), 720, 576, 25, kCodecNormalQuality), kNoErr);
    // 720 x 2 x 480 is 691200 bytes, while a frame of this session has 576 lines and needs 829440.
    // An encoder that read before comparing sizes would run past the end of the vector.
    Picture small(720 * 2 * 480);
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreateWithBytes(nullptr, 720, 480, k2vuyPixelFormat, small.data(), 1440,
                                           nullptr, nullptr, nullptr, &buffer),
              kCVReturnSuccess);
    EXPECT_EQ(
        ICMCompressionSessionEncodeFrame(s.session(), buffer, 0, 0, 0, nullptr, nullptr, nullptr),
        kParamErr);
    EXPECT_EQ(ICMCompressionSessionEncodeFrame(nullptr, buffer, 0, 0, 0, nullptr, nullptr, nullptr),
              kParamErr);
    EXPECT_EQ(
        ICMCompressionSessionEncodeFrame(s.session(), nullptr, 0, 0, 0, nullptr, nullptr, nullptr),
        kParamErr);
    CVPixelBufferRelease(buffer);
    // The completion records an entry even for an error, so an empty list shows that it was not
    // called for the refused frames.
    EXPECT_TRUE(s.frames().empty());

    struct Case {
        std::size_t width;
        OSType format;
        void* base;
        std::size_t rowBytes;
        CVReturn expected;
    };
    // Each row changes one argument of the valid call above: another pixel format, no memory, a
    // line of 1438 bytes where 720 pixels need 1440, and no width.
    const Case cases[] = {
        {720, code("v210"), small.data(), 1440, kCVReturnInvalidPixelFormat},
        {720, k2vuyPixelFormat, nullptr, 1440, kCVReturnInvalidArgument},
        {720, k2vuyPixelFormat, small.data(), 1438, kCVReturnInvalidArgument},
        {0, k2vuyPixelFormat, small.data(), 1440, kCVReturnInvalidArgument},
    };
    for (const Case& c : cases) {
        // Set again for each row, so that the null check tests this call and not the result of the
        // previous one.
        buffer = reinterpret_cast<CVPixelBufferRef>(1);
        EXPECT_EQ(CVPixelBufferCreateWithBytes(nullptr, c.width, 480, c.format, c.base, c.rowBytes,
                                               nullptr, nullptr, nullptr, &buffer),
                  c.expected);
        EXPECT_EQ(buffer, nullptr);
    }
}

TEST(EncodeSession, PixelBufferRunsItsReleaseCallbackOnTheLastRelease) {
    Picture bytes(64 * 2 * 2);
    int released = 0;
    CVPixelBufferRef buffer = nullptr;
    // The lambda captures nothing, as it must to convert to a plain function pointer; the counter
    // reaches it through the reference argument instead. The memory is two lines of 64 pixels at 2
    // bytes each, 128 bytes a line.
    ASSERT_EQ(CVPixelBufferCreateWithBytes(
                  nullptr, 64, 2, k2vuyPixelFormat, bytes.data(), 128,
                  [](void* refCon, const void*) { ++*static_cast<int*>(refCon); }, &released,
                  nullptr, &buffer),
              kCVReturnSuccess);
    // Creation gives one reference and this makes two. The next release leaves one, so the
    // callback must wait for the release after that.
    CVPixelBufferRetain(buffer);
    CVPixelBufferRelease(buffer);
    EXPECT_EQ(released, 0);
    CVPixelBufferRelease(buffer);
    EXPECT_EQ(released, 1);
}

// One session per thread, all at once: each gives the frames a lone session gives.
TEST(EncodeSession, SessionsOfSeveralThreadsEncodeIndependently) {
    // With eight threads and `i % 4`, each type runs on two threads, for example "apch" on 0 and
    // 4. State shared inside one encoder and state shared between encoders would both show up as
    // differing bytes.
    const OSType types[] = {code("apch"), code("AVdn"), code("jpeg"), code("dv5p")};
    const int width = 720, height = 576;
    std::vector<Picture> pictures;
    for (int k = 0; k < 3; ++k) {
        pictures.push_back(makePicture(width, height, k));
    }
    // Filled by one session after another before any thread starts, so these bytes come from
    // encoders that ran alone.
    std::vector<std::vector<std::uint8_t>> expected[std::size(types)];
    for (std::size_t t = 0; t < std::size(types); ++t) {
        CollectingSession s;
        ASSERT_EQ(s.create(types[t], width, height, 25, kCodecNormalQuality), kNoErr);
        for (const Picture& p : pictures) {
            ASSERT_EQ(s.encode(p, nullptr), kNoErr);
        }
        for (const auto& f : s.frames()) {
            expected[t].push_back(f.bytes);
        }
    }
    constexpr int kThreads = 8;
    // Sized before the threads start and never resized while they run. Each thread touches only
    // its own element, so no lock is needed.
    std::vector<std::vector<std::vector<std::uint8_t>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // `i` is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those variables go away.
        threads.emplace_back([&, i] {
            CollectingSession s;
            if (s.create(types[i % std::size(types)], width, height, 25, kCodecNormalQuality) !=
                kNoErr) {
                // Leaves `got[i]` empty, so the comparison at the end fails and names the thread.
                return;
            }
            for (const Picture& p : pictures) {
                // The status is not checked here; a failed encode shows later as a missing or
                // different frame.
                s.encode(p, nullptr);
            }
            for (const auto& f : s.frames()) {
                got[i].push_back(f.bytes);
            }
        });
    }
    for (std::thread& t : threads) {
        // The results may be read only after every thread has ended.
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(got[i], expected[i % std::size(types)]) << "thread " << i;
    }
}

}  // namespace
}  // namespace qmh::media::test
