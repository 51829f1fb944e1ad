/*
 * Reads a card's option text into a CardConfig and lays a configuration out as the 88-byte
 * hardware description. The text is split at colons and semicolons, and each option is trimmed and
 * stored directly in the result until one is bad, which ends the parse with an error quoting it.
 * Numeric values share one strict parser, with a range check against the field's type or an
 * explicit limit.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "hardware/HardwareDescription.h"
#include "pellorin-sim/PellorinSim.h"

namespace qmh::pellorinsim {

std::array<uint8_t, 88> descriptionBytes(const CardConfig& config) {
    HardwareDescriptionRec d{};
    // Zero stands for "not configured" and selects the SD and HD modes.
    d.supportedDisplayModes =
        config.supportedDisplayModes != 0 ? config.supportedDisplayModes : kSDAndHDModes;
    d.hardwareFlags = config.hardwareFlags;
    d.hardwareFlags2 = config.hardwareFlags2;
    d.hardwareFlags3 = config.hardwareFlags3;
    std::array<uint8_t, 88> bytes{};
    // The record must fit in 88 bytes; bytes beyond it stay zero.
    std::memcpy(bytes.data(), &d, sizeof d);
    return bytes;
}

namespace {

bool parseNumber(std::string_view text, uint64_t* out) {
    int base = 10;
    // The prefix is removed by hand because from_chars does not accept it. A bare "0x" is too
    // short for this test and fails as a decimal number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    // The whole text must be used, so "12a" is refused, as are "-1" and values beyond 64 bits.
    return ec == std::errc() && end == text.data() + text.size();
}

template <typename T>
bool parseInto(std::string_view text, T* out) {
    uint64_t v = 0;
    // A value too large for the field is refused rather than truncated: 65536 does not fit a
    // 16-bit field, which then keeps its old value.
    if (!parseNumber(text, &v) || v > uint64_t(std::numeric_limits<T>::max())) {
        return false;
    }
    *out = T(v);
    return true;
}

}  // namespace

ParseResult parseCardOptions(std::string_view text) {
    ParseResult result;
    CardConfig& card = result.card;
    while (!text.empty()) {
        // The last option has no separator, so the search result is clamped to the text's length.
        // For "instance=2;audio=8" end is 10, and removing 11 characters leaves "audio=8".
        // Separators cannot be escaped, so a path holding a colon is split.
        const size_t end = std::min(text.find_first_of(":;"), text.size());
        std::string_view option = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!option.empty() && option.front() == ' ') {
            option.remove_prefix(1);
        }
        while (!option.empty() && option.back() == ' ') {
            option.remove_suffix(1);
        }
        // Doubled or trailing separators are accepted.
        if (option.empty()) {
            continue;
        }
        if (option == "noinstance") {
            card.publishInstanceNumber = false;
            continue;
        }
        const size_t eq = option.find('=');
        // Splits at the first equals sign, so a value may contain more of them. Spaces around the
        // sign are not trimmed: "audio = 8" has the key "audio " and is refused.
        const std::string_view key = option.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
        bool ok = eq != std::string_view::npos;
        if (!ok) {
        } else if (key == "instance") {
            uint64_t v = 0;
            ok = parseNumber(value, &v) && v <= 0x7FFFFFFF;
            card.instanceNumber = int32_t(v);
            result.instanceGiven = true;
        } else if (key == "device") {
            ok = parseInto(value, &card.deviceId);
        } else if (key == "info") {
            ok = parseInto(value, &card.deviceInfo);
        } else if (key == "modes") {
            if (value == "sd") {
                card.supportedDisplayModes = 0x1F;
            } else if (value == "hd") {
                card.supportedDisplayModes = kSDAndHDModes & ~uint64_t(0x1F);
            } else if (value == "sd+hd") {
                card.supportedDisplayModes = kSDAndHDModes;
            } else {
                // An explicit zero is refused because descriptionBytes() would take it for the
                // default. Bits 50 and up are refused as well.
                ok = parseNumber(value, &card.supportedDisplayModes) &&
                     card.supportedDisplayModes != 0 &&
                     card.supportedDisplayModes < (uint64_t(1) << 50);
            }
        } else if (key == "flags") {
            ok = parseInto(value, &card.hardwareFlags);
        } else if (key == "flags2") {
            ok = parseInto(value, &card.hardwareFlags2);
        } else if (key == "flags3") {
            ok = parseInto(value, &card.hardwareFlags3);
        } else if (key == "drawnow") {
            // The value is stored before its limit is tested, so 17 is reported as an error but
            // remains in the card.
            ok = parseInto(value, &card.drawNowBufferCount) && card.drawNowBufferCount <= 16;
        } else if (key == "drawnowsize") {
            ok = parseNumber(value, &card.drawNowBufferSize) &&
                 card.drawNowBufferSize <= (uint64_t(1) << 30);
        } else if (key == "audio") {
            ok = parseInto(value, &card.audioChannels) && card.audioChannels <= kMostAudioChannels;
        } else if (key == "persistent") {
            ok = parseInto(value, &card.persistentIdentifier);
        } else if (key == "dump") {
            card.dumpPath = std::string(value);
            ok = !value.empty();
        } else if (key == "violations") {
            card.violationLog = std::string(value);
            ok = !value.empty();
        } else {
            ok = false;
        }
        if (!ok) {
            // The card returned with an error holds the options read so far, so a caller must look
            // at error before using it.
            result.error = "bad card option \"" + std::string(option) + "\"";
            return result;
        }
    }
    return result;
}

}  // namespace qmh::pellorinsim
