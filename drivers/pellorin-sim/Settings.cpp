/*
 * Describes the card's simple settings as a constant table and answers two questions about them:
 * which row a selector belongs to, and whether a 64-bit scalar is valid for a kind. A row ties a
 * setter to its getter and gives the count, kinds and starting values of its scalars. The table
 * holds no current values, so those have to be kept elsewhere.
 */
#include "Settings.h"

#include <algorithm>

namespace PellorinSim {
namespace {

constexpr ScalarKind B = ScalarKind::Bool;
constexpr ScalarKind U = ScalarKind::U32;
constexpr ScalarKind S = ScalarKind::S32;
constexpr ScalarKind X = ScalarKind::U64;

// Unity audio gain in the card's 1/128 steps.
constexpr uint64_t kUnity = 128;

// clang-format off
constexpr SettingRow kSettings[] = {
    // setter getter count kinds defaults
    {25,  26,  1, {U}, {}},           // host application tag
    {27,  0,   1, {X}, {}},           // preview event
    {62,  63,  1, {U}, {}},           // audio input source
    {64,  0,   1, {U}, {}},           // analogue output format (65 compares)
    {66,  67,  1, {U}, {}},
    {68,  69,  2, {S, S}, {}},
    {70,  71,  2, {S, S}, {}},
    {72,  73,  3, {S, S, S}, {}},
    {74,  75,  1, {U}, {}},
    {76,  77,  1, {U}, {}},
    {78,  79,  2, {S, S}, {}},
    {80,  81,  2, {S, S}, {}},
    {82,  83,  3, {S, S, S}, {}},
    {84,  85,  1, {B}, {}},
    {86,  87,  2, {B, B}, {}},
    {88,  89,  1, {B}, {}},
    {90,  91,  1, {B}, {}},
    {92,  93,  1, {U}, {}},
    {94,  95,  1, {U}, {}},
    {96,  97,  1, {U}, {}},
    {98,  99,  1, {B}, {}},
    {0,   100, 1, {U}, {}},           // input reference status: no reference
    {101, 102, 3, {U, U, U}, {}},
    {103, 104, 1, {U}, {}},
    {105, 106, 1, {B}, {}},
    {107, 108, 1, {B}, {}},
    {109, 110, 1, {U}, {}},
    {117, 118, 1, {B}, {}},
    {119, 0,   1, {B}, {}},
    {121, 120, 2, {B, B}, {}},
    {122, 0,   1, {U}, {}},           // switched audio output format (123 compares)
    {124, 125, 1, {B}, {}},
    {126, 127, 4, {S, S, S, S}, {kUnity, kUnity, kUnity, kUnity}},
    {128, 129, 4, {S, S, S, S}, {kUnity, kUnity, kUnity, kUnity}},
    {130, 131, 1, {U}, {kUnity}},
    {132, 133, 1, {U}, {kUnity}},
    {135, 134, 1, {U}, {}},
    {137, 136, 1, {U}, {}},
    {145, 146, 1, {B}, {}},
    {0,   166, 1, {U}, {}},           // gamma table download status: done
    {168, 167, 1, {B}, {}},
    {170, 169, 1, {B}, {}},
    {172, 171, 2, {B, U}, {}},
    {174, 173, 1, {B}, {}},
    {176, 175, 1, {U}, {}},
    {178, 177, 1, {B}, {}},
    {180, 179, 1, {U}, {}},
    {0,   181, 1, {B}, {}},           // no frame buffer attached
    {184, 0,   1, {U}, {}},
    {185, 0,   1, {U}, {}},
    {0,   189, 1, {U}, {}},           // not a USB device
};
// clang-format on

}  // namespace

const SettingRow* FindSetting(uint32_t selector) {
    // In the table 0 means that a setter or getter is absent, so without this test selector 0
    // would match the first write-only row, that of setter 27.
    if (selector == 0) {
        return nullptr;
    }
    // Either number finds the same row: 120 and 121 both give {121, 120}. The caller has to
    // compare the selector with setter to know the direction. The row is static, so the pointer
    // stays valid.
    const auto it = std::find_if(
        std::begin(kSettings), std::end(kSettings),
        [&](const SettingRow& r) { return r.setter == selector || r.getter == selector; });
    return it == std::end(kSettings) ? nullptr : it;
}

bool ScalarFits(ScalarKind kind, uint64_t value) {
    switch (kind) {
        case ScalarKind::Bool:
            return value <= 1;
        case ScalarKind::U32:
            return value <= 0xFFFFFFFFu;
        case ScalarKind::S32:
            // A negative value must be sign-extended to 64 bits: -1 fits as 0xFFFFFFFFFFFFFFFF,
            // while 0xFFFFFFFF is refused.
            return value <= 0x7FFFFFFFu || value >= 0xFFFFFFFF80000000u;
        case ScalarKind::U64:
            return true;
    }
    // Reached only by a kind that is none of the four enumerators.
    return false;
}

}  // namespace PellorinSim
