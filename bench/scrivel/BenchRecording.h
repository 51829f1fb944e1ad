// Recordings driven through the server in the benchmark's own process, as the recording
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
    void WriteRunsDirect(bool direct) { mWriteRunsDirect = direct; }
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

// One server for any number of recordings, one after the other, as one run of the program
// serves a session's takes. Its workers are as many as the processors the calling thread may
// run on when it is made.
class BenchSession {
public:
    explicit BenchSession(const std::string& key) : mServer(key) {
        int a[2];
        int b[2];
        if (pipe(a) != 0 || pipe(b) != 0) {
            std::abort();
        }
        mServerIn = fdopen(a[0], "r");
        mClientOut = fdopen(a[1], "w");
        mClientIn = fdopen(b[0], "r");
        mServerOut = fdopen(b[1], "w");
        if (mServer.Init(mServerIn, mServerOut) != 0) {
            std::abort();
        }
        mServing = std::thread([this] { mServer.Run(); });
        mClient.Init(mClientIn, mClientOut);
    }
    ~BenchSession() {
        mClient.Exit();
        mServing.join();
        for (FILE* f : {mServerIn, mServerOut, mClientIn, mClientOut}) {
            std::fclose(f);
        }
    }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    // Seconds from the first frame handed over to Stop's answer, after `finish` ran (given
    // the movie's path); `direct`: the runs of frames go past the page cache where they can.
    template <typename Finish>
    double Record(const Settings& s, const std::string& path, unsigned long long frames,
                  Finish finish, bool direct = false) {
        mServer.WriteRunsDirect(direct);
        using Clock = std::chrono::steady_clock;
        QMH::ScrivelClientIPC& client = mClient;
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
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    BenchServer mServer;
    QMH::ScrivelClientIPC mClient;
    FILE* mServerIn;
    FILE* mServerOut;
    FILE* mClientIn;
    FILE* mClientOut;
    std::thread mServing;
};

// One recording by a server of its own.
template <typename Finish>
double Record(const std::string& key, const Settings& s, const std::string& path,
              unsigned long long frames, Finish finish) {
    BenchSession session(key);
    return session.Record(s, path, frames, finish);
}

}  // namespace scrivel_bench
