// One row per model of the Halvern family: what differs between them as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Assertions of the family's device classes name their model (users include DeviceSupport.h).
#define QMH_FAMILY_ASSERT(operation, condition) \
    ((condition) ? void(0)                      \
                 : ::qmh::converter::assertionFailed(operation, rules_.source, #condition))

namespace qmh::converter {

// A choice that routes a source and sets nothing else (the analog output, the Zavi's SDI
// output): the port value and the driver's source code.
struct SourceChoice {
    uint32_t value;
    uint32_t source;
};

// How a model finds out that it runs as a capture card of the card driver.
enum class CaptureCardCheck {
    kMiscWord,   // bit 1 of the box's misc word; once seen, kept
    kFirstCard,  // the model of the card driver's first card (captureCardModel)
    kNever,
};

enum class ThermalReading {
    kNone,
    kCelsiusByte,  // the low byte of the first word, signed Celsius
    kSensor,       // the whole first word, a sensor reading
};

struct FamilyRules {
    const char* source;  // the name assertions give
    const SourceChoice* analogOut;
    size_t analogOutCount;
    // Audio ports of each kind the numbering maps.
    uint32_t xlrOut, rcaOut, aesOut, xlrIn, aesIn;
    bool noneAsEight;        // a checked output record's 255 goes to the box as 8
    uint32_t embedderValid;  // bit n: source n valid
    bool noneValid;          // source 255 valid
    bool silenceIsNoneOnly;  // else any source above 5 is silence
    uint32_t silence;        // the source written for silence
    bool dviOptions;         // lookup table, DVI options, de-embedder alignment
    bool downconverter;      // bring-up checks the down-converter
    ThermalReading thermal;
    bool ledStoredAsLevel;  // the LED byte is the level itself
    CaptureCardCheck captureCard;
    uint32_t captureCardModel;  // with FirstCard
    size_t profileKeys;         // how many of the family's profile keys, from the first
};

extern const FamilyRules kHalvernRules;
extern const FamilyRules kZaviRules;
extern const FamilyRules kOstrellRules;
extern const FamilyRules kZavi2Rules;
extern const FamilyRules kTrennelRules;

// Whether the card driver's first card is of `model` and cannot serve on its own: opens the
// first card, asks its model and whether it is usable, and closes it; `fpgaRunning` is asked
// only when that matters. No card, or one that cannot be read, is no capture host.
bool firstCardHostsBox(uint32_t model, const std::function<bool()>& fpgaRunning);

}  // namespace qmh::converter
