// Scrivel's command set: the recording settings the commands store, the dispatcher that turns
// one command line into one operation, and the client's senders, one per command.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstddef>

#include "scrivel/SimpleIPC.h"

// Every command once, in the order the dispatcher compares the words: WITHOUT(Operation) for a
// command that takes no argument (one sent is ignored), WITH(Operation, Type) for one whose
// argument is read as Type. The word is the operation's name; the dispatcher, the client's
// senders and the tests are made from this list.
#define QMH_SCRIVEL_COMMANDS(WITHOUT, WITH)        \
    WITHOUT(Exit)                                  \
    WITH(GetCodecManufacturer, int)                \
    WITHOUT(Begin)                                 \
    WITH(SetVideoEnabled, bool)                    \
    WITH(SetVideoDuration, long long)              \
    WITH(SetVideoTimescale, long long)             \
    WITH(SetVideoWidth, int)                       \
    WITH(SetVideoHeight, int)                      \
    WITH(SetPixelAspectRatioX, int)                \
    WITH(SetPixelAspectRatioY, int)                \
    WITH(SetVideoCodecType, int)                   \
    WITH(SetVideoCodecVendor, int)                 \
    WITH(SetVideoCodecQuality, int)                \
    WITH(SetAudioEnabled, bool)                    \
    WITH(SetAudioChannels, int)                    \
    WITH(SetAudioType, int)                        \
    WITH(SetAudioRate, int)                        \
    WITH(SetFieldDominance, ScrivelFieldDominance) \
    WITH(SetFilePath, const char*)                 \
    WITHOUT(Prepare)                               \
    WITH(MapVideo, unsigned long long)             \
    WITH(MapAudio, unsigned long long)             \
    WITHOUT(Stop)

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

// A command word and whether a line must carry an argument for it to run.
struct ScrivelCommand {
    const char* word;
    bool argumentRequired;
};

#define QMH_SCRIVEL_COMMAND_WITHOUT(operation) {#operation, false},
#define QMH_SCRIVEL_COMMAND_WITH(operation, type) {#operation, true},
inline constexpr ScrivelCommand kScrivelCommands[] = {
    QMH_SCRIVEL_COMMANDS(QMH_SCRIVEL_COMMAND_WITHOUT, QMH_SCRIVEL_COMMAND_WITH)};
#undef QMH_SCRIVEL_COMMAND_WITHOUT
#undef QMH_SCRIVEL_COMMAND_WITH

// One sender per command: its word, with the argument formatted as its type travels.
class ScrivelClientIPC : public SimpleClientIPC {
public:
#define QMH_SCRIVEL_SENDER_WITHOUT(operation) long operation();
#define QMH_SCRIVEL_SENDER_WITH(operation, type) long operation(type value);
    QMH_SCRIVEL_COMMANDS(QMH_SCRIVEL_SENDER_WITHOUT, QMH_SCRIVEL_SENDER_WITH)
#undef QMH_SCRIVEL_SENDER_WITHOUT
#undef QMH_SCRIVEL_SENDER_WITH
};

}  // namespace QMH
// NOLINTEND(readability-identifier-naming)
