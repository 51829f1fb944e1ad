#include "scrivel/Scrivel.h"

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "diag/Diagnostics.h"

// The program's own lines name the program's entry, whoever runs it.
#define QMH_MAIN_DIAG(format, ...) QMH_DIAG_AS("main", format __VA_OPT__(, ) __VA_ARGS__)

namespace QMH {

Scrivel::Scrivel() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (pthread_cond_init(&passEnded_, &attributes) != 0) {
        std::abort();
    }
    pthread_condattr_destroy(&attributes);
}

Scrivel::~Scrivel() {
    // No worker may encode or write once the packets and the file go.
    if (mCondInitialised) {
        StopAll();
    }
    long result = Clean();
    if (result != 0) {
        QMH_DIAG("Clean returned %ld", result);
    }
    if (mPixwright != nullptr) {
        dlclose(mPixwright);
    }
    pthread_cond_destroy(&passEnded_);
}

int Scrivel::main(Scrivel& server, FILE* in, FILE* out) {
    // An acknowledgement to a client that went away fails with EPIPE instead of ending us.
    signal(SIGPIPE, SIG_IGN);
    long status = server.Init(in, out);
    if (status != 0) {
        QMH_MAIN_DIAG("Init returned %ld", status);
        return 1;
    }
    status = server.Run();
    if (status != 0) {
        QMH_MAIN_DIAG("Run() returned %ld", status);
        // Whatever was handed over is written and the movie finished before the tear-down.
        server.Exit();
    }
    return status == 0 ? 0 : 1;
}

int Scrivel::Init(FILE* in, FILE* out) {
    long result = SimpleEndpointIPC::Init(in, out);
    if (result != 0) {
        QMH_DIAG("Scrivel::Init returned %ld", result);
        return static_cast<int>(result);
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        result = errno;
        QMH_DIAG("sched_getaffinity returned %ld", result);
        return static_cast<int>(result);
    }
    result = Threaded::Init(CPU_COUNT(&cpus));
    if (result != 0) {
        QMH_DIAG("Threaded::Init returned %ld", result);
        return static_cast<int>(result);
    }
    qmh::media::installEncoders();
    // Without it the server runs on, without the DVCPRO HD route.
    result = LoadPixwrightFramework();
    if (result != 0) {
        QMH_DIAG("LoadPixwright returned %ld", result);
    }
    return 0;
}

long Scrivel::Begin() {
    // A recording still open is finished, not thrown away.
    long result = Stop();
    if (result != 0) {
        QMH_DIAG("Stop returned %ld", result);
    }
    result = Clean();
    if (result != 0) {
        QMH_DIAG("Clean returned %ld", result);
    }
    return result;
}

long Scrivel::SetVideoEnabled(bool) {
    mVideoTrack.enabled = true;
    return 0;
}

long Scrivel::SetAudioEnabled(bool) {
    mAudioTracks[0].enabled = true;
    return 0;
}

long Scrivel::SetAudioChannels(int channels) {
    ScrivelIPC::SetAudioChannels(channels);
    for (int i = 0; i < kAudioTrackCount; ++i) {
        mAudioTracks[i].enabled = i < channels / 2;
    }
    return 0;
}

long Scrivel::Exit() {
    long result = Stop();
    if (result != 0) {
        QMH_DIAG("Stop returned %ld", result);
    }
    return 0;
}

}  // namespace QMH
