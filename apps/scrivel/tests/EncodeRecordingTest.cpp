// Compressed recordings through the server: each codec read back by ffprobe and decoded by
// ffmpeg, the DVCPRO HD types through the Pixwright stand-in, and sizes the codecs refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Recorder.h"

namespace {

using namespace scrivel_test;
// A four-character code as the commands carry it.
int Fcc(const char* text) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
                            static_cast<uint8_t>(text[3]));
}

struct EncodedCase {
    const char* codec;
    int width;
    int height;
    int quality;
    int frames;
    // What ffprobe reads back.
    const char* codecName;
    const char* profile;
    int decodedWidth;
    // Every sample this size; 0: any.
    int sampleBytes;
    // The compressor name and vendor of the description.
    const char* encoder;
    const char* vendor;
};

std::string Probe(const std::string& path, const std::string& entries) {
    return RunTool("ffprobe -v error -select_streams v:0 -count_frames -show_entries " + entries +
                   " -of default=nw=1 '" + path + "'")
        .text;
}

TEST(EncodedRecording, EachCodecReadBackAndDecodedInOrder) {
    const EncodedCase cases[] = {
        {"apch", 640, 360, 0x300, 4, "prores", "HQ", 640, 0, nullptr, nullptr},
        {"apco", 640, 360, 0x300, 3, "prores", "Proxy", 640, 0, nullptr, nullptr},
        {"AVdn", 1280, 720, 0x3FE, 3, "dnxhd", "DNXHR HQ", 1280, 0, nullptr, nullptr},
        {"jpeg", 320, 240, 0x200, 4, "mjpeg", nullptr, 320, 0, nullptr, nullptr},
        {"dvcp", 720, 576, 0x300, 4, "dvvideo", nullptr, 720, 144000, nullptr, nullptr},
        {"dvh5", 1920, 1080, 0x300, 3, "dvvideo", nullptr, 1440, 576000, "DVCPRO HD 1080i50",
         "appl"},
        {"dvhp", 1280, 720, 0x300, 3, "dvvideo", nullptr, 960, 240000, "DVCPRO HD 720p60", "appl"},
    };
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.codec);
        TempDir dir;
        const std::string path = dir / "take.mov";
        {
            Session s;
            QMH::ScrivelClientIPC& client = s.client;
            ASSERT_EQ(client.Begin(), 0);
            ASSERT_EQ(client.SetVideoEnabled(true), 0);
            ASSERT_EQ(client.SetVideoTimescale(25), 0);
            ASSERT_EQ(client.SetVideoDuration(1), 0);
            ASSERT_EQ(client.SetVideoWidth(c.width), 0);
            ASSERT_EQ(client.SetVideoHeight(c.height), 0);
            ASSERT_EQ(client.SetVideoCodecType(static_cast<int>(Fcc(c.codec))), 0);
            ASSERT_EQ(client.SetVideoCodecVendor(static_cast<int>(
                          client.GetCodecManufacturer(static_cast<int>(Fcc(c.codec))))),
                      0);
            ASSERT_EQ(client.SetVideoCodecQuality(c.quality), 0);
            ASSERT_EQ(client.SetFilePath(path.c_str()), 0);
            ASSERT_EQ(client.Prepare(), 0);
            for (int i = 0; i < c.frames; ++i) {
                ASSERT_EQ(s.Frame(Pattern(2u * c.width * c.height, static_cast<unsigned>(i))), 0);
            }
            EXPECT_EQ(client.Stop(), 0);
            EXPECT_EQ(client.Exit(), 0);
            EXPECT_EQ(s.End(), 0);
            EXPECT_EQ(s.lines, std::vector<std::string>{});
        }
        std::string stream = Probe(path, "stream=codec_name,profile,width,nb_read_frames");
        EXPECT_NE(stream.find(std::string("codec_name=") + c.codecName + "\n"), std::string::npos)
            << stream;
        if (c.profile != nullptr) {
            EXPECT_NE(stream.find(std::string("profile=") + c.profile + "\n"), std::string::npos)
                << stream;
        }
        EXPECT_NE(stream.find("width=" + std::to_string(c.decodedWidth) + "\n"), std::string::npos)
            << stream;
        EXPECT_NE(stream.find("nb_read_frames=" + std::to_string(c.frames) + "\n"),
                  std::string::npos)
            << stream;
        if (c.encoder != nullptr) {
            std::string tags = Probe(path, "stream_tags=encoder,vendor_id");
            EXPECT_NE(tags.find(std::string("encoder=") + c.encoder), std::string::npos) << tags;
            EXPECT_NE(tags.find(std::string("vendor_id=") + c.vendor), std::string::npos) << tags;
        }
        if (c.sampleBytes > 0) {
            std::string sizes = RunTool(
                                    "ffprobe -v error -select_streams v:0 -show_entries "
                                    "packet=size -of csv=p=0 '" +
                                    path + "'")
                                    .text;
            std::string expected;
            for (int i = 0; i < c.frames; ++i) {
                expected += std::to_string(c.sampleBytes) + "\n";
            }
            EXPECT_EQ(sizes, expected);
        }
        // Every frame decodes, in presentation order.
        Output decoded = RunTool("ffmpeg -v error -xerror -i '" + path +
                                 "' -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f3 | "
                                 "tr -d ' '");
        std::string order;
        for (int i = 0; i < c.frames; ++i) {
            order += std::to_string(i) + "\n";
        }
        EXPECT_EQ(decoded.text, order);
        EXPECT_EQ(RunTool("ffmpeg -v error -xerror -i '" + path + "' -map 0:v:0 -f null -").status,
                  0);
    }
}

TEST(EncodedRecording, PixwrightRouteAnswersManufacturerAndRefusedSizes) {
    Session s;
    QMH::ScrivelClientIPC& client = s.client;
    EXPECT_EQ(client.GetCodecManufacturer(static_cast<int>(Fcc("dvh6"))), 1999646836);
    EXPECT_EQ(client.GetCodecManufacturer(static_cast<int>(Fcc("zzzz"))), 0);
    // Codecs with an encoder answer their manufacturer; it is what the description carries.
    EXPECT_NE(client.GetCodecManufacturer(static_cast<int>(Fcc("apch"))), 0);

    struct Refused {
        const char* codec;
        int width;
        int height;
        long status;
    };
    const Refused refused[] = {
        {"dvh5", 1280, 1080, 22},  // narrows to 960, not 1440
        {"dvhp", 1920, 720, 22},
        {"dvcp", 640, 480, 22},  // DV frames are one size
        {"zzzz", 640, 480, 2},
    };
    TempDir dir;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.codec);
        const std::string path = dir / (std::string(r.codec) + ".mov");
        ASSERT_EQ(client.Begin(), 0);
        ASSERT_EQ(client.SetVideoEnabled(true), 0);
        ASSERT_EQ(client.SetVideoTimescale(25), 0);
        ASSERT_EQ(client.SetVideoDuration(1), 0);
        ASSERT_EQ(client.SetVideoWidth(r.width), 0);
        ASSERT_EQ(client.SetVideoHeight(r.height), 0);
        ASSERT_EQ(client.SetVideoCodecType(static_cast<int>(Fcc(r.codec))), 0);
        ASSERT_EQ(client.SetVideoCodecVendor(0), 0);
        ASSERT_EQ(client.SetFilePath(path.c_str()), 0);
        EXPECT_EQ(client.Prepare(), r.status);
    }
    EXPECT_EQ(client.Begin(), 0);
    EXPECT_EQ(client.Exit(), 0);
    s.End();
}

// The server's converter, reached from outside for the failure below.
struct ConverterAccess : KeyedServer {
    // Under the pool mutex, which the workers take before they convert: the old converter.
    static PW_ConvertFunc Swap(KeyedServer& server, PW_ConvertFunc replacement) {
        QMH::Core::Lock lock(&server);
        PW_ConvertFunc& convert = server.*(&ConverterAccess::mConvertFunc);
        PW_ConvertFunc old = convert;
        convert = replacement;
        return old;
    }
};

std::atomic<PW_ConvertFunc> gRealConvert{nullptr};

// Fails the frame whose first bytes are zero; converts the others.
int FailingOnBlack(const void* source, int rowBytes, int format, void* destination, int size,
                   uint32_t destinationFormat, int width, int height, int one) {
    const auto* p = static_cast<const uint8_t*>(source);
    bool black = true;
    for (int i = 0; i < 16; ++i) {
        black = black && p[i] == 0;
    }
    if (black) {
        return -7;
    }
    return gRealConvert.load()(source, rowBytes, format, destination, size, destinationFormat,
                               width, height, one);
}

TEST(EncodedRecording, AFailedFrameIsMissingAndTheRestKept) {
    struct Failure {
        const char* codec;
        int width;
        int height;
        // Frame k is black (the converter fails it) or handed over short.
        bool shortFrame;
        long stopStatus;
        const char* line;
    };
    const Failure failures[] = {
        {"dvhp", 1280, 720, false, -7, "IssueEncode: mConvertFunc returned -7 (0xfffffff9)"},
        {"jpeg", 320, 240, true, 22,
         "IssueEncode: packet->bytes 153598, rowbytes 640, mVideoHeight 240"},
        {"dvhp", 1280, 720, true, 22,
         "IssueEncode: packet->bytes 1843198, rowbytes 2560, mVideoHeight 720"},
    };
    const int frames = 5;
    const int k = 2;
    for (const Failure& f : failures) {
#if defined(__SANITIZE_THREAD__)
        // The swap reaches into the server from the test thread, ordered by the command pipe,
        // which the thread checker does not see; the short frames need no swap.
        if (!f.shortFrame) {
            continue;
        }
#endif
        SCOPED_TRACE(std::string(f.codec) + (f.shortFrame ? " short" : " converter"));
        TempDir dir;
        const std::string path = dir / "take.mov";
        std::vector<std::string> lines;
        {
            Session s;
            QMH::ScrivelClientIPC& client = s.client;
            ASSERT_EQ(client.Begin(), 0);
            if (!f.shortFrame) {
                // Begin has taken the pool mutex since the library was loaded.
                gRealConvert = ConverterAccess::Swap(s.server, FailingOnBlack);
                ASSERT_NE(gRealConvert, nullptr);
            }
            ASSERT_EQ(client.SetVideoEnabled(true), 0);
            ASSERT_EQ(client.SetVideoTimescale(25), 0);
            ASSERT_EQ(client.SetVideoDuration(1), 0);
            ASSERT_EQ(client.SetVideoWidth(f.width), 0);
            ASSERT_EQ(client.SetVideoHeight(f.height), 0);
            ASSERT_EQ(client.SetVideoCodecType(Fcc(f.codec)), 0);
            ASSERT_EQ(client.SetFilePath(path.c_str()), 0);
            ASSERT_EQ(client.Prepare(), 0);
            const size_t bytes = 2u * f.width * f.height;
            for (int i = 0; i < frames; ++i) {
                Bytes frame = Pattern(bytes, static_cast<unsigned>(i) + 1);
                if (i == k && f.shortFrame) {
                    frame.resize(bytes - 2);
                } else if (i == k) {
                    std::fill(frame.begin(), frame.end(), 0);
                }
                ASSERT_EQ(s.Frame(frame), 0) << i;
            }
            EXPECT_EQ(client.Stop(), f.stopStatus);
            EXPECT_EQ(client.Exit(), 0);
            EXPECT_EQ(s.End(), 0);
            lines = s.lines;
        }
        EXPECT_NE(std::find(lines.begin(), lines.end(), f.line), lines.end())
            << testing::PrintToString(lines);
        // The others, in order: frame k's time is missing.
        Output decoded = RunTool("ffmpeg -v error -xerror -i '" + path +
                                 "' -map 0:v:0 -f framemd5 - | grep -vc '^#'");
        EXPECT_EQ(RunTool("ffmpeg -v error -xerror -i '" + path + "' -map 0:v:0 -f null -").status,
                  0);
        EXPECT_EQ(decoded.text, std::to_string(frames - 1) + "\n");
    }
}

}  // namespace
