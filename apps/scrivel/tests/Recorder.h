// A recording driven through the server as the recording plug-in drives it: the program's
// loop on pipes in a thread, segments of names of its own, and the finished file read back
// by the test's atom parser and by ffprobe, ffmpeg and mediainfo.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AtomParser.h"
#include "Segments.h"
#include "TestSupport.h"
#include "scrivel/Scrivel.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace scrivel_test {

using Bytes = std::vector<uint8_t>;
using qmh::media::test::Atom;
using qmh::media::test::Find;
using qmh::media::test::ReadBE;

inline constexpr int kV210 = 0x76323130;
inline constexpr int k2vuy = 0x32767579;
inline constexpr int kR210 = 0x72323130;

// A temporary folder whose files the tests name as strings.
class TempDir {
public:
    std::string operator/(const std::string& name) const { return folder_.path() / name; }

private:
    qmh::testsupport::TempFolder folder_{"qmh-scrivel-movie"};
};

class KeyedServer : public QMH::Scrivel {
public:
    KeyedServer() : videoKey(qmh_test::UniqueKey("video")), audioKey(qmh_test::UniqueKey("audio")) {
        mVideoShmKey = videoKey.c_str();
        mAudioShmKey = audioKey.c_str();
    }
    ~KeyedServer() override {
        if (mCondInitialised) {
            StopAll();
        }
        Remove(videoKey);
        Remove(audioKey);
    }
    // Raw frames go through the queue to the writer, whose runs go past the cache where the
    // file system takes it, instead of being moved from the segment as they are handed over.
    void QueueRawFrames() { mWriteRunsDirect = true; }
    std::string videoKey;
    std::string audioKey;
};

// The server's loop in a thread, its standard error captured, a client on the other ends.
class Session {
public:
    Session() {
        int toServer[2];
        int fromServer[2];
        if (pipe(toServer) != 0 || pipe(fromServer) != 0) {
            std::abort();
        }
        mServerIn = fdopen(toServer[0], "r");
        mServerOut = fdopen(fromServer[1], "w");
        mClientIn = fdopen(fromServer[0], "r");
        mClientOut = fdopen(toServer[1], "w");
        mMain =
            std::thread([this] { mStatus = QMH::Scrivel::Main(server, mServerIn, mServerOut); });
        client.Init(mClientIn, mClientOut);
    }
    ~Session() { End(); }
    void CloseInput() {
        if (mClientOut != nullptr) {
            fclose(mClientOut);
            mClientOut = nullptr;
        }
    }
    void CloseOutput() {
        if (mClientIn != nullptr) {
            fclose(mClientIn);
            mClientIn = nullptr;
        }
    }
    // A raw line, no acknowledgement read.
    void Send(const char* line) {
        fputs(line, mClientOut);
        fflush(mClientOut);
    }
    // A raw line and its acknowledgement as written.
    std::string Exchange(const std::string& line) {
        Send(line.c_str());
        char reply[256];
        return fgets(reply, sizeof reply, mClientIn) ? reply : "(end)";
    }
    // Ends the loop (end of input) and returns its status and the diagnostic lines.
    int End() {
        CloseInput();
        if (mMain.joinable()) {
            mMain.join();
            lines = qmh_test::DiagLines(mCapture.Text());
            fclose(mServerIn);
            fclose(mServerOut);
            CloseOutput();
        }
        return mStatus;
    }
    long Frame(const Bytes& frame) {
        HandOverBytes(server.videoKey, std::string(frame.begin(), frame.end()));
        return client.MapVideo(frame.size());
    }
    long Audio(const Bytes& block) {
        HandOverBytes(server.audioKey, std::string(block.begin(), block.end()));
        return client.MapAudio(block.size());
    }

    qmh_test::StderrCapture mCapture;
    KeyedServer server;
    QMH::ScrivelClientIPC client;
    std::vector<std::string> lines;

private:
    FILE* mServerIn;
    FILE* mServerOut;
    FILE* mClientIn;
    FILE* mClientOut;
    std::thread mMain;
    int mStatus = -1;
};

// Settings for one small 'v210' recording with one stereo 16-bit sound track.
inline void SmallStereoV210(QMH::ScrivelClientIPC& client, int rate) {
    EXPECT_EQ(client.SetVideoEnabled(true), 0);
    EXPECT_EQ(client.SetVideoTimescale(25), 0);
    EXPECT_EQ(client.SetVideoDuration(1), 0);
    EXPECT_EQ(client.SetVideoWidth(256), 0);
    EXPECT_EQ(client.SetVideoHeight(16), 0);
    EXPECT_EQ(client.SetVideoCodecType(kV210), 0);
    EXPECT_EQ(client.SetAudioChannels(2), 0);
    EXPECT_EQ(client.SetAudioType(16), 0);
    EXPECT_EQ(client.SetAudioRate(rate), 0);
}

// A four-character code as the commands carry it.
inline int Fcc(const char* text) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
                            static_cast<uint8_t>(text[3]));
}

struct TakeSettings {
    const char* codec;
    int width;
    int height;
    int scale = 25;  // frames a second: scale / duration
    int duration = 1;
    int quality = 0x300;
    // Stereo 16-bit sound tracks at 48 kHz: channels / 2 of them.
    int channels = 0;
};

// The recording's settings, as the recording plug-in sends them; Prepare's answer.
inline long Configure(QMH::ScrivelClientIPC& client, const TakeSettings& s,
                      const std::string& path) {
    const long steps[] = {
        client.Begin(),
        client.SetVideoEnabled(true),
        client.SetVideoTimescale(s.scale),
        client.SetVideoDuration(s.duration),
        client.SetVideoWidth(s.width),
        client.SetVideoHeight(s.height),
        client.SetVideoCodecType(Fcc(s.codec)),
        client.SetVideoCodecVendor(static_cast<int>(client.GetCodecManufacturer(Fcc(s.codec)))),
        client.SetVideoCodecQuality(s.quality),
        s.channels > 0 ? client.SetAudioChannels(s.channels) : 0,
        s.channels > 0 ? client.SetAudioType(16) : 0,
        s.channels > 0 ? client.SetAudioRate(48000) : 0,
        client.SetFilePath(path.c_str()),
    };
    for (long status : steps) {
        if (status != 0) {
            return -1;
        }
    }
    return client.Prepare();
}

inline Bytes Pattern(size_t size, unsigned seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

inline Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

using qmh::testsupport::runTool;
using qmh::testsupport::ToolOutput;

// The table entries of a leaf: 'stco'/'co64' offsets, 'stsz' sizes (one size repeated).
inline std::vector<uint64_t> ChunkOffsets(const Atom& stbl) {
    std::vector<uint64_t> offsets;
    for (const Atom& c : stbl.children) {
        int width = c.type == "stco" ? 4 : c.type == "co64" ? 8 : 0;
        if (width == 0) {
            continue;
        }
        uint64_t n = ReadBE(c.payload.data() + 4, 4);
        for (uint64_t i = 0; i < n; ++i) {
            offsets.push_back(ReadBE(c.payload.data() + 8 + i * width, width));
        }
    }
    return offsets;
}

}  // namespace scrivel_test
