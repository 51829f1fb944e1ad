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
    void writeRunsDirect(bool direct) { writeRunsDirect_ = direct; }
    explicit BenchServer(const std::string& key) {
        videoShmKey_ = key.c_str();
        audioShmKey_ = key.c_str();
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
    explicit BenchSession(const std::string& key) : server_(key) {
        int a[2];
        int b[2];
        if (pipe(a) != 0 || pipe(b) != 0) {
            std::abort();
        }
        serverIn_ = fdopen(a[0], "r");
        clientOut_ = fdopen(a[1], "w");
        clientIn_ = fdopen(b[0], "r");
        serverOut_ = fdopen(b[1], "w");
        if (server_.Init(serverIn_, serverOut_) != 0) {
            std::abort();
        }
        serving_ = std::thread([this] { server_.Run(); });
        client_.Init(clientIn_, clientOut_);
    }
    ~BenchSession() {
        client_.Exit();
        serving_.join();
        for (FILE* f : {serverIn_, serverOut_, clientIn_, clientOut_}) {
            std::fclose(f);
        }
    }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    // Seconds from the first frame handed over to Stop's answer, after `finish` ran (given
    // the movie's path); `direct`: the runs of frames go past the page cache where they can.
    template <typename Finish>
    double record(const Settings& s, const std::string& path, unsigned long long frames,
                  Finish finish, bool direct = false) {
        server_.writeRunsDirect(direct);
        using Clock = std::chrono::steady_clock;
        QMH::ScrivelClientIPC& client = client_;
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
    BenchServer server_;
    QMH::ScrivelClientIPC client_;
    FILE* serverIn_;
    FILE* serverOut_;
    FILE* clientIn_;
    FILE* clientOut_;
    std::thread serving_;
};

// One recording by a server of its own.
template <typename Finish>
double record(const std::string& key, const Settings& s, const std::string& path,
              unsigned long long frames, Finish finish) {
    BenchSession session(key);
    return session.record(s, path, frames, finish);
}

}  // namespace scrivel_bench
