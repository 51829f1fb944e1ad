// The DVCPRO HD types converted by the image-conversion library instead of an encoder.
#pragma once

#include <cstdint>

namespace QMH {

struct DvcproConversion {
    std::uint32_t codecType;
    // 3:2 when false.
    bool fourToThree;
    int outputWidth;
    int outputBytes;
    std::uint32_t destinationFormat;
    // The frame width that narrows to outputWidth.
    int sourceWidth;
    const char* name;
};

// Null for any other type.
const DvcproConversion* findDvcproConversion(std::uint32_t codecType);

}  // namespace QMH
