// The card's plain settings (values a setter stores and its getter reads back) and its
// lookup tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "CardPart.h"

namespace qmh::pellorinsim {

// A setter and the getter that reads its values back; the scalars' count and types are the
// contract's.
struct SettingRow {
    std::optional<CardSelector> setter;  // none: read-only
    std::optional<CardSelector> getter;  // none: write-only
    std::array<uint64_t, kMaxMethodScalars> defaults{};
};

// Every plain setting of the card.
std::span<const SettingRow> settingRows();

class SettingsArea : CardPart {
public:
    explicit SettingsArea(Card& card);
    void addRoutes(Routes& routes);

    // The values last stored through a setter; empty when never written.
    std::vector<uint64_t> stored(CardSelector setter) const;
    void store(CardSelector setter, std::vector<uint64_t> values);
    // A full reinitialisation forgets every setting and table.
    void reset();

private:
    struct LookupTable {
        bool enabled = false;
        std::vector<uint8_t> bytes;
    };

    IOReturn settingMethod(Ctx& c);
    IOReturn matchSetting(Ctx& c);
    IOReturn writeLookupTable(Ctx& c);
    IOReturn readLookupTable(Ctx& c);

    std::map<CardSelector, std::vector<uint64_t>> settings_;  // by setter
    std::map<CardSelector, LookupTable> lookupTables_;        // by write method
};

}  // namespace qmh::pellorinsim
