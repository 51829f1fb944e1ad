// Compressed recordings through the server: each codec read back by ffprobe, decoded by
// ffmpeg and compared with the ffmpeg program's own encoding of the same frames, the DVCPRO
// HD types through the Pixwright stand-in, sizes the codecs refuse, and failed frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "EncodeSupport.h"
#include "Recorder.h"
#include "scrivel/HorizontalDownsample.h"

namespace {

using namespace scrivel_test;
using qmh::testsupport::keyValues;

// Sends generated pictures through a recording session, then judges the finished movie by decoding
// it again with outside tools. The table of cases drives the first test: each row gives the take,
// the matching ffmpeg options and the expected probe results, and narrowed() turns the given
// frames into the reference that both encodings are measured against. The last test makes one
// frame in the middle of a take fail, through a swapped converter pointer, a link-time wrapper
// switched by a global flag, or a frame cut short. It then expects the remaining frames in order
// and the error at Stop.
enum class Narrow { kNone, k4To3, k3To2 };

// One row of the table. Rows are filled by position, so a new field must go in at the same place
// in each of them. A null profile or encoder, or a sampleBytes of 0, turns that one check off.
struct EncodedCase {
    TakeSettings setup;
    int frames;
    // The ffmpeg program's encoder and options for the same frames.
    const char* cli;
    // What ffprobe reads back.
    const char* codecName;
    // Null for the DV rows, whose profile is not compared.
    const char* profile;
    // The DVCPRO HD route: the frames the converter gets, and every sample's size.
    Narrow narrow;
    // Bytes in each packet when the codec's frames have a constant size; 0 where the size varies
    // and is not checked.
    int sampleBytes;
    // The compressor name of the description; the vendor follows it.
    const char* encoder;
};

// Shared by the four narrowed types. The ffmpeg program gets frames already narrowed, so it picks
// its DV profile from sizes such as 1440x1080 or 960x720, not from the size recorded.
const char* const kDvcproHd = "-c:v dvvideo -pix_fmt yuv422p";

// The narrowing decides the width expected in the movie: 1920 becomes 1440 by 4 to 3 and 1280 by 3
// to 2, and 1280 becomes 960 by 4 to 3. It also decides which vendor the description must carry.
const EncodedCase kEncodedCases[] = {
    {{"apch", 1920, 1080},
     10,
     "-c:v prores_aw -profile:v 3 -pix_fmt yuv422p10le",
     "prores",
     "HQ",
     Narrow::kNone,
     0,
     "Apple ProRes 422 HQ"},
    {{"apcn", 640, 360},
     3,
     "-c:v prores_aw -profile:v 2 -pix_fmt yuv422p10le",
     "prores",
     "Standard",
     Narrow::kNone,
     0,
     nullptr},
    {{"apcs", 640, 360},
     3,
     "-c:v prores_aw -profile:v 1 -pix_fmt yuv422p10le",
     "prores",
     "LT",
     Narrow::kNone,
     0,
     nullptr},
    {{"apco", 640, 360},
     3,
     "-c:v prores_aw -profile:v 0 -pix_fmt yuv422p10le",
     "prores",
     "Proxy",
     Narrow::kNone,
     0,
     nullptr},
    {{"AVdn", 1280, 720, 25, 1, 0x3FE},
     3,
     "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p",
     "dnxhd",
     "DNXHR HQ",
     Narrow::kNone,
     0,
     "Avid DNxHR"},
    {{"jpeg", 640, 480, 25, 1, 0x200},
     4,
     "-c:v mjpeg -pix_fmt yuvj422p -qmin 1 -q:v 16",
     "mjpeg",
     "Baseline",
     Narrow::kNone,
     0,
     nullptr},
    {{"dvc ", 720, 480, 30000, 1001},
     3,
     "-c:v dvvideo -pix_fmt yuv411p",
     "dvvideo",
     nullptr,
     Narrow::kNone,
     120000,
     nullptr},
    {{"dvcp", 720, 576},
     6,
     "-c:v dvvideo -pix_fmt yuv420p",
     "dvvideo",
     nullptr,
     Narrow::kNone,
     144000,
     "DV - PAL"},
    {{"dv5n", 720, 480, 30000, 1001},
     3,
     "-c:v dvvideo -pix_fmt yuv422p",
     "dvvideo",
     nullptr,
     Narrow::kNone,
     240000,
     nullptr},
    {{"dv5p", 720, 576},
     3,
     "-c:v dvvideo -pix_fmt yuv422p",
     "dvvideo",
     nullptr,
     Narrow::kNone,
     288000,
     nullptr},
    {{"dvh5", 1920, 1080},
     6,
     kDvcproHd,
     "dvvideo",
     nullptr,
     Narrow::k4To3,
     576000,
     "DVCPRO HD 1080i50"},
    {{"dvh6", 1920, 1080, 30000, 1001},
     4,
     kDvcproHd,
     "dvvideo",
     nullptr,
     Narrow::k3To2,
     480000,
     "DVCPRO HD 1080i60"},
    {{"dvhp", 1280, 720, 60000, 1001},
     4,
     kDvcproHd,
     "dvvideo",
     nullptr,
     Narrow::k4To3,
     240000,
     "DVCPRO HD 720p60"},
    {{"dvhq", 1280, 720, 50, 1},
     4,
     kDvcproHd,
     "dvvideo",
     nullptr,
     Narrow::k4To3,
     288000,
     "DVCPRO HD 720p50"},
};

// Counting frames makes ffprobe decode the stream, so nb_read_frames is what could be read and not
// what the header claims. Without section wrappers the output is plain key=value lines, ready for
// keyValues. The exit status is dropped: a failed probe shows up as missing values in the
// comparisons.
std::string probe(const std::string& path, const std::string& entries) {
    return runTool("ffprobe -v error -select_streams v:0 -count_frames -show_entries " + entries +
                   " -of default=nw=1 '" + path + "'")
        .text;
}

// Every frame decoded with errors fatal, as '2vuy' bytes; empty when decoding failed.
Bytes decode(const std::string& movie, const std::string& raw) {
    // Without -nostdin ffmpeg could read the test's own standard input. With -xerror a damaged
    // frame ends the run with a failing status instead of being concealed.
    ToolOutput out = runTool("ffmpeg -nostdin -v error -xerror -i '" + movie +
                             "' -map 0:v:0 -f rawvideo -pix_fmt uyvy422 -y '" + raw + "'");
    // An empty result fails the callers' size check, so a partly decoded movie is never compared.
    return out.status == 0 ? slurp(raw) : Bytes{};
}

// The frames the encoder sees: the frames given, or what the route narrows them to.
Bytes narrowed(const Bytes& frames, const TakeSettings& s, Narrow narrow, int* width) {
    *width = narrow == Narrow::kNone   ? s.width
             : narrow == Narrow::k4To3 ? 3 * s.width / 4
                                       : 2 * s.width / 3;
    // The width has been set by now, so callers can rely on it on this path too.
    if (narrow == Narrow::kNone) {
        return frames;
    }
    // Two bytes per pixel in '2vuy': a 1920x1080 frame is 4147200 bytes, and 3110400 once narrowed
    // to 1440.
    const size_t in = 2u * s.width * s.height;
    const size_t out = 2u * *width * s.height;
    // Dividing first gives the number of whole frames. Six dvh5 frames are 24883200 / 4147200 = 6,
    // times 3110400 = 18662400 bytes.
    Bytes narrowed(frames.size() / in * out);
    for (size_t k = 0; k < frames.size() / in; ++k) {
        (narrow == Narrow::k4To3 ? qmh::scrivel::horizontalDownsample4To3Reference
                                 : qmh::scrivel::horizontalDownsample3To2Reference)(
            frames.data() + k * in, narrowed.data() + k * out, s.width, 2 * s.width, s.height);
    }
    return narrowed;
}

// A failed ASSERT leaves the whole loop, so the codecs after it in the table are not tried; a
// failed EXPECT lets them run.
TEST(EncodedRecording, EachCodecReadBackDecodedInOrderAndAsGoodAsTheFfmpegProgram) {
    for (const EncodedCase& c : kEncodedCases) {
        const TakeSettings& s = c.setup;
#if defined(__SANITIZE_THREAD__)
        // Both routes and several workers are in these; the others add only encoders' work,
        // which the thread checker makes slow.
        if (std::string(s.codec) != "apch" && std::string(s.codec) != "dvh5" &&
            std::string(s.codec) != "dvcp") {
            continue;
        }
#endif
        SCOPED_TRACE(s.codec);
        qmh::testsupport::TempFolder dir;
        const std::string path = dir.file("take.mov");
        Bytes given;
        int acknowledged = 0;
        {
            // The session lives only in this block, so the movie has been finished and the server
            // ended before any tool opens the file.
            Session session;
            ASSERT_EQ(configure(session.client, s, path), 0);
            for (int i = 0; i < c.frames; ++i) {
                Bytes frame = qmh::media::test::makePicture(s.width, s.height, i);
                // Counts the frames answered with 0, while the reference below takes in each frame
                // whatever the answer.
                acknowledged += session.frame(frame) == 0;
                given.insert(given.end(), frame.begin(), frame.end());
            }
            EXPECT_EQ(session.client.Stop(), 0);
            EXPECT_EQ(session.client.Exit(), 0);
            EXPECT_EQ(session.end(), 0);
            // A good take must leave no message at all from the server.
            EXPECT_EQ(session.lines, std::vector<std::string>{});
        }
        // Must hold before the pictures are compared: a refused frame would be in the reference
        // but not in the movie, shifting all that follow.
        ASSERT_EQ(acknowledged, c.frames);
        int width = 0;
        const Bytes encoded = narrowed(given, s, c.narrow, &width);

        auto stream =
            keyValues(probe(path, "stream=codec_name,profile,width,height,nb_read_frames"));
        EXPECT_EQ(stream["codec_name"], c.codecName);
        if (c.profile != nullptr) {
            EXPECT_EQ(stream["profile"], c.profile);
        }
        EXPECT_EQ(stream["width"], std::to_string(width));
        EXPECT_EQ(stream["height"], std::to_string(s.height));
        EXPECT_EQ(stream["nb_read_frames"], std::to_string(acknowledged));
        if (c.encoder != nullptr) {
            auto tags = keyValues(probe(path, "stream_tags=encoder,vendor_id"));
            EXPECT_EQ(tags["TAG:encoder"], c.encoder);
            // Movies made through the converter carry a different vendor from those made by the
            // encoders behind the sessions.
            EXPECT_EQ(tags["TAG:vendor_id"], c.narrow == Narrow::kNone ? "qmhd" : "appl");
        }
        if (c.sampleBytes > 0) {
            std::string expected;
            for (int i = 0; i < c.frames; ++i) {
                expected += std::to_string(c.sampleBytes) + "\n";
            }
            // One line per packet, so this checks the number of packets along with their sizes:
            // three dvc frames must give exactly three lines of 120000.
            EXPECT_EQ(runTool("ffprobe -v error -select_streams v:0 -show_entries packet=size -of "
                              "csv=p=0 '" +
                              path + "'")
                          .text,
                      expected);
        }
        // In presentation order: frame k decoded k-th.
        std::string order;
        // The third field of a framemd5 line is the presentation time, counted in frames here, so
        // three frames must read 0, 1, 2. A gap, a repeat or a swap changes the text.
        for (int i = 0; i < c.frames; ++i) {
            order += std::to_string(i) + "\n";
        }
        EXPECT_EQ(runTool("ffmpeg -v error -xerror -i '" + path +
                          "' -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f3 | tr -d ' '")
                      .text,
                  order);

        const Bytes ours = decode(path, dir.file("ours.yuv"));
        // Equal lengths mean the same number of frames at the same size, without which a byte by
        // byte ratio would mean nothing.
        ASSERT_EQ(ours.size(), encoded.size());
        {
            // The inner block closes the stream, which flushes the last bytes before ffmpeg reads
            // the file.
            std::ofstream raw(dir.file("given.yuv"), std::ios::binary);
            raw.write(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<std::streamsize>(encoded.size()));
        }
        // Raw video has no header, so size, pixel format and rate must come before the input; the
        // rate is a fraction such as 30000/1001. The size is the narrowed one, giving both
        // encoders the same source.
        ToolOutput made = runTool(
            "ffmpeg -nostdin -v error -threads 1 -f rawvideo -pix_fmt uyvy422 -s " +
            std::to_string(width) + "x" + std::to_string(s.height) + " -r " +
            std::to_string(s.scale) + "/" + std::to_string(s.duration) + " -i '" +
            dir.file("given.yuv") + "' -threads 1 " + c.cli + " -y '" + dir.file("cli.mov") + "'");
        ASSERT_EQ(made.status, 0);
        const Bytes theirs = decode(dir.file("cli.mov"), dir.file("cli.yuv"));
        ASSERT_EQ(theirs.size(), encoded.size());
        const double ourPsnr = qmh::media::test::psnr(encoded, ours);
        const double theirPsnr = qmh::media::test::psnr(encoded, theirs);
        // Keeps both ratios in the test report even when the case passes.
        RecordProperty(std::string("psnr ") + s.codec,
                       std::to_string(ourPsnr) + " against " + std::to_string(theirPsnr));
        // Half a decibel of slack: against 40.0 for the ffmpeg program, 39.5 passes and 39.4
        // fails.
        EXPECT_GE(ourPsnr, theirPsnr - 0.5) << ourPsnr << " dB against " << theirPsnr;
        // An absolute floor, since the relative check alone would pass if both results were
        // equally poor.
        EXPECT_GT(ourPsnr, 25.0);
    }
}

TEST(EncodedRecording, PixwrightRouteAnswersManufacturerAndRefusedSizes) {
    Session s;
    QMH::ScrivelClientIPC& client = s.client;
    EXPECT_EQ(client.GetCodecManufacturer(fcc("dvh6")), 1999646836);
    EXPECT_EQ(client.GetCodecManufacturer(fcc("zzzz")), 0);
    // Codecs with an encoder answer their manufacturer; it is what the description carries.
    EXPECT_EQ(client.GetCodecManufacturer(fcc("apch")), fcc("qmhd"));

    struct Refused {
        TakeSettings setup;
        long status;
    };
    // The dvhp row would narrow 1920 to 1440, where the accepted 1280 gives 960.
    const Refused refused[] = {
        {{"dvh5", 1280, 1080}, 22},  // narrows to 960, not 1440
        {{"dvhp", 1920, 720}, 22},
        {{"dvcp", 640, 480}, 22},  // DV frames are one size
        {{"zzzz", 640, 480}, 2},
    };
    qmh::testsupport::TempFolder dir;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.setup.codec);
        // All rows use the same client, so a refusal must also leave the server able to judge the
        // next setup.
        EXPECT_EQ(configure(client, r.setup, dir.file(std::string(r.setup.codec) + ".mov")),
                  r.status);
    }
    // After four refusals the server must still begin and exit normally.
    EXPECT_EQ(client.Begin(), 0);
    EXPECT_EQ(client.Exit(), 0);
    s.end();
}

// The server's converter, reached from outside for the failure below.
struct ConverterAccess : KeyedServer {
    // Under the pool mutex, which the workers take before they convert: the old converter.
    static PW_ConvertFunc swap(KeyedServer& server, PW_ConvertFunc replacement) {
        QMH::Core::Lock lock(&server);
        // Naming the member through the derived class is what grants access to it. The resulting
        // pointer belongs to the base, so it works on a server that is not a ConverterAccess.
        // Binding a reference makes the assignment below change the server's own field.
        PW_ConvertFunc& convert = server.*(&ConverterAccess::mConvertFunc);
        PW_ConvertFunc old = convert;
        convert = replacement;
        return old;
    }
};

// Written by the test thread and read wherever the server converts. It is filled in just after the
// swap, so no frame may be sent before that.
std::atomic<PW_ConvertFunc> gRealConvert{nullptr};

// A frame whose first bytes are zero.
bool black(const void* frame) {
    // Reads 16 bytes without a length, so the buffer must hold at least that many. Ordinary video
    // black in '2vuy' has chroma bytes of 128, so zeros serve as a marker.
    const auto* p = static_cast<const uint8_t*>(frame);
    return std::all_of(p, p + 16, [](uint8_t b) { return b == 0; });
}

// Fails the black frame; converts the others.
int failingOnBlack(const void* source, int rowBytes, int format, void* destination, int size,
                   uint32_t destinationFormat, int width, int height, int one) {
    // The value must match the table below, where it is the status of Stop and appears in the
    // message as -7 and, in two's complement, 0xfffffff9.
    if (black(source)) {
        return -7;
    }
    return gRealConvert.load()(source, rowBytes, format, destination, size, destinationFormat,
                               width, height, one);
}

// Set: the sessions' encoder fails the black frame.
std::atomic<bool> gSessionFailsBlack{false};

}  // namespace

// The sessions' encode call, wrapped by the linker (under its mangled name).
#define QMH_ENCODE_FRAME_SYMBOL                                                                \
    "_Z32ICMCompressionSessionEncodeFrameP21QMHCompressionSessionP14QMHPixelBufferlljPvP31ICM" \
    "SourceTrackingCallbackRecordS3_"
// With the linker's wrap option, calls to the symbol go to the __wrap_ name and __real_ reaches
// the original. The assembler labels are needed because C++ would mangle these names again. The
// mangled name encodes the parameter types, so a changed signature needs a changed macro.
OSStatus realEncodeFrame(ICMCompressionSessionRef, CVPixelBufferRef, TimeValue64, TimeValue64,
                         ICMValidTimeFlags, ICMCompressionFrameOptionsRef,
                         ICMSourceTrackingCallbackRecord*,
                         void*) __asm__("__real_" QMH_ENCODE_FRAME_SYMBOL);
// The label has to be on a declaration ahead of the definition, which then takes it over.
OSStatus wrappedEncodeFrame(ICMCompressionSessionRef, CVPixelBufferRef, TimeValue64, TimeValue64,
                            ICMValidTimeFlags, ICMCompressionFrameOptionsRef,
                            ICMSourceTrackingCallbackRecord*,
                            void*) __asm__("__wrap_" QMH_ENCODE_FRAME_SYMBOL);

OSStatus wrappedEncodeFrame(ICMCompressionSessionRef session, CVPixelBufferRef pixels,
                            TimeValue64 time, TimeValue64 duration, ICMValidTimeFlags flags,
                            ICMCompressionFrameOptionsRef options,
                            ICMSourceTrackingCallbackRecord* tracking, void* refCon) {
    // While the flag is off each call passes straight through, so the other tests get the real
    // encoder. The null check must come before black(), which reads the pixels.
    if (gSessionFailsBlack.load() && pixels != nullptr &&
        black(CVPixelBufferGetBaseAddress(pixels))) {
        // Returns without calling the real function, so the session never sees this frame.
        return kCodecErr;
    }
    return realEncodeFrame(session, pixels, time, duration, flags, options, tracking, refCon);
}

namespace {

TEST(EncodedRecording, AFailedFrameIsMissingAndTheRestKept) {
    enum class Failing { kConverter, kSession, kShortFrame };
    struct Failure {
        TakeSettings setup;
        Narrow narrow;
        Failing failing;
        long stopStatus;
        const char* line;
    };
    // The short frames lack two bytes: 640 * 240 = 153600 becomes 153598, and 2560 * 720 = 1843200
    // becomes 1843198. The lines are matched whole, so they must follow the server's wording
    // exactly.
    const Failure failures[] = {
        {{"dvhp", 1280, 720},
         Narrow::k4To3,
         Failing::kConverter,
         -7,
         "IssueEncode: mConvertFunc returned -7 (0xfffffff9)"},
        {{"apcn", 640, 360},
         Narrow::kNone,
         Failing::kSession,
         kCodecErr,
         "IssueEncode: ICMCompressionSessionEncodeFrame returned -8960"},
        {{"jpeg", 320, 240},
         Narrow::kNone,
         Failing::kShortFrame,
         22,
         "IssueEncode: packet->bytes 153598, rowbytes 640, mVideoHeight 240"},
        {{"dvhp", 1280, 720},
         Narrow::k4To3,
         Failing::kShortFrame,
         22,
         "IssueEncode: packet->bytes 1843198, rowbytes 2560, mVideoHeight 720"},
    };
    const int frames = 5;
    // The failing frame has good ones on both sides: 0, 1, 3 and 4 must survive, which shows that
    // recording goes on after the error.
    const int k = 2;
    for (const Failure& f : failures) {
#if defined(__SANITIZE_THREAD__)
        // The swap reaches into the server from the test thread, ordered by the command pipe,
        // which the thread checker does not see; the other failures need no swap.
        if (f.failing == Failing::kConverter) {
            continue;
        }
#endif
        SCOPED_TRACE(f.line);
        qmh::testsupport::TempFolder dir;
        const std::string path = dir.file("take.mov");
        std::vector<std::string> lines;
        Bytes kept;
        {
            Session s;
            QMH::ScrivelClientIPC& client = s.client;
            ASSERT_EQ(client.Begin(), 0);
            if (f.failing == Failing::kConverter) {
                // Begin has taken the pool mutex since the library was loaded.
                gRealConvert = ConverterAccess::swap(s.server, failingOnBlack);
                ASSERT_NE(gRealConvert, nullptr);
            }
            // Assigned for each case, so it is also switched off for those that fail in another
            // way.
            gSessionFailsBlack = f.failing == Failing::kSession;
            ASSERT_EQ(configure(client, f.setup, path), 0);
            const size_t bytes = 2u * f.setup.width * f.setup.height;
            for (int i = 0; i < frames; ++i) {
                Bytes frame = qmh::media::test::makePicture(f.setup.width, f.setup.height, 3 * i);
                if (i == k && f.failing == Failing::kShortFrame) {
                    frame.resize(bytes - 2);
                } else if (i == k) {
                    // Zeros the whole frame at full length, so it passes the size check and fails
                    // only where black() looks at it.
                    std::fill(frame.begin(), frame.end(), 0);
                } else {
                    kept.insert(kept.end(), frame.begin(), frame.end());
                }
                // Even the bad frame is answered with 0; its failure surfaces only at Stop.
                ASSERT_EQ(s.frame(frame), 0) << i;
            }
            EXPECT_EQ(client.Stop(), f.stopStatus);
            EXPECT_EQ(client.Exit(), 0);
            EXPECT_EQ(s.end(), 0);
            // The flag is global and would otherwise fail zeroed frames in later sessions.
            gSessionFailsBlack = false;
            // Copied out because the session, and its list with it, ends with this block.
            lines = s.lines;
        }
        // Looks for the line anywhere among the messages, so others may stand beside it.
        EXPECT_NE(std::find(lines.begin(), lines.end(), f.line), lines.end())
            << testing::PrintToString(lines);
        // The others, in order, each close to the frame given: a frame out of place would
        // bring the ratio far down.
        int width = 0;
        const Bytes expected = narrowed(kept, f.setup, f.narrow, &width);
        const Bytes decoded = decode(path, dir.file("decoded.yuv"));
        // Exactly four frames' worth: a failed frame written anyway, or a good one lost with it,
        // changes the length.
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_GT(qmh::media::test::psnr(expected, decoded), 30.0);
    }
}

}  // namespace
