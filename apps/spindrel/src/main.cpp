// Spindrel: stores the XML property list on standard input as one card's hardware
// preferences, then starts the desktop-display tool. Run by the preferences panel with the
// card's index as its argument. The exit status is always 0; ignored input and a failed
// store get one line on standard error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "plist/Reader.h"
#include "prefs/HostPreferences.h"
#include "spindrel/CardIndex.h"
#include "spindrel/PreferencesWriter.h"

namespace {

constexpr size_t kMinimumInput = 1000;
// The panel's lists are tens of kilobytes; anything near this bound is not one.
constexpr size_t kMaximumInput = 16u << 20;

// Bundle identity, kept in the binary as the system this tool comes from keeps it.
[[gnu::used, gnu::section(".qmh_info_plist")]] const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.quillmarsh-design.ombrelstream.spindrel</"
    "string>\n"
    "\t<key>CFBundleName</key>\n\t<string>Quillmarsh Pellorin Spindrel</string>\n"
    "</dict>\n</plist>\n";

enum class Input { kOk, kTooLarge, kUnreadable };

Input readAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Input::kUnreadable;
        if (n == 0)
            return Input::kOk;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaximumInput)
            return Input::kTooLarge;
    }
}

void ignored(const char* why) {
    std::fprintf(stderr, "Spindrel: %s; nothing stored\n", why);
}

}  // namespace

int main(int argc, char** argv) {
    std::string input;
    switch (readAll(STDIN_FILENO, input)) {
        case Input::kOk:
            break;
        case Input::kTooLarge:
            ignored("input larger than 16 MiB");
            return 0;
        case Input::kUnreadable:
            ignored("standard input could not be read");
            return 0;
    }
    if (input.size() < kMinimumInput) {
        ignored("input shorter than 1000 bytes");
        return 0;
    }
    qmh::plist::ReadLimits limits;
    limits.maxBytes = kMaximumInput;
    const qmh::plist::ReadResult list = qmh::plist::read(input, limits);
    if (list.format == qmh::plist::Format::kBinary) {
        ignored("input is a binary property list, not the XML format");
        return 0;
    }
    if (!list.value) {
        std::fprintf(stderr, "Spindrel: input is not an XML property list (%s); nothing stored\n",
                     list.error.c_str());
        return 0;
    }
    const uint32_t cardIndex = argc > 1 ? parseCardIndex(argv[1]) : 0;
    if (ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferenceDictionary(
            cardIndex, *list.value) != kWritePreferencesOk) {
        std::fprintf(stderr, "Spindrel: could not store the preferences in %s\n",
                     qmh::prefs::HostPreferences(kHardwarePreferencesDomain).path().c_str());
    }
    return 0;
}
