// Scrivel's command set: the recording settings the commands store, the dispatcher that turns
// one command line into one operation, and the client's senders, one per command.
#pragma once

#include "scrivel/SimpleIPC.h"

namespace QMH {

// Field order of the video; any value other than 0 and 1 reads as lower field first.
enum ScrivelFieldDominance : int {
    kScrivelFieldDominanceProgressive = 0,
    kScrivelFieldDominanceUpperFirst = 1,
    kScrivelFieldDominanceLowerFirst = 2,
};

class ScrivelIPC : public SimpleServerIPC {
public:
    // Runs the command of the table whose word matches; 22 for an unknown word or a
    // missing argument.
    long Execute(const char* cmd, const char* arg, bool* exit) override;

    virtual long GetCodecManufacturer(int codecType) = 0;
    virtual long Begin() = 0;
    virtual long SetVideoEnabled(bool enabled) = 0;
    virtual long SetVideoDuration(long long duration);
    virtual long SetVideoTimescale(long long timescale);
    virtual long SetVideoWidth(int width);
    virtual long SetVideoHeight(int height);
    virtual long SetPixelAspectRatioX(int spacing);
    virtual long SetPixelAspectRatioY(int spacing);
    virtual long SetVideoCodecType(int codecType);
    virtual long SetVideoCodecVendor(int vendor);
    virtual long SetVideoCodecQuality(int quality);
    virtual long SetAudioEnabled(bool enabled) = 0;
    virtual long SetAudioChannels(int channels);
    virtual long SetAudioType(int bitsPerSample);
    virtual long SetAudioRate(int rate);
    virtual long SetFieldDominance(ScrivelFieldDominance dominance);
    virtual long SetFilePath(const char* path) = 0;
    virtual long Prepare() = 0;
    virtual long MapVideo(unsigned long long bytes) = 0;
    virtual long MapAudio(unsigned long long bytes) = 0;
    virtual long Stop() = 0;
    virtual long Exit() = 0;

protected:
    long long mVideoDuration = 0;
    long long mVideoTimescale = 0;
    int mVideoWidth = 0;
    int mVideoHeight = 0;
    int mPixelAspectRatioX = 1;
    int mPixelAspectRatioY = 1;
    int mVideoCodecType = 0;
    int mVideoCodecVendor = 0;
    int mVideoCodecQuality = 0;
    int mAudioChannels = 0;
    int mAudioType = 0;
    int mAudioRate = 0;
    ScrivelFieldDominance mFieldDominance = kScrivelFieldDominanceProgressive;
};

class ScrivelClientIPC : public SimpleClientIPC {
public:
    long GetCodecManufacturer(int codecType);
    long Begin();
    long SetVideoEnabled(bool enabled);
    long SetVideoDuration(long long duration);
    long SetVideoTimescale(long long timescale);
    long SetVideoWidth(int width);
    long SetVideoHeight(int height);
    long SetPixelAspectRatioX(int spacing);
    long SetPixelAspectRatioY(int spacing);
    long SetVideoCodecType(int codecType);
    long SetVideoCodecVendor(int vendor);
    long SetVideoCodecQuality(int quality);
    long SetAudioEnabled(bool enabled);
    long SetAudioChannels(int channels);
    long SetAudioType(int bitsPerSample);
    long SetAudioRate(int rate);
    long SetFieldDominance(ScrivelFieldDominance dominance);
    long SetFilePath(const char* path);
    long Prepare();
    long MapVideo(unsigned long long bytes);
    long MapAudio(unsigned long long bytes);
    long Stop();
    long Exit();
};

}  // namespace QMH
