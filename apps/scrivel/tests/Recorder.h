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
using qmh::media::test::find;
using qmh::media::test::readBe;

inline constexpr int kV210 = 0x76323130;
inline constexpr int k2vuy = 0x32767579;
inline constexpr int kR210 = 0x72323130;

class KeyedServer : public QMH::Scrivel {
public:
    KeyedServer() : videoKey(qmh_test::uniqueKey("video")), audioKey(qmh_test::uniqueKey("audio")) {
        videoShmKey_ = videoKey.c_str();
        audioShmKey_ = audioKey.c_str();
    }
    ~KeyedServer() override {
        if (mCondInitialised) {
            StopAll();
        }
        remove(videoKey);
        remove(audioKey);
    }
    // Raw frames go through the queue to the writer, whose runs go past the cache where the
    // file system takes it, instead of being moved from the segment as they are handed over.
    void queueRawFrames() { writeRunsDirect_ = true; }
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
        serverIn_ = fdopen(toServer[0], "r");
        serverOut_ = fdopen(fromServer[1], "w");
        clientIn_ = fdopen(fromServer[0], "r");
        clientOut_ = fdopen(toServer[1], "w");
        main_ =
            std::thread([this] { status_ = QMH::Scrivel::main(server, serverIn_, serverOut_); });
        client.Init(clientIn_, clientOut_);
    }
    ~Session() { end(); }
    void closeInput() {
        if (clientOut_ != nullptr) {
            fclose(clientOut_);
            clientOut_ = nullptr;
        }
    }
    void closeOutput() {
        if (clientIn_ != nullptr) {
            fclose(clientIn_);
            clientIn_ = nullptr;
        }
    }
    // A raw line, no acknowledgement read.
    void send(const char* line) {
        fputs(line, clientOut_);
        fflush(clientOut_);
    }
    // A raw line and its acknowledgement as written.
    std::string exchange(const std::string& line) {
        send(line.c_str());
        char reply[256];
        return fgets(reply, sizeof reply, clientIn_) ? reply : "(end)";
    }
    // Ends the loop (end of input) and returns its status and the diagnostic lines.
    int end() {
        closeInput();
        if (main_.joinable()) {
            main_.join();
            lines = qmh_test::diagLines(mCapture.text());
            fclose(serverIn_);
            fclose(serverOut_);
            closeOutput();
        }
        return status_;
    }
    long frame(const Bytes& frame) {
        handOverBytes(server.videoKey, std::string(frame.begin(), frame.end()));
        return client.MapVideo(frame.size());
    }
    long audio(const Bytes& block) {
        handOverBytes(server.audioKey, std::string(block.begin(), block.end()));
        return client.MapAudio(block.size());
    }

    qmh_test::StderrCapture mCapture;
    KeyedServer server;
    QMH::ScrivelClientIPC client;
    std::vector<std::string> lines;

private:
    FILE* serverIn_;
    FILE* serverOut_;
    FILE* clientIn_;
    FILE* clientOut_;
    std::thread main_;
    int status_ = -1;
};

// Settings for one small 'v210' recording with one stereo 16-bit sound track.
inline void smallStereoV210(QMH::ScrivelClientIPC& client, int rate) {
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
inline int fcc(const char* text) {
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
inline long configure(QMH::ScrivelClientIPC& client, const TakeSettings& s,
                      const std::string& path) {
    const long steps[] = {
        client.Begin(),
        client.SetVideoEnabled(true),
        client.SetVideoTimescale(s.scale),
        client.SetVideoDuration(s.duration),
        client.SetVideoWidth(s.width),
        client.SetVideoHeight(s.height),
        client.SetVideoCodecType(fcc(s.codec)),
        client.SetVideoCodecVendor(static_cast<int>(client.GetCodecManufacturer(fcc(s.codec)))),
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

inline Bytes pattern(size_t size, unsigned seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

inline Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

using qmh::testsupport::runTool;
using qmh::testsupport::ToolOutput;

// The table entries of a leaf: 'stco'/'co64' offsets, 'stsz' sizes (one size repeated).
inline std::vector<uint64_t> chunkOffsets(const Atom& stbl) {
    std::vector<uint64_t> offsets;
    for (const Atom& c : stbl.children) {
        int width = c.type == "stco" ? 4 : c.type == "co64" ? 8 : 0;
        if (width == 0) {
            continue;
        }
        uint64_t n = readBe(c.payload.data() + 4, 4);
        for (uint64_t i = 0; i < n; ++i) {
            offsets.push_back(readBe(c.payload.data() + 8 + i * width, width));
        }
    }
    return offsets;
}

}  // namespace scrivel_test
