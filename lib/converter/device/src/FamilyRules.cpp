// The Halvern family's models, one row each.
#include "HalvernFamily.h"

#include <iterator>

#include "RoutingRegisters.h"

namespace qmh::converter {

using namespace routing;

namespace {

// The one table here that offers the down-converted picture; the rows built on kFamilyAnalogOut
// cannot select it.
constexpr SourceChoice kHalvernAnalogOut[] = {
    {kAnalogOutComponent, kAnalogFromSdi},
    {kAnalogOutDownconvert, kAnalogDownconverted},
    {kAnalogOutSVideo, kAnalogSVideo},
};
constexpr SourceChoice kFamilyAnalogOut[] = {
    {kAnalogOutComponent, kAnalogFromSdi},
    {kAnalogOutSVideo, kAnalogSVideo},
};

// Bit n stands for embedder source n. 0xFD is 1111 1101 in binary, so just source 1 is missing
// from the low eight; 0x8D is 1000 1101, which leaves 0, 2, 3 and 7.
constexpr uint32_t kHalvernEmbedderSources = 0xFD;     // 0 and 2-7
constexpr uint32_t kZaviEmbedderSources = 0x8D;        // 0, 2, 3 and 7
constexpr uint32_t kOstrellEmbedderSources = 0x1FFFF;  // 0-16
// Its bit is set in both the Halvern and the Zavi mask, so silence counts among their sources.
constexpr uint32_t kSilentSource = 7;

constexpr uint32_t kZaviCard = 26;
constexpr uint32_t kOstrellCard = 29;
constexpr uint32_t kZavi2Card = 33;

// Builds the row shared by three models, which differ only in the capture check and card number
// passed in. Values are matched to the fields of FamilyRules by position: swapping two
// neighbouring numbers would still compile, so a new field must be added at the same place in each
// row. This row has kNoSdiPair where the other two have kSilentSource.
constexpr FamilyRules ostrell(const char* source, CaptureCardCheck capture, uint32_t card) {
    return {source,
            kFamilyAnalogOut,
            std::size(kFamilyAnalogOut),
            2,
            0,
            6,
            2,
            6,
            false,
            kOstrellEmbedderSources,
            true,
            true,
            kNoSdiPair,
            false,
            false,
            ThermalReading::kSensor,
            true,
            capture,
            card,
            0};
}

}  // namespace

// The table and its std::size must name the same array, since the pointer alone does not carry the
// length.
const FamilyRules kHalvernRules = {"Common/Userland/VantrelwoodDeviceHalvern",
                                   kHalvernAnalogOut,
                                   std::size(kHalvernAnalogOut),
                                   1,
                                   1,
                                   4,
                                   1,
                                   4,
                                   true,
                                   kHalvernEmbedderSources,
                                   false,
                                   false,
                                   kSilentSource,
                                   true,
                                   true,
                                   ThermalReading::kCelsiusByte,
                                   false,
                                   CaptureCardCheck::kMiscWord,
                                   0,
                                   6};

// Differs from the Halvern row in more than numbers: it uses the shorter analog table, the smaller
// source mask, ThermalReading::kNone and a check against kZaviCard.
const FamilyRules kZaviRules = {"Common/Userland/VantrelwoodDeviceZavi",
                                kFamilyAnalogOut,
                                std::size(kFamilyAnalogOut),
                                1,
                                0,
                                2,
                                1,
                                2,
                                true,
                                kZaviEmbedderSources,
                                false,
                                false,
                                kSilentSource,
                                false,
                                false,
                                ThermalReading::kNone,
                                false,
                                CaptureCardCheck::kFirstCard,
                                kZaviCard,
                                1};

// All three rows carry the same source name, so that string does not tell these models apart.
const FamilyRules kOstrellRules =
    ostrell("Common/Userland/VantrelwoodDeviceOstrell", CaptureCardCheck::kFirstCard, kOstrellCard);
const FamilyRules kZavi2Rules =
    ostrell("Common/Userland/VantrelwoodDeviceOstrell", CaptureCardCheck::kFirstCard, kZavi2Card);
// With kNever there is no card to name, hence the 0.
const FamilyRules kTrennelRules =
    ostrell("Common/Userland/VantrelwoodDeviceOstrell", CaptureCardCheck::kNever, 0);

}  // namespace qmh::converter
