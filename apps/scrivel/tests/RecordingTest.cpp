// Whole recordings through the server's command loop into movie files, read back by the
// test's atom parser and by ffprobe, ffmpeg and mediainfo; the client that goes away during
// a recording; refused paths, settings and commands out of order.
#include <algorithm>
#include <cerrno>

#include "Recorder.h"

namespace scrivel_test {
namespace {

// How a take ends: with Stop and Exit, with the server's input closing, or with the server unable
// to write its acknowledgements. Only the first makes the loop return 0. The other two return 1,
// yet all three must leave the same finished movie.
enum class Ending { kStop, kInputClosed, kOutputClosed };

struct Case {
    const char* name;
    int codec;
    int width;
    int height;
    // Must be the exact size for the codec and dimensions, since the packet sizes are compared
    // with it. 'v210' packs 48 pixels into 128 bytes and rounds a row up to whole groups: 1280
    // pixels take 27 groups, 3456 bytes a row, and 720 rows make 2488320.
    size_t frameBytes;
    int frames;
    long long timescale;
    long long duration;
    int channels;
    int type;
    int blocks;
    // Sample frames in one block, so a block holds this times channels times type / 8 bytes.
    int blockFrames;
    Ending ending;
};

constexpr int kRate = 48000;

// Rounds v up to a multiple of to, which must not be zero. up(5000, 512) is 5120, and a value
// already on the boundary stays as it is.
uint64_t up(uint64_t v, uint64_t to) {
    return (v + to - 1) / to * to;
}

// Returns (position, size) for each packet of the stream, in the order ffprobe lists them.
std::vector<std::pair<uint64_t, uint64_t>> packetsOf(const std::string& path, const char* stream) {
    ToolOutput out = runTool(std::string("ffprobe -v error -select_streams ") + stream +
                             " -show_entries packet=pos,size -of csv=p=0 '" + path + "'");
    std::vector<std::pair<uint64_t, uint64_t>> packets;
    std::istringstream in(out.text);
    for (std::string line; std::getline(in, line);) {
        unsigned long long size = 0;
        unsigned long long pos = 0;
        // ffprobe prints size before pos, whatever order the command asks for. A line without two
        // numbers is dropped, so it shows up as a wrong packet count in the caller.
        if (sscanf(line.c_str(), "%llu,%llu", &size, &pos) == 2) {
            packets.emplace_back(pos, size);
        }
    }
    return packets;
}

// The pairs of channels of track i of the blocks, as its chunk must hold them.
Bytes pairs(const std::vector<Bytes>& blocks, int channels, int type, int track) {
    size_t sample = static_cast<size_t>(type / 8);
    size_t frame = static_cast<size_t>(channels) * sample;
    Bytes out;
    for (const Bytes& block : blocks) {
        // Steps by whole sample frames. With four 24-bit channels a frame is 12 bytes, and track 1
        // takes the 6 bytes from offset 6 of each.
        for (size_t k = 0; k + frame <= block.size(); k += frame) {
            auto at =
                block.begin() + static_cast<long>(k + static_cast<size_t>(track) * 2 * sample);
            out.insert(out.end(), at, at + static_cast<long>(2 * sample));
        }
    }
    return out;
}

// Records one case and checks the file. A failed ASSERT returns from this function only, so the
// caller's later cases still run, and the Session destructor then ends the server's thread.
void record(const Case& c) {
    SCOPED_TRACE(c.name);
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("take 1.mov");
    std::vector<Bytes> frames;
    std::vector<Bytes> blocks;
    int status = -1;
    {
        Session s;
        QMH::ScrivelClientIPC& client = s.client;
        ASSERT_EQ(client.Begin(), 0);
        ASSERT_EQ(client.SetVideoEnabled(true), 0);
        ASSERT_EQ(client.SetVideoTimescale(c.timescale), 0);
        ASSERT_EQ(client.SetVideoDuration(c.duration), 0);
        ASSERT_EQ(client.SetVideoWidth(c.width), 0);
        ASSERT_EQ(client.SetVideoHeight(c.height), 0);
        ASSERT_EQ(client.SetVideoCodecType(c.codec), 0);
        if (c.channels > 0) {
            ASSERT_EQ(client.SetAudioEnabled(true), 0);
            ASSERT_EQ(client.SetAudioChannels(c.channels), 0);
            ASSERT_EQ(client.SetAudioType(c.type), 0);
            ASSERT_EQ(client.SetAudioRate(kRate), 0);
        }
        ASSERT_EQ(client.SetFilePath(path.c_str()), 0);
        ASSERT_EQ(client.Prepare(), 0);
        // Multiplies channels by bits before dividing by 8: stereo 16-bit is 4 bytes a frame, so a
        // block of 1920 frames is 7680 bytes.
        const size_t blockBytes =
            static_cast<size_t>(c.blockFrames) * static_cast<size_t>(c.channels * c.type / 8);
        // Frames and blocks alternate until the shorter list runs out, then the longer goes on
        // alone: with 30 frames and 100 blocks, the last 70 blocks follow the last frame.
        for (int i = 0; i < std::max(c.frames, c.blocks); ++i) {
            if (i < c.frames) {
                frames.push_back(pattern(c.frameBytes, static_cast<unsigned>(i)));
                ASSERT_EQ(s.frame(frames.back()), 0) << i;
            }
            if (i < c.blocks) {
                // Seeds from 1000 keep the sound's bytes different from the frames', so data
                // written to the wrong place cannot match by chance.
                blocks.push_back(pattern(blockBytes, 1000u + static_cast<unsigned>(i)));
                ASSERT_EQ(s.audio(blocks.back()), 0) << i;
            }
        }
        switch (c.ending) {
            case Ending::kStop:
                EXPECT_EQ(client.Stop(), 0);
                EXPECT_EQ(client.Exit(), 0);
                break;
            case Ending::kInputClosed:
                break;
            case Ending::kOutputClosed:
                // The reading end must close before the command is sent, so that the server has
                // nowhere to write the acknowledgement. The width itself does not matter.
                s.closeOutput();
                s.send("SetVideoWidth 1\n");
                break;
        }
        // Joins the server's thread, so the file is complete and s.lines is filled before either
        // is read. For kInputClosed this call is also what closes the input.
        status = s.end();
        EXPECT_EQ(status, c.ending == Ending::kStop ? 0 : 1);
        if (c.ending == Ending::kStop) {
            EXPECT_EQ(s.lines, std::vector<std::string>{});
        }
    }

    // The layout: header, frames from 4096, audio from a 512-byte boundary, the movie last.
    const Bytes file = slurp(path);
    ASSERT_GE(file.size(), 4096u);
    // The 'mdat' atom starts at byte 8, after the 8-byte 'wide', and its size counts from its own
    // start. Adding 8 gives the file offset where the movie atom begins.
    const uint64_t e = readBe(file.data() + 8, 4) + 8;
    EXPECT_EQ(readBe(file.data(), 4), 8u);
    EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 8), "wide");
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "mdat");
    // Must hold before parsing: the length file.size() - e is unsigned and would wrap to a huge
    // value if e lay past the end.
    ASSERT_LT(e, file.size());
    std::vector<Atom> roots;
    ASSERT_TRUE(qmh::media::test::parseAtoms(file.data() + e, file.size() - e, roots));
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].type, "moov");

    auto video = packetsOf(path, "v:0");
    ASSERT_EQ(video.size(), frames.size());
    uint64_t end = 4096;
    Bytes allFrames;
    for (size_t k = 0; k < video.size(); ++k) {
        auto [pos, size] = video[k];
        EXPECT_EQ(size, c.frameBytes) << k;
        // A frame follows the one before it directly or starts at the next 4096 boundary; the
        // first has to be at 4096. With 699840-byte frames the first ends at 703936, so the second
        // may start there or at 704512.
        EXPECT_TRUE(pos == end || (k > 0 && pos == up(end, 4096) && pos % 4096 == 0)) << k;
        // Stops here if the packet runs past the file, because the comparison below would read
        // beyond the buffer.
        ASSERT_LE(pos + size, file.size());
        EXPECT_TRUE(
            std::equal(frames[k].begin(), frames[k].end(), file.begin() + static_cast<long>(pos)))
            << k;
        end = pos + size;
        allFrames.insert(allFrames.end(), frames[k].begin(), frames[k].end());
    }
    // Frames that are a multiple of 4096 leave no room for gaps. 5529600 is 1350 times 4096, so
    // ten such frames end at exactly 4096 plus ten frames.
    if (c.frameBytes % 4096 == 0) {
        EXPECT_EQ(end, 4096 + frames.size() * c.frameBytes);
    }
    // -count_frames makes ffprobe decode the stream, so this counts frames that decode and not
    // just entries in the tables.
    EXPECT_EQ(runTool("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                      "stream=nb_read_frames -of default=nw=1:nk=1 '" +
                      path + "'")
                  .text,
              std::to_string(frames.size()) + "\n");
    const std::string out = dir.file("out.raw");
    ASSERT_EQ(runTool("ffmpeg -v error -xerror -i '" + path + "' -map 0:v:0 -c copy -f rawvideo '" +
                      out + "'")
                  .status,
              0);
    EXPECT_TRUE(slurp(out) == allFrames);

    const int tracks = c.channels / 2;
    const uint64_t samples = static_cast<uint64_t>(c.blocks) * static_cast<uint64_t>(c.blockFrames);
    // Bytes of one stereo track, whose sound lies in one piece. 100 blocks of 1920 frames at 16
    // bits give 192000 samples of 4 bytes, 768000 in all.
    const uint64_t chunk = samples * 2 * static_cast<uint64_t>(c.type / 8);
    const uint64_t audioStart = up(end, 512);
    for (int i = 0; i < tracks; ++i) {
        SCOPED_TRACE(i);
        std::string stream = "a:" + std::to_string(i);
        auto packets = packetsOf(path, stream.c_str());
        ASSERT_FALSE(packets.empty());
        // The tracks follow each other without padding; only the first is aligned to 512.
        EXPECT_EQ(packets[0].first, audioStart + static_cast<uint64_t>(i) * chunk);
        // trak#1 is the video, so sound track i is trak#(i + 2).
        const Atom* stsz =
            find(roots, "moov/trak#" + std::to_string(i + 2) + "/mdia/minf/stbl/stsz");
        ASSERT_NE(stsz, nullptr);
        // After 4 bytes of version and flags come the common sample size and the count. The size
        // is 1 for sound, not the bytes of a stereo frame, and the count is in sample frames.
        EXPECT_EQ(readBe(stsz->payload.data() + 4, 4), 1u);
        EXPECT_EQ(readBe(stsz->payload.data() + 8, 4), samples);
        // The edit list cuts sound that runs past the video. Ignoring it makes ffmpeg copy out
        // every stored sample, so the whole of the blocks can be compared.
        ASSERT_EQ(runTool("ffmpeg -v error -xerror -ignore_editlist 1 -i '" + path +
                          "' -map 0:" + stream + " -c copy -f " +
                          (c.type == 24 ? "s24le" : "s16le") + " '" + out + "' -y")
                      .status,
                  0);
        EXPECT_TRUE(slurp(out) == pairs(blocks, c.channels, c.type, i));
        // No sound track outlasts the video; a shorter one keeps its length.
        const Atom* elst = find(roots, "moov/trak#" + std::to_string(i + 2) + "/edts/elst");
        ASSERT_NE(elst, nullptr);
        uint64_t videoTicks = static_cast<uint64_t>(c.frames) * static_cast<uint64_t>(c.duration);
        // Sound length in video time scale ticks, rounded up. For 192000 samples at scale 30000 it
        // is 120000, so the 30030 ticks of 30 frames win; 38400 samples at scale 25 give 20, which
        // is less than the video's 60 and is kept.
        uint64_t soundTicks = (samples * static_cast<uint64_t>(c.timescale) + kRate - 1) / kRate;
        EXPECT_EQ(readBe(elst->payload.data() + 8, 4), std::min(videoTicks, soundTicks));
    }
    if (tracks > 0) {
        EXPECT_EQ(e, audioStart + static_cast<uint64_t>(tracks) * chunk);
    } else {
        EXPECT_EQ(e, end);
    }
    // mediainfo prints nothing for an absent sound count, so a silent movie reads "V1A" and not
    // "V1A0".
    EXPECT_EQ(
        runTool("mediainfo --Inform='General;V%VideoCount%A%AudioCount%' '" + path + "'").text,
        "V" + std::to_string(c.frames > 0 ? 1 : 0) + "A" +
            (tracks > 0 ? std::to_string(tracks) : std::string()) + "\n");
}

TEST(Recording, FilesLaidOutAndReadBackByTheCheckers) {
    const Case cases[] = {
        {"v210 1080, no sound", kV210, 1920, 1080, 5529600, 10, 30000, 1001, 0, 0, 0, 0,
         Ending::kStop},
        {"2vuy, stereo 16-bit longer than the video", k2vuy, 720, 486, 699840, 30, 30000, 1001, 2,
         16, 100, 1920, Ending::kStop},
        {"r210, eight 24-bit channels shorter than the video", kR210, 320, 240, 307200, 60, 25, 1,
         8, 24, 20, 1920, Ending::kStop},
        {"v210 1080, four 24-bit channels, the client's input closes", kV210, 1920, 1080, 5529600,
         8, 25, 1, 4, 24, 10, 1920, Ending::kInputClosed},
        {"v210, four 24-bit channels, the client stops reading", kV210, 1280, 720, 2488320, 12, 50,
         1, 4, 24, 12, 960, Ending::kOutputClosed},
    };
    for (const Case& c : cases) {
        record(c);
    }
}

// Valid settings up to, but not including, the path and Prepare, so that a test can spoil one step
// and know that it alone caused the refusal.
void settings(QMH::ScrivelClientIPC& client) {
    EXPECT_EQ(client.Begin(), 0);
    smallStereoV210(client, kRate);
}

// One 256 by 16 'v210' frame: 256 pixels need 6 groups of 128 bytes, 768 a row, times 16 rows.
constexpr size_t kSmallFrame = 12288;

TEST(Recording, RefusedPathsAnswerTheirErrorAndLeaveNoMovie) {
    qmh::testsupport::TempFolder dir;
    std::filesystem::create_directory(dir.file("a directory"));
    struct PathCase {
        std::string path;
        long answer;
        std::string line;
    };
    const PathCase cases[] = {
        {dir.file("no such directory/take.mov"), ENOENT,
         "SetFilePath: CreateMovieStorage returned 2"},
        {dir.file("a directory"), EISDIR, "SetFilePath: CreateMovieStorage returned 21"},
        {dir.file("take \xff.mov"), EINVAL,
         "SetFilePath: QTNewDataReferenceFromFullPathCFString returned -50"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        Session s;
        settings(s.client);
        EXPECT_EQ(s.client.SetFilePath(c.path.c_str()), c.answer);
        // No movie is open: nothing to finish, and a path that works is taken next.
        EXPECT_EQ(s.client.Stop(), 0);
        EXPECT_EQ(s.client.SetFilePath((dir.file("next.mov")).c_str()), 0);
        EXPECT_EQ(s.client.Exit(), 0);
        EXPECT_EQ(s.end(), 0);
        // Exactly one line: the Stop with no movie open and the second path must add no
        // diagnostic.
        EXPECT_EQ(s.lines, std::vector<std::string>{c.line});
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a directory")));
}

TEST(Recording, AnExistingFileOrLinkAtThePathIsReplacedNotWrittenThrough) {
    qmh::testsupport::TempFolder dir;
    const std::string target = dir.file("elsewhere");
    const std::string path = dir.file("take.mov");
    std::ofstream(target) << "keep me";
    for (bool link : {false, true}) {
        SCOPED_TRACE(link);
        // Clears the first pass's movie, as create_symlink fails if the name exists.
        std::filesystem::remove(path);
        if (link) {
            std::filesystem::create_symlink(target, path);
        } else {
            std::ofstream(path) << std::string(100000, 'x');
        }
        Session s;
        settings(s.client);
        ASSERT_EQ(s.client.SetFilePath(path.c_str()), 0);
        ASSERT_EQ(s.client.Prepare(), 0);
        ASSERT_EQ(s.frame(pattern(kSmallFrame, 1)), 0);
        EXPECT_EQ(s.client.Stop(), 0);
        EXPECT_EQ(s.client.Exit(), 0);
        EXPECT_EQ(s.end(), 0);
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        Bytes file = slurp(path);
        ASSERT_GE(file.size(), 4096 + kSmallFrame);
        // The old 100000 bytes would pass the size check above by themselves; the 'wide' atom
        // shows that the content is new.
        EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 8), "wide");
        EXPECT_EQ(runTool("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=nb_read_frames -of csv=p=0 '" +
                          path + "'")
                      .text,
                  "1\n");
        // In the link pass this shows that the recording did not go through the link into its
        // target.
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    }
}

TEST(Recording, SettingsTheMovieCannotHoldAreRefusedByName) {
    struct SettingCase {
        const char* command;
        const char* argument;
        std::string line;
    };
    const SettingCase cases[] = {
        {"SetVideoDuration", "0", "checkSettings: Video duration 0 is less than 1"},
        {"SetVideoTimescale", "0", "checkSettings: Video time scale 0 is outside 1 to 2147483647"},
        {"SetVideoTimescale", "2147483648",
         "checkSettings: Video time scale 2147483648 is outside 1 to 2147483647"},
        {"SetVideoWidth", "65536", "checkSettings: Video width 65536 is outside 1 to 65535"},
        {"SetVideoHeight", "0", "checkSettings: Video height 0 is outside 1 to 65535"},
        {"SetAudioType", "8", "checkSettings: Audio type 8 is neither 16 nor 24"},
        {"SetAudioRate", "96000", "checkSettings: Audio rate 96000 is outside 1 to 65535"},
        {"SetAudioRate", "0", "checkSettings: Audio rate 0 is outside 1 to 65535"},
        // Enabling the sound alone gives a track but no channels.
        {"SetAudioChannels", "0", ""},
    };
    qmh::testsupport::TempFolder dir;
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.command);
        Session s;
        settings(s.client);
        std::string line = std::string(c.command) + " " + c.argument + "\n";
        // The setter accepts the bad value with status 0. The limits are checked together in
        // Prepare, which is where the refusal is expected.
        EXPECT_EQ(s.exchange(line), std::string(c.command) + " 0\n");
        if (std::string(c.command) == "SetAudioChannels") {
            EXPECT_EQ(s.client.SetAudioEnabled(true), 0);
        }
        ASSERT_EQ(s.client.SetFilePath((dir.file("take.mov")).c_str()), 0);
        EXPECT_EQ(s.client.Prepare(), EINVAL);
        EXPECT_EQ(s.client.Exit(), 0);
        EXPECT_EQ(s.end(), 0);
        // An empty line in the table stands for the sound channel message.
        const std::string expected =
            c.line.empty()
                ? "checkSettings: Audio channels 0 are fewer than the 2 of 1 sound tracks"
                : c.line;
        EXPECT_EQ(s.lines, std::vector<std::string>{expected});
    }
}

TEST(Recording, CommandsOutOfOrderLeaveTheRecordingAlone) {
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("take.mov");
    Session s;
    QMH::ScrivelClientIPC& client = s.client;
    settings(client);
    // Sent before any track exists, so it is refused without a frame having been handed over.
    EXPECT_EQ(client.MapVideo(kSmallFrame), EINVAL);
    ASSERT_EQ(client.SetFilePath(path.c_str()), 0);
    ASSERT_EQ(client.Prepare(), 0);
    std::vector<Bytes> frames;
    for (unsigned i = 0; i < 6; ++i) {
        frames.push_back(pattern(kSmallFrame, i));
        ASSERT_EQ(s.frame(frames.back()), 0);
        // Three frames are in by now and three more follow. The refused commands must neither
        // disturb those written nor stop the later ones.
        if (i == 2) {
            EXPECT_EQ(client.SetFilePath((dir.file("other.mov")).c_str()), EINVAL);
            EXPECT_EQ(client.Prepare(), EINVAL);
        }
    }
    EXPECT_EQ(client.Stop(), 0);
    EXPECT_EQ(client.Stop(), 0);
    // A movie finished without tracks; then Begin leaves nothing behind for the next Stop.
    ASSERT_EQ(client.SetFilePath((dir.file("empty.mov")).c_str()), 0);
    // Begin finishes the movie still open from SetFilePath, which is why empty.mov can be parsed
    // below.
    EXPECT_EQ(client.Begin(), 0);
    EXPECT_EQ(client.Stop(), 0);
    EXPECT_EQ(client.Exit(), 0);
    EXPECT_EQ(s.end(), 0);
    EXPECT_EQ(s.lines,
              (std::vector<std::string>{
                  "MapVideo: No video track prepared",
                  "SetFilePath: A movie is already open: \"Begin\" ends it first",
                  "Prepare: The tracks are already made: \"Begin\" ends the recording first",
              }));
    // The second path is refused before anything is created there.
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.mov")));
    const std::string out = dir.file("out.raw");
    ASSERT_EQ(runTool("ffmpeg -v error -xerror -i '" + path + "' -map 0:v:0 -c copy -f rawvideo '" +
                      out + "'")
                  .status,
              0);
    Bytes all;
    for (const Bytes& f : frames) {
        all.insert(all.end(), f.begin(), f.end());
    }
    EXPECT_TRUE(slurp(out) == all);
    Bytes empty = slurp(dir.file("empty.mov"));
    ASSERT_GE(empty.size(), 4096u);
    // With no frames the 'mdat' atom covers only bytes 8 to 4095, a size of 4088, and the movie
    // atom starts at 4096.
    EXPECT_EQ(readBe(empty.data() + 8, 4), 4096u - 8);
    std::vector<Atom> roots;
    EXPECT_TRUE(qmh::media::test::parseAtoms(empty.data() + 4096, empty.size() - 4096, roots));
    EXPECT_EQ(roots.size(), 1u);
}

}  // namespace
}  // namespace scrivel_test
