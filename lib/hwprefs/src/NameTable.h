// A list of texts indexed by number, shared by the converters and the key table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hwprefs_detail {

struct NameTable {
    std::span<const char* const> texts;

    const char* text(uint32_t v) const { return v < texts.size() ? texts[v] : nullptr; }
    const char* textOrFirst(uint32_t v) const { return v < texts.size() ? texts[v] : texts[0]; }
    std::optional<uint32_t> value(std::string_view s) const {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (s == texts[i])
                return static_cast<uint32_t>(i);
        }
        return std::nullopt;
    }
    uint32_t valueOrZero(std::string_view s) const { return value(s).value_or(0); }
};

extern const NameTable kVideoFormats;
extern const NameTable kAudioFormats;
extern const NameTable kAudioSources;
extern const NameTable k3dPackingFormats;

}  // namespace hwprefs_detail
