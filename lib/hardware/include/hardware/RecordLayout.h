// Reserved byte ranges of the records that cross the card driver interface, taken from the
// records' own layout so that they cannot drift from it. A caller must send these bytes as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ByteRange {
    uint32_t from = 0;  // first byte
    uint32_t to = 0;    // one past the last byte
};

// The reserved ranges of a record, in order; none unless the record declares them.
template <class Record>
struct RecordReserved {
    static constexpr std::span<const ByteRange> kRanges{};
};

// The ranges of a record that hold addresses of the calling process's memory; none unless the
// record declares them.
template <class Record>
struct RecordAddresses {
    static constexpr std::span<const ByteRange> kRanges{};
};

// The bytes of one member of a record.
#define QMH_RECORD_FIELD_BYTES(Record, field)                         \
    ByteRange {                                                       \
        uint32_t(offsetof(Record, field)),                            \
            uint32_t(offsetof(Record, field) + sizeof(Record::field)) \
    }
