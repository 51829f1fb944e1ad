// Movies of encoded frames read by ffprobe and decoded by ffmpeg, against the ffmpeg
// program's own encoding of the same frames with the same encoder and options.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "EncodeSupport.h"
#include "MovieMaker.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace qmh::media::test {
namespace {

using qmh::testsupport::keyValues;
using qmh::testsupport::runTool;
using qmh::testsupport::ToolOutput;

Picture slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Picture(std::istreambuf_iterator<char>(in), {});
}

// One movie to make and what the tools should say of it. A frame lasts duration / scale seconds,
// so 1001 over 30000 is about 33.4 ms. A null profile means that ffprobe's profile is not
// compared.
struct Case {
    const char* type;
    CodecQ quality;
    int width;
    int height;
    TimeScale scale;
    TimeValue64 duration;
    const char* cli;  // the ffmpeg program's encoder and options for the same result
    const char* codec;
    const char* profile;  // as ffprobe names it
    const char* format;   // ffprobe's pixel format
};

// The quality selects the expected profile for "AVdn": 0x300 is 8-bit HQ, and 0x3FF is 10-bit HQX.
// For "jpeg" it selects the quantiser, 16 or 1; -qmin 1 is needed there because FFmpeg's usual
// minimum is 2.
constexpr Case kCases[] = {
    {"apco", 0x300, 1920, 1080, 25, 1, "-c:v prores_aw -profile:v 0 -pix_fmt yuv422p10le", "prores",
     "Proxy", "yuv422p10le"},
    {"apcs", 0x300, 1920, 1080, 25, 1, "-c:v prores_aw -profile:v 1 -pix_fmt yuv422p10le", "prores",
     "LT", "yuv422p10le"},
    {"apcn", 0x300, 1920, 1080, 25, 1, "-c:v prores_aw -profile:v 2 -pix_fmt yuv422p10le", "prores",
     "Standard", "yuv422p10le"},
    {"apch", 0x300, 1920, 1080, 25, 1, "-c:v prores_aw -profile:v 3 -pix_fmt yuv422p10le", "prores",
     "HQ", "yuv422p10le"},
    {"AVdn", 0x100, 1920, 1080, 25, 1, "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", "dnxhd",
     "DNXHR LB", "yuv422p"},
    {"AVdn", 0x200, 1920, 1080, 25, 1, "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p", "dnxhd",
     "DNXHR SQ", "yuv422p"},
    {"AVdn", 0x300, 1920, 1080, 25, 1, "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", "dnxhd",
     "DNXHR HQ", "yuv422p"},
    {"AVdn", 0x3FF, 1920, 1080, 25, 1, "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le",
     "dnxhd", "DNXHR HQX", "yuv422p10le"},
    {"jpeg", 0x200, 1920, 1080, 25, 1, "-c:v mjpeg -pix_fmt yuvj422p -qmin 1 -q:v 16", "mjpeg",
     "Baseline", "yuvj422p"},
    {"jpeg", 0x400, 1920, 1080, 25, 1, "-c:v mjpeg -pix_fmt yuvj422p -qmin 1 -q:v 1", "mjpeg",
     "Baseline", "yuvj422p"},
    {"dvc ", 0x300, 720, 480, 30000, 1001, "-c:v dvvideo -pix_fmt yuv411p", "dvvideo", nullptr,
     "yuv411p"},
    {"dvcp", 0x300, 720, 576, 25, 1, "-c:v dvvideo -pix_fmt yuv420p", "dvvideo", nullptr,
     "yuv420p"},
    {"dv5n", 0x300, 720, 480, 30000, 1001, "-c:v dvvideo -pix_fmt yuv422p", "dvvideo", nullptr,
     "yuv422p"},
    {"dv5p", 0x300, 720, 576, 25, 1, "-c:v dvvideo -pix_fmt yuv422p", "dvvideo", nullptr,
     "yuv422p"},
};

constexpr int kFrames = 3;

OSType code(const char* text) {
    // Exactly four characters are read, so a short type needs its trailing space, as "dvc " has.
    // "apcn" gives 0x6170636E.
    return OSType(std::uint8_t(text[0])) << 24 | OSType(std::uint8_t(text[1])) << 16 |
           OSType(std::uint8_t(text[2])) << 8 | OSType(std::uint8_t(text[3]));
}

// The encoded frames back to back from 4096, in a movie the way the recorder lays it out.
void writeMovie(const Case& c, const std::vector<CollectingSession::Encoded>& frames,
                const std::string& path) {
    TrackSet set{c.scale, VideoSpec{code(c.type), c.width, c.height, 0, 1, 1, c.duration, {}}, {}};
    std::uint64_t offset = 4096;
    for (const auto& f : frames) {
        // The offsets are fixed before makeMovie runs, since it describes the frames from this
        // list. Frames of 1000 and 1200 bytes would sit at 4096 and 5096, with the next offset at
        // 6296.
        set.video->frames.push_back({offset, f.bytes.size()});
        offset += f.bytes.size();
    }
    Made made = makeMovie(set, path);
    MovieFile file;
    ASSERT_EQ(file.open(path.c_str(), true), 0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(file.writeChunk(set.video->frames[k].offset, frames[k].bytes.data(),
                                  frames[k].bytes.size()),
                  0);
    }
    std::uint8_t header[16];
    // The header goes in at offset 0 once the end of the media is known, and the moov atom is
    // written right at that end.
    makeMediaDataHeader(made.end, header);
    ASSERT_EQ(file.writeChunk(0, header, sizeof header), 0);
    ASSERT_EQ(file.writeChunk(made.end, made.moov.data(), made.moov.size()), 0);
    ASSERT_EQ(file.close(), 0);
}

// Every frame decoded with errors fatal, as '2vuy' bytes; empty when decoding failed.
Picture decode(const std::string& movie, const std::string& raw) {
    // With -xerror a decoding error ends ffmpeg with a failing status instead of a concealed
    // frame. The empty picture returned then fails the caller's size check.
    ToolOutput out = runTool("ffmpeg -nostdin -v error -xerror -i '" + movie +
                             "' -f rawvideo -pix_fmt uyvy422 -y '" + raw + "'");
    return out.status == 0 ? slurp(raw) : Picture{};
}

class EncodeCheckers : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeCheckers, FfmpegReadsTheMovieAndQualityMatchesItsOwnEncoder) {
    const Case& c = GetParam();
    installEncoders();
    qmh::testsupport::TempFolder dir;
    Picture source;
    CollectingSession s;
    ASSERT_EQ(s.create(code(c.type), c.width, c.height, c.scale, c.quality), kNoErr);
    for (int k = 0; k < kFrames; ++k) {
        Picture p = makePicture(c.width, c.height, k);
        ASSERT_EQ(s.encode(p, nullptr), kNoErr);
        source.insert(source.end(), p.begin(), p.end());
    }
    // All the frames must have come out by now: the movie is written from this list and nothing
    // more is asked of the session.
    ASSERT_EQ(s.frames().size(), std::size_t(kFrames));
    writeMovie(c, s.frames(), dir.file("ours.mov"));

    // -count_frames makes ffprobe decode the stream, so nb_read_frames is what could be read and
    // not a number taken from the movie's header.
    ToolOutput probe = runTool(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,profile,pix_fmt,width,height,nb_read_frames -of "
        "default=noprint_wrappers=1 '" +
        dir.file("ours.mov") + "'");
    ASSERT_EQ(probe.status, 0);
    auto info = keyValues(probe.text);
    EXPECT_EQ(info["codec_name"], c.codec);
    if (c.profile != nullptr) {
        EXPECT_EQ(info["profile"], c.profile);
    }
    EXPECT_EQ(info["pix_fmt"], c.format);
    EXPECT_EQ(info["width"], std::to_string(c.width));
    EXPECT_EQ(info["height"], std::to_string(c.height));
    EXPECT_EQ(info["nb_read_frames"], std::to_string(kFrames));

    Picture ours = decode(dir.file("ours.mov"), dir.file("ours.yuv"));
    // The size checks frame count and dimensions together: '2vuy' has two bytes a pixel, so three
    // 1920x1080 frames are 12441600 bytes. Both pictures must also match byte for byte in position
    // for the comparison below.
    ASSERT_EQ(ours.size(), source.size());

    {
        std::ofstream raw(dir.file("source.yuv"), std::ios::binary);
        raw.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size()));
    }
    // Frames per second is the scale over the duration, so 30000/1001 is about 29.97.
    const std::string rate = std::to_string(c.scale) + "/" + std::to_string(c.duration);
    // ffmpeg applies options to the file named after them, so the first -threads 1 is for the raw
    // input and the second for the encoder.
    ToolOutput cli = runTool(
        "ffmpeg -nostdin -v error -threads 1 -f rawvideo -pix_fmt uyvy422 -s " +
        std::to_string(c.width) + "x" + std::to_string(c.height) + " -r " + rate + " -i '" +
        dir.file("source.yuv") + "' -threads 1 " + c.cli + " -y '" + dir.file("cli.mov") + "'");
    ASSERT_EQ(cli.status, 0);
    Picture theirs = decode(dir.file("cli.mov"), dir.file("cli.yuv"));
    ASSERT_EQ(theirs.size(), source.size());

    const double ourPsnr = psnr(source, ours);
    const double theirPsnr = psnr(source, theirs);
    RecordProperty("psnr", std::to_string(ourPsnr) + " vs " + std::to_string(theirPsnr));
    // Half a decibel of loss is allowed: against 40.0 from the program, 39.5 passes and 39.4
    // fails. The fixed floor after it catches the case where both encodings are poor.
    EXPECT_GE(ourPsnr, theirPsnr - 0.5);
    EXPECT_GT(ourPsnr, 25.0);
}

INSTANTIATE_TEST_SUITE_P(Entries, EncodeCheckers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "dvc " at 0x300 becomes "dvc__q768". The quality is part
                             // of the name because "AVdn" and "jpeg" appear in several cases and
                             // names must be unique.
                             std::string name = p.param.type;
                             for (char& ch : name) {
                                 if (ch == ' ') {
                                     ch = '_';
                                 }
                             }
                             return name + "_q" + std::to_string(p.param.quality);
                         });

}  // namespace
}  // namespace qmh::media::test
