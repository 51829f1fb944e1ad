#include "scrivel/ScrivelIPC.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "diag/Diagnostics.h"

namespace QMH {

namespace {

// Base-10 reads the standard way: leading white space, optional sign, digits up to the first
// other character, 0 without digits, saturated at the limits of the target type.
long long ReadSigned64(const char* text) {
    return std::strtoll(text, nullptr, 10);
}

int ReadSigned32(const char* text) {
    long long value = ReadSigned64(text);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

unsigned long long ReadUnsigned64(const char* text) {
    return std::strtoull(text, nullptr, 10);
}

bool ReadBool(const char* text) {
    return ReadSigned64(text) != 0;
}

struct Command {
    const char* word;
    bool argumentRequired;
    // Runs the operation; arg is null only for commands that take none.
    long (*run)(ScrivelIPC& server, const char* arg, bool* exit);
};

// In the order the dispatcher compares them.
constexpr Command kCommands[] = {
    {"Exit", false,
     [](ScrivelIPC& s, const char*, bool* exit) -> long {
         // A recording still open is finished before the acknowledgement; the answer stays 0.
         s.Exit();
         *exit = true;
         return 0;
     }},
    {"GetCodecManufacturer", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.GetCodecManufacturer(ReadSigned32(a)); }},
    {"Begin", false, [](ScrivelIPC& s, const char*, bool*) { return s.Begin(); }},
    {"SetVideoEnabled", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoEnabled(ReadBool(a)); }},
    {"SetVideoDuration", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoDuration(ReadSigned64(a)); }},
    {"SetVideoTimescale", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoTimescale(ReadSigned64(a)); }},
    {"SetVideoWidth", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoWidth(ReadSigned32(a)); }},
    {"SetVideoHeight", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoHeight(ReadSigned32(a)); }},
    {"SetPixelAspectRatioX", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetPixelAspectRatioX(ReadSigned32(a)); }},
    {"SetPixelAspectRatioY", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetPixelAspectRatioY(ReadSigned32(a)); }},
    {"SetVideoCodecType", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoCodecType(ReadSigned32(a)); }},
    {"SetVideoCodecVendor", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoCodecVendor(ReadSigned32(a)); }},
    {"SetVideoCodecQuality", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetVideoCodecQuality(ReadSigned32(a)); }},
    {"SetAudioEnabled", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetAudioEnabled(ReadBool(a)); }},
    {"SetAudioChannels", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetAudioChannels(ReadSigned32(a)); }},
    {"SetAudioType", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetAudioType(ReadSigned32(a)); }},
    {"SetAudioRate", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.SetAudioRate(ReadSigned32(a)); }},
    {"SetFieldDominance", true,
     [](ScrivelIPC& s, const char* a, bool*) {
         return s.SetFieldDominance(static_cast<ScrivelFieldDominance>(ReadSigned32(a)));
     }},
    {"SetFilePath", true, [](ScrivelIPC& s, const char* a, bool*) { return s.SetFilePath(a); }},
    {"Prepare", false, [](ScrivelIPC& s, const char*, bool*) { return s.Prepare(); }},
    {"MapVideo", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.MapVideo(ReadUnsigned64(a)); }},
    {"MapAudio", true,
     [](ScrivelIPC& s, const char* a, bool*) { return s.MapAudio(ReadUnsigned64(a)); }},
    {"Stop", false, [](ScrivelIPC& s, const char*, bool*) { return s.Stop(); }},
};

}  // namespace

long ScrivelIPC::Execute(const char* cmd, const char* arg, bool* exit) {
    for (const Command& command : kCommands) {
        if (std::strcmp(cmd, command.word) != 0) {
            continue;
        }
        if (command.argumentRequired && arg == nullptr) {
            continue;
        }
        return command.run(*this, command.argumentRequired ? arg : nullptr, exit);
    }
    QMH_DIAG("Can't dispatch cmd \"%s\" with arg \"%s\"", cmd, arg != nullptr ? arg : "(null)");
    return EINVAL;
}

long ScrivelIPC::SetVideoDuration(long long duration) {
    mVideoDuration = duration;
    return 0;
}

long ScrivelIPC::SetVideoTimescale(long long timescale) {
    mVideoTimescale = timescale;
    return 0;
}

long ScrivelIPC::SetVideoWidth(int width) {
    mVideoWidth = width;
    return 0;
}

long ScrivelIPC::SetVideoHeight(int height) {
    mVideoHeight = height;
    return 0;
}

long ScrivelIPC::SetPixelAspectRatioX(int spacing) {
    mPixelAspectRatioX = spacing;
    return 0;
}

long ScrivelIPC::SetPixelAspectRatioY(int spacing) {
    mPixelAspectRatioY = spacing;
    return 0;
}

long ScrivelIPC::SetVideoCodecType(int codecType) {
    mVideoCodecType = codecType;
    return 0;
}

long ScrivelIPC::SetVideoCodecVendor(int vendor) {
    mVideoCodecVendor = vendor;
    return 0;
}

long ScrivelIPC::SetVideoCodecQuality(int quality) {
    mVideoCodecQuality = quality;
    return 0;
}

long ScrivelIPC::SetAudioChannels(int channels) {
    mAudioChannels = channels;
    return 0;
}

long ScrivelIPC::SetAudioType(int bitsPerSample) {
    mAudioType = bitsPerSample;
    return 0;
}

long ScrivelIPC::SetAudioRate(int rate) {
    mAudioRate = rate;
    return 0;
}

long ScrivelIPC::SetFieldDominance(ScrivelFieldDominance dominance) {
    mFieldDominance = dominance;
    return 0;
}

// Senders: each command word with the overload of its argument's type.

long ScrivelClientIPC::GetCodecManufacturer(int codecType) {
    return SendCommandSync("GetCodecManufacturer", static_cast<long long>(codecType));
}

long ScrivelClientIPC::Begin() {
    return SendCommandSync("Begin", nullptr);
}

long ScrivelClientIPC::SetVideoEnabled(bool enabled) {
    return SendCommandSync("SetVideoEnabled", static_cast<unsigned long long>(enabled ? 1 : 0));
}

long ScrivelClientIPC::SetVideoDuration(long long duration) {
    return SendCommandSync("SetVideoDuration", duration);
}

long ScrivelClientIPC::SetVideoTimescale(long long timescale) {
    return SendCommandSync("SetVideoTimescale", timescale);
}

long ScrivelClientIPC::SetVideoWidth(int width) {
    return SendCommandSync("SetVideoWidth", static_cast<long long>(width));
}

long ScrivelClientIPC::SetVideoHeight(int height) {
    return SendCommandSync("SetVideoHeight", static_cast<long long>(height));
}

long ScrivelClientIPC::SetPixelAspectRatioX(int spacing) {
    return SendCommandSync("SetPixelAspectRatioX", static_cast<long long>(spacing));
}

long ScrivelClientIPC::SetPixelAspectRatioY(int spacing) {
    return SendCommandSync("SetPixelAspectRatioY", static_cast<long long>(spacing));
}

long ScrivelClientIPC::SetVideoCodecType(int codecType) {
    return SendCommandSync("SetVideoCodecType", static_cast<long long>(codecType));
}

long ScrivelClientIPC::SetVideoCodecVendor(int vendor) {
    return SendCommandSync("SetVideoCodecVendor", static_cast<long long>(vendor));
}

long ScrivelClientIPC::SetVideoCodecQuality(int quality) {
    return SendCommandSync("SetVideoCodecQuality", static_cast<long long>(quality));
}

long ScrivelClientIPC::SetAudioEnabled(bool enabled) {
    return SendCommandSync("SetAudioEnabled", static_cast<unsigned long long>(enabled ? 1 : 0));
}

long ScrivelClientIPC::SetAudioChannels(int channels) {
    return SendCommandSync("SetAudioChannels", static_cast<long long>(channels));
}

long ScrivelClientIPC::SetAudioType(int bitsPerSample) {
    return SendCommandSync("SetAudioType", static_cast<long long>(bitsPerSample));
}

long ScrivelClientIPC::SetAudioRate(int rate) {
    return SendCommandSync("SetAudioRate", static_cast<long long>(rate));
}

long ScrivelClientIPC::SetFieldDominance(ScrivelFieldDominance dominance) {
    return SendCommandSync("SetFieldDominance",
                           static_cast<long long>(static_cast<unsigned int>(dominance)));
}

long ScrivelClientIPC::SetFilePath(const char* path) {
    return SendCommandSync("SetFilePath", path);
}

long ScrivelClientIPC::Prepare() {
    return SendCommandSync("Prepare", nullptr);
}

long ScrivelClientIPC::MapVideo(unsigned long long bytes) {
    return SendCommandSync("MapVideo", bytes);
}

long ScrivelClientIPC::MapAudio(unsigned long long bytes) {
    return SendCommandSync("MapAudio", bytes);
}

long ScrivelClientIPC::Stop() {
    return SendCommandSync("Stop", nullptr);
}

long ScrivelClientIPC::Exit() {
    return SendCommandSync("Exit", nullptr);
}

}  // namespace QMH
