// The options of one box as the device list gives them.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::vantrelwoodsim {
namespace {

// Bounds only models given by number: 15 or 0xF passes and 16 is refused, whether or not the table
// below has a name for it.
constexpr uint32_t kHighestModelID = 15;

struct ModelName {
    std::string_view name;
    VantrelwoodModelID id;
};
constexpr ModelName kModelNames[] = {
    {"base", kModelID_Vantrelwood}, {"halvern", kModelID_Halvern}, {"lumo", kModelID_Lumo},
    {"zavi", kModelID_Zavi},        {"ostrell", kModelID_Ostrell}, {"zavi2", kModelID_Zavi2},
    {"trennel", kModelID_Trennel},
};

// Takes decimal, or hexadecimal after 0x, and succeeds only when the digits reach the end of the
// text: "0x1F" gives 31, while "12x", "-1", a bare "0x" and a number too large for 32 bits fail. A
// failed call may still have written to out, as "12x" leaves 12 there.
bool parseNumber(std::string_view text, uint32_t* out) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Names are matched exactly, in lower case, before the text is tried as a number.
bool parseModel(std::string_view text, VantrelwoodModelID* out) {
    for (const ModelName& m : kModelNames) {
        if (m.name == text) {
            *out = m.id;
            return true;
        }
    }
    return parseNumber(text, out) && *out <= kHighestModelID;
}

// Any text other than the two given words fails and leaves out as it was.
bool parseSwitch(std::string_view text, std::string_view on, std::string_view off, bool* out) {
    if (text == on || text == off) {
        *out = text == on;
        return true;
    }
    return false;
}

// Numbers separated by `separator`, exactly `count` of them.
bool parseNumbers(std::string_view text, char separator, uint32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Each number but the last ends at the next separator, and the last takes all the
        // remaining text. With a count of 2, "1.2.3" therefore fails on "2.3" and "1" fails for
        // want of a separator.
        const size_t end = i + 1 < count ? text.find(separator) : text.size();
        if (end == std::string_view::npos || !parseNumber(text.substr(0, end), &out[i])) {
            return false;
        }
        // After the last number end + 1 lies past the text, so the minimum keeps the removal in
        // range.
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return true;
}

bool applyOption(BoxConfig& box, std::string_view key, std::string_view value) {
    if (key == "model") {
        return parseModel(value, &box.model);
    }
    if (key == "version") {
        return parseNumber(value, &box.interfaceVersion);
    }
    // A label cannot hold a colon either, since parseBoxOptions cuts the text there first. An
    // empty label is accepted.
    if (key == "label") {
        box.label = value;
        return value.find(',') == std::string_view::npos;
    }
    if (key == "fpga") {
        return parseSwitch(value, "on", "off", &box.fpgaRunning);
    }
    // Both numbers are parsed into a local array first, so a bad minor number does not leave the
    // box with a new major one.
    if (key == "fw") {
        uint32_t v[2];
        if (!parseNumbers(value, '.', v, 2)) {
            return false;
        }
        box.firmwareMajor = v[0];
        box.firmwareMinor = v[1];
        return true;
    }
    if (key == "fwnew") {
        std::array<uint32_t, 2> v{};
        if (!parseNumbers(value, '.', v.data(), 2)) {
            return false;
        }
        box.newFirmware = v;
        return true;
    }
    if (key == "supported") {
        return parseSwitch(value, "1", "0", &box.firmwareSupported);
    }
    if (key == "product") {
        return parseNumber(value, &box.usbProductID);
    }
    // Needs exactly five counts, and a single one above kMostPortsOfAType refuses them all before
    // box.ports changes.
    if (key == "ports") {
        uint32_t v[5];
        if (!parseNumbers(value, '/', v, 5) ||
            std::any_of(std::begin(v), std::end(v),
                        [](uint32_t n) { return n > kMostPortsOfAType; })) {
            return false;
        }
        box.ports = {v[0], v[1], v[2], v[3], v[4]};
        return true;
    }
    if (key == "temp") {
        return parseNumber(value, &box.temperature);
    }
    if (key == "fpgastart") {
        return parseNumber(value, &box.fpgaStartPolls);
    }
    if (key == "fwdelay") {
        return parseNumber(value, &box.segmentDelayMs);
    }
    // Any number switches the hold on, even 0, which makes the first segment of a session wait.
    // Without the option firmwareHold is not touched here.
    if (key == "fwhold") {
        uint32_t segments = 0;
        if (!parseNumber(value, &segments)) {
            return false;
        }
        box.firmwareHold = segments;
        return true;
    }
    // The options that name a path share one rule: the value must not be empty. A key that matches
    // none of them is unknown and fails below.
    for (const auto& [name, path] :
         {std::pair{"fwdump", &box.firmwareDump}, std::pair{"fwexpect", &box.firmwareExpect},
          std::pair{"state", &box.stateFile}, std::pair{"control", &box.controlPipe}}) {
        if (key == name) {
            *path = value;
            return !value.empty();
        }
    }
    return false;
}

}  // namespace

// Applies the options from left to right, so a repeated one overrides the earlier. The first bad
// option stops the parsing with an error, and the result then still carries what was applied
// before it. Empty options are skipped, so "model=3::fpga=off" is two options.
ParseResult parseBoxOptions(std::string_view text) {
    ParseResult result;
    while (!text.empty()) {
        // Without a further colon find gives npos, which the minimum turns into the rest of the
        // text.
        const size_t end = std::min(text.find(':'), text.size());
        const std::string_view option = text.substr(0, end);
        text.remove_prefix(std::min(text.size(), end + 1));
        if (option.empty()) {
            continue;
        }
        if (option == "capture") {
            result.box.captureCard = true;
            continue;
        }
        // Only the first equals sign splits, so a path may contain others. "capture" stands alone
        // above; "capture=1" comes here and is refused as an unknown key.
        const size_t eq = option.find('=');
        if (eq == std::string_view::npos ||
            !applyOption(result.box, option.substr(0, eq), option.substr(eq + 1))) {
            result.error = "bad option \"" + std::string(option) + "\"";
            return result;
        }
    }
    return result;
}

}  // namespace qmh::vantrelwoodsim
