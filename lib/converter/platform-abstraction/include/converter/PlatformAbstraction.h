// The utility's user texts, looked up by table, string id and language in built-in tables,
// and its blocking delay.
#pragma once

#include <cstdint>

class PlatformAbstraction {
public:
    // The text, or null when the language is not 0 or the table holds no such string.
    static const char* getString(uint64_t table, uint64_t string, uint64_t language);
    // Blocks the calling thread for that many milliseconds.
    static void sleepMs(uint64_t milliseconds);
};

// One text of a table: its string id and the text.
struct StringTableEntry {
    uint64_t stringID;
    const char* text;
};

struct StringTable {
    uint64_t tableID;
    uint64_t count;
    const StringTableEntry* entries;
};

inline constexpr uint64_t kStringTableCount = 10;

// The tables of one language, in the order of their ids.
struct StringTableIndex {
    uint64_t language;
    const StringTable* tables[kStringTableCount];
};

extern const StringTableIndex strTableIndex_Eng;

namespace qmh::converter {

// What sleepMs does instead of sleeping, for tests; null sleeps. Returns the one it replaces.
using SleepFunction = void (*)(uint64_t milliseconds);
SleepFunction setSleepFunction(SleepFunction sleep);

}  // namespace qmh::converter
