// A recording driven through the server in the benchmark's own process, as the recording
// plug-in drives it: the server's loop in a thread, the client on pipes, every frame handed
// over from one segment the benchmark fills once.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "scrivel/Scrivel.h"

namespace scrivel_bench {

class BenchServer : public QMH::Scrivel {
public:
    explicit BenchServer(const std::string& key) {
        mVideoShmKey = key.c_str();
        mAudioShmKey = key.c_str();
    }
    ~BenchServer() override {
        if (mCondInitialised) {
            StopAll();
        }
    }
};

struct Settings {
    int codec;
    int width;
    int height;
    int scale;
    int duration;
    int quality;
    uint64_t frameBytes;  // what each "MapVideo" hands over
};

// Seconds from the first frame handed over to Stop's answer, after `finish` ran (given the
// movie's path); the server's workers are as many as the processors the calling thread may
// run on when it starts.
template <typename Finish>
double Record(const std::string& key, const Settings& s, const std::string& path,
              unsigned long long frames, Finish finish) {
    using Clock = std::chrono::steady_clock;
    int a[2];
    int b[2];
    if (pipe(a) != 0 || pipe(b) != 0) {
        std::abort();
    }
    FILE* serverIn = fdopen(a[0], "r");
    FILE* clientOut = fdopen(a[1], "w");
    FILE* clientIn = fdopen(b[0], "r");
    FILE* serverOut = fdopen(b[1], "w");
    BenchServer server(key);
    if (server.Init(serverIn, serverOut) != 0) {
        std::abort();
    }
    std::thread serving([&] { server.Run(); });
    QMH::ScrivelClientIPC client;
    client.Init(clientIn, clientOut);
    client.Begin();
    client.SetVideoEnabled(true);
    client.SetVideoTimescale(s.scale);
    client.SetVideoDuration(s.duration);
    client.SetVideoWidth(s.width);
    client.SetVideoHeight(s.height);
    client.SetVideoCodecType(s.codec);
    client.SetVideoCodecVendor(static_cast<int>(client.GetCodecManufacturer(s.codec)));
    client.SetVideoCodecQuality(s.quality);
    if (client.SetFilePath(path.c_str()) != 0 || client.Prepare() != 0) {
        std::fprintf(stderr, "cannot prepare %s\n", path.c_str());
        std::exit(1);
    }
    Clock::time_point start = Clock::now();
    for (unsigned long long i = 0; i < frames;) {
        long answer = client.MapVideo(s.frameBytes);
        if (answer == 0) {
            ++i;
        } else if (answer == 7) {
            // Four seconds of frames queued: the writer or the encoders set the pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            std::fprintf(stderr, "MapVideo answered %ld\n", answer);
            std::exit(1);
        }
    }
    if (client.Stop() != 0) {
        std::fprintf(stderr, "Stop failed\n");
        std::exit(1);
    }
    finish(path);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.Exit();
    serving.join();
    for (FILE* f : {serverIn, serverOut, clientIn, clientOut}) {
        std::fclose(f);
    }
    return seconds;
}

}  // namespace scrivel_bench
