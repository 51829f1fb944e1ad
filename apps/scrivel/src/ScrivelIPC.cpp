/*
 * Turns a command word and its text argument into a typed call on the server, and typed client
 * calls back into words and text. Execute finds the word's index in kScrivelCommands and calls the
 * function at the same index of kOperations, which converts the argument and calls the server's
 * method. The base setters only keep their value in a member, where a derived server can read it.
 * The client's methods are generated from the same QMH_SCRIVEL_COMMANDS list, so words, argument
 * types and methods stay in step on both sides.
 */
#include "scrivel/ScrivelIPC.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "diag/Diagnostics.h"

namespace QMH {

namespace {

// Base-10 reads the standard way: leading white space, optional sign, digits up to the first
// other character, 0 without digits, saturated at the limits of the target type.
long long readSigned64(const char* text) {
    return std::strtoll(text, nullptr, 10);
}

int readSigned32(const char* text) {
    // Read at 64 bits first, so that a value too large for int is limited rather than truncated:
    // "4294967296" gives 2147483647, where a plain cast would give 0.
    long long value = readSigned64(text);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

unsigned long long readUnsigned64(const char* text) {
    return std::strtoull(text, nullptr, 10);
}

bool readBool(const char* text) {
    // Tested at 64 bits: "-3" and "4294967296" are true, "0" and text without digits are false.
    return readSigned64(text) != 0;
}

// An argument read as the type its operation takes.
template <typename T>
T argumentAs(const char* text);
template <>
int argumentAs<int>(const char* text) {
    return readSigned32(text);
}
template <>
long long argumentAs<long long>(const char* text) {
    return readSigned64(text);
}
template <>
unsigned long long argumentAs<unsigned long long>(const char* text) {
    return readUnsigned64(text);
}
template <>
bool argumentAs<bool>(const char* text) {
    return readBool(text);
}
template <>
ScrivelFieldDominance argumentAs<ScrivelFieldDominance>(const char* text) {
    return static_cast<ScrivelFieldDominance>(readSigned32(text));
}
template <>
const char* argumentAs<const char*>(const char* text) {
    // Not a copy: in the server's loop this points into the line buffer, which the next ReadLine
    // overwrites, so an operation that keeps the text must copy it.
    return text;
}

// A value as it travels: signed values sign-extended, flags as 0 or 1, the field dominance
// zero-extended, texts as they are.
long long Sent(int value) {
    // Widened because SendCommandSync takes text, long long or unsigned long long; a bare int
    // would be ambiguous between the last two.
    return value;
}
long long Sent(long long value) {
    return value;
}
unsigned long long Sent(unsigned long long value) {
    return value;
}
unsigned long long Sent(bool value) {
    return value ? 1 : 0;
}
long long Sent(ScrivelFieldDominance value) {
    // The step through unsigned int stops the sign from spreading: -1 travels as 4294967295.
    return static_cast<long long>(static_cast<unsigned int>(value));
}
const char* Sent(const char* value) {
    return value;
}

using Operation = long (*)(ScrivelIPC& server, const char* arg, bool* exit);

// NOLINTNEXTLINE(readability-identifier-naming)
template <long (ScrivelIPC::*operation)()>
long RunWithout(ScrivelIPC& server, const char*, bool*) {
    // A call through a pointer to a virtual member still reaches the derived server's override.
    return (server.*operation)();
}

// "Exit" only ends the loop: a recording still open is finished before the acknowledgement,
// and the answer stays 0.
template <>
long RunWithout<&ScrivelIPC::Exit>(ScrivelIPC& server, const char*, bool* exit) {
    server.Exit();
    *exit = true;
    return 0;
}

// NOLINTNEXTLINE(readability-identifier-naming)
template <typename T, long (ScrivelIPC::*operation)(T)>
long RunWith(ScrivelIPC& server, const char* arg, bool*) {
    return (server.*operation)(argumentAs<T>(arg));
}

// The operations in the order of kScrivelCommands.
#define QMH_SCRIVEL_RUN_WITHOUT(operation) &RunWithout<&ScrivelIPC::operation>,
#define QMH_SCRIVEL_RUN_WITH(operation, type) &RunWith<type, &ScrivelIPC::operation>,
// Expanded from the command list, so an operation's index is its word's index; Execute relies on
// that.
constexpr Operation kOperations[] = {
    QMH_SCRIVEL_COMMANDS(QMH_SCRIVEL_RUN_WITHOUT, QMH_SCRIVEL_RUN_WITH)};
#undef QMH_SCRIVEL_RUN_WITHOUT
#undef QMH_SCRIVEL_RUN_WITH
// Catches a differing number of entries, not a differing order.
static_assert(std::size(kOperations) == std::size(kScrivelCommands));

}  // namespace

long ScrivelIPC::Execute(const char* cmd, const char* arg, bool* exit) {
    // Words match exactly, including case: "exit" and "Stop\r" find nothing.
    for (std::size_t i = 0; i < std::size(kScrivelCommands); ++i) {
        const ScrivelCommand& command = kScrivelCommands[i];
        if (std::strcmp(cmd, command.word) != 0) {
            continue;
        }
        // Only a missing argument is refused here. An empty one is not null and goes through, so
        // SetFilePath can receive "".
        if (command.argumentRequired && arg == nullptr) {
            continue;
        }
        // An argument sent to a word that takes none is dropped, not refused.
        return kOperations[i](*this, command.argumentRequired ? arg : nullptr, exit);
    }
    QMH_DIAG("Can't dispatch cmd \"%s\" with arg \"%s\"", cmd, arg != nullptr ? arg : "(null)");
    // The server's loop sends this back as the command's status and goes on reading.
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

// Scrivel's override calls this first, then enables one stereo track for each full pair of
// channels.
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

// No check against the enumerators: any int that arrived is stored, such as 7.
long ScrivelIPC::SetFieldDominance(ScrivelFieldDominance dominance) {
    mFieldDominance = dominance;
    return 0;
}

// Senders: each command word with the overload of its argument's type.
#define QMH_SCRIVEL_SENDER_WITHOUT(operation)        \
    long ScrivelClientIPC::operation() {             \
        return SendCommandSync(#operation, nullptr); \
    }
// The word sent is the method's own name, and Sent picks the overload that formats the value. The
// result is the status the server acknowledged, or an error code if the exchange failed.
#define QMH_SCRIVEL_SENDER_WITH(operation, type)         \
    long ScrivelClientIPC::operation(type value) {       \
        return SendCommandSync(#operation, Sent(value)); \
    }
QMH_SCRIVEL_COMMANDS(QMH_SCRIVEL_SENDER_WITHOUT, QMH_SCRIVEL_SENDER_WITH)
#undef QMH_SCRIVEL_SENDER_WITHOUT
#undef QMH_SCRIVEL_SENDER_WITH

}  // namespace QMH
