// Whole movie files from the writer, read by independent tools: ffprobe for the stream
// properties, ffmpeg to copy samples back out, mediainfo as a second reader.

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "AtomParser.h"
#include "MovieMaker.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace qmh::media::test {
namespace {

using qmh::testsupport::keyValues;
using qmh::testsupport::runTool;
using qmh::testsupport::ToolOutput;

constexpr std::uint64_t k4G = 1ull << 32;

// Reads the whole file into memory, so it is not for the sparse movie of more than 4 GiB; that
// test reads only the header.
Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// i * 7 alone would repeat every 256 bytes. Adding i >> 8 shifts each block of 256 by one more, so
// data that lands a block too early or late is noticed; the seed does the same for whole frames
// and tracks.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    }
    return b;
}

// `frames` and `chunks` keep the bytes that were written, in the order of the track set, as the
// expected result for what the tools copy back out.
struct Written {
    std::string path;
    Made made;
    std::vector<Bytes> frames;
    std::vector<Bytes> chunks;  // one per sound track
};

// The file as the recorder leaves it: frames and chunks at their places, the media-data
// header at 0, the movie atom at the end of the data and nothing after it.
Written writeMovie(const TrackSet& set, const std::string& path) {
    Written w{path, makeMovie(set, path), {}, {}};
    MovieFile file;
    EXPECT_EQ(file.open(path.c_str(), true), 0);
    if (set.video) {
        std::vector<iovec> run;
        std::uint64_t runStart = 0;
        // The frames are all filled in before any iovec points into them. They must stay untouched
        // until writeRun has taken their run.
        for (std::size_t k = 0; k < set.video->frames.size(); ++k) {
            const Frame& f = set.video->frames[k];
            w.frames.push_back(pattern(f.size, static_cast<unsigned>(k)));
        }
        // Frames back to back form one run; a gap starts another.
        for (std::size_t k = 0; k <= w.frames.size(); ++k) {
            bool next = k < w.frames.size();
            std::uint64_t runEnd = runStart;
            for (const iovec& v : run) {
                runEnd += v.iov_len;
            }
            // For frames of 512 bytes at 4096, 4 GiB + 4096 and 4 GiB + 4608, the first run ends
            // at 4608. The second frame does not start there, so that run is written and a new one
            // begins; the third frame joins it, and the extra step writes both together. An empty
            // run is never written.
            if (!run.empty() && (!next || set.video->frames[k].offset != runEnd)) {
                EXPECT_EQ(file.writeRun(runStart, run), 0);
                run.clear();
            }
            if (next) {
                if (run.empty()) {
                    runStart = set.video->frames[k].offset;
                }
                run.push_back({w.frames[k].data(), w.frames[k].size()});
            }
        }
    }
    for (std::size_t i = 0; i < set.sounds.size(); ++i) {
        const SoundSpec& s = set.sounds[i];
        // Two channels of bits / 8 bytes: 19200 samples of 16 bits are 76800 bytes, which is why
        // the second 'sowt' chunk starts at 8192 + 76800. Seeds from 100 on keep the sound apart
        // from the frames, which count from 0.
        w.chunks.push_back(pattern(static_cast<std::size_t>(s.samples) * 2 * (s.bits / 8),
                                   100 + static_cast<unsigned>(i)));
        EXPECT_EQ(file.writeChunk(s.offset, w.chunks.back().data(), w.chunks.back().size()), 0);
    }
    std::uint8_t header[16];
    // Needs the end of the data, known once the movie has been made. The header fills 16 bytes in
    // either form, well before the first sample at 4096 or later.
    makeMediaDataHeader(w.made.end, header);
    EXPECT_EQ(file.writeChunk(0, header, sizeof header), 0);
    EXPECT_EQ(file.writeChunk(w.made.end, w.made.moov.data(), w.made.moov.size()), 0);
    // Fixes the length at the movie atom's last byte, whatever the writes before may have left
    // behind it.
    EXPECT_EQ(file.truncate(w.made.end + w.made.moov.size()), 0);
    EXPECT_EQ(file.close(), 0);
    return w;
}

// Back to back, so writeMovie puts them out as a single run.
std::vector<Frame> frames(std::uint64_t first, std::uint64_t size, int count) {
    std::vector<Frame> frames;
    for (int k = 0; k < count; ++k) {
        frames.push_back({first + k * size, size});
    }
    return frames;
}

// A row of 48 pixels is 8 groups of 6, each 16 bytes, so 128 bytes, and there are 4 rows.
constexpr std::uint64_t kSmallV210 = 128 * 4;  // 48 x 4

// ffprobe's view of the video stream by field dominance and pixel aspect ratio.
TEST(MovieCheckers, FfprobeReadsFieldOrderAspectAndFrames) {
    // Dominance 2 and 7 both read as "bt"; they differ only in the aspect ratio paired with them.
    struct Row {
        int dominance;
        std::uint32_t paspX, paspY;
        const char* fieldOrder;
        const char* aspect;
    };
    const Row rows[] = {
        {0, 1, 1, "progressive", "1:1"},
        {1, 4, 3, "tb", "4:3"},
        {2, 10, 11, "bt", "10:11"},
        {7, 40, 33, "bt", "40:33"},
    };
    qmh::testsupport::TempFolder dir;
    for (const Row& row : rows) {
        TrackSet set{25,
                     VideoSpec{Fcc("v210"), 48, 4, row.dominance, row.paspX, row.paspY, 1,
                               frames(4096, kSmallV210, 7)},
                     {}};
        Written w = writeMovie(set, dir.file("fiel" + std::to_string(row.dominance) + ".mov"));
        // -count_frames makes ffprobe read the stream through, so nb_read_frames counts what it
        // really got and not what the header claims.
        ToolOutput out = runTool(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_tag_string,width,height,field_order,sample_aspect_ratio,nb_read_frames "
            "-of default=noprint_wrappers=1 " +
            w.path);
        ASSERT_EQ(out.status, 0) << w.path;
        auto p = keyValues(out.text);
        EXPECT_EQ(p["codec_tag_string"], "v210");
        EXPECT_EQ(p["width"], "48");
        EXPECT_EQ(p["height"], "4");
        EXPECT_EQ(p["field_order"], row.fieldOrder) << row.dominance;
        EXPECT_EQ(p["sample_aspect_ratio"], row.aspect) << row.dominance;
        EXPECT_EQ(p["nb_read_frames"], "7");
        // Each packet where the writer put it.
        ToolOutput packets = runTool(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " +
            w.path);
        ASSERT_EQ(packets.status, 0);
        std::string expected;
        // ffprobe prints its fields in its own order, the size before the position, whatever order
        // was asked for. The first line is "512,4096".
        for (const Frame& f : set.video->frames) {
            expected += std::to_string(f.size) + "," + std::to_string(f.offset) + "\n";
        }
        EXPECT_EQ(packets.text, expected);
        // The header: an 8-byte 'wide' atom, then 'mdat' from 8 to the movie atom.
        Bytes file = slurp(w.path);
        // The header is read from raw memory below, so a file that came out too short has to stop
        // the test here.
        ASSERT_GE(file.size(), w.made.end);
        EXPECT_EQ(readBe(file.data(), 8), 8ull << 32 | Fcc("wide"));
        // One 8-byte read covers size and type: the size goes to the high half, counted from 8
        // because the 'wide' atom lies before it.
        EXPECT_EQ(readBe(file.data() + 8, 8), (w.made.end - 8) << 32 | Fcc("mdat"));
        EXPECT_EQ(file.size(), w.made.end + w.made.moov.size());
        // The frames come back out byte for byte, in order.
        std::string raw = dir.file("frames.raw");
        // With -xerror ffmpeg stops on an error with a failing status instead of going on, and -y
        // lets each row overwrite the raw file of the one before.
        ASSERT_EQ(runTool("ffmpeg -v error -y -xerror -i " + w.path +
                          " -map 0:v -c copy -f rawvideo " + raw)
                      .status,
                  0);
        Bytes all;
        for (const Bytes& f : w.frames) {
            all.insert(all.end(), f.begin(), f.end());
        }
        EXPECT_EQ(slurp(raw), all);
    }
}

// Sound descriptions of 76 ('sowt') and 114 ('in24') bytes, one chunk per stereo track,
// each copied back out byte for byte; the empty video track does not spoil the file.
TEST(MovieCheckers, SoundTracksCopyBackOutByteForByte) {
    struct Row {
        const char* name;
        bool emptyVideo;
        std::vector<SoundSpec> sounds;
        const char* codec;
        const char* bits;
    };
    const Row rows[] = {
        {"sowt",
         false,
         {{16, 48000, 8192, 19200}, {16, 48000, 8192 + 76800, 19200}},
         "pcm_s16le",
         "16"},
        {"in24",
         false,
         {{24, 48000, 4096, 4800}, {24, 48000, 4096 + 28800, 4800}},
         "pcm_s24le",
         "24"},
        {"empty", true, {{16, 44100, 4096, 4410}}, "pcm_s16le", "16"},
    };
    qmh::testsupport::TempFolder dir;
    for (const Row& row : rows) {
        TrackSet set{25, std::nullopt, row.sounds};
        if (row.emptyVideo) {
            // A video track without frames is still described, so it counts as a stream in the
            // total below.
            set.video = VideoSpec{Fcc("2vuy"), 64, 4, 0, 1, 1, 1, {}};
        }
        Written w = writeMovie(set, dir.file(std::string(row.name) + ".mov"));
        ToolOutput streams = runTool(
            "ffprobe -v error -show_entries format=nb_streams "
            "-of default=noprint_wrappers=1 " +
            w.path);
        ASSERT_EQ(streams.status, 0) << row.name;
        EXPECT_EQ(keyValues(streams.text)["nb_streams"],
                  std::to_string(row.sounds.size() + (row.emptyVideo ? 1 : 0)));
        for (std::size_t i = 0; i < row.sounds.size(); ++i) {
            // "a:" counts audio streams only, so the index matches the chunk's even when a video
            // track comes first.
            std::string index = std::to_string(i);
            ToolOutput out = runTool("ffprobe -v error -select_streams a:" + index +
                                     " -show_entries stream=codec_name,sample_rate,channels,"
                                     "bits_per_sample -of default=noprint_wrappers=1 " +
                                     w.path);
            ASSERT_EQ(out.status, 0);
            auto p = keyValues(out.text);
            EXPECT_EQ(p["codec_name"], row.codec) << row.name;
            EXPECT_EQ(p["sample_rate"], std::to_string(row.sounds[i].rate));
            EXPECT_EQ(p["channels"], "2");
            EXPECT_EQ(p["bits_per_sample"], row.bits);
            std::string raw = dir.file("sound.raw");
            // The edit list is in units of 1/25 second, and 4800 samples at 48000 are 2.5 of them,
            // so an edit cannot match the chunk exactly. Ignoring the list has ffmpeg copy the
            // whole media. The option belongs to the input and must stand before -i.
            ASSERT_EQ(runTool("ffmpeg -v error -y -xerror -ignore_editlist 1 -i " + w.path +
                              " -map 0:a:" + index + " -c copy -f data " + raw)
                          .status,
                      0);
            EXPECT_EQ(slurp(raw), w.chunks[i]) << row.name << " track " << i;
        }
    }
}

// A second reader of the same layout.
TEST(MovieCheckers, MediainfoReadsTheMovie) {
    qmh::testsupport::TempFolder dir;
    // The sound follows the 25 frames directly, and its 48000 samples last one second, the 1000 ms
    // expected as its duration.
    TrackSet set{25,
                 VideoSpec{Fcc("v210"), 48, 4, 1, 1, 1, 1, frames(4096, kSmallV210, 25)},
                 {{24, 48000, 4096 + 25 * kSmallV210, 48000}}};
    Written w = writeMovie(set, dir.file("info.mov"));
    ToolOutput out =
        runTool("mediainfo '--Inform=General;format=%Format%\\n' " + w.path +
                " && mediainfo "
                "'--Inform=Video;vformat=%Format%\\nwidth=%Width%\\nheight=%Height%\\n"
                "frames=%FrameCount%\\nscan=%ScanType%\\n' " +
                w.path +
                " && mediainfo '--Inform=Audio;channels=%Channel(s)%\\nrate=%SamplingRate%\\n"
                "depth=%BitDepth%\\nduration=%Duration%\\n' " +
                w.path);
    ASSERT_EQ(out.status, 0);
    auto p = keyValues(out.text);
    EXPECT_EQ(p["format"], "QuickTime");
    EXPECT_EQ(p["vformat"], "YUV");
    EXPECT_EQ(p["width"], "48");
    EXPECT_EQ(p["height"], "4");
    EXPECT_EQ(p["frames"], "25");
    EXPECT_EQ(p["scan"], "Interlaced");
    EXPECT_EQ(p["channels"], "2");
    EXPECT_EQ(p["rate"], "48000");
    EXPECT_EQ(p["depth"], "24");
    EXPECT_EQ(p["duration"], "1000");
}

// Data past 4 GiB in a sparse file: the 64-bit 'mdat' header, 'co64', and a seek that
// copies out the frame stored there.
TEST(MovieCheckers, DataPast4GiBIsFoundThroughCo64) {
    qmh::testsupport::TempFolder dir;
    // The gap between 4608 and 4 GiB + 4096 is never written, so a file system that supports holes
    // stores little more than the frames.
    TrackSet set{
        25,
        VideoSpec{
            Fcc("v210"),
            48,
            4,
            0,
            1,
            1,
            1,
            {{4096, kSmallV210}, {k4G + 4096, kSmallV210}, {k4G + 4096 + kSmallV210, kSmallV210}}},
        {}};
    Written w = writeMovie(set, dir.file("sparse.mov"));
    Bytes head(16);
    {
        std::ifstream in(w.path, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), 16);
    }
    // The wide form: a size word of 1, the type, then the real size in 64 bits. It counts from the
    // start of the file, so it equals the end of the data.
    EXPECT_EQ(readBe(head.data(), 4), 1u);
    EXPECT_EQ(readBe(head.data() + 4, 4), Fcc("mdat"));
    EXPECT_EQ(readBe(head.data() + 8, 8), w.made.end);
    std::vector<Atom> roots;
    ASSERT_TRUE(parseAtoms(w.made.moov.data(), w.made.moov.size(), roots));
    EXPECT_NE(find(roots, "moov/trak/mdia/minf/stbl/co64"), nullptr);

    std::string raw = dir.file("frame.raw");
    // A frame lasts 1/25 second, so they start at 0, 0.04 and 0.08, and 0.05 falls within the
    // second, the first one stored past 4 GiB. An offset cut to 32 bits would lead to 4096 and
    // return frame 0 instead, whose bytes differ.
    ASSERT_EQ(runTool("ffmpeg -v error -y -xerror -ss 0.05 -i " + w.path +
                      " -map 0:v -frames:v 1 -c copy -f rawvideo " + raw)
                  .status,
              0);
    EXPECT_EQ(slurp(raw), w.frames[1]);
    ToolOutput count = runTool(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of default=noprint_wrappers=1 " +
        w.path);
    // The third frame is reached as well, not only the one the seek went to.
    EXPECT_EQ(keyValues(count.text)["nb_read_frames"], "3");
}

}  // namespace
}  // namespace qmh::media::test
